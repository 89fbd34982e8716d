#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "agents/domain/provider.h"

namespace agents::application {

// Runs one provider tool in its model-listing mode as a child process, feeds
// it its request, watches its output and reports exactly once through `done`
// whether a usable answer arrived and what the tool printed.
//
// The tool runs through the login shell (`/bin/zsh -lic`) as the leader of a
// new process group, with its standard output sent to a private temporary
// file. Nothing here blocks: the owner calls Poll() every kPollInterval on
// its own (GUI) thread; Poll() applies the time and size limits, reads the
// answer of tools that keep running, and notices the end of the process.
class ModelCatalogRequest {
public:
    using Done = std::function<void(bool usable, const std::string& output)>;

    static constexpr std::chrono::milliseconds kPollInterval{30};
    static constexpr std::chrono::milliseconds kTimeLimit{20000};
    static constexpr std::uintmax_t kMaxOutputBytes = 16777216;

    explicit ModelCatalogRequest(Done done);
    // Removes the output file. A process still running is killed with its
    // group and reaped, so nothing outlives the request.
    ~ModelCatalogRequest();
    ModelCatalogRequest(const ModelCatalogRequest&) = delete;
    ModelCatalogRequest& operator=(const ModelCatalogRequest&) = delete;

    // `argv` is the tool and its arguments; `provider` names the query
    // (anthropic, opencode, copilot, meta or pi). False: nothing runs and
    // `done` will never be called.
    bool Start(const std::vector<std::string>& argv, const std::string& working_directory,
               domain::Provider provider);

    // One tick: true once the process has ended and been handled; the owner
    // may then delete the request.
    bool Poll();

    // Forgets `done` without calling it, stops watching and kills the group.
    void Cancel();

    pid_t Pid() const { return pid_; }
    const std::string& OutputPath() const { return output_path_; }
    void SetTimeLimit(std::chrono::milliseconds limit) { time_limit_ = limit; }

private:
    void OnTerminate(int wait_status);
    void Tick();
    void ReadPartial();
    void DrainErrors();
    void KillGroup();
    void CloseInput();
    void TakeAndCall(bool usable, const std::string& output);
    void WriteInput(const char* text);

    Done done_;
    bool timer_running_ = false;
    bool finished_ = false;
    pid_t pid_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::milliseconds time_limit_ = kTimeLimit;
    std::string output_path_;
    domain::Provider provider_ = domain::Provider::opencode;
    bool copilot_mode_ = false;
    bool muse_mode_ = false;
    bool pi_mode_ = false;
    bool initialized_ = false;
    std::uintmax_t last_size_ = 0;
    int input_fd_ = -1;
    int error_fd_ = -1;
};

// The shell that runs listing tools: /bin/zsh, or the user's login shell
// where it is missing.
std::string ListingShell();

}  // namespace agents::application
