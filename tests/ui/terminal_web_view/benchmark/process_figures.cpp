/*
 * Reads memory, processor time and scheduling counts of processes from the text files under /proc,
 * and compares two such readings. Descendants rebuilds the process tree from parent ids, Read
 * fills one ProcessFigures, and SelfAndWebKit puts the two together for this process and its
 * WebKit helpers. UsageBetween then matches an earlier set with a later one by process id and
 * subtracts. No state is kept between calls, so the caller holds both readings. A process may end
 * while it is being read: its files then give empty text.
 */
#include "process_figures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace termbench {
namespace {

// A file that cannot be opened gives an empty string, which the callers take as a process or
// thread that is gone.
std::string ReadSmall(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fields of /proc/<pid>/stat after the parenthesised name (which may hold spaces).
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
    // The name may hold a ')' itself, so the last one ends it: "12 (a) b) S 1 ..." leaves "S 1
    // ...", with the state in field 0 and the parent's pid in field 1.
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::vector<pid_t> Descendants(pid_t root) {
    // /proc lists processes flat, so one pass gathers parent → child pairs and the tree is walked
    // afterwards.
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
        const std::vector<std::string> fields = StatFields(pid);
        // Gone since the directory was listed.
        if (fields.size() < 2) continue;
        children.emplace(static_cast<pid_t>(std::atoi(fields[1].c_str())), pid);
    }
    std::vector<pid_t> found;
    // The root only starts the walk and is not in the result. With 1 → 2 and 2 → 3, Descendants(1)
    // gives 2 and 3.
    std::vector<pid_t> stack{root};
    while (!stack.empty()) {
        const pid_t parent = stack.back();
        stack.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            stack.push_back(it->second);
        }
    }
    return found;
}

ProcessFigures Read(pid_t pid) {
    ProcessFigures figures;
    figures.pid = pid;
    const std::string base = "/proc/" + std::to_string(pid);
    figures.name = ReadSmall(base + "/comm");
    while (!figures.name.empty() && figures.name.back() == '\n') figures.name.pop_back();

    std::istringstream rollup(ReadSmall(base + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
        // The match at the start of the line, colon included, keeps out "Pss_Anon:" and
        // "SwapPss:". Without such a line the figure stays 0.
        if (line.rfind("Pss:", 0) == 0) {
            figures.pss_kib = std::atoll(line.c_str() + 4);
            break;
        }
    }

    const std::vector<std::string> fields = StatFields(pid);
    // utime and stime are fields 14 and 15 of the whole line: 11 and 12 after the name.
    if (fields.size() > 12) {
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        // At 100 ticks a second, 250 user and 50 system ticks make 3 seconds.
        figures.cpu_seconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
    }

    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(base + "/task", error)) {
        std::istringstream schedstat(ReadSmall(task.path() / "schedstat"));
        long long on_cpu = 0, waiting = 0, slices = 0;
        const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        // The third number counts the time slices run. A thread that cannot be read gets no entry
        // instead of a zero, so WakeupsBetween leaves it out.
        if (schedstat >> on_cpu >> waiting >> slices) figures.wakeups[tid] = slices;
        const std::string task_stat = ReadSmall(task.path() / "stat");
        const std::size_t open = task_stat.find('(');
        const std::size_t close = task_stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        figures.thread_names[tid] = task_stat.substr(open + 1, close - open - 1);
        std::istringstream rest(task_stat.substr(close + 1));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        if (fields.size() > 12) {
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            figures.thread_cpu[tid] = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
        }
    }
    return figures;
}

bool IsWebKitProcess(const std::string& name) { return name.rfind("WebKit", 0) == 0; }

std::vector<ProcessFigures> SelfAndWebKit() {
    // This process comes first, whatever its name; the name test applies to descendants only.
    std::vector<ProcessFigures> all{Read(getpid())};
    for (pid_t pid : Descendants(getpid())) {
        ProcessFigures figures = Read(pid);
        if (IsWebKitProcess(figures.name)) all.push_back(std::move(figures));
    }
    return all;
}

long long ResidentKiB(pid_t pid) {
    std::istringstream statm(ReadSmall("/proc/" + std::to_string(pid) + "/statm"));
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    // statm counts pages: with pages of 4096 bytes, 1000 pages are 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<pid_t> WebContentProcesses() {
    std::vector<pid_t> found;
    for (pid_t pid : Descendants(getpid())) {
        std::string name = ReadSmall("/proc/" + std::to_string(pid) + "/comm");
        // The kernel cuts comm to 15 characters, so the full "WebKitWebProcess" (16) would never
        // match; the prefix does.
        if (name.rfind("WebKitWebProc", 0) == 0) found.push_back(pid);
    }
    return found;
}

long long WakeupsBetween(const ProcessFigures& before, const ProcessFigures& after) {
    long long total = 0;
    for (const auto& [tid, count] : after.wakeups) {
        const auto it = before.wakeups.find(tid);
        // A thread's count only rises, so a lower one means that its id has passed to another
        // thread.
        if (it != before.wakeups.end() && count >= it->second) total += count - it->second;
    }
    return total;
}

std::vector<pid_t> ProcessesWithArgument(const std::string& argument) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string cmdline = ReadSmall(entry.path() / "cmdline");
        // Arguments in cmdline end with a NUL each: in "a\0bc\0" the loop compares "a" at 0 and
        // "bc" at 2, then stops at 5.
        for (std::size_t at = 0; at < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', at);
            const std::size_t stop = end == std::string::npos ? cmdline.size() : end;
            // The whole argument must be equal, so "agent1.sock" does not find "agent10.sock".
            if (cmdline.compare(at, stop - at, argument) == 0) {
                found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
                break;
            }
            at = stop + 1;
        }
    }
    return found;
}

Usage UsageBetween(const std::vector<ProcessFigures>& before, const std::vector<ProcessFigures>& after) {
    Usage usage;
    for (const auto& a : after) {
        const auto b =
            std::find_if(before.begin(), before.end(), [&](const ProcessFigures& p) { return p.pid == a.pid; });
        // Only processes present in both readings count; one started in between adds nothing, not
        // even its own time so far.
        if (b == before.end()) continue;
        usage.cpu_seconds += a.cpu_seconds - b->cpu_seconds;
        usage.wakeups += WakeupsBetween(*b, a);
        for (const auto& [tid, seconds] : a.thread_cpu) {
            const auto then = b->thread_cpu.find(tid);
            // Unlike the wake-ups, a thread new since the first reading counts here with all its
            // time. Threads that ended are missing from by_thread, though the process total still
            // holds their time.
            const double spent = seconds - (then == b->thread_cpu.end() ? 0 : then->second);
            if (spent <= 0) continue;
            const auto name = a.thread_names.find(tid);
            // Threads of the same name share one entry, even across processes of the same name.
            usage.by_thread[a.name + "/" + (name == a.thread_names.end() ? "?" : name->second)] += spent;
        }
    }
    return usage;
}

// Takes a copy because it sorts. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, {5, 1, 3} gives 3, and an
// empty list 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace termbench
