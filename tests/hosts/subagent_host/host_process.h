#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

// Starts the real brisquel_subagent_host with a given standard input and
// environment changes, and collects its exit status and standard error.
struct HostRun {
    int status = -1;  // exit status, or 128 + signal
    std::string error;
};

struct HostOptions {
    std::string input;                                         // standard input
    std::map<std::string, std::optional<std::string>> env;     // set, or unset with nullopt
    std::string workDir;                                       // for input and error files
};

std::string HostPath();
pid_t StartHost(std::vector<std::string> const& args, HostOptions const& options, std::string const& tag);
HostRun WaitHost(pid_t pid, HostOptions const& options, std::string const& tag);
HostRun RunHost(std::vector<std::string> const& args, HostOptions const& options);
