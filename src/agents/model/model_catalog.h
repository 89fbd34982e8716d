#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <picojson.h>

#include "agents/domain/provider.h"

namespace agents::model {

// One selectable model. Texts are UTF-8.
struct ModelChoice {
    std::string id;           // exactly as the provider's tool takes it
    std::string label;        // shown to the user; the id when the tool gave none
    std::string description;  // one line of detail; may be empty

    bool operator==(const ModelChoice&) const = default;
};

inline constexpr std::size_t kMaxModelIdLength = 256;   // code points
inline constexpr std::size_t kMaxModelsPerList = 1000;
inline constexpr char kModelCacheSchema[] = "brisquel-cli-models-v1";

// The only way an entry enters a list: ids of 1 to 256 code points, at most
// 1000 entries, the first entry with an id wins, an empty label becomes the id.
void AddChoice(std::vector<ModelChoice>& list, ModelChoice choice);

// The member's text when it exists and is a string, else empty. `object`
// must be an object.
std::string StringMember(const picojson::value& object, const char* key);
// True only when the member exists and is the boolean true.
bool BoolMember(const picojson::value& object, const char* key);

// The selectable models of every provider, indexed by the provider value.
struct ModelCatalog {
    std::array<std::vector<ModelChoice>, domain::kProviderCount> lists;
    std::array<bool, domain::kProviderCount> present{};

    // Cache file content (UTF-8) into `catalog`; on failure `catalog` is untouched.
    static bool Parse(const std::string& text, ModelCatalog& catalog);
    // Compact cache file content with every object's members in key order.
    std::string Serialize() const;

    // Readers of what the providers' tools print (see provider_model_listing.h).
    static bool ParseCodex(const std::string& text, std::vector<ModelChoice>& list);
    static bool ParseClaude(const std::string& text, std::vector<ModelChoice>& list);
    static bool ParseOpenCode(const std::string& text, ModelCatalog& catalog);
    // Called on everything printed so far: 0 no answer yet, 1 read, 2 failed.
    static int ParseCopilot(const std::string& text, std::vector<ModelChoice>& list);
    static int ParseMuse(const std::string& text, std::vector<ModelChoice>& list);
    static int ParsePi(const std::string& text, std::vector<ModelChoice>& list);
    // The answer of `codex app-server` to model/list, asked when Codex's own
    // cache file is absent.
    static int ParseCodexAppServer(const std::string& text, std::vector<ModelChoice>& list);

    bool operator==(const ModelCatalog&) const = default;
};

// 64-bit FNV-1a over the bytes of `text`.
std::uint64_t Fnv1a64(const std::string& text);

// "cli-models-<hash>.json" for a working directory (path in UTF-8).
std::string ModelCacheFileName(const std::string& working_directory);

}  // namespace agents::model
