/*
 * Checks the arguments and request bytes used to ask for models, then feeds literal answers to the
 * ModelCatalog parsers and compares the lists they build. ParseCodex, ParseClaude and
 * ParseOpenCode take a finished text and return true or false. ParsePi, ParseCodexAppServer,
 * ParseMuse and ParseCopilot can be called on text that is still arriving, and return 0 for no
 * answer yet, 1 for a parsed answer and 2 for a failure. Lists are mostly seeded with kUntouched
 * before a call, which shows that a parser writes its output on success and leaves the caller's
 * list alone otherwise.
 */
#include "agents/model/model_catalog.h"
#include "agents/model/provider_model_listing.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using agents::domain::Provider;
using agents::model::ModelCatalog;
using agents::model::ModelChoice;

namespace {

// The catalog's present and lists arrays are indexed by the provider's numeric value.
int Index(Provider provider) { return static_cast<int>(provider); }

// Joins the ids with commas, so that one string comparison checks which models were kept and in
// what order. An empty list gives an empty string, which the case tables use for an answer that
// parsed but held nothing to keep.
std::string Ids(const std::vector<ModelChoice>& list) {
    std::string out;
    for (const ModelChoice& choice : list) out += (out.empty() ? "" : ",") + choice.id;
    return out;
}

// Seed for output lists, with an id that no test answer contains. If it is still there after a
// call, the parser did not write; an empty list instead means it succeeded with no models.
const std::vector<ModelChoice> kUntouched = {{"old", "Old", ""}};

// The length counts the bytes of the body alone, without the header or the blank line. A body of
// "{}" gives "Content-Length: 2", an empty line and then the two bytes.
std::string Frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds one verbose block: a header line, then a JSON object whose outer braces stand alone on
// their lines. The header is passed apart from provider and id so that a test can make them
// disagree. The text in extra is spliced in right after the capabilities value, so it must bring
// its own leading comma.
std::string OpenCodeBlock(const std::string& header, const std::string& provider, const std::string& id,
                          const std::string& extra = "",
                          const std::string& capabilities =
                              "{\"toolcall\": true, \"output\": {\"text\": true}}") {
    return header + "\n{\n  \"providerID\": \"" + provider + "\",\n  \"id\": \"" + id +
           "\",\n  \"name\": \"Name of " + id + "\",\n  \"capabilities\": " + capabilities + extra + "\n}\n";
}

}  // namespace

TEST(ProviderListingRequests, AreByteExact) {
    // The request is a 22-byte header followed by a 75-byte body: "Content-Length: " is 16 bytes,
    // "75" is 2 and the two line ends are 4. A change to the body must change the number in the
    // header too, or the reader would wait for missing bytes or stop early.
    EXPECT_EQ(std::string(agents::model::kCopilotListingRequest).size(), 75u + 22u);
    EXPECT_EQ(std::string(agents::model::kCopilotListingRequest).substr(22).size(), 75u);
    EXPECT_EQ(agents::model::ListingArguments(Provider::anthropic),
              (std::vector<std::string>{"--print", "--input-format", "stream-json", "--output-format",
                                        "stream-json", "--verbose", "--no-session-persistence"}));
    EXPECT_EQ(agents::model::ListingArguments(Provider::google),
              (std::vector<std::string>{"models", "--verbose"}));
    EXPECT_EQ(agents::model::ListingArguments(Provider::pi),
              (std::vector<std::string>{"--mode", "rpc", "--no-session"}));
}

// Entries that are not objects are skipped rather than failing the whole answer, and a slug alone
// is enough for a model.
TEST(ParseCodex, SortsListedModelsByPriority) {
    std::vector<ModelChoice> list = kUntouched;
    ASSERT_TRUE(ModelCatalog::ParseCodex(
        R"({"models":[
            {"slug":"five","display_name":"Five","description":"d5","visibility":"list","priority":5},
            {"slug":"none","visibility":"list"},
            {"slug":"hidden","visibility":"hide","priority":0},
            "not an object",
            {"slug":"one","visibility":"list","priority":1},
            {"slug":"five-b","visibility":"list","priority":5},
            {"slug":"late","visibility":"List","priority":1}]})",
        list));
    // Priority 1 comes first, the two entries with priority 5 keep their order in the answer, and
    // the one without a priority goes last. "hidden" would lead with priority 0 if visibility were
    // ignored, and "late" is dropped because "List" does not match "list" in case.
    EXPECT_EQ(Ids(list), "one,five,five-b,none");
    EXPECT_EQ(list[1], (ModelChoice{"five", "Five", "d5"}));
    // Without a display_name the slug serves as the label.
    EXPECT_EQ(list[3].label, "none");

    // A models member that is not an array, a root that is not an object, empty text and a missing
    // models member are failures, and none of them may disturb the list.
    for (const char* bad : {R"({"models":{}})", "[]", "", "{\"other\":[]}"}) {
        list = kUntouched;
        EXPECT_FALSE(ModelCatalog::ParseCodex(bad, list)) << bad;
        EXPECT_EQ(list, kUntouched);
    }
    // An empty array is a valid answer, so the old entries are replaced by nothing. This differs
    // from the failures above, where they stay.
    ASSERT_TRUE(ModelCatalog::ParseCodex(R"({"models":[]})", list));
    EXPECT_TRUE(list.empty());
}

// The output is read line by line, and lines that are not JSON or are not the awaited response are
// passed over, since other output can precede the answer.
TEST(ParseClaude, TakesTheFirstSuccessfulInitializeResponse) {
    const std::string answer =
        R"({"type":"control_response","response":{"request_id":"brisquel-models","subtype":"success",)"
        R"("response":{"models":[{"value":"opus","displayName":"Opus","description":"Big"},7,{"value":"haiku"}]}}})";
    std::vector<ModelChoice> list = kUntouched;
    // The second response is also valid but has no models. If the last match won, the list would
    // end up empty.
    ASSERT_TRUE(ModelCatalog::ParseClaude(
        "warning: not json\n{\"type\":\"system\"}\n[1]\n" + answer + "\n" +
            R"({"type":"control_response","response":{"request_id":"brisquel-models","subtype":"success","response":{"models":[]}}})",
        list));
    // The bare 7 among the models is skipped, and "haiku" has no displayName, so its value doubles
    // as the label.
    EXPECT_EQ(list, (std::vector<ModelChoice>{{"opus", "Opus", "Big"}, {"haiku", "haiku", ""}}));

    // A last line without its line feed counts.
    list.clear();
    EXPECT_TRUE(ModelCatalog::ParseClaude("\n" + answer, list));
    EXPECT_EQ(Ids(list), "opus,haiku");

    // Each of the JSON texts breaks one condition: the subtype, the request id, the kind of
    // models, or the outer type. A text with no matching success is a failure here, because this
    // parser has no "not yet" result.
    const std::string failures[] = {
        "",
        R"({"type":"control_response","response":{"request_id":"brisquel-models","subtype":"error","response":{"models":[]}}})",
        R"({"type":"control_response","response":{"request_id":"other","subtype":"success","response":{"models":[]}}})",
        R"({"type":"control_response","response":{"request_id":"brisquel-models","subtype":"success","response":{"models":{}}}})",
        R"({"type":"control_request","response":{"request_id":"brisquel-models","subtype":"success","response":{"models":[]}}})",
    };
    for (const std::string& text : failures) {
        list = kUntouched;
        EXPECT_FALSE(ModelCatalog::ParseClaude(text, list)) << text;
        EXPECT_EQ(list, kUntouched);
    }
}

// One listing fills the lists of four providers, so a single run of the tool answers for all of
// them.
TEST(ParseOpenCode, FillsTheFourListsFromVerboseBlocks) {
    // Three of the six models must be dropped: one is deprecated, one cannot call tools and one
    // has no text output. The first block is spelled out by hand so that the layout is also
    // checked without the helper.
    const std::string listing =
        "opencode/big\n{\n  \"providerID\": \"opencode\",\n  \"id\": \"big\",\n  \"name\": \"Big\",\n"
        "  \"capabilities\": {\"toolcall\": true, \"output\": {\"text\": true}}\n}\n" +
        OpenCodeBlock("deepseek/chat", "deepseek", "chat") +
        OpenCodeBlock("google/old", "google", "old", ",\n  \"status\": \"deprecated\"") +
        OpenCodeBlock("google/notools", "google", "notools", "",
                      "{\"toolcall\": false, \"output\": {\"text\": true}}") +
        OpenCodeBlock("minimax/image", "minimax", "image", "", "{\"toolcall\": true, \"output\": {\"image\": true}}") +
        OpenCodeBlock("minimax/m2", "minimax", "m2");
    ModelCatalog catalog;
    // A flag for a provider this listing does not cover. It must be gone afterwards, which shows
    // that a success replaces the catalog instead of merging into it.
    catalog.present[Index(Provider::anthropic)] = true;
    ASSERT_TRUE(ModelCatalog::ParseOpenCode(listing, catalog));
    EXPECT_FALSE(catalog.present[Index(Provider::anthropic)]);
    // The opencode list takes the usable models of all providers in listing order, while the other
    // lists take only their own. So "deepseek/chat" appears in two lists.
    EXPECT_EQ(Ids(catalog.lists[Index(Provider::opencode)]), "opencode/big,deepseek/chat,minimax/m2");
    EXPECT_EQ(catalog.lists[Index(Provider::deepseek)],
              (std::vector<ModelChoice>{{"deepseek/chat", "Name of chat", "deepseek/chat"}}));
    EXPECT_EQ(Ids(catalog.lists[Index(Provider::minimax)]), "minimax/m2");
    // Both google models were filtered out, yet the provider counts as present. Present means that
    // the listing was read, not that it has models.
    EXPECT_TRUE(catalog.present[Index(Provider::google)]);
    EXPECT_TRUE(catalog.lists[Index(Provider::google)].empty());

    // Only white space means a listing without models, which is a success with four empty lists.
    ModelCatalog blank;
    ASSERT_TRUE(ModelCatalog::ParseOpenCode(" \n\r\n\t\n", blank));
    for (Provider p : {Provider::deepseek, Provider::minimax, Provider::google, Provider::opencode})
        EXPECT_TRUE(blank.present[Index(p)]);

    // One bad block fails the whole listing. The third text starts with a valid block and then has
    // one with an empty provider, so a parser that stored models as it went would leave a partial
    // result. The second fails because its header names "other" while the object's id is "chat".
    const std::string failures[] = {
        "models",
        OpenCodeBlock("deepseek/other", "deepseek", "chat"),
        OpenCodeBlock("deepseek/chat", "deepseek", "chat") + "\n" + OpenCodeBlock("/x", "", "x"),
        "deepseek/chat\n{\n  \"providerID\": \"deepseek\",\n  \"id\": \"chat\"\n",  // unfinished
        "x/y\n{\n  not json\n}\n",
        "x/y\n{\n[1]\n}\n",
    };
    for (const std::string& text : failures) {
        ModelCatalog kept;
        kept.present[Index(Provider::opencode)] = true;
        kept.lists[Index(Provider::opencode)] = kUntouched;
        EXPECT_FALSE(ModelCatalog::ParseOpenCode(text, kept)) << text;
        EXPECT_EQ(kept.lists[Index(Provider::opencode)], kUntouched);
    }
}

// A line counts only once its line feed has arrived, since the text may stop in the middle of the
// answer. This is stricter than ParseClaude, which accepts an unfinished last line.
TEST(ParsePi, ReadsTheAnswerLineOnceComplete) {
    const std::string answer =
        R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,)"
        R"("data":{"models":[{"provider":"anthropic","id":"opus","name":"Opus"},{"provider":"openai","id":"gpt"}]}})";
    struct Case {
        std::string text;
        int result;
    };
    // Blank lines, events and answers with another id are passed over, but a line that is not JSON
    // is a failure even when a good answer follows. A provider containing a slash is refused: ids
    // are joined as provider/id, so "a/b" with "x" could not be told from "a" with "b/x". An empty
    // id is refused too.
    const Case cases[] = {
        {"", 0},
        {answer, 0},  // no line feed yet
        {"{\"type\":\"event\"}\n\r\n\n" + answer + "\n", 1},
        {R"({"id":"other","type":"response"})" "\n" + answer + "\r\n", 1},
        {"not json\n" + answer + "\n", 2},
        {R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":false,"data":{"models":[]}})" "\n", 2},
        {R"({"id":"brisquel-models","type":"response","command":"other","success":true,"data":{"models":[]}})" "\n", 2},
        {R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,"data":{}})" "\n", 2},
        {R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"a/b","id":"x"}]}})" "\n", 2},
        {R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"a","id":""}]}})" "\n", 2},
    };
    for (const Case& c : cases) {
        std::vector<ModelChoice> list = kUntouched;
        EXPECT_EQ(ModelCatalog::ParsePi(c.text, list), c.result) << c.text;
        // The second model has no name, so the joined id also becomes its label.
        if (c.result == 1)
            EXPECT_EQ(list, (std::vector<ModelChoice>{{"anthropic/opus", "Opus", "anthropic/opus"},
                                                      {"openai/gpt", "openai/gpt", "openai/gpt"}}));
        else
            EXPECT_EQ(list, kUntouched);
    }
}

TEST(ParseCodexAppServer, ReadsTheRealAnswerToModelList) {
    // Recorded from `codex app-server --stdio`, offline: the answer to
    // initialize, a notification, then the model/list answer.
    const std::string recorded = testsupport::ReadFile(testsupport::SourceDir() / "tests" / "agents" / "fixtures" /
                                                       "tools" / "codex-model-list.jsonl");
    std::vector<ModelChoice> list;
    ASSERT_EQ(ModelCatalog::ParseCodexAppServer(recorded, list), 1);
    ASSERT_FALSE(list.empty());
    EXPECT_FALSE(list[0].label.empty());
    EXPECT_FALSE(list[0].description.empty());
    // Until the answer's line is complete there is no answer.
    std::vector<ModelChoice> partial;
    // The cut falls 40 bytes past the start of the id member, inside the answer's line. The id is
    // then already visible, and the parser must still wait for the line feed.
    const std::size_t answer = recorded.find("\"id\":\"brisquel-models\"");
    ASSERT_NE(answer, std::string::npos);
    EXPECT_EQ(ModelCatalog::ParseCodexAppServer(recorded.substr(0, answer + 40), partial), 0);

    const std::string models = R"({"id":"brisquel-models","result":{"data":[)";
    struct Case {
        std::string text;
        int result;
        std::string ids;
    };
    // "gpt-a" shows that model is preferred to id, and "only-id" that id is the fallback. An error
    // member that is null is no error. Unlike in ParseCodex, an entry that is a string or has no
    // id fails the whole answer.
    const Case cases[] = {
        {R"({"id":"brisquel-init","result":{}})" "\n", 0, "old"},
        {models + R"({"id":"a","model":"gpt-a","displayName":"A","hidden":false},{"id":"h","model":"h","hidden":true},)"
                  R"({"id":"only-id"}]}})" "\n",
         1, "gpt-a,only-id"},
        {models + R"(]},"error":null})" "\n", 1, ""},
        {models + R"(]},"error":{"code":-32600}})" "\n", 2, "old"},
        {R"({"id":"brisquel-models","result":{"models":[]}})" "\n", 2, "old"},
        {models + R"({"displayName":"no id"}]}})" "\n", 2, "old"},
        {models + R"("text"]}})" "\n", 2, "old"},
    };
    for (const Case& c : cases) {
        std::vector<ModelChoice> list = kUntouched;
        EXPECT_EQ(ModelCatalog::ParseCodexAppServer(c.text, list), c.result) << c.text;
        EXPECT_EQ(Ids(list), c.ids) << c.text;
    }
    EXPECT_EQ(agents::model::ListingArguments(Provider::openai), (std::vector<std::string>{"app-server", "--stdio"}));
}

// Models of other providers are filtered out without an error, so an answer that holds none from
// meta is a success with an empty list.
TEST(ParseMuse, KeepsOnlyMetaModels) {
    const std::string init = R"({"jsonrpc":"2.0","id":"brisquel-init","result":{}})" "\n";
    struct Case {
        std::string text;
        int result;
        std::string ids;
    };
    // The filter does not excuse a broken entry: a meta model without a modelId fails the answer.
    // So does a blank line, which ParsePi would skip.
    const Case cases[] = {
        {init, 0, "old"},
        {init + R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[)"
                R"({"modelId":"muse-x","providerId":"meta","displayLabel":"X","description":"d"},)"
                R"({"modelId":"gpt","providerId":"openai"}]}})" "\n",
         1, "muse-x"},
        {R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[{"modelId":"gpt","providerId":"openai"}]}})" "\n",
         1, ""},
        {R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[]},"error":null})" "\n", 1, ""},
        {R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[]},"error":{"code":1}})" "\n", 2, "old"},
        {R"({"jsonrpc":"1.0","id":"brisquel-models","result":{"models":[]}})" "\n", 2, "old"},
        {R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[{"providerId":"meta"}]}})" "\n", 2, "old"},
        {"\r\n", 2, "old"},
    };
    for (const Case& c : cases) {
        std::vector<ModelChoice> list = kUntouched;
        EXPECT_EQ(ModelCatalog::ParseMuse(c.text, list), c.result) << c.text;
        EXPECT_EQ(Ids(list), c.ids) << c.text;
    }
}

// Messages are delimited by a byte count in a header instead of line feeds, so completeness is
// decided by the length. A disabled model is dropped only if policy is an object with that state;
// "odd" has a plain string there and is kept.
TEST(ParseCopilot, ReadsFramedMessages) {
    const std::string answer = Frame(
        R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[)"
        R"({"id":"gpt-5","name":"GPT-5","description":"d","policy":{"state":"enabled"}},)"
        R"({"id":"off","policy":{"state":"disabled"}},{"id":"odd","policy":"disabled"}]}})");
    const std::string event = Frame(R"({"jsonrpc":"2.0","method":"status"})");
    struct Case {
        std::string text;
        int result;
    };
    // The third text is 20 + 8180 = 8200 bytes without the end of a header, past the limit of
    // 8192. Leading zeros and additional headers are accepted, but a length that is zero,
    // repeated, not purely digits or without a space after the colon is refused. So is 16777217,
    // one byte over 16 MiB, without waiting for the body. A message one byte short is still
    // pending.
    const Case cases[] = {
        {"", 0},
        {"Content-Length: 10\r\n", 0},
        {"Content-Length: 10\r\n" + std::string(8180, 'x'), 2},
        {answer, 1},
        {event + answer, 1},
        {"Content-Type: x\r\nContent-Length: 00" + answer.substr(16), 1},
        {answer.substr(0, answer.size() - 1), 0},
        {"Content-Length: 0\r\n\r\n{}", 2},
        {"Content-Length: 16777217\r\n\r\n{}", 2},
        {"Content-Length: 99999999999999999999999\r\n\r\n{}", 2},
        {"Content-Length: 2x\r\n\r\n{}", 2},
        {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 2},
        {"Content-Length:2\r\n\r\n{}", 2},
        {"X: 1\r\n\r\n{}", 2},
        {Frame(R"({"jsonrpc":"1.0","id":"other"})") + answer, 2},
        {Frame(R"({"jsonrpc":"2.0","id":"brisquel-models","error":{"code":1},"result":{"models":[]}})"), 2},
        {Frame(R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[{"name":"no id"}]}})"), 2},
    };
    for (const Case& c : cases) {
        std::vector<ModelChoice> list = kUntouched;
        EXPECT_EQ(ModelCatalog::ParseCopilot(c.text, list), c.result) << c.text.substr(0, 80);
        if (c.result == 1)
            EXPECT_EQ(list, (std::vector<ModelChoice>{{"gpt-5", "GPT-5", "d"}, {"odd", "odd", ""}}));
        else
            EXPECT_EQ(list, kUntouched);
    }
    // The header alone is over the limit only past 8192 bytes of the message.
    std::vector<ModelChoice> list;
    EXPECT_EQ(ModelCatalog::ParseCopilot(std::string(8192, 'x'), list), 0);
    EXPECT_EQ(ModelCatalog::ParseCopilot(std::string(8193, 'x'), list), 2);
    // The buffer is longer than 8192 bytes in total, but the count starts again after the first
    // complete message, so this header is still within the limit.
    EXPECT_EQ(ModelCatalog::ParseCopilot(event + std::string(8192, 'x'), list), 0);
}
