/*
 * Holds the arguments that make a provider's tool list its models, and the readers of what it
 * prints. Readers with a bool result take a finished text. Those with an int result are called on
 * all output so far and give 0 until the answer carrying kListingRequestId is there in full; they
 * keep no state, so each call starts again at the first byte. Every reader collects into a local
 * list and moves it to the caller only on success, so a failure leaves the caller's data as it
 * was. Entries pass through AddChoice, which drops empty, overlong and repeated ids.
 */
#include "agents/model/provider_model_listing.h"

#include <algorithm>
#include <limits>

#include "agents/model/model_catalog.h"

namespace agents::model {
namespace {

using domain::Provider;

bool ParseJson(const std::string& text, picojson::value& out) {
    std::string error;
    picojson::parse(out, text.begin(), text.end(), &error);
    return error.empty();
}

bool ParseObject(const std::string& text, picojson::value& out) {
    return ParseJson(text, out) && out.is<picojson::object>();
}

// Splits at line feeds; a last line without one counts, an empty rest after
// the last line feed does not.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The pointer refers into `holder`, which must outlive it. A holder that is null or not an object
// gives nullptr, so callers can pass the result of a failed lookup directly.
const picojson::array* ModelsArray(const picojson::value& holder) {
    if (!holder.is<picojson::object>()) return nullptr;
    const picojson::value& models = holder.get("models");
    return models.is<picojson::array>() ? &models.get<picojson::array>() : nullptr;
}

bool OnlyBlanks(const std::string& text) {
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

// Entry readers of the answers that can fail as a whole: false fails it.
bool ReadCopilotModels(const picojson::array& models, std::vector<ModelChoice>& out) {
    std::vector<ModelChoice> list;
    for (const picojson::value& model : models) {
        if (!model.is<picojson::object>()) return false;
        std::string id = StringMember(model, "id");
        if (id.empty()) return false;
        const picojson::value& policy = model.get("policy");
        // Comes after the id test, so even a disabled model without an id fails the answer. A
        // model without a policy object is kept.
        if (policy.is<picojson::object>() && StringMember(policy, "state") == "disabled") continue;
        AddChoice(list, {id, StringMember(model, "name"), StringMember(model, "description")});
    }
    out = std::move(list);
    return true;
}

bool ReadMuseModels(const picojson::array& models, std::vector<ModelChoice>& out) {
    std::vector<ModelChoice> list;
    for (const picojson::value& model : models) {
        if (!model.is<picojson::object>()) return false;
        std::string id = StringMember(model, "modelId");
        if (id.empty()) return false;
        // Models of other providers are passed over, but only once they have shown an id.
        if (StringMember(model, "providerId") != "meta") continue;
        AddChoice(list, {id, StringMember(model, "displayLabel"), StringMember(model, "description")});
    }
    out = std::move(list);
    return true;
}

// The app-server's models: "model" is what --model takes ("id" when it is
// missing); hidden models are left out, as the cache file's unlisted ones.
bool ReadCodexAppServerModels(const picojson::array& models, std::vector<ModelChoice>& out) {
    std::vector<ModelChoice> list;
    for (const picojson::value& model : models) {
        if (!model.is<picojson::object>()) return false;
        std::string id = StringMember(model, "model");
        if (id.empty()) id = StringMember(model, "id");
        if (id.empty()) return false;
        if (BoolMember(model, "hidden")) continue;
        AddChoice(list, {id, StringMember(model, "displayName"), StringMember(model, "description")});
    }
    out = std::move(list);
    return true;
}

bool ReadPiModels(const picojson::array& models, std::vector<ModelChoice>& out) {
    std::vector<ModelChoice> list;
    for (const picojson::value& model : models) {
        if (!model.is<picojson::object>()) return false;
        std::string provider = StringMember(model, "provider");
        std::string id = StringMember(model, "id");
        // A slash in the provider part would make the joined id ambiguous: "a/b" with "c" and "a"
        // with "b/c" both give "a/b/c". Slashes in the model id are allowed.
        if (provider.empty() || id.empty() || provider.find('/') != std::string::npos) return false;
        std::string full = provider + "/" + id;
        AddChoice(list, {full, StringMember(model, "name"), full});
    }
    out = std::move(list);
    return true;
}

// Shared walk of the line-oriented answers (Pi, Muse Code). `decide` reads
// the first line carrying the listing id and returns 1 or 2.
template <typename Decide>
int ParseAnswerLines(const std::string& text, bool skip_carriage_return_lines, Decide decide) {
    // Only text up to the last line feed is read. A line still being written would fail as broken
    // JSON, so it waits for a later call.
    std::size_t complete = text.rfind('\n');
    if (complete == std::string::npos) return 0;
    for (const std::string& line : SplitLines(text.substr(0, complete + 1))) {
        if (line.empty()) continue;
        // Without the flag a lone carriage return goes on to the JSON parser and fails the answer.
        if (skip_carriage_return_lines && line == "\r") continue;
        picojson::value message;
        if (!ParseObject(line, message)) return 2;
        const picojson::value& id = message.get("id");
        // Notifications and replies to other requests are skipped, as is an id that is a number
        // and not a string.
        if (!id.is<std::string>() || id.get<std::string>() != kListingRequestId) continue;
        return decide(message);
    }
    return 0;
}

constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr std::size_t kMaxFrameBytes = 16777216;

// The value of the one "Content-Length" line of a header, or 0 when the
// header has none, has two, or has a malformed or out-of-range value.
std::size_t FrameLength(const std::string& header) {
    // The match is exact, including upper and lower case and the single space after the colon.
    static const std::string kName = "Content-Length: ";
    std::size_t length = 0;
    bool seen = false;
    for (std::string line : SplitLines(header)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, kName.size(), kName) != 0) continue;
        if (seen) return 0;
        seen = true;
        std::string digits = line.substr(kName.size());
        if (digits.empty()) return 0;
        std::size_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return 0;
            value = value * 10 + static_cast<std::size_t>(c - '0');
            // Checked after every digit, so the value is at most 16777216 before the next
            // multiplication and at most 167772169 after it, which fits even 32 bits.
            if (value > kMaxFrameBytes) return 0;  // also stops any overflow
        }
        // Zero is the failure result, so an empty body cannot be reported as a length.
        if (value < 1) return 0;
        length = value;
    }
    return seen ? length : 0;
}

}  // namespace

std::vector<std::string> ListingArguments(Provider provider) {
    switch (provider) {
    case Provider::anthropic:
        return {"--print", "--input-format", "stream-json", "--output-format", "stream-json",
                "--verbose", "--no-session-persistence"};
    case Provider::copilot:
        return {"--server", "--stdio", "--no-auto-update", "--log-level", "none"};
    case Provider::meta:
        return {"serve", "--no-session-log"};
    case Provider::pi:
        return {"--mode", "rpc", "--no-session"};
    case Provider::openai:
        return {"app-server", "--stdio"};
    // deepseek, minimax, google and opencode share this form; local and ollama also end up here.
    default:
        return {"models", "--verbose"};
    }
}

// These four have readers that tell an unfinished answer (0) from a failed one (2). The provider
// anthropic is not among them: ParseClaude returns only true or false.
bool IsServerModeListing(Provider provider) {
    return provider == Provider::copilot || provider == Provider::meta || provider == Provider::pi ||
           provider == Provider::openai;
}

bool ModelCatalog::ParseCodex(const std::string& text, std::vector<ModelChoice>& list) {
    picojson::value root;
    if (!ParseObject(text, root)) return false;
    const picojson::array* models = ModelsArray(root);
    if (!models) return false;

    struct Record {
        double priority;
        ModelChoice choice;
    };
    std::vector<Record> records;
    for (const picojson::value& model : *models) {
        // Entries that are not objects or not listed are left out without failing the file.
        if (!model.is<picojson::object>() || StringMember(model, "visibility") != "list") continue;
        const picojson::value& priority = model.get("priority");
        // A missing priority counts as 1000, so priorities 5, none, 1 come out as 1, 5, none.
        records.push_back({priority.is<double>() ? priority.get<double>() : 1000.0,
                           {StringMember(model, "slug"), StringMember(model, "display_name"),
                            StringMember(model, "description")}});
    }
    // The stable sort keeps file order among equal priorities. It must run before AddChoice, so
    // that the entry with the lowest number wins when a slug repeats and the size limit cuts from
    // the end.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.priority < b.priority; });
    std::vector<ModelChoice> read;
    for (Record& record : records) AddChoice(read, std::move(record.choice));
    list = std::move(read);
    return true;
}

// Looks for the first line that is a successful reply to the listing request and skips whatever
// else is printed, including lines that are not JSON. False therefore means that no line fitted,
// whether the reply is absent or reports an error.
bool ModelCatalog::ParseClaude(const std::string& text, std::vector<ModelChoice>& list) {
    for (const std::string& line : SplitLines(text)) {
        picojson::value message;
        if (!ParseObject(line, message)) continue;
        if (StringMember(message, "type") != "control_response") continue;
        const picojson::value& response = message.get("response");
        if (!response.is<picojson::object>()) continue;
        if (StringMember(response, "request_id") != kListingRequestId ||
            StringMember(response, "subtype") != "success")
            continue;
        // The outer "response" carries the request id and outcome; the models sit in a second
        // "response" inside it.
        const picojson::array* models = ModelsArray(response.get("response"));
        if (!models) continue;
        std::vector<ModelChoice> read;
        for (const picojson::value& model : *models) {
            if (!model.is<picojson::object>()) continue;
            AddChoice(read, {StringMember(model, "value"), StringMember(model, "displayName"),
                             StringMember(model, "description")});
        }
        // An empty models array still counts as an answer and empties the caller's list.
        list = std::move(read);
        return true;
    }
    return false;
}

// Reads pairs of a header line "provider/model" and a JSON object spread over several lines.
// Unlike ParseClaude it is strict: one block that does not parse or does not match its header
// fails the whole text.
bool ModelCatalog::ParseOpenCode(const std::string& text, ModelCatalog& catalog) {
    static constexpr Provider kGroup[] = {Provider::deepseek, Provider::minimax, Provider::google,
                                          Provider::opencode};
    ModelCatalog read;
    // Set before reading, so a provider without any model is still marked as listed, with an empty
    // list.
    for (Provider provider : kGroup) read.present[static_cast<int>(provider)] = true;

    std::string header;
    std::string block;
    bool in_block = false;
    bool any_block = false;
    for (const std::string& line : SplitLines(text)) {
        if (!in_block) {
            if (line == "{") {
                in_block = true;
                block = "{\n";
            } else {
                // Each line outside a block replaces the previous one, so only the line directly
                // before "{" counts as the header.
                header = line;
            }
            continue;
        }
        block += line;
        block += '\n';
        // Only a brace alone at the start of its line closes the block; indented braces belong to
        // nested objects.
        if (line != "}") continue;
        in_block = false;
        any_block = true;

        picojson::value model;
        if (!ParseObject(block, model)) return false;
        std::string provider_id = StringMember(model, "providerID");
        std::string model_id = StringMember(model, "id");
        // For the header "deepseek/x1" the block must hold providerID "deepseek" and id "x1". This
        // also catches a block that lost its own header and would be paired with the one before.
        if (provider_id.empty() || model_id.empty() || provider_id + "/" + model_id != header)
            return false;
        const picojson::value& capabilities = model.get("capabilities");
        // From here on a model is merely unsuitable, not malformed, so it is skipped: it needs
        // tool calls and text output, and must not be deprecated.
        if (!capabilities.is<picojson::object>() || !BoolMember(capabilities, "toolcall")) continue;
        const picojson::value& output = capabilities.get("output");
        if (!output.is<picojson::object>() || !BoolMember(output, "text")) continue;
        if (StringMember(model, "status") == "deprecated") continue;

        ModelChoice choice{header, StringMember(model, "name"), header};
        AddChoice(read.lists[static_cast<int>(Provider::opencode)], choice);
        // A model of a served provider goes into that provider's list as well as OpenCode's, under
        // the same full id.
        for (Provider served : {Provider::deepseek, Provider::minimax, Provider::google})
            if (provider_id == domain::ProviderId(served))
                AddChoice(read.lists[static_cast<int>(served)], choice);
    }
    // A block left open means the output was cut short.
    if (in_block) return false;
    // Blank output is a valid empty listing, but text without a single block, such as an error
    // message, is a failure.
    if (!any_block && !OnlyBlanks(text)) return false;
    catalog = std::move(read);
    return true;
}

int ModelCatalog::ParsePi(const std::string& text, std::vector<ModelChoice>& list) {
    return ParseAnswerLines(text, true, [&](const picojson::value& message) {
        if (StringMember(message, "type") != "response" ||
            StringMember(message, "command") != "get_available_models" ||
            !BoolMember(message, "success"))
            return 2;
        const picojson::value& data = message.get("data");
        const picojson::array* models = ModelsArray(data);
        if (!models) return 2;
        // The matching line is complete, so a bad entry is final and gives 2, not 0.
        return ReadPiModels(*models, list) ? 1 : 2;
    });
}

int ModelCatalog::ParseMuse(const std::string& text, std::vector<ModelChoice>& list) {
    return ParseAnswerLines(text, false, [&](const picojson::value& message) {
        if (StringMember(message, "jsonrpc") != "2.0") return 2;
        // An "error" member that is null counts as no error.
        if (message.contains("error") && !message.get("error").is<picojson::null>()) return 2;
        const picojson::array* models = ModelsArray(message.get("result"));
        if (!models) return 2;
        return ReadMuseModels(*models, list) ? 1 : 2;
    });
}

int ModelCatalog::ParseCodexAppServer(const std::string& text, std::vector<ModelChoice>& list) {
    // The app-server leaves "jsonrpc" out of its messages.
    return ParseAnswerLines(text, false, [&](const picojson::value& message) {
        if (message.contains("error") && !message.get("error").is<picojson::null>()) return 2;
        const picojson::value& result = message.get("result");
        if (!result.is<picojson::object>()) return 2;
        // The array is called "data" here and not "models", so ModelsArray does not apply.
        const picojson::value& data = result.get("data");
        if (!data.is<picojson::array>()) return 2;
        return ReadCodexAppServerModels(data.get<picojson::array>(), list) ? 1 : 2;
    });
}

// Walks frames made of a header, a blank line and a body of the stated length, until one carries
// the listing id. Frames before it must still be JSON-RPC 2.0 objects, or the answer fails.
int ModelCatalog::ParseCopilot(const std::string& text, std::vector<ModelChoice>& list) {
    std::size_t start = 0;
    for (;;) {
        std::size_t header_end = text.find("\r\n\r\n", start);
        // Without the end of a header there is nothing to read yet, but once more than 8192 bytes
        // are waiting the output is not taken for frames any longer.
        if (header_end == std::string::npos) return text.size() - start > kMaxHeaderBytes ? 2 : 0;
        std::size_t length = FrameLength(text.substr(start, header_end - start));
        if (length == 0) return 2;
        std::size_t body_start = header_end + 4;
        // The subtraction cannot wrap, because the four separator bytes were found inside the
        // text. After "Content-Length: 20" the body starts at byte 22, so with 30 bytes in hand 8
        // is less than 20 and the call waits.
        if (text.size() - body_start < length) return 0;

        picojson::value message;
        if (!ParseObject(text.substr(body_start, length), message)) return 2;
        if (StringMember(message, "jsonrpc") != "2.0") return 2;
        // Must move on before the id test: the `continue` below would otherwise read the same
        // frame forever.
        start = body_start + length;
        const picojson::value& id = message.get("id");
        if (!id.is<std::string>() || id.get<std::string>() != kListingRequestId) continue;

        if (message.contains("error") && !message.get("error").is<picojson::null>()) return 2;
        const picojson::array* models = ModelsArray(message.get("result"));
        if (!models) return 2;
        return ReadCopilotModels(*models, list) ? 1 : 2;
    }
}

}  // namespace agents::model
