/*
 * Starts a provider's command-line tool through a login shell, collects its standard output in a
 * temporary file and hands the outcome to a callback. Start forks the child and sends the first
 * request; after that progress is made only when Poll is called. Tools that exit after answering
 * are handled by OnTerminate, while those that stay up have their growing file parsed from Tick
 * through ReadPartial, which kills them once an answer is recognised. Both paths share done_,
 * which is emptied before it is called, so whichever path comes second finds nothing to call.
 * After a kill or a Cancel, Poll or the destructor must still run to reap the child.
 */
#include "agents/application/model_query_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <picojson.h>

#include "agents/application/model_text_file.h"
#include "agents/model/model_catalog.h"
#include "agents/model/provider_model_listing.h"
#include "shared/core/process_setup.h"

extern char** environ;

namespace agents::application {
namespace {

using domain::Provider;

// The script runs the tool in place of the shell with its standard output in
// the file named by the first argument.
constexpr char kScript[] = "brisquel_catalog_output=$1; shift; exec \"$@\" > \"$brisquel_catalog_output\"";

// The first variable that is set and not empty wins, so an empty TMPDIR falls through to TMP.
std::string TempFolder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

// Copies the current environment except for the names being forced, then appends those, so the
// child sees each forced name once.
std::vector<std::string> ChildEnvironment(Provider provider) {
    std::vector<std::pair<std::string, std::string>> set = {{"NO_COLOR", "1"}};
    if (provider == Provider::meta) set.emplace_back("MUSE_NO_AUTO_UPDATE", "1");
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        // The comparison includes the equals sign: for NO_COLOR it covers nine characters, so a
        // variable named NO_COLOR_X is kept.
        for (const auto& [name, value] : set)
            if (text.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) env.push_back(std::move(text));
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

// The result borrows the strings' buffers and ends with the null that execve needs. The strings
// must stay alive and unchanged while the pointers are in use.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Setting the descriptor to -1 makes a second call harmless, which close_all and the destructor
// rely on.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs in the forked child: sends errno through the report pipe so that Start can tell a failed
// launch from a running tool. It uses _exit so that the parent's exit handlers and buffered
// streams are not run a second time.
[[noreturn]] void ChildFail(int report_fd) {
    int code = errno;
    ssize_t ignored = ::write(report_fd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

// Reads a whole file of at most the output limit as raw bytes; false when it
// cannot be opened, is empty or too large, or comes back short.
bool ReadOutput(const std::string& path, std::uintmax_t max_bytes, std::string& out,
                bool allow_empty) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uintmax_t>(st.st_size) <= max_bytes && (allow_empty || st.st_size > 0);
    if (ok) {
        // The size is fixed by fstat, so bytes the tool appends during the read are left for a
        // later call.
        out.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == out.size();
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string ListingShell() {
    if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
    // An account with no password entry or an empty shell field falls through to /bin/sh.
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
    return "/bin/sh";
}

ModelCatalogRequest::ModelCatalogRequest(Done done) : done_(std::move(done)) {}

ModelCatalogRequest::~ModelCatalogRequest() {
    // The kill comes before the blocking waitpid; otherwise destruction would wait for the tool to
    // end by itself. The callback is not called here.
    if (pid_ > 0) {
        KillGroup();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    CloseFd(input_fd_);
    CloseFd(error_fd_);
    if (!output_path_.empty()) ::unlink(output_path_.c_str());
}

bool ModelCatalogRequest::Start(const std::vector<std::string>& argv, const std::string& working_directory,
                                Provider provider) {
    if (argv.empty() || pid_ > 0 || finished_) return false;
    provider_ = provider;
    copilot_mode_ = provider == Provider::copilot;
    // `codex app-server` starts like `muse serve`: initialize, then list.
    muse_mode_ = provider == Provider::meta || provider == Provider::openai;
    pi_mode_ = provider == Provider::pi;

    // Everything that allocates is built before fork, because the child may not safely allocate
    // memory if another thread held the allocator's lock at that moment.
    std::vector<std::string> env = ChildEnvironment(provider);

    std::string pattern = TempFolder() + "/brisquel-models-XXXXXX";
    // mkostemp creates the file and replaces the X characters in place, so pattern then holds the
    // real path.
    int output_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (output_fd < 0) return false;
    ::close(output_fd);
    // Stored at once so that the destructor removes the file even when a later step of Start
    // fails.
    output_path_ = pattern;

    // After -lic and the script, the next argument becomes $0 and the output path $1. For argv
    // {tool, list}, the shift leaves "tool list" in "$@", with each argument kept whole and never
    // parsed as shell text.
    std::vector<std::string> args = {ListingShell(), "-lic", kScript, "brisquel-models", output_path_};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> arg_ptrs = Pointers(args);
    std::vector<char*> env_ptrs = Pointers(env);

    int input[2] = {-1, -1}, errors[2] = {-1, -1}, report[2] = {-1, -1};
    // The shell's own standard output goes to /dev/null, so text printed by login profiles does
    // not mix with the answer; the script redirects only the tool.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto close_all = [&] {
        for (int* fd : {&input[0], &input[1], &errors[0], &errors[1], &report[0], &report[1], &null_fd})
            CloseFd(*fd);
    };
    // Close-on-exec on the report pipe is what signals success: a working execve closes the
    // child's end without anything having been written.
    if (null_fd < 0 || ::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        close_all();
        return false;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        close_all();
        return false;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        // A new session: the shell leads its own process group (killed as a
        // whole) and an interactive shell finds no terminal to take over.
        ::setsid();
        // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec
        // while the originals close.
        if (::dup2(input[0], 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(errors[1], 2) < 0)
            ChildFail(report[1]);
        if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) ChildFail(report[1]);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        shared::core::PrepareChildForExec();
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        ChildFail(report[1]);
    }
    // The parent must drop its own write end before reading the report pipe, or the read would
    // never see end of file.
    CloseFd(report[1]);
    CloseFd(input[0]);
    CloseFd(errors[1]);
    CloseFd(null_fd);

    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    CloseFd(report[0]);
    // A full int means the child failed before or at exec and is about to exit, so it is reaped
    // here. Zero bytes means exec succeeded.
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        return false;
    }

    pid_ = pid;
    // The request now owns these two ends. They are made non-blocking so that a full input pipe or
    // an empty error pipe cannot stall the thread that calls Poll.
    input_fd_ = input[1];
    error_fd_ = errors[0];
    ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(error_fd_, F_SETFL, ::fcntl(error_fd_, F_GETFL) | O_NONBLOCK);

    // Closing the input tells the tool that no more requests follow. The tools left with an open
    // input are those whose answers ReadPartial looks for, and meta and openai get their listing
    // request only after initialization has been answered.
    switch (provider) {
    case Provider::anthropic:
        WriteInput(model::kClaudeListingRequest);
        CloseInput();
        break;
    case Provider::copilot:
        WriteInput(model::kCopilotListingRequest);
        break;
    case Provider::pi:
        WriteInput(model::kPiListingRequest);
        break;
    case Provider::meta:
    case Provider::openai:
        WriteInput(model::kMuseInitializeRequest);
        break;
    default:
        CloseInput();
        break;
    }

    started_ = std::chrono::steady_clock::now();
    timer_running_ = true;
    return true;
}

bool ModelCatalogRequest::Poll() {
    if (finished_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. This reaping also goes on after Cancel or a reported
    // answer, when the timer is off.
    pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) {
        OnTerminate(status);
        return true;
    }
    if (waited < 0 && errno == ECHILD) {  // reaped by someone else: the status is lost
        OnTerminate(-1);
        return true;
    }
    if (timer_running_) Tick();
    return false;
}

// Does not wait for the process: keep calling Poll until it returns true, or destroy the request,
// which blocks until the child is reaped.
void ModelCatalogRequest::Cancel() {
    done_ = nullptr;
    timer_running_ = false;
    KillGroup();
}

void ModelCatalogRequest::Tick() {
    // Emptying the error pipe on each tick keeps a talkative tool from blocking on a full pipe.
    DrainErrors();
    struct stat st {};
    bool known = ::stat(output_path_.c_str(), &st) == 0;
    std::uintmax_t size = known ? static_cast<std::uintmax_t>(st.st_size) : 0;
    bool in_time = std::chrono::steady_clock::now() - started_ <= time_limit_;
    // A file that cannot be inspected counts as still waiting, so only the time limit ends that
    // case. A size of exactly kMaxOutputBytes is still accepted.
    if ((!known || size <= kMaxOutputBytes) && in_time) {
        // An unchanged size means nothing new to parse, so the file is not read again.
        if ((copilot_mode_ || muse_mode_ || pi_mode_) && known && size != last_size_) ReadPartial();
        return;
    }
    TakeAndCall(false, std::string());
    timer_running_ = false;
    KillGroup();
}

void ModelCatalogRequest::ReadPartial() {
    std::string text;
    if (!ReadOutput(output_path_, kMaxOutputBytes, text, false)) return;
    // Records what was really read rather than the size Tick saw, so growth between the two is not
    // parsed twice.
    last_size_ = text.size();

    if (muse_mode_ && !initialized_) {
        std::size_t start = 0;
        // Only lines ended by a newline are parsed; a half-written last line is left for a later
        // tick, when the text is scanned again from its start.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            picojson::value line;
            std::string error;
            picojson::parse(line, text.begin() + start, text.begin() + end, &error);
            if (!error.empty() || !line.is<picojson::object>()) continue;
            const picojson::value& id = line.get("id");
            if (!id.is<std::string>() || id.get<std::string>() != model::kMuseInitializeId) continue;
            if (!line.get("result").is<picojson::object>()) {
                // The callback is moved out first because Cancel clears done_.
                Done taken = std::move(done_);
                Cancel();
                if (taken) taken(false, std::string());
                return;
            }
            initialized_ = true;
            WriteInput(model::kMuseListingRequest);
            break;
        }
    }

    std::vector<model::ModelChoice> scratch;
    // The parsed choices are thrown away; only the code counts: 0 means keep waiting, 1 a usable
    // answer, anything else a failure. openai is tested before muse_mode_ because that flag is set
    // for it too.
    int result = copilot_mode_ ? model::ModelCatalog::ParseCopilot(text, scratch)
                 : provider_ == Provider::openai ? model::ModelCatalog::ParseCodexAppServer(text, scratch)
                 : muse_mode_  ? model::ModelCatalog::ParseMuse(text, scratch)
                               : model::ModelCatalog::ParsePi(text, scratch);
    if (result == 0) return;
    Done taken = std::move(done_);
    done_ = nullptr;
    timer_running_ = false;
    KillGroup();
    if (taken) taken(result == 1, text);
}

void ModelCatalogRequest::DrainErrors() {
    if (error_fd_ < 0) return;
    char buffer[8192];
    // At most 16 reads of 8192 bytes, 131072 in all, so a tool that writes without pause cannot
    // hold the caller here.
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = ::read(error_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
    }
}

void ModelCatalogRequest::OnTerminate(int wait_status) {
    timer_running_ = false;
    DrainErrors();
    // Once reaped, the process number may be reused by the system, so it is cleared before
    // anything could signal it again.
    pid_ = 0;
    finished_ = true;
    CloseFd(input_fd_);
    CloseFd(error_fd_);

    bool usable = false;
    std::string text;
    // A non-zero exit, death by signal or a lost status reports an unusable, empty answer. A clean
    // exit with no output does count as usable.
    if (wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
        std::string bytes;
        if (ReadOutput(output_path_, kMaxOutputBytes, bytes, true)) {
            if (std::optional<std::string> decoded = DecodeAutoText(bytes)) {
                usable = true;
                text = std::move(*decoded);
            }
        }
    }
    TakeAndCall(usable, text);
}

void ModelCatalogRequest::TakeAndCall(bool usable, const std::string& output) {
    // done_ is emptied before the call, so code reached from the callback cannot trigger it again.
    Done taken = std::move(done_);
    done_ = nullptr;
    if (taken) taken(usable, output);
}

void ModelCatalogRequest::KillGroup() {
    // The negative number addresses the whole group, whose id equals the child's pid because of
    // setsid. The guard matters: kill with 0 would hit the caller's own group.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void ModelCatalogRequest::CloseInput() { CloseFd(input_fd_); }

void ModelCatalogRequest::WriteInput(const char* text) {
    if (input_fd_ < 0) return;
    std::size_t size = std::strlen(text), written = 0;
    while (written < size) {
        ssize_t n = ::write(input_fd_, text + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failed write is ignored: the tool's answer decides
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace agents::application
