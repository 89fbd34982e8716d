/*
 * Covers the per-provider model lists, their JSON cache file and the fixed table of local models.
 * AddChoice enforces the limits on a list, Serialize writes a catalog and Parse reads it back,
 * also filling a missing OpenCode list from the other providers. A catalog has two arrays indexed
 * by provider number: one tells whether a provider is present, the other holds its list. Parse
 * leaves the caller's catalog alone when it refuses a file.
 */
#include "agents/model/local_model.h"
#include "agents/model/model_catalog.h"

#include <gtest/gtest.h>

#include <string>

using agents::domain::Provider;
using agents::model::AddChoice;
using agents::model::ModelCatalog;
using agents::model::ModelChoice;

namespace {

int Index(Provider provider) { return static_cast<int>(provider); }

// Joins the ids with commas, so that one comparison checks both content and order.
std::string Ids(const std::vector<ModelChoice>& list) {
    std::string out;
    for (const ModelChoice& choice : list) out += (out.empty() ? "" : ",") + choice.id;
    return out;
}

// The argument is the inside of the providers object, given as raw JSON members.
std::string CacheFile(const std::string& providers) {
    return "{\"schema\":\"brisquel-cli-models-v1\",\"providers\":{" + providers + "}}";
}

}  // namespace

TEST(ModelCatalogAddChoice, EnforcesIdLengthListSizeAndFirstIdWins) {
    std::vector<ModelChoice> list;
    AddChoice(list, {"", "empty", ""});
    // 257 characters is one too many; the 256 on the next line are accepted.
    AddChoice(list, {std::string(257, 'a'), "too long", ""});
    AddChoice(list, {std::string(256, 'b'), "longest", ""});
    // 256 code points of two bytes each still fit.
    std::string wide;
    // Makes 512 bytes but 256 code points, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 256; ++i) wide += "\xC3\xA9";
    AddChoice(list, {wide, "", ""});
    AddChoice(list, {"m", "first", "kept"});
    AddChoice(list, {"m", "second", "dropped"});
    // Ids are compared with case, so "M" is added next to "m".
    AddChoice(list, {"M", "", ""});
    // The long id, the wide id, "m" and "M" remain. The empty id, the overlong id and the second
    // "m" were dropped without an error.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].label, "longest");
    EXPECT_EQ(list[1].label, wide);  // empty label takes the id
    EXPECT_EQ(list[2], (ModelChoice{"m", "first", "kept"}));
    EXPECT_EQ(list[3].label, "M");

    std::vector<ModelChoice> many;
    // The last five of the 1005 are dropped, so the list ends with id999.
    for (int i = 0; i < 1005; ++i) AddChoice(many, {"id" + std::to_string(i), "", ""});
    ASSERT_EQ(many.size(), 1000u);
    EXPECT_EQ(many.back().id, "id999");
}

// picojson writes the file, so "/" comes out as "\/".
TEST(ModelCatalogCache, SerializesCompactlyInKeyOrder) {
    ModelCatalog catalog;
    catalog.present[Index(Provider::pi)] = true;
    catalog.lists[Index(Provider::pi)] = {{"a/b", "B \"quoted\"", "d\xC3\xA9"}};
    catalog.present[Index(Provider::anthropic)] = true;
    catalog.lists[Index(Provider::anthropic)] = {{"opus", "Opus", ""}, {"haiku", "Haiku", "fast"}};
    // Presence and content are separate: this provider is written as an empty array, while openai
    // below has an entry but is left out because it is not marked present.
    catalog.present[Index(Provider::google)] = true;  // present, empty
    catalog.lists[Index(Provider::openai)] = {{"not", "written", ""}};  // not present
    // Members come out in alphabetical order, so anthropic precedes pi although pi was filled
    // first.
    EXPECT_EQ(catalog.Serialize(),
              "{\"providers\":{\"anthropic\":[{\"description\":\"\",\"id\":\"opus\",\"name\":\"Opus\"},"
              "{\"description\":\"fast\",\"id\":\"haiku\",\"name\":\"Haiku\"}],\"google\":[],"
              "\"pi\":[{\"description\":\"d\xC3\xA9\",\"id\":\"a\\/b\",\"name\":\"B \\\"quoted\\\"\"}]},"
              "\"schema\":\"brisquel-cli-models-v1\"}");
    EXPECT_EQ(ModelCatalog{}.Serialize(), "{\"providers\":{},\"schema\":\"brisquel-cli-models-v1\"}");
}

TEST(ModelCatalogCache, RoundTripsEveryProvider) {
    ModelCatalog catalog;
    for (int value = 0; value < agents::domain::kProviderCount; ++value) {
        // With all providers present, OpenCode has a list of its own and Parse does not build one,
        // which the equality below depends on.
        catalog.present[value] = true;
        // Provider number n gets n models, so number 0 tests an empty list. Every second model has
        // a line break in its description, which JSON must escape.
        for (int i = 0; i < value; ++i)
            AddChoice(catalog.lists[value], {"m" + std::to_string(value) + "-" + std::to_string(i),
                                             "L\xE2\x80\xA6", i % 2 ? "desc\nline" : ""});
    }
    ModelCatalog read;
    // White space before the JSON value and text after it are both accepted.
    ASSERT_TRUE(ModelCatalog::Parse("  \n" + catalog.Serialize() + " trailing", read));
    EXPECT_EQ(read, catalog);
}

TEST(ModelCatalogCache, MergesOlderFilesIntoOpenCode) {
    // Written without an opencode member: its list comes from the others.
    ModelCatalog catalog;
    catalog.present[Index(Provider::deepseek)] = true;
    catalog.lists[Index(Provider::deepseek)] = {{"deepseek/chat", "Chat", ""}};
    ModelCatalog read;
    ASSERT_TRUE(ModelCatalog::Parse(catalog.Serialize(), read));
    EXPECT_TRUE(read.present[Index(Provider::opencode)]);
    EXPECT_EQ(Ids(read.lists[Index(Provider::opencode)]), "deepseek/chat");

    // "custom" is no provider but adds to the OpenCode list, and does so first. Since the first id
    // wins, deepseek/a keeps the label "From custom" there, and the later deepseek/a is dropped.
    std::string older = CacheFile(
        "\"custom\":[{\"id\":\"x/custom\",\"name\":\"Custom\"},{\"id\":\"deepseek/a\",\"name\":\"From custom\"}],"
        "\"deepseek\":[{\"id\":\"deepseek/a\",\"name\":\"A\"},{\"id\":\"deepseek/b\"}],"
        "\"google\":[{\"id\":\"google/g\"}]");
    ASSERT_TRUE(ModelCatalog::Parse(older, read));
    EXPECT_TRUE(read.present[Index(Provider::opencode)]);
    // Nothing is left of deepseek/chat from the earlier Parse into the same object.
    EXPECT_EQ(Ids(read.lists[Index(Provider::opencode)]), "x/custom,deepseek/a,deepseek/b,google/g");
    EXPECT_EQ(read.lists[Index(Provider::opencode)][1].label, "From custom");
    EXPECT_EQ(Ids(read.lists[Index(Provider::deepseek)]), "deepseek/a,deepseek/b");
    EXPECT_FALSE(read.present[Index(Provider::minimax)]);

    ASSERT_TRUE(ModelCatalog::Parse(
        CacheFile("\"opencode\":[{\"id\":\"o/1\"}],\"custom\":[{\"id\":\"x/custom\"}]"), read));
    // An OpenCode member in the file is taken as it is, and neither "custom" nor the other
    // providers are merged into it.
    EXPECT_EQ(Ids(read.lists[Index(Provider::opencode)]), "o/1");
}

TEST(ModelCatalogCache, ReadsEntryMembersLeniently) {
    ModelCatalog read;
    ASSERT_TRUE(ModelCatalog::Parse(
        CacheFile("\"openai\":{\"id\":\"x\"},\"anthropic\":[{\"id\":\"a\",\"name\":7},{\"id\":\"b\","
                  "\"name\":\"B\",\"description\":\"d\"},{\"name\":\"no id\"}],\"pi\":[]"),
        read));
    // A provider whose value is no array is treated as absent, without refusing the whole file.
    EXPECT_FALSE(read.present[Index(Provider::openai)]);
    EXPECT_TRUE(read.present[Index(Provider::pi)]);
    EXPECT_TRUE(read.lists[Index(Provider::pi)].empty());
    // The entry without an id is skipped. A name that is no string counts as missing, so the label
    // falls back to the id "a".
    ASSERT_EQ(read.lists[Index(Provider::anthropic)].size(), 2u);
    EXPECT_EQ(read.lists[Index(Provider::anthropic)][0], (ModelChoice{"a", "a", ""}));
    EXPECT_EQ(read.lists[Index(Provider::anthropic)][1], (ModelChoice{"b", "B", "d"}));
}

TEST(ModelCatalogCache, RejectsForeignOrDamagedFilesAndKeepsTheCatalog) {
    ModelCatalog kept;
    kept.present[Index(Provider::meta)] = true;
    kept.lists[Index(Provider::meta)] = {{"keep", "Keep", ""}};
    // An array element that is not an object refuses the whole file, also under "custom", whereas
    // an object with odd members is tolerated.
    const std::string cases[] = {
        "",
        "   ",
        "[]",
        "{\"schema\":\"brisquel-cli-models-v2\",\"providers\":{}}",
        "{\"schema\":1,\"providers\":{}}",
        "{\"providers\":{}}",
        "{\"schema\":\"brisquel-cli-models-v1\",\"providers\":[]}",
        "{\"schema\":\"brisquel-cli-models-v1\"}",
        CacheFile("\"openai\":[{\"id\":\"a\"},\"string\"]"),
        CacheFile("\"custom\":[1]"),
        "{\"schema\":\"brisquel-cli-models-v1\",\"providers\":{",
    };
    for (const std::string& text : cases) {
        // A fresh copy for each case, so a catalog partly filled before the failure would show as
        // a difference.
        ModelCatalog catalog = kept;
        EXPECT_FALSE(ModelCatalog::Parse(text, catalog)) << text;
        EXPECT_EQ(catalog, kept) << text;
    }
}

TEST(ModelCatalogCache, FileNameHashesTheUtf8Path) {
    EXPECT_EQ(agents::model::Fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(agents::model::Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    // The hash goes into the name as lower-case hex digits.
    EXPECT_EQ(agents::model::ModelCacheFileName("a"), "cli-models-af63dc4c8601ec8c.json");
    // The accented letter is two bytes in UTF-8 and the plain "e" is one, so the two paths hash
    // differently.
    EXPECT_NE(agents::model::ModelCacheFileName("/tmp/caf\xC3\xA9"),
              agents::model::ModelCacheFileName("/tmp/cafe"));
}

TEST(LocalModelCatalogue, HasFiveRowsWithDistinctWellFormedDigests) {
    const auto& models = agents::model::LocalModels();
    ASSERT_EQ(models.size(), 5u);
    EXPECT_EQ(models[0].tag, "gemma4:e2b-it-qat");
    EXPECT_EQ(models[0].context_tokens, 131072);
    EXPECT_EQ(models[4].tag, "gemma4:31b-it-qat");
    EXPECT_DOUBLE_EQ(models[4].download_gb, 18.85);
    for (std::size_t i = 0; i < models.size(); ++i) {
        const std::string& digest = models[i].digest;
        // 7 characters for "sha256:" and 64 hex digits.
        ASSERT_EQ(digest.size(), 71u);
        EXPECT_EQ(digest.substr(0, 7), "sha256:");
        // The search starts after the prefix, which has letters that are no hex digits.
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef", 7), std::string::npos);
        // The digest without its prefix is part of the pinned name, so a row with another digest
        // gets another name.
        EXPECT_EQ(agents::model::PinnedName(models[i]), "brisquel/gemma4-" + digest.substr(7));
        EXPECT_EQ(agents::model::InstalledName(models[i]), agents::model::PinnedName(models[i]) + ":latest");
        // Comparing with the earlier rows only covers each pair once, 10 pairs for five rows.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(models[j].digest, digest);
    }
}
