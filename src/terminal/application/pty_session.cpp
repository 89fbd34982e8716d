/*
 * Runs a program on a pseudo-terminal and relays its bytes through callbacks. Start resolves the
 * program, builds its environment, forks, learns from a status pipe whether the exec succeeded,
 * and hands the terminal's master side to a reader thread. ReaderLoop then delivers output, writes
 * the queue that Write fills, carries out stop or release requests and reports the exit. Other
 * threads change the shared fields under state_ and wake the reader through a pipe. lifecycle_
 * keeps Start and Stop apart, and callbacks_ is held while a callback runs.
 */
#include "terminal/application/pty_session.h"

#include "terminal/application/askpass_bridge.h"
#include "shared/core/process_setup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace terminal::application {
namespace {

using Clock = std::chrono::steady_clock;

// How long the child may take from the fork to a successful exec, the change of folder included.
constexpr int kStartTimeoutMs = 3000;
constexpr int kPollTimeoutMs = 250;
constexpr std::size_t kReadChunk = 8192;
// One pass delivers about this much at most, so a program that floods the terminal cannot hold up
// queued input or a stop request.
constexpr std::size_t kReadPassLimit = 65536;
constexpr int kStopWaitMs = 100;
constexpr int kStopPollMs = 25;
// How long a released program has to end by itself.
constexpr int kReleaseWaitMs = 30000;
constexpr int kExecFailedStatus = 127;

// The "=" belongs to each prefix, so "TERM=" does not catch TERMINFO. NO_COLOR and COLORFGBG are
// removed without a replacement; the other three are set anew below.
constexpr const char* kDroppedPrefixes[] = {"TERM=", "COLORTERM=", "NO_COLOR=", "COLORFGBG=", "TERM_PROGRAM="};
constexpr const char* kTerminalEntries[] = {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=Brisquel"};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Start calls this before the fork, since getenv and string building are not allowed between fork
// and exec in a threaded process. A name found nowhere comes back unchanged and execve decides.
std::string ResolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    if (!path) return program;
    std::string list = path;
    std::size_t begin = 0;
    // With PATH "/a::/b" and the program "x" this tries /a/x, ./x and /b/x, and the first
    // executable one wins.
    for (;;) {
        std::size_t end = list.find(':', begin);
        std::string element = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (element.empty()) element.assign(1, '.');  // an empty element is the current folder
        std::string candidate;
        candidate.reserve(element.size() + 1 + program.size());
        candidate.append(element).push_back('/');
        candidate.append(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return program;
}

// Takes the caller's environment when the spec has one, else this process's own, and filters both
// in the same way.
std::vector<std::string> ChildEnvironment(const ProcessLaunchSpec& spec) {
    std::vector<std::string> source;
    if (spec.environment) {
        source = *spec.environment;
    } else {
        for (char** e = environ; e && *e; ++e) source.emplace_back(*e);
    }
    std::vector<std::string> out;
    out.reserve(source.size() + 3);
    for (auto& entry : source) {
        bool dropped = false;
        for (const char* prefix : kDroppedPrefixes) dropped = dropped || StartsWith(entry, prefix);
        if (!dropped && !shared::core::IsOwnEnvironmentEntry(entry)) out.push_back(std::move(entry));
    }
    // Added after the filter has removed the inherited values, so each of these variables appears
    // once.
    for (const char* entry : kTerminalEntries) out.emplace_back(entry);
    return out;
}

// Signals the child's own process group when it leads one other than ours,
// else the child alone.
void DeliverSignal(pid_t pid, int sig) {
    // kill gives zero and negative ids a wider meaning, such as a whole group, so they must not
    // get through.
    if (pid < 1) return;
    // Until the child has run setsid it is still in our group; the signal then goes to the child
    // alone and not to this process.
    if (::getpgid(pid) == pid && pid != ::getpgrp()) {
        // Only a vanished group falls through to the single process; any other failure ends here.
        if (::kill(-pid, sig) == 0 || errno != ESRCH) return;
    }
    ::kill(pid, sig);
}

void WaitForever(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A released program: reaped when it ends, killed if it has not within
// kReleaseWaitMs. Its id stays ours until reaped, so the kill cannot reach
// another process.
void ReapReleased(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReleaseWaitMs);
    // The descriptor becomes readable when the process ends, so poll can wait for the rest of the
    // time; without it the loop looks every 250 ms.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status;
        pid_t rc;
        do {
            rc = ::waitpid(pid, &status, WNOHANG);
        } while (rc < 0 && errno == EINTR);
        if (rc != 0) break;  // reaped, or not ours to wait for
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            DeliverSignal(pid, SIGKILL);
            WaitForever(pid);
            break;
        }
        if (descriptor >= 0) {
            struct pollfd p{descriptor, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kPollTimeoutMs)));
        }
    }
    if (descriptor >= 0) ::close(descriptor);
}

bool SetFlags(int fd) {
    // Non-blocking mode lets the reader drain the master until EAGAIN instead of getting stuck in
    // a read or write.
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The pixel size covers the whole grid: 80 columns of 9 pixels give ws_xpixel 720.
winsize WindowSize(int rows, int cols, int cellWidth, int cellHeight) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_xpixel = static_cast<unsigned short>(cols * cellWidth);
    ws.ws_ypixel = static_cast<unsigned short>(rows * cellHeight);
    return ws;
}

// Opens a pseudo-terminal pair and forks: the child gets the slave as its
// controlling terminal and standard streams in a new session. The master is
// close-on-exec from its creation, so no other child can inherit it.
pid_t ForkWithTerminal(int& master, const winsize& size, bool raw) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[128];
    // The slave's name is fetched before the fork, so the child only has to open it.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        master = -1;
        return -1;
    }
    ::ioctl(master, TIOCSWINSZ, &size);
    pid_t pid = ::fork();
    if (pid < 0) {
        // close may change errno, so the fork's error is put back for the caller.
        int saved = errno;
        ::close(master);
        master = -1;
        errno = saved;
        return -1;
    }
    // setsid has to come before TIOCSCTTY, because only a session leader without a controlling
    // terminal can take one.
    if (pid == 0) {
        ::setsid();
        int slave = ::open(name, O_RDWR);
        if (slave < 0) ::_exit(kExecFailedStatus);
        ::ioctl(slave, TIOCSCTTY, 0);
        // Raw mode switches off echo, line editing and newline translation before the program can
        // read or write anything.
        if (raw) {
            termios attributes;
            if (::tcgetattr(slave, &attributes) == 0) {
                ::cfmakeraw(&attributes);
                ::tcsetattr(slave, TCSANOW, &attributes);
            }
        }
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // If a standard descriptor was closed in the parent, the slave may itself be 0, 1 or 2 and
        // must then stay open.
        if (slave > 2) ::close(slave);
    }
    // Returns in both processes: 0 in the child, which still has to exec, and the child's id in
    // the parent.
    return pid;
}

}  // namespace

PtySession::PtySession() = default;

// The reader thread uses this object's members up to its last callback, so it is joined first.
PtySession::~PtySession() { Stop(); }

bool PtySession::Start(std::string const& shell, int rows, int cols, int cellWidth, int cellHeight) {
    ProcessLaunchSpec spec;
    spec.program = shell;
    spec.arguments = {"-l"};
    return Start(spec, rows, cols, cellWidth, cellHeight, nullptr);
}

bool PtySession::Start(ProcessLaunchSpec const& spec, int rows, int cols, int cellWidth, int cellHeight,
                       std::unique_ptr<SshPassword> password) {
    if (spec.program.empty()) {
        errno = EINVAL;
        return false;
    }
    const std::string resolved = ResolveProgram(spec.program);
    std::vector<std::string> environment = ChildEnvironment(spec);
    // The password is kept only when the resolved path is exactly /usr/bin/ssh. PrepareAskpass
    // receives the environment, so it must run before the exec array is built from it.
    if (password) {
        if (resolved == "/usr/bin/ssh") {
            if (!PrepareAskpass(*password, environment)) return false;
        } else {
            password.reset();  // wiped before anything else starts
        }
    }

    // Held until Start returns, so a Stop from another thread waits and then finds either a
    // complete session or none.
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (running_.load()) {
        errno = EBUSY;
        return false;
    }
    // A reader that ended by itself still has to be joined, as assigning to a joinable std::thread
    // terminates the process. An exit callback runs on that very thread and cannot join itself, so
    // Start fails there with EDEADLK.
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            errno = EDEADLK;
            return false;
        }
        reader_.join();
    }

    // Both ends close on exec: a successful exec shows up as end of file, a failed one as the
    // errno the child writes.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return false;

    // The arrays are ready before the fork because the child must not allocate. argv[0] is the
    // program as the caller named it, not the resolved path.
    std::vector<std::string> argumentStrings;
    argumentStrings.push_back(spec.program);
    argumentStrings.insert(argumentStrings.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv = shared::core::ExecVector(argumentStrings);
    std::vector<char*> envp = shared::core::ExecVector(environment);
    const char* directory = spec.directory.empty() ? nullptr : spec.directory.c_str();

    int master = -1;
    pid_t pid = ForkWithTerminal(master, WindowSize(rows, cols, cellWidth, cellHeight), spec.rawTerminal);
    if (pid < 0) {
        int saved = errno;
        ::close(status[0]);
        ::close(status[1]);
        errno = saved;
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::close(status[0]);
        // The program starts with its terminal only: whatever else this
        // process holds (or inherited) closes on exec, the status pipe included.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        shared::core::PrepareChildForExec();
        // The signal mask survives exec, so a hang-up stays pending until the program unblocks it.
        if (spec.holdHangUp) {
            sigset_t hangUp;
            ::sigemptyset(&hangUp);
            ::sigaddset(&hangUp, SIGHUP);
            ::sigprocmask(SIG_BLOCK, &hangUp, nullptr);
        }
        // If the folder cannot be entered, the exec is skipped and chdir's errno is what gets
        // reported.
        if (!directory || ::chdir(directory) == 0) ::execve(resolved.c_str(), argv.data(), envp.data());
        int error = errno;
        const char* p = reinterpret_cast<const char*>(&error);
        std::size_t left = sizeof error;
        while (left > 0) {
            ssize_t n = ::write(status[1], p, left);
            if (n > 0) {
                p += n;
                left -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
        ::_exit(kExecFailedStatus);
    }

    ::close(status[1]);
    // Our own write end is closed by now; while it was open, the pipe could not report end of file
    // after the exec.
    bool executed = false;
    int childError = 0;
    struct pollfd p{status[0], POLLIN, 0};
    int rc;
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        // Worked out anew after an interruption, so signals do not stretch the 3 seconds; a
        // negative rest becomes 0, because poll would wait forever on it.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        rc = ::poll(&p, 1, left < 0 ? 0 : left);
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    // A full int is the child's errno. No bytes, or a hang-up without data, means the exec closed
    // the pipe.
    if (rc > 0 && (p.revents & POLLIN)) {
        int error = 0;
        ssize_t n;
        do {
            n = ::read(status[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        if (n == 0) executed = true;
        else if (n == static_cast<ssize_t>(sizeof error)) childError = error;
    } else if (rc > 0 && (p.revents & POLLHUP)) {
        executed = true;
    }
    ::close(status[0]);
    if (!executed) {
        ::close(master);
        DeliverSignal(pid, SIGKILL);
        WaitForever(pid);
        // No error from the child means that it did not report in time, or that its report could
        // not be read.
        errno = childError ? childError : ETIMEDOUT;
        return false;
    }

    int wake[2] = {-1, -1};
    // The wake pipe is non-blocking at both ends: a full pipe cannot stall a writer, and the
    // reader can empty it without waiting.
    if (!SetFlags(master) || ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        int saved = errno;
        ::close(master);
        // The program is already running at this point, so it has to be ended and reaped before
        // Start may report failure.
        DeliverSignal(pid, SIGHUP);
        DeliverSignal(pid, SIGKILL);
        WaitForever(pid);
        errno = saved;
        return false;
    }
    {
        // The fields are set together before the thread exists. Setting running_ afterwards could
        // overwrite the false left by a program that ended at once.
        std::lock_guard<std::mutex> lock(state_);
        master_ = master;
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        pid_ = pid;
        stopRequested_ = false;
        releaseRequested_ = false;
        readPaused_ = false;
        queue_.clear();
        offset_ = 0;
        writableWanted_ = false;
        running_ = true;
    }
    // The std::thread constructor throws when no thread can be made; the descriptors and the child
    // are then cleaned up here, as no reader will do it.
    try {
        reader_ = std::thread(&PtySession::ReaderLoop, this, std::move(password));
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(state_);
            ::close(master_);
            ::close(wakeRead_);
            ::close(wakeWrite_);
            master_ = wakeRead_ = wakeWrite_ = -1;
            running_ = false;
        }
        DeliverSignal(pid, SIGHUP);
        DeliverSignal(pid, SIGKILL);
        WaitForever(pid);
        errno = EAGAIN;
        return false;
    }
    return true;
}

// Queues all the bytes or none. True means accepted, not yet written to the terminal.
bool PtySession::Write(std::string const& bytes) {
    if (bytes.empty()) return true;
    // This could not fit even into an empty queue, so the refusal does not ask for a writable
    // callback.
    if (bytes.size() > kWriteQueueLimit) return false;
    std::lock_guard<std::mutex> lock(state_);
    if (master_ < 0 || stopRequested_ || !running_.load()) return false;
    // Only unwritten bytes count: a queue of 1000 with offset 400 holds 600. A refusal here makes
    // the reader call onWritable_ once the backlog has shrunk to kWritableThreshold.
    if (queue_.size() - offset_ + bytes.size() > kWriteQueueLimit) {
        writableWanted_ = true;
        return false;
    }
    // Drops the part already written, so the string does not grow with everything ever sent.
    queue_.erase(0, offset_);
    offset_ = 0;
    queue_ += bytes;
    // The reader asks poll for POLLOUT only when it knows of unwritten bytes, so it must wake and
    // look again.
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    return true;
}

void PtySession::Resize(int rows, int cols, int cellWidth, int cellHeight) {
    // The reader closes master_ under the same lock, so the ioctl cannot hit a descriptor number
    // that has been reused.
    std::lock_guard<std::mutex> lock(state_);
    if (master_ < 0 || stopRequested_) return;
    winsize ws = WindowSize(rows, cols, cellWidth, cellHeight);
    while (::ioctl(master_, TIOCSWINSZ, &ws) != 0 && errno == EINTR) {
    }
}

// While paused, output stays in the terminal's buffer, and a program that keeps writing will in
// time block. The wake makes the reader poll with the new setting.
void PtySession::SetReadPaused(bool paused) {
    readPaused_ = paused;
    WakeReader();
}

void PtySession::SetOnOutput(OutputCallback fn, void* user) {
    // The function and its user pointer change together under the lock. The mutex is recursive, so
    // a callback may call these setters itself.
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    onOutput_ = fn;
    outputUser_ = user;
}

void PtySession::SetOnExit(ExitCallback fn, void* user) {
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    onExit_ = fn;
    exitUser_ = user;
}

void PtySession::SetOnWritable(WritableCallback fn, void* user) {
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    onWritable_ = fn;
    writableUser_ = user;
}

// Waits for a callback running on another thread; once this returns, the old user pointers are no
// longer used.
void PtySession::ClearCallbacks() {
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    onOutput_ = nullptr;
    outputUser_ = nullptr;
    onExit_ = nullptr;
    exitUser_ = nullptr;
    onWritable_ = nullptr;
    writableUser_ = nullptr;
}

// Returns without waiting for the reader. Input not yet written is thrown away, and Write refuses
// more from here on.
void PtySession::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(state_);
        stopRequested_ = true;
        queue_.clear();
        offset_ = 0;
    }
    // Called outside the block above, because WakeReader takes state_ itself and that mutex is not
    // recursive.
    WakeReader();
}

void PtySession::WakeReader() {
    std::lock_guard<std::mutex> lock(state_);
    if (wakeWrite_ < 0) return;
    const char byte = 1;
    // Only an interruption is retried. A full pipe needs no further byte, since the waiting ones
    // already wake the reader.
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void PtySession::Stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    RequestStop();
    // On the reader thread itself the join is left out, and the loop ends after the callback
    // returns.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void PtySession::RequestRelease() {
    {
        std::lock_guard<std::mutex> lock(state_);
        // Set before the stop request; in the other order the reader could see the stop first and
        // start sending signals.
        releaseRequested_ = true;
    }
    RequestStop();
}

void PtySession::Release() {
    {
        std::lock_guard<std::mutex> lock(state_);
        releaseRequested_ = true;
    }
    // Waits for the reader to finish but not for the released program, which ReapReleased looks
    // after.
    Stop();
}

// Runs on the reader thread without state_, so the callback may call Write. The data lies in the
// reader's stack buffer and is valid only during the call.
void PtySession::Deliver(const char* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    if (onOutput_) onOutput_(data, static_cast<unsigned long>(length), outputUser_);
}

// Several wake bytes collapse into one pass; the loop ends when the non-blocking pipe is empty.
void PtySession::DrainWake(int wakeRead) {
    char buffer[64];
    while (::read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

// True means that the terminal is drained or gone, false that output may remain because of a pause
// or the pass limit. ReaderLoop relies on this to keep the last output of an ended child.
bool PtySession::ReadOutput(int master, bool& closed) {
    if (readPaused_.load()) return false;
    std::size_t delivered = 0;
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            Deliver(buffer, static_cast<std::size_t>(n));
            delivered += static_cast<std::size_t>(n);
            if (delivered >= kReadPassLimit || readPaused_.load()) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        closed = true;  // end of file or EIO: the slave side is gone
        return true;
    }
}

void PtySession::ReaderLoop(std::unique_ptr<SshPassword> password) {
    int master, wakeRead;
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(state_);
        // Once this thread runs, it alone closes these descriptors, so its local copies can be
        // used without the lock.
        master = master_;
        wakeRead = wakeRead_;
        pid = pid_;
    }
    bool closed = false;
    bool reaped = false;
    bool haveStatus = false;
    int status = 0;
    // Readable once the child has ended, so an idle terminal's reader sleeps
    // in poll; without it (kernels before 5.3) the end is looked for on a tick.
    const int childDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    // Asks for the child's status without waiting; true once it is gone.
    auto checkChild = [&]() {
        int s = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid, &s, WNOHANG);
        } while (rc < 0 && errno == EINTR);
        if (rc == pid) {
            status = s;
            haveStatus = true;
            reaped = true;
        } else if (rc < 0 && errno == ECHILD) {
            reaped = true;
        }
        return reaped;
    };

    for (;;) {
        if (password) ServeAskpass(*password, pid);
        std::size_t unwritten;
        bool stopRequested;
        {
            std::lock_guard<std::mutex> lock(state_);
            unwritten = queue_.size() - offset_;
            stopRequested = stopRequested_;
        }
        if (!stopRequested && !closed) {
            const bool paused = readPaused_.load();
            struct pollfd fds[4];
            // With no events wanted the master is left out by passing -1. Poll reports a hang-up
            // even when it was not asked for, which would keep a paused reader spinning.
            short masterEvents = static_cast<short>((paused ? 0 : POLLIN) | (unwritten > 0 ? POLLOUT : 0));
            fds[0] = {masterEvents ? master : -1, masterEvents, 0};
            fds[1] = {wakeRead, POLLIN, 0};
            fds[2] = {reaped ? -1 : childDescriptor, POLLIN, 0};
            // The askpass program is served as soon as it connects or writes
            // (the next pass); a password on offer expires only by looking.
            fds[3] = {password ? AskpassDescriptor(*password) : -1, POLLIN, 0};
            // The timeout is needed when no descriptor announces the child's end, or while the
            // askpass socket listens; otherwise the thread sleeps until something happens.
            const bool tick = fds[2].fd < 0 || (password && password->listenSocket >= 0);
            int rc = ::poll(fds, 4, tick ? kPollTimeoutMs : -1);
            if (rc < 0) {
                // Any failure but an interruption counts as a closed terminal, which takes the
                // next pass out of this branch.
                if (errno != EINTR) closed = true;
                continue;
            }
            if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) DrainWake(wakeRead);
            // A hang-up is read as well, since output may still be waiting behind it.
            if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
                ReadOutput(master, closed);
                if (fds[0].revents & POLLNVAL) closed = true;
            }
            if (fds[0].fd >= 0 && (fds[0].revents & POLLOUT) && !closed) {
                // The lock keeps Write from changing the string while its data is in use; it is
                // held briefly because the master does not block.
                std::unique_lock<std::mutex> lock(state_);
                while (offset_ < queue_.size() && !stopRequested_) {
                    ssize_t n = ::write(master, queue_.data() + offset_, queue_.size() - offset_);
                    if (n > 0) {
                        // The terminal may take only part of the bytes; the offset marks where the
                        // next write goes on.
                        offset_ += static_cast<std::size_t>(n);
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    closed = true;
                    break;
                }
                if (offset_ >= queue_.size()) {
                    queue_.clear();
                    offset_ = 0;
                }
                if (writableWanted_ && queue_.size() - offset_ <= kWritableThreshold) {
                    // Cleared first, so that one callback answers a refusal, and state_ is
                    // released because the callback may call Write, which locks it.
                    writableWanted_ = false;
                    lock.unlock();
                    std::lock_guard<std::recursive_mutex> callbacks(callbacks_);
                    if (onWritable_) onWritable_(writableUser_);
                }
            }
            // An ended child does not end the loop until ReadOutput reports the terminal drained.
            // While reading is paused it returns false, so the remaining output waits for the
            // resume.
            if (reaped || checkChild()) {
                if (ReadOutput(master, closed)) break;
            }
            continue;
        }

        // Reached on a stop request or a closed terminal, so a child that outlives its terminal
        // goes through the stop sequence too.
        if (reaped) break;
        bool releasing;
        {
            std::lock_guard<std::mutex> lock(state_);
            releasing = releaseRequested_;
        }
        if (releasing) {
            // Hung up and let go: the program ends by itself (see Release).
            if (!checkChild()) {
                {
                    // Closing the master hangs up the terminal. The -1 keeps the cleanup below
                    // from closing it twice, and `closed` keeps it from being read again.
                    std::lock_guard<std::mutex> lock(state_);
                    ::close(master_);
                    master_ = -1;
                }
                closed = true;
                // The thread gets the id by value, because this session may be destroyed before
                // the program ends.
                std::thread([pid] { ReapReleased(pid); }).detach();
                status = SIGHUP;  // reported as ended by the hang-up
                haveStatus = true;
            }
            break;
        }
        // Stop sequence: each signal gets up to 100 ms to end the child,
        // while output keeps flowing.
        bool ended = false;
        const int escalation[] = {SIGHUP, SIGTERM, SIGKILL};
        int endedAfter = 0;
        for (int sig : escalation) {
            // Counts the signals sent, which is also the index of the next one: a child ended by
            // SIGHUP leaves 1, so the rest of its group starts at SIGTERM.
            ++endedAfter;
            DeliverSignal(pid, sig);
            auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
            while (Clock::now() < deadline) {
                struct pollfd fds[2];
                fds[0] = {closed ? -1 : master, POLLIN, 0};
                fds[1] = {wakeRead, POLLIN, 0};
                int rc = ::poll(fds, 2, kStopPollMs);
                if (rc > 0) {
                    DrainWake(wakeRead);
                    if (fds[0].fd >= 0 && fds[0].revents) {
                        // Draining also lets a child that is blocked on a full terminal go on and
                        // end.
                        if (!readPaused_.load()) {
                            char buffer[kReadChunk];
                            std::size_t delivered = 0;
                            while (delivered < kReadPassLimit) {
                                ssize_t n = ::read(master, buffer, sizeof buffer);
                                if (n > 0) {
                                    Deliver(buffer, static_cast<std::size_t>(n));
                                    delivered += static_cast<std::size_t>(n);
                                    continue;
                                }
                                if (n < 0 && errno == EINTR) continue;
                                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
                                break;
                            }
                        }
                        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) closed = true;
                    }
                }
                if (checkChild()) {
                    ended = true;
                    break;
                }
            }
            if (ended) break;
        }
        if (ended) {
            // The child led its own group (it started a session). Members
            // that ignored what ended the leader get the rest of the
            // escalation; the group id stays theirs while any is left.
            for (int i = endedAfter; i < 3 && ::kill(-pid, 0) == 0; ++i) {
                ::kill(-pid, escalation[i]);
                // Signal 0 only asks whether the group still exists. Up to ten sleeps of 10 ms
                // pass before the next signal, and none after SIGKILL.
                for (int wait = 0; escalation[i] != SIGKILL && wait < kStopWaitMs / 10 && ::kill(-pid, 0) == 0; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!ended) {
            // It outlived SIGKILL (stuck in the kernel): reap it in the background.
            std::thread([pid] { WaitForever(pid); }).detach();
            status = SIGKILL;  // reported as killed by signal 9
            haveStatus = true;
        }
        break;
    }

    if (childDescriptor >= 0) ::close(childDescriptor);

    // Processes that share the terminal may still have output on the way, so reading goes on until
    // 25 ms pass in silence, the terminal closes or reading is paused.
    if (!closed && !readPaused_.load()) {
        for (;;) {
            struct pollfd p{master, POLLIN, 0};
            int rc = ::poll(&p, 1, 25);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0 || readPaused_.load()) break;
            if (p.revents & POLLIN) ReadOutput(master, closed);
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                closed = true;
                break;
            }
            if (closed) break;
        }
        // A hang-up can leave more than one pass of output behind, so one more pass is made.
        ReadOutput(master, closed);
    }

    {
        // Closing and resetting under the lock means that Write, Resize and WakeReader see -1
        // instead of a stale number. running_ is false before the exit callback runs.
        std::lock_guard<std::mutex> lock(state_);
        if (master_ >= 0) ::close(master_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
        master_ = wakeRead_ = wakeWrite_ = -1;
        queue_.clear();
        offset_ = 0;
        running_ = false;
    }
    password.reset();

    // A child killed by SIGKILL gives 128 + 9 = 137, one that exits with 3 gives 3, and one whose
    // status could not be collected gives -1.
    int code = -1;
    if (haveStatus) {
        if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
        else if (WIFEXITED(status)) code = WEXITSTATUS(status);
    }
    // The last step of the thread, taken after state_ is released, so the callback may call
    // methods that lock it.
    std::lock_guard<std::recursive_mutex> lock(callbacks_);
    if (onExit_) onExit_(code, exitUser_);
}

}  // namespace terminal::application
