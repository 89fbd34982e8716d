/*
 * Starts brisquel_subagent_host as a child process and collects how it ended. StartHost forks and
 * replaces the child with the host, with standard input from one file in workDir and standard
 * error into another; WaitHost reaps it and reads that second file, so both need the same options
 * and tag. RunHost does the two in one call.
 */
#include "host_process.h"

#include "support/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string HostPath() { return (testsupport::BinDir() / "brisquel_subagent_host").string(); }

pid_t StartHost(std::vector<std::string> const& args, HostOptions const& options, std::string const& tag) {
    std::string const in = options.workDir + "/stdin-" + tag, err = options.workDir + "/stderr-" + tag;
    testsupport::WriteFile(in, options.input);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Names in options.env are left out here, the ones to set as well as the ones to unset, so
        // a new value does not stand beside the old one.
        if (!options.env.count(name)) env.push_back(entry);
    }
    for (auto const& [name, value] : options.env)
        if (value) env.push_back(name + "=" + *value);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), HostPath());
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fin = ::open(in.c_str(), O_RDONLY), ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fin, 0);
    ::dup2(ferr, 2);
    std::vector<char*> cargs, cenv;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ::execve(cargs[0], cargs.data(), cenv.data());
    dprintf(2, "exec %s: %s\n", cargs[0], strerror(errno));
    // _exit leaves without running the test program's exit handlers in the forked copy.
    _exit(126);
}

HostRun WaitHost(pid_t pid, HostOptions const& options, std::string const& tag) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    HostRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.error = testsupport::ReadFile(options.workDir + "/stderr-" + tag);
    return run;
}

HostRun RunHost(std::vector<std::string> const& args, HostOptions const& options) {
    return WaitHost(StartHost(args, options, "run"), options, "run");
}
