#pragma once

#include "projects/model/environment_local.h"
#include "projects/model/environment_repository.h"

#include <map>
#include <string>
#include <vector>

namespace projects::application {

// One git worktree as `git worktree list` shows it.
struct Worktree {
    std::string path;
    std::string branch;  // short branch name, or "detached"
};

// "http://" + host name + ":" + port: the one URL of a local environment.
std::string EnvironmentUrl(const projects::model::LocalEnvironment& environment);

// Host-name-safe form of a name: lower-case ASCII letters and digits, runs of
// anything else as one "-", no trailing "-", at most 38 bytes, "workspace"
// when nothing is left.
std::string EnvironmentSlug(const std::string& text);

// The entry point for local environments: owns the environments folder and
// its store, turns checkouts into environments, writes their scripts and
// reads their run state. Every failure is a std::runtime_error (or a
// filesystem error) whose text is meant for the user.
class EnvironmentService {
public:
    // `helper` is the environment helper program the scripts hand runs to;
    // empty means brisquel_environment_helper beside the running executable.
    explicit EnvironmentService(const std::string& root, const std::string& helper = {});

    static std::string Canonical(const std::string& path);
    static std::string Quote(const std::string& text);
    static bool PortsAvailable(int port);

    std::vector<Worktree> Worktrees(const std::string& repository) const;
    Worktree CreateWorktree(const std::string& repository, const std::string& name) const;

    projects::model::LocalEnvironment Get(const std::string& checkout);
    void Save(const projects::model::LocalEnvironment& environment);

    std::string Exports(const projects::model::LocalEnvironment& environment) const;
    std::string Runner(const projects::model::LocalEnvironment& environment) const;

    bool Running(const projects::model::LocalEnvironment& environment) const;
    bool CleaningUp(const projects::model::LocalEnvironment& environment) const;
    void Stop(const projects::model::LocalEnvironment& environment) const;

    // A new identity for a run this window is about to start, for its helper
    // (kEnvironmentRunIdVariable); remembered as the checkout's latest run.
    std::string NewRun(const projects::model::LocalEnvironment& environment);
    // The run a stop asked now would end: the one whose helper names itself
    // in pid while it holds the lock, else the latest run this window
    // started for the checkout (its helper may not have begun yet); empty
    // when there is neither.
    std::string CurrentRun(const projects::model::LocalEnvironment& environment) const;
    // Whether the environment's script runs now under the helper of the
    // run this window started last for the checkout (of whichever run holds
    // the lock, when this window started none): the lock is held and pid
    // names a live environment helper in its "run" phase with that run's
    // identity. Only then does an answer on the environment's port come
    // from this run: a helper that could not take the lock never gets here.
    bool RunServing(const projects::model::LocalEnvironment& environment) const;
    enum class Cleanup {
        None,       // no result of that run: its helper never began, or its cleanup has not finished
        Succeeded,  // its cleanup ended with status 0
        Failed,     // its cleanup failed or could not run
    };
    // What cleanup.status says of `run`.
    Cleanup CleanupOf(const projects::model::LocalEnvironment& environment, const std::string& run) const;
    static bool Ready(const projects::model::LocalEnvironment& environment);

    const std::string& Root() const { return root_; }
    const std::string& HelperPath() const { return helper_; }
    // <root>/runtime/<port>
    std::string RuntimeDir(const projects::model::LocalEnvironment& environment) const;

private:
    std::string root_;
    std::string helper_;
    projects::model::EnvironmentRepository repository_;
    std::map<std::string, std::string> startedRuns_;  // checkout -> the latest run this window started
};

}  // namespace projects::application
