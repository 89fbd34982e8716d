#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace termbench {

// One process of the benchmark's own tree, as /proc shows it now.
struct ProcessFigures {
    pid_t pid = 0;
    std::string name;                    // /proc/<pid>/comm
    long long pss_kib = 0;               // smaps_rollup "Pss:"
    double cpu_seconds = 0;              // user + system time of all its threads
    std::map<pid_t, long long> wakeups;  // per thread: times it was put on a processor
    std::map<pid_t, double> thread_cpu;  // per thread: user + system seconds
    std::map<pid_t, std::string> thread_names;
};

// Every living descendant of `root` (children, their children, ...).
std::vector<pid_t> Descendants(pid_t root);

// What /proc says of `pid`; a process that is gone reads as zeroes.
ProcessFigures Read(pid_t pid);

// Whether a process name is one of WebKit's helper processes.
bool IsWebKitProcess(const std::string& name);

// The process and its WebKit helpers (web content and network processes),
// the way a user's memory and processor are spent on the terminal views.
std::vector<ProcessFigures> SelfAndWebKit();

// The resident set of `pid` now, in KiB (/proc/<pid>/statm); 0 when it is gone.
long long ResidentKiB(pid_t pid);

// This process's WebKit web content processes (not its network process).
std::vector<pid_t> WebContentProcesses();

// Wake-ups between two readings of the same processes, counting only the
// threads that lived through both.
long long WakeupsBetween(const ProcessFigures& before, const ProcessFigures& after);

// Processes (any owner's view of /proc) one of whose command-line arguments
// is exactly `argument`: a session host's daemon and attach clients by their
// socket path.
std::vector<pid_t> ProcessesWithArgument(const std::string& argument);

// Processor time of a group of processes between two readings, and its
// spread over their threads.
struct Usage {
    double cpu_seconds = 0;
    long long wakeups = 0;
    std::map<std::string, double> by_thread;  // "<process>/<thread>" → seconds
};
Usage UsageBetween(const std::vector<ProcessFigures>& before, const std::vector<ProcessFigures>& after);

double Median(std::vector<double> values);

}  // namespace termbench
