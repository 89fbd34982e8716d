#include "shared/core/process_setup.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace shared::core {
namespace {

mode_t ReadUmask() {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

mode_t g_original_umask = ReadUmask();  // taken at load time, before main changes it

// Names set by SetOwnEnvironmentVariable: written before any thread starts,
// only read after.
std::vector<std::string>& OwnNames() {
    static std::vector<std::string> names;
    return names;
}

// Async-signal-safe: also runs between fork and exec. No flags, so an
// inherited SA_NOCLDWAIT goes with the old action.
void SetAction(int signal, void (*action)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal, &sa, nullptr);
}

void UnblockAll() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void InitProgramLocale() {
    const char* loc = std::setlocale(LC_CTYPE, "");
    if (!loc || (!std::strstr(loc, "UTF-8") && !std::strstr(loc, "utf8") &&
                 !std::strstr(loc, "utf-8") && !std::strstr(loc, "UTF8")))
        std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

mode_t OriginalUmask() { return g_original_umask; }

void SetOwnEnvironmentVariable(const char* name, const char* value) {
    if (std::getenv(name)) return;
    if (::setenv(name, value, 0) == 0) OwnNames().emplace_back(name);
}

bool IsOwnEnvironmentEntry(std::string_view entry) {
    for (const std::string& name : OwnNames())
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

void InitProgramSignals(const sigset_t* held) {
    SetAction(SIGCHLD, SIG_DFL);
    SetAction(SIGPIPE, SIG_IGN);
    if (held)
        ::sigprocmask(SIG_SETMASK, held, nullptr);
    else
        UnblockAll();
}

void PrepareChildForExec(ChildUmask umask) {
    // Only async-signal-safe calls: this runs between fork and exec. Caught
    // signals would go back to their defaults at exec by themselves; ignored
    // ones stay ignored unless reset here. The C library refuses the numbers
    // it keeps for itself, which is harmless.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) SetAction(signal, SIG_DFL);
    UnblockAll();
    if (umask == ChildUmask::Original) ::umask(g_original_umask);
}

std::vector<char*> ExecVector(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& text : strings) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace shared::core
