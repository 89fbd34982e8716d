#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agents/domain/agent.h"
#include "agents/model/local_model.h"

namespace agents::application {

// Talks to the local model server over HTTP: lists the installed models,
// downloads a catalogue model, verifies it against the catalogue's digest and
// keeps a pinned copy named after that digest.
//
// Network work runs on at most one worker thread. The worker hands its
// results to the owner's thread as deferred calls, which Poll() runs: the
// owner calls Poll() from its GUI timer (every 30 ms) and reads `busy` and
// `status` when on_changed fires. Status texts are English.
class LocalModelService {
public:
    static constexpr char kDefaultBaseUrl[] = "http://127.0.0.1:11434";

    explicit LocalModelService(std::string base_url = kDefaultBaseUrl);
    // Cancels a running transfer and joins the worker; queued calls are dropped.
    ~LocalModelService();
    LocalModelService(const LocalModelService&) = delete;
    LocalModelService& operator=(const LocalModelService&) = delete;

    // Re-reads the installed models. Ignored while a job runs.
    void Refresh();
    // Downloads, verifies and pins one catalogue model. Ignored while a job
    // runs. A model whose digest is not the published one is refused at once
    // with a status that says why: nothing is transferred.
    void Download(const model::LocalModel& model);
    // Asks a running job to stop; returns at once.
    void Cancel();
    // The model's pinned copy is installed with the expected digest.
    bool Installed(const model::LocalModel& model) const;

    // The body that creates an agent's run model (named in `run_model`), or
    // empty (and `run_model` untouched) when the agent's model, digest or
    // options do not fit the catalogue.
    static std::string LaunchRequest(const domain::Agent& agent, std::string& run_model);

    // Runs the calls the worker has handed over. Owner's thread only.
    void Poll();

    const std::map<std::string, std::string>& installed() const { return installed_; }

    // Inspection for tests: calls waiting for Poll(), status calls posted so
    // far, and the status text waiting to be delivered.
    std::size_t QueuedCalls() const;
    std::size_t StatusCallsPosted() const;
    std::string PendingStatus() const;

    bool busy = false;   // a job is running
    std::string status;  // the text to show
    std::function<void()> on_changed;

    // Starts the worker thread; replaceable so that a refused thread can be
    // tested. Throws std::system_error when no thread can be made.
    std::function<std::thread(std::function<void()>)> start_thread;

private:
    void Start(std::function<void()> job);
    void Publish(std::string text, bool done);
    std::string Request(const char* path, const std::string& body, bool stream);
    void ReadInstalled();
    void Post(std::function<void()> call, bool status_call);
    void DeliverStatus();

    std::string base_url_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::map<std::string, std::string> installed_;

    mutable std::mutex mutex_;  // the pending status and its two flags
    std::string pending_text_;
    bool pending_done_ = false;
    bool queued_ = false;

    mutable std::mutex calls_mutex_;  // the hand-over queue
    std::deque<std::function<void()>> calls_;
    std::size_t status_calls_posted_ = 0;
};

// What one line of a streamed pull shows: the status, with a percentage when
// the line carries a usable total and completed count. Sets `error` for a
// line that is not a JSON object or carries an error text; empty for a
// blank line.
std::string PullProgressText(const std::string& line, std::string& error);

// Texts shown by the service.
inline constexpr char kCannotReachText[] =
    "Cannot reach local Ollama. Install it from https://ollama.com/download and start Ollama, then refresh.";
inline constexpr char kCancelledText[] = "Download cancelled. Refresh before retrying.";

}  // namespace agents::application
