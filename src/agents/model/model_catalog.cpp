/*
 * Keeps the models each provider offers and moves them between memory and the JSON text of a cache
 * file. Parse checks the schema, fills a catalog of its own through AddChoice and hands it over
 * only when everything was read; Serialize writes the same layout in a fixed member order. The
 * file name comes from a hash of the working directory, so the same path text leads to the same
 * name.
 */
#include "agents/model/model_catalog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace agents::model {
namespace {

using domain::Provider;

// Counts the bytes that start a UTF-8 character, so a two-byte letter counts once.
std::size_t CodePointCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Appends `text` as a JSON string. picojson escapes control characters and
// passes other bytes through, which keeps UTF-8 intact.
void AppendString(std::string& out, const std::string& text) {
    out += picojson::value(text).serialize();
}

// Reads one provider's array of entry objects. False when an element is not
// an object.
bool ReadEntries(const picojson::array& entries, std::vector<ModelChoice>& list) {
    for (const picojson::value& entry : entries) {
        if (!entry.is<picojson::object>()) return false;
        AddChoice(list, {StringMember(entry, "id"), StringMember(entry, "name"),
                         StringMember(entry, "description")});
    }
    return true;
}

}  // namespace

void AddChoice(std::vector<ModelChoice>& list, ModelChoice choice) {
    if (choice.id.empty() || CodePointCount(choice.id) > kMaxModelIdLength) return;
    if (list.size() >= kMaxModelsPerList) return;
    // Refused entries are dropped without a signal to the caller. The search is linear, which the
    // limit of 1000 entries keeps bounded.
    for (const ModelChoice& existing : list)
        if (existing.id == choice.id) return;
    if (choice.label.empty()) choice.label = choice.id;
    list.push_back(std::move(choice));
}

std::string StringMember(const picojson::value& object, const char* key) {
    // For a missing key picojson returns a null value, which fails the type test, so absent and
    // wrongly typed members both read as empty.
    const picojson::value& member = object.get(key);
    return member.is<std::string>() ? member.get<std::string>() : std::string();
}

bool BoolMember(const picojson::value& object, const char* key) {
    const picojson::value& member = object.get(key);
    return member.is<bool>() && member.get<bool>();
}

bool ModelCatalog::Parse(const std::string& text, ModelCatalog& catalog) {
    picojson::value root;
    std::string error;
    picojson::parse(root, text.begin(), text.end(), &error);
    if (!error.empty() || !root.is<picojson::object>()) return false;
    const picojson::value& schema = root.get("schema");
    if (!schema.is<std::string>() || schema.get<std::string>() != kModelCacheSchema) return false;
    const picojson::value& providers = root.get("providers");
    if (!providers.is<picojson::object>()) return false;

    ModelCatalog read;
    for (int value = 0; value < domain::kProviderCount; ++value) {
        const picojson::value& member = providers.get(domain::ProviderId(static_cast<Provider>(value)));
        // A missing provider, or one that is not an array, is skipped and stays absent. An array
        // holding something other than objects fails the whole text.
        if (!member.is<picojson::array>()) continue;
        read.present[value] = true;
        if (!ReadEntries(member.get<picojson::array>(), read.lists[value])) return false;
    }

    // Files written before OpenCode had its own list kept its models under
    // "custom" and in the lists of the providers it serves.
    const int opencode = static_cast<int>(Provider::opencode);
    if (!read.present[opencode]) {
        const picojson::value& custom = providers.get("custom");
        if (custom.is<picojson::array>()) {
            read.present[opencode] = true;
            if (!ReadEntries(custom.get<picojson::array>(), read.lists[opencode])) return false;
        }
        // These lists come after "custom", so when an id occurs in both, the "custom" entry is the
        // one kept.
        for (Provider served : {Provider::deepseek, Provider::minimax, Provider::google}) {
            const int index = static_cast<int>(served);
            if (!read.present[index]) continue;
            read.present[opencode] = true;
            for (const ModelChoice& choice : read.lists[index]) AddChoice(read.lists[opencode], choice);
        }
    }
    catalog = std::move(read);
    return true;
}

std::string ModelCatalog::Serialize() const {
    // Provider ids in byte order, so that every object's members are sorted.
    std::vector<std::pair<std::string, int>> ids;
    // A provider that is present without models is written as an empty array, which keeps it
    // distinct from an absent one.
    for (int value = 0; value < domain::kProviderCount; ++value)
        if (present[value]) ids.emplace_back(domain::ProviderId(static_cast<Provider>(value)), value);
    // The ids differ, so they alone set the order: "ollama" (8) comes before "openai" (0).
    std::sort(ids.begin(), ids.end());

    std::string out = "{\"providers\":{";
    bool first_provider = true;
    for (const auto& [id, value] : ids) {
        if (!first_provider) out += ',';
        first_provider = false;
        AppendString(out, id);
        out += ":[";
        bool first_entry = true;
        for (const ModelChoice& choice : lists[value]) {
            if (!first_entry) out += ',';
            first_entry = false;
            // The members are written by hand in key order: description, id, name. The label is
            // stored as "name", the key ReadEntries looks for.
            out += "{\"description\":";
            AppendString(out, choice.description);
            out += ",\"id\":";
            AppendString(out, choice.id);
            out += ",\"name\":";
            AppendString(out, choice.label);
            out += '}';
        }
        out += ']';
    }
    out += "},\"schema\":";
    AppendString(out, kModelCacheSchema);
    out += '}';
    return out;
}

std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned bytes matter here: a signed char above 127 would be sign-extended and change the
    // upper bits. The multiplication wraps modulo 2^64 by design, and empty text gives the start
    // value.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string ModelCacheFileName(const std::string& working_directory) {
    char name[64];
    // The hash has at most 16 hex digits and is not padded, so the name takes at most 32
    // characters plus the terminator.
    std::snprintf(name, sizeof name, "cli-models-%" PRIx64 ".json", Fnv1a64(working_directory));
    return name;
}

}  // namespace agents::model
