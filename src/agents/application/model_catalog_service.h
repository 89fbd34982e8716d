#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/application/model_query_process.h"
#include "agents/domain/provider.h"
#include "agents/model/model_catalog.h"

namespace agents::application {

// The model lists of every provider for one working directory: the cached
// catalog of that folder, the lists that need no query (Codex's own model
// cache, the pinned local models, the built-in Muse Code models), and a
// listing query per provider group on request. Each window that offers a
// model choice owns one; services share nothing but the cache file.
//
// Single-threaded: call everything, Poll() included, on the GUI thread.
// While Querying() is true the owner calls Poll() every
// ModelCatalogRequest::kPollInterval.
class ModelCatalogService {
public:
    struct Options {
        std::string cache_path;        // default ~/.tamberlode/cli-models-<hash>.json
        std::string codex_cache_path;  // default $CODEX_HOME/models_cache.json or ~/.codex/...
        std::string working_directory; // default the current directory
        std::string claude;            // tool names; defaults "claude", "opencode", ...
        std::string opencode;
        std::string copilot;
        std::string muse;
        std::string pi;
        std::string codex;             // asked with `app-server` when codex_cache_path is absent
    };

    enum Status : int { Cached = 0, Loading = 1, Ready = 2, Unavailable = 3 };

    // Only reads files: starts no process and writes nothing.
    explicit ModelCatalogService(Options options = {});
    // Calls nothing; kills and reaps every running query.
    ~ModelCatalogService();
    ModelCatalogService(const ModelCatalogService&) = delete;
    ModelCatalogService& operator=(const ModelCatalogService&) = delete;

    // The provider's list; one shared, always empty list for values above 10.
    const std::vector<model::ModelChoice>& Choices(domain::Provider provider) const;
    std::vector<std::string> Models(domain::Provider provider) const;
    int GetStatus(domain::Provider provider) const;

    // Asks for a fresh list; the result arrives later through on_changed.
    void Refresh(domain::Provider provider);
    // Re-reads Codex's model cache into the openai list. Without the file an
    // earlier list from the catalog cache stays (Cached); Refresh(openai)
    // then asks `codex app-server` for model/list.
    bool ReadCodex();
    // Takes a query's answer for the group of `provider`.
    void Finish(domain::Provider provider, bool ok, const std::string& output);
    // Writes the catalog to the cache file.
    void Save();

    // Drives the running queries (limits, answers, process ends).
    void Poll();
    // Whether any query process is still running or not yet reaped.
    bool Querying() const { return !requests_.empty(); }

    const Options& options() const { return options_; }
    const model::ModelCatalog& catalog() const { return catalog_; }
    // For tests: a shorter time limit for queries started afterwards.
    void SetQueryTimeLimit(std::chrono::milliseconds limit) { time_limit_ = limit; }

    // Called after every change of a status or a list.
    std::function<void()> on_changed;

private:
    void Changed();
    void SetGroupAfterFailure(domain::Provider provider);
    bool CodexCacheExists() const;

    Options options_;
    model::ModelCatalog catalog_;
    std::array<ModelCatalogRequest*, 6> pending_{};  // running query of each group
    std::array<int, domain::kProviderCount> status_{};
    std::vector<std::unique_ptr<ModelCatalogRequest>> requests_;  // every live process
    std::chrono::milliseconds time_limit_ = ModelCatalogRequest::kTimeLimit;
};

// The built-in Muse Code models, used when no cached list exists.
const std::vector<model::ModelChoice>& BuiltInMuseModels();

}  // namespace agents::application
