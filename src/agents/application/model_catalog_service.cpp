/*
 * Holds the model lists for one working directory and refreshes them by running the providers'
 * command-line tools. The constructor fills catalog_ from files and built-in tables; Refresh()
 * starts a ModelCatalogRequest for a provider's group, Poll() drives it, and the answer goes to
 * Finish(), which replaces the lists, saves the cache and calls on_changed. requests_ owns the
 * queries, while pending_ holds a plain pointer to the running one of each group. A failed query
 * leaves the lists as they were.
 */
#include "agents/application/model_catalog_service.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "agents/application/model_text_file.h"
#include "agents/model/local_model.h"
#include "agents/model/provider_model_listing.h"
#include "shared/core/private_files.h"

namespace agents::application {
namespace {

using domain::Provider;
using model::ModelCatalog;
using model::ModelChoice;

int Index(Provider provider) { return static_cast<int>(provider); }

// A negative value becomes a huge unsigned one, so one comparison covers both ends of the range.
bool InRange(Provider provider) {
    return static_cast<std::uint32_t>(provider) < static_cast<std::uint32_t>(domain::kProviderCount);
}

// The provider that names a group's query, or nullopt for openai and ollama.
std::optional<Provider> GroupOf(Provider provider) {
    // Ollama has no query, as its list is built from LocalModels(). Deepseek, minimax, google and
    // any value not named here share the opencode query.
    switch (provider) {
    case Provider::ollama:
        return std::nullopt;
    case Provider::openai:
    case Provider::anthropic:
    case Provider::copilot:
    case Provider::meta:
    case Provider::pi:
        return provider;
    default:
        return Provider::opencode;
    }
}

std::vector<Provider> GroupMembers(Provider group) {
    if (group == Provider::opencode)
        return {Provider::deepseek, Provider::minimax, Provider::google, Provider::opencode};
    return {group};
}

// Index into pending_, which has six slots; a further group needs a larger array as well as a
// number here.
int SlotOf(Provider group) {
    switch (group) {
    case Provider::anthropic: return 0;
    case Provider::copilot: return 2;
    case Provider::meta: return 3;
    case Provider::pi: return 4;
    case Provider::openai: return 5;
    default: return 1;
    }
}

std::string HomeDir() { return shared::core::UserDataDir().parent_path().string(); }

std::string CurrentDirectory() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

}  // namespace

const std::vector<ModelChoice>& BuiltInMuseModels() {
    static const std::vector<ModelChoice> models = {
        {"muse-wonder-1.0", "Muse Wonder 1.0", "Complex coding and long-running tasks"},
        {"muse-spark-1.3", "Muse Spark 1.3", "Coding and agentic workflows"},
        {"muse-spark-1.2", "Muse Spark 1.2", "Previous Muse Spark version"},
    };
    return models;
}

ModelCatalogService::ModelCatalogService(Options options) : options_(std::move(options)) {
    auto fill = [](std::string& field, std::string value) {
        if (field.empty()) field = std::move(value);
    };
    fill(options_.claude, "claude");
    fill(options_.opencode, "opencode");
    fill(options_.copilot, "copilot");
    fill(options_.muse, "muse");
    fill(options_.pi, "pi");
    fill(options_.codex, "codex");
    // Must come before cache_path, whose file name is derived from it.
    fill(options_.working_directory, CurrentDirectory());
    fill(options_.cache_path,
         (shared::core::UserDataDir() / model::ModelCacheFileName(options_.working_directory)).string());
    if (options_.codex_cache_path.empty()) {
        const char* codex_home = std::getenv("CODEX_HOME");
        std::string folder = codex_home && *codex_home ? codex_home : HomeDir() + "/.codex";
        options_.codex_cache_path = folder + "/models_cache.json";
    }

    ModelCatalog::Parse(ReadTextFile(options_.cache_path), catalog_);
    for (int value = 0; value < domain::kProviderCount; ++value)
        status_[value] = catalog_.present[value] ? Cached : Unavailable;

    // Runs after the cache was parsed: Codex's own file replaces the cached openai list, while
    // without that file the status follows from what the cache held.
    ReadCodex();

    const int meta = Index(Provider::meta);
    if (catalog_.lists[meta].empty()) {
        // Marking the built-in list present makes a failed query fall back to Cached instead of
        // Unavailable.
        catalog_.lists[meta] = BuiltInMuseModels();
        catalog_.present[meta] = true;
        status_[meta] = Cached;
    }

    const int ollama = Index(Provider::ollama);
    // Cached entries are dropped because this list follows LocalModels(). A model with 131072
    // context tokens is described as 128K max context.
    catalog_.lists[ollama].clear();
    for (const model::LocalModel& local : model::LocalModels()) {
        char description[512];
        std::snprintf(description, sizeof description, "%.2f GB download \u00b7 %dK max context \u00b7 %s",
                      local.download_gb, local.context_tokens / 1024, local.tag.c_str());
        catalog_.lists[ollama].push_back({local.tag, local.label, description});
    }
    catalog_.present[ollama] = true;
    status_[ollama] = Ready;
}

ModelCatalogService::~ModelCatalogService() {
    on_changed = nullptr;
    for (auto& request : requests_) request->Cancel();
    requests_.clear();  // each kills and reaps its process group leader, removes its file
}

const std::vector<ModelChoice>& ModelCatalogService::Choices(Provider provider) const {
    static const std::vector<ModelChoice> kNone;
    // The reference points into catalog_, so a later Finish() or ReadCodex() changes the list
    // behind it; Models() copies the ids.
    return InRange(provider) ? catalog_.lists[Index(provider)] : kNone;
}

std::vector<std::string> ModelCatalogService::Models(Provider provider) const {
    std::vector<std::string> ids;
    for (const ModelChoice& choice : Choices(provider)) ids.push_back(choice.id);
    return ids;
}

int ModelCatalogService::GetStatus(Provider provider) const {
    return InRange(provider) ? status_[Index(provider)] : Unavailable;
}

bool ModelCatalogService::ReadCodex() {
    const int openai = Index(Provider::openai);
    if (!CodexCacheExists()) {
        // Current Codex versions no longer write the file: a list that an
        // earlier app-server answer left in the catalog stays, as cached.
        status_[openai] = catalog_.present[openai] ? Cached : Unavailable;
        return false;
    }
    // A file that exists but cannot be parsed makes the provider Unavailable, whereas a missing
    // file keeps the earlier list.
    catalog_.lists[openai].clear();
    bool ok = ModelCatalog::ParseCodex(ReadTextFile(options_.codex_cache_path), catalog_.lists[openai]);
    catalog_.present[openai] = ok;
    status_[openai] = ok ? Ready : Unavailable;
    return ok;
}

bool ModelCatalogService::CodexCacheExists() const {
    std::error_code error;
    return std::filesystem::exists(options_.codex_cache_path, error);
}

void ModelCatalogService::Refresh(Provider provider) {
    // Without Codex's cache file the app-server is asked instead.
    if (provider == Provider::openai && (ReadCodex() || CodexCacheExists())) {
        // Reached whenever the cache file exists, even if it failed to parse; no query is started
        // then.
        Changed();
        return;
    }
    std::optional<Provider> group = GroupOf(provider);
    if (!group) {
        Changed();
        return;
    }
    const int slot = SlotOf(*group);
    // Providers of one group share a slot: refreshing google while a deepseek query runs does
    // nothing, since the same answer fills both lists.
    if (pending_[slot]) return;

    for (Provider member : GroupMembers(*group)) status_[Index(member)] = Loading;
    Changed();

    std::string tool = *group == Provider::openai    ? options_.codex
                       : *group == Provider::anthropic ? options_.claude
                       : *group == Provider::copilot ? options_.copilot
                       : *group == Provider::meta    ? options_.muse
                       : *group == Provider::pi      ? options_.pi
                                                     : options_.opencode;
    std::vector<std::string> argv = {tool};
    for (std::string& argument : model::ListingArguments(*group)) argv.push_back(std::move(argument));

    const Provider named = *group;
    auto request = std::make_unique<ModelCatalogRequest>([this, slot, named](bool ok, const std::string& output) {
        // The slot is freed before Finish(), so an on_changed handler called from there can start
        // a new query for the same group.
        pending_[slot] = nullptr;
        Finish(named, ok, output);
    });
    request->SetTimeLimit(time_limit_);
    pending_[slot] = request.get();
    if (!request->Start(argv, options_.working_directory, named)) {
        // The request is destroyed on return, so its pointer must not stay in pending_.
        pending_[slot] = nullptr;
        SetGroupAfterFailure(named);
        Changed();
        return;
    }
    requests_.push_back(std::move(request));
}

void ModelCatalogService::Finish(Provider provider, bool ok, const std::string& output) {
    Provider group = GroupOf(provider).value_or(Provider::opencode);
    // Parsing goes into a scratch catalog, so an answer that fails to parse leaves catalog_
    // untouched.
    ModelCatalog read;
    bool success = false;
    if (ok) {
        std::vector<ModelChoice>& list = read.lists[Index(group)];
        switch (group) {
        case Provider::openai:
            success = ModelCatalog::ParseCodexAppServer(output, list) == 1;
            break;
        case Provider::anthropic:
            success = ModelCatalog::ParseClaude(output, list);
            break;
        case Provider::copilot:
            success = ModelCatalog::ParseCopilot(output, list) == 1;
            break;
        case Provider::meta:
            // An empty list counts as a failure here, which keeps the cached or built-in models.
            success = ModelCatalog::ParseMuse(output, list) == 1 && !list.empty();
            break;
        case Provider::pi:
            success = ModelCatalog::ParsePi(output, list) == 1;
            break;
        default:
            success = ModelCatalog::ParseOpenCode(output, read);
            break;
        }
        if (group != Provider::opencode) read.present[Index(group)] = success;
    }
    if (!success) {
        SetGroupAfterFailure(group);
        Changed();
        return;
    }
    // Each member becomes Ready even when the answer held nothing for it: an opencode listing
    // without google models leaves google with an empty list.
    for (Provider member : GroupMembers(group)) {
        catalog_.lists[Index(member)] = std::move(read.lists[Index(member)]);
        catalog_.present[Index(member)] = true;
        status_[Index(member)] = Ready;
    }
    Save();
    Changed();
}

void ModelCatalogService::Save() {
    std::filesystem::path path(options_.cache_path);
    // A failure here goes unreported, and the lists in memory stay in use either way.
    if (path.has_parent_path() && !shared::core::EnsurePrivateDir(path.parent_path())) return;
    shared::core::WriteFileAtomically(path, catalog_.Serialize());
}

void ModelCatalogService::Poll() {
    // A callback may start a new query (appended here) while this runs.
    std::vector<ModelCatalogRequest*> ended;
    // Indexed because an appended request may reallocate the vector. The pointers in ended stay
    // valid, as each request is its own heap object, and removal waits until no request's Poll()
    // is on the stack here.
    for (std::size_t i = 0; i < requests_.size(); ++i)
        if (requests_[i]->Poll()) ended.push_back(requests_[i].get());
    for (ModelCatalogRequest* request : ended) {
        // Compared by address, so a newer query is left alone: if A's callback freed slot 1 and
        // started B there, removing A does not clear B.
        for (auto& slot : pending_)
            if (slot == request) slot = nullptr;
        std::erase_if(requests_, [request](const auto& owned) { return owned.get() == request; });
    }
}

void ModelCatalogService::Changed() {
    if (on_changed) on_changed();
}

// Ends the Loading state: a provider with an earlier list shows it as Cached, even if it was Ready
// before the query.
void ModelCatalogService::SetGroupAfterFailure(Provider provider) {
    for (Provider member : GroupMembers(GroupOf(provider).value_or(Provider::opencode)))
        status_[Index(member)] = catalog_.present[Index(member)] ? Cached : Unavailable;
}

}  // namespace agents::application
