#include "hosts/session_host/daemon.h"

#include "hosts/session_host/byte_queue.h"
#include "hosts/session_host/client_pace.h"
#include "hosts/session_host/input_filter.h"
#include "shared/core/local_socket.h"
#include "shared/core/process_setup.h"
#include "shared/model/activity_store.h"
#include "shared/text_table.h"
#include "terminal/application/session_socket.h"
#include "terminal/domain/session_frame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <vector>
#include <poll.h>
#include <pty.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace session_host {
namespace {

namespace frames = terminal::domain;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = frames::kSessionReadSize;
constexpr std::size_t kQueueLimit = 0x800000;  // terminal input, client input
// Room in the socket for a good part of the replay: fewer passes until a new
// client has its screen. Once the replay has gone, the socket keeps only a
// share of what the client may be behind by (see ClientPace), so that what
// waits for a slow client is mostly in our queue, where it is counted.
constexpr int kReplaySendBuffer = 0x100000;
constexpr int kLeastSendBuffer = 0x4000;
constexpr auto kEscapeFlushAge = std::chrono::nanoseconds(49'999'999);
constexpr int kFirstByteWaitMs = 500;
constexpr int kExitCodeStopped = 129;
// Without a process descriptor (kernels before 5.3) the command's end is
// only noticed by looking now and then.
constexpr int kChildCheckMs = 100;
// Buffers give their memory back once this much has passed through them
// and the client has taken what was queued for it: when all has then been
// quiet this long, or, for a command that never goes quiet (a slow, steady
// trickle after a flood), this long after they last gave it back. What
// went through after a give-back of that much (the end of a flood) is
// given back once more, that long after it, however little it was.
constexpr std::size_t kGiveBackChurn = 0x100000;
constexpr int kGiveBackDelayMs = 100;
constexpr auto kGiveBackInterval = std::chrono::seconds(1);
constexpr const char kRecordingNotice[] =
    "\r\n[Agent history could not be saved. Check activity database storage.]\r\n";

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SleepMs(int ms) {
    struct timespec ts {
        0, ms * 1'000'000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

int ExitCodeOf(const siginfo_t& info) {
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return info.si_status;
}

// Whether a process other than a zombie still belongs to process group
// `group`: the members of a group are only found by looking at them all.
bool GroupHasLiveMembers(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return ::kill(-group, 0) == 0;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last ')'.
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
        found = pgrp == group && state != 'Z' && state != 'X';
    }
    ::closedir(proc);
    return found;
}

// A hang-up or termination request to the daemon stops its session the way
// a stop request does, so the command and the files beside the socket go too.
volatile std::sig_atomic_t stopSignal = 0;
void OnStopSignal(int) { stopSignal = 1; }

// Signals arrive only while the loop waits (see ppoll below); returns the
// mask to wait with.
sigset_t CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t stopSignals, waiting;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
    sigdelset(&waiting, SIGHUP);
    sigdelset(&waiting, SIGTERM);
    return waiting;
}

bool Transient(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// Milliseconds until `deadline`, rounded up so a wake-up is never early.
int MsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(left, 60'000));
}

// Takes the smaller of two poll timeouts, where -1 means none.
int Sooner(int timeout, int candidate) { return timeout < 0 ? candidate : std::min(timeout, candidate); }

class Daemon {
public:
    Daemon(int listenFd, std::string socketPath, const std::string& databasePath)
        : listen_(listenFd), path_(std::move(socketPath)), databasePath_(databasePath) {}

    [[noreturn]] void Run(char* const* argv, const winsize& size);

private:
    void StartChild(char* const* argv, const winsize& size);
    void OpenRecording(char* const* argv);
    void RecordEvent(const char* kind, const char* title, std::string_view payload);
    void DetachClient();
    void AcceptConnection();
    void SettlePending(std::size_t index, bool timedOut);
    void AttachClient(int fd);
    // Whether the buffers give their memory back now; `quiet`: nothing
    // happened for kGiveBackDelayMs.
    bool GiveBackDue(bool quiet, Clock::time_point now) const;
    void GiveBackMemory(Clock::time_point now);
    void EndProcessGroup();
    void ReadMaster();
    void WriteMaster();
    void ReadClient();
    void HandleFrame(char type, std::string_view payload);
    void WriteClient();
    void ObserveClient();
    void FitSendBuffer();
    void CheckChild();
    bool LeaderEnded();
    void AnswerQuery(int fd);
    void FinishGoneClient();
    // Bytes the attached client has yet to take: our queue and, as last
    // seen plus what was sent since, the socket's.
    std::size_t ClientBehind() const { return clientOutput_.Size() + inSocket_; }
    // The attached client is behind by more than it takes in a moment: the
    // command's terminal waits. A queue that is empty is always refilled,
    // so the wait ends through the client's socket becoming writable.
    bool OutputHeld() const { return client_ >= 0 && !clientOutput_.Empty() && ClientBehind() >= pace_.Allowance(); }
    int PollTimeout(Clock::time_point now) const;
    [[noreturn]] void Shutdown();

    int listen_;
    std::string path_;
    std::string databasePath_;
    std::unique_ptr<shared::model::ActivityStore> store_;
    bool noticeSent_ = false;

    int master_ = -1;
    // The command's process, also its process group and session. It is
    // reaped only when the daemon ends: until then its number (and so the
    // group's) cannot be given to any other process, and a signal to the
    // group can only reach the session's own processes.
    pid_t child_ = -1;
    // Readable once the command has ended, so an idle daemon sleeps in poll
    // instead of looking for the end on a timer.
    int childDescriptor_ = -1;
    bool childEnded_ = false;
    int exitCode_ = 0;
    bool terminalClosed_ = false;

    int client_ = -1;
    frames::FrameReader clientInput_;
    ByteQueue clientOutput_;
    // What the client was sent in all, what of it (and of the socket's own
    // overhead) still waits in the socket, what of the replay is not yet
    // sent, and the socket's send buffer as we last set it.
    std::uint64_t sentToClient_ = 0;
    std::size_t inSocket_ = 0;
    std::size_t replayUnsent_ = 0;
    int sendBuffer_ = 0;
    ClientPace pace_;
    ReplayBuffer replay_;
    ByteQueue terminalInput_;
    InputFilter filter_;
    Clock::time_point lastInput_;

    // Connections accepted but not yet told apart: a stop request (first
    // byte 'S') or a client. They wait for their first byte in the main
    // poll, so output keeps flowing meanwhile.
    struct Pending {
        int fd;
        Clock::time_point deadline;
    };
    std::vector<Pending> pending_;
    std::vector<struct pollfd> pollSet_;  // kept between passes
    // Bytes moved since the buffers last gave their memory back, and when
    // they last did.
    std::size_t churn_ = 0;
    Clock::time_point gaveBack_;
    // The last give-back followed a flood (kGiveBackChurn or more).
    bool afterFlood_ = false;

    bool stop_ = false;
    int stopConnection_ = -1;
    char buffer_[kReadSize];
};

void Daemon::StartChild(char* const* argv, const winsize& size) {
    winsize ws = size;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        ::unlink(path_.c_str());
        ::_exit(127);
    }
    if (pid == 0) {
        ::close(listen_);
        // The command starts with its terminal only.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The command starts with every signal at its default and the umask
        // the user started us with; only the daemon's own files need 077.
        shared::core::PrepareChildForExec();
        if (!databasePath_.empty()) {
            ::setenv("BRISQUEL_ACTIVITY_DB", databasePath_.c_str(), 1);
            ::setenv("BRISQUEL_ACTIVITY_RUN", path_.c_str(), 1);
        }
        ::execvp(argv[0], argv);
        const int error = errno;
        std::fprintf(stderr, shared::TextInStartedLanguage("Brisquel: could not start %s: %s"), argv[0],
                     std::strerror(error));
        std::fputs("\r\n", stderr);
        std::fflush(stderr);
        ::_exit(127);
    }
    master_ = master;
    child_ = pid;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Close-on-exec by default; the command started above never sees it.
    childDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void Daemon::OpenRecording(char* const* argv) {
    if (databasePath_.empty()) return;
    store_ = std::make_unique<shared::model::ActivityStore>(databasePath_);
    if (!store_->IsOpen()) return;
    // The run (and its owner) must exist before the first event, or every
    // append is refused by the foreign keys. The owner is the program within
    // the folder it was started in; the run id is the socket path.
    char cwd[4096];
    std::string directory = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    std::string program = argv[0] ? argv[0] : "";
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
    shared::model::ActivityRun run;
    run.id = path_;
    run.owner = store_->Owner(directory, program);
    run.directory = directory;
    run.status = "running";
    run.capture = "terminal";
    if (!run.owner.empty()) store_->Begin(run);
}

void Daemon::RecordEvent(const char* kind, const char* title, std::string_view payload) {
    if (!store_) return;
    if (store_->Append(path_, kind, title, std::string(payload), "", "")) return;
    if (noticeSent_) return;
    noticeSent_ = true;
    frames::AppendFrame(clientOutput_.Back(), frames::kFrameOutput,
                        std::string_view(kRecordingNotice, sizeof kRecordingNotice - 1));
}

void Daemon::DetachClient() {
    if (client_ >= 0) {
        ::close(client_);
        RecordEvent("lifecycle", "Terminal detached", {});
    }
    client_ = -1;
    clientInput_.Clear();
    clientOutput_.Clear();
    inSocket_ = 0;
    replayUnsent_ = 0;
    terminalInput_.Append(filter_.pending);
    filter_ = InputFilter{};
}

void Daemon::AcceptConnection() {
    for (;;) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only processes of our own user may talk to the session at all.
        if (!shared::core::PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        pending_.push_back({fd, Clock::now() + std::chrono::milliseconds(kFirstByteWaitMs)});
    }
}

// A pending connection has its first byte (or its time is up): a stop
// request ends the daemon; anything else is a client, taken when none is
// attached and closed otherwise.
void Daemon::SettlePending(std::size_t index, bool timedOut) {
    const int fd = pending_[index].fd;
    char first = 0;
    ssize_t n = timedOut ? -1 : ::recv(fd, &first, 1, MSG_PEEK);
    if (!timedOut && n < 0 && Transient(errno)) return;  // nothing yet
    pending_.erase(pending_.begin() + static_cast<long>(index));
    if (n == 1 && first == frames::kFrameStop) {
        stop_ = true;
        stopConnection_ = fd;
        return;
    }
    if (n == 0 || (n < 0 && !timedOut)) {
        ::close(fd);
        return;
    }
    if (n == 1 && first == frames::kFrameQuery) {
        AnswerQuery(fd);
        return;
    }
    FinishGoneClient();
    if (client_ >= 0) {
        // Said before closing, so the newcomer cannot take the refusal for
        // a session that went away.
        const std::string busy = frames::EncodeFrame(frames::kFrameBusy, {});
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        ::close(fd);
        return;
    }
    AttachClient(fd);
}

// The attached client may have ended in this very pass (a terminal that
// died and came back): it is finished first, so that a newcomer is not
// refused, nor a query told "attached", for a connection that is gone.
void Daemon::FinishGoneClient() {
    if (client_ < 0) return;
    struct pollfd old {
        client_, POLLIN, 0
    };
    if (::poll(&old, 1, 0) > 0 && (old.revents & (POLLHUP | POLLERR)))
        for (int reads = 0; client_ >= 0 && reads < 512; ++reads) ReadClient();
}

// A query is answered at once and never becomes the client: whoever asks
// gets no replay and the attached client (if any) goes on undisturbed.
void Daemon::AnswerQuery(int fd) {
    char frame[frames::kFrameHeaderSize];
    (void)!::recv(fd, frame, sizeof frame, MSG_DONTWAIT);
    CheckChild();
    FinishGoneClient();
    frames::SessionStatus status;
    status.ended = childEnded_ && terminalClosed_;
    status.exitCode = exitCode_;
    status.attached = client_ >= 0;
    const std::string answer = frames::EncodeFrame(frames::kFrameQuery, frames::EncodeSessionStatus(status));
    (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void Daemon::AttachClient(int fd) {
    sendBuffer_ = kReplaySendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, sizeof sendBuffer_);
    client_ = fd;
    sentToClient_ = 0;
    inSocket_ = 0;
    pace_.Reset();
    RecordEvent("lifecycle", "Terminal attached", {});
    // The attach replaces whatever was queued for an earlier client.
    std::string output;
    frames::AppendFrame(output, frames::kFrameOutput, replay_.View());
    if (childEnded_ && terminalClosed_) frames::AppendFrame(output, frames::kFrameExit, std::to_string(exitCode_));
    churn_ += output.size();
    replayUnsent_ = output.size();
    clientOutput_.Assign(std::move(output));
}

// Sees how much the client has taken since the last look; the kernel counts
// what waits in a unix socket with its own overhead, a few per cent of it.
void Daemon::ObserveClient() {
    if (client_ < 0) return;
    int queued = 0;
    if (::ioctl(client_, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    inSocket_ = static_cast<std::size_t>(queued);
    const std::uint64_t taken = sentToClient_ > inSocket_ ? sentToClient_ - inSocket_ : 0;
    pace_.Observe(Clock::now(), taken, ClientBehind());
    FitSendBuffer();
}

// The socket holds at most about half of what the client may be behind by.
void Daemon::FitSendBuffer() {
    if (client_ < 0 || replayUnsent_ > 0) return;
    // The kernel doubles what it is given.
    const int fit =
        static_cast<int>(std::clamp<std::size_t>(pace_.Allowance() / 4, kLeastSendBuffer, kReplaySendBuffer));
    if (std::abs(fit - sendBuffer_) <= sendBuffer_ / 4) return;
    sendBuffer_ = fit;
    ::setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, sizeof sendBuffer_);
}

bool Daemon::GiveBackDue(bool quiet, Clock::time_point now) const {
    if (!clientOutput_.Empty()) return false;
    const bool interval = now - gaveBack_ >= kGiveBackInterval;
    if (churn_ >= kGiveBackChurn) return quiet || interval;
    return afterFlood_ && churn_ > 0 && interval;
}

// After a flood the queues and the replay hold far more memory than they
// need; a daemon whose client has caught up hands it back to the system.
void Daemon::GiveBackMemory(Clock::time_point now) {
    afterFlood_ = churn_ >= kGiveBackChurn;
    churn_ = 0;
    gaveBack_ = now;
    clientOutput_.Release();
    if (terminalInput_.Empty()) terminalInput_.Release();
    if (clientInput_.Buffered() == 0) clientInput_.Clear();
    // The replay's new storage is taken from memory already handed back,
    // not from pages the queues wrote; its old storage goes after it.
    ::malloc_trim(0);
    replay_.Compact();
    ::malloc_trim(0);
}

void Daemon::ReadMaster() {
    // A terminal hands out at most a few KiB per read: keep reading until it
    // is empty or 32 KiB are in, and pass them on as one piece.
    std::size_t got = 0;
    while (got < sizeof buffer_) {
        ssize_t n = ::read(master_, buffer_ + got, sizeof buffer_ - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || !Transient(errno)) terminalClosed_ = true;
        break;
    }
    if (got == 0) return;
    std::string_view data(buffer_, got);
    churn_ += got;
    RecordEvent("terminal-output", "Terminal output", data);
    replay_.Append(data);
    if (client_ >= 0) frames::AppendFrame(clientOutput_.Back(), frames::kFrameOutput, data);
}

void Daemon::WriteMaster() {
    while (!terminalInput_.Empty()) {
        ssize_t n = ::write(master_, terminalInput_.Data(), terminalInput_.Size());
        if (n > 0) {
            terminalInput_.Consume(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !Transient(errno)) terminalClosed_ = true;
        return;
    }
}

void Daemon::HandleFrame(char type, std::string_view payload) {
    switch (type) {
        case frames::kFrameStop:
            stop_ = true;
            return;
        case frames::kFrameInput: {
            if (childEnded_) return;
            if (terminalInput_.Size() + payload.size() > kQueueLimit) return;
            struct termios attributes;
            bool raw = ::tcgetattr(master_, &attributes) != 0 || (attributes.c_lflag & (ECHO | ICANON)) == 0;
            std::string filtered = FilterInput(filter_, payload, raw);
            lastInput_ = Clock::now();
            if (!filtered.empty()) {
                RecordEvent("terminal-input", "Terminal input", filtered);
                terminalInput_.Append(filtered);
            }
            return;
        }
        case frames::kFrameResize: {
            if (payload.size() != sizeof(winsize) || sizeof(winsize) != 8) return;
            winsize ws;
            std::memcpy(&ws, payload.data(), sizeof ws);
            // A client without a size yet has nothing to say; a client that
            // attaches at the size the session has changes nothing, and the
            // program is not made to lay itself out again for it.
            if (ws.ws_row == 0 || ws.ws_col == 0) return;
            winsize current;
            if (::ioctl(master_, TIOCGWINSZ, &current) == 0 && current.ws_row == ws.ws_row &&
                current.ws_col == ws.ws_col && current.ws_xpixel == ws.ws_xpixel && current.ws_ypixel == ws.ws_ypixel)
                return;
            ::ioctl(master_, TIOCSWINSZ, &ws);
            if (!childEnded_) ::kill(-child_, SIGWINCH);
            return;
        }
        default:
            return;
    }
}

void Daemon::ReadClient() {
    ssize_t n = ::read(client_, buffer_, sizeof buffer_);
    if (n == 0 || (n < 0 && !Transient(errno))) {
        DetachClient();
        return;
    }
    if (n > 0) clientInput_.Append(buffer_, static_cast<std::size_t>(n));
    char type;
    std::string_view payload;
    while (client_ >= 0 && clientInput_.Next(type, payload)) HandleFrame(type, payload);
}

void Daemon::WriteClient() {
    while (client_ >= 0 && !clientOutput_.Empty()) {
        ssize_t n = ::send(client_, clientOutput_.Data(), clientOutput_.Size(), MSG_NOSIGNAL);
        if (n > 0) {
            const auto sent = static_cast<std::size_t>(n);
            clientOutput_.Consume(sent);
            sentToClient_ += sent;
            inSocket_ += sent;
            replayUnsent_ -= std::min(replayUnsent_, sent);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !Transient(errno)) DetachClient();
        return;
    }
    FitSendBuffer();
}

// Looks at the command without reaping it (see child_).
bool Daemon::LeaderEnded() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0 || info.si_pid != child_) return false;
    if (!childEnded_) exitCode_ = ExitCodeOf(info);
    return true;
}

void Daemon::CheckChild() {
    if (childEnded_ || !LeaderEnded()) return;
    childEnded_ = true;
    // Its end stays readable until it is reaped: it would wake every poll.
    if (childDescriptor_ >= 0) ::close(childDescriptor_);
    childDescriptor_ = -1;
    if (store_) store_->Finish(path_, exitCode_ == 0 ? "completed" : "failed", exitCode_);
}

// Nothing wakes an idle daemon but its descriptors: a timeout is set only
// for work that is due at a known time.
int Daemon::PollTimeout(Clock::time_point now) const {
    int timeout = -1;
    if (!childEnded_ && childDescriptor_ < 0) timeout = kChildCheckMs;
    // Tried again each time the client's queue has run empty, until it works.
    if (churn_ >= kGiveBackChurn && clientOutput_.Empty()) timeout = Sooner(timeout, kGiveBackDelayMs);
    // The end of a flood is given back once more, also when all is quiet.
    if (afterFlood_ && churn_ > 0 && clientOutput_.Empty())
        timeout = Sooner(timeout, MsUntil(gaveBack_ + kGiveBackInterval, now) + 1);
    // A lone escape goes to the program once no more input has followed it.
    if (!filter_.pending.empty()) timeout = Sooner(timeout, MsUntil(lastInput_ + kEscapeFlushAge, now) + 1);
    for (const Pending& p : pending_) timeout = Sooner(timeout, MsUntil(p.deadline, now) + 1);
    return timeout;
}

void Daemon::Run(char* const* argv, const winsize& size) {
    StartChild(argv, size);
    OpenRecording(argv);
    SetNonBlocking(master_);
    SetNonBlocking(listen_);
    lastInput_ = Clock::now();
    gaveBack_ = lastInput_;
    RecordEvent("lifecycle", "Process started", {});
    const sigset_t waitMask = CatchStopSignals();

    while (!stop_ && !stopSignal) {
        if (!filter_.pending.empty() && Clock::now() - lastInput_ > kEscapeFlushAge) {
            terminalInput_.Append(filter_.pending);
            filter_.pending.clear();
        }
        constexpr std::size_t kFirstPending = 4;
        std::vector<struct pollfd>& fds = pollSet_;
        fds.assign(kFirstPending + pending_.size(), {});
        fds[0] = {listen_, POLLIN, 0};
        const short masterEvents =
            static_cast<short>((OutputHeld() ? 0 : POLLIN) | (terminalInput_.Empty() ? 0 : POLLOUT));
        fds[1] = {terminalClosed_ || masterEvents == 0 ? -1 : master_, masterEvents, 0};
        fds[2] = {client_, static_cast<short>(POLLIN | (clientOutput_.Empty() ? 0 : POLLOUT)), 0};
        fds[3] = {childDescriptor_, POLLIN, 0};
        for (std::size_t i = 0; i < pending_.size(); ++i) fds[kFirstPending + i] = {pending_[i].fd, POLLIN, 0};
        const int timeout = PollTimeout(Clock::now());
        timespec wait;
        wait.tv_sec = timeout / 1000;
        wait.tv_nsec = (timeout % 1000) * 1'000'000L;
        int rc = ::ppoll(fds.data(), fds.size(), timeout < 0 ? nullptr : &wait, &waitMask);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // What the client took while we waited, before anything new is queued.
        ObserveClient();
        // Quiet, or not quiet for a long while: output that keeps coming
        // must not keep a flood's memory.
        if (const auto now = Clock::now(); GiveBackDue(rc == 0, now)) GiveBackMemory(now);
        const bool outputReady = fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
        if (outputReady) ReadMaster();
        if (fds[1].fd >= 0 && !terminalClosed_ && (fds[1].revents & POLLOUT)) WriteMaster();
        // A client that went away is finished before a newcomer is settled.
        if (fds[2].fd >= 0 && fds[2].fd == client_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) ReadClient();
        if (fds[2].fd >= 0 && fds[2].fd == client_ && (fds[2].revents & POLLOUT)) WriteClient();
        // A program writing as fast as it can has refilled its terminal while
        // we passed on what it wrote: taken now, and sent at once, that saves
        // a round through poll for every terminal's worth.
        if (outputReady && !terminalClosed_ && client_ >= 0 && clientOutput_.Empty()) {
            ReadMaster();
            WriteClient();
        }
        if (stop_) break;
        // Settle pending connections, newest last; indexes shift as they go.
        const auto settleAt = Clock::now();
        for (std::size_t i = pending_.size(); i-- > 0 && !stop_;) {
            const std::size_t slot = kFirstPending + i;
            const bool ready = slot < fds.size() && fds[slot].fd == pending_[i].fd && fds[slot].revents != 0;
            if (ready)
                SettlePending(i, false);
            else if (settleAt >= pending_[i].deadline)
                SettlePending(i, true);
        }
        if (stop_) break;
        if (fds[0].revents & POLLIN) AcceptConnection();
        if (clientInput_.Buffered() > kQueueLimit) DetachClient();
        // The command's end makes its descriptor readable; without one it is
        // looked for at every pass.
        if (childDescriptor_ < 0 || fds[3].revents) CheckChild();
        if (childEnded_ && terminalClosed_ && client_ >= 0 && clientOutput_.Empty())
            frames::AppendFrame(clientOutput_.Back(), frames::kFrameExit, std::to_string(exitCode_));
    }
    Shutdown();
}

// The command's process group goes as a whole: members that ignore SIGHUP
// or outlive their leader get SIGTERM and then SIGKILL. The leader has not
// been reaped (see child_), so the group id is still the session's own even
// when every member has ended; it is reaped last.
void Daemon::EndProcessGroup() {
    ::kill(-child_, SIGHUP);
    bool ended = LeaderEnded();
    for (int i = 0; i < 20 && !ended; ++i) {
        SleepMs(10);
        ended = LeaderEnded();
    }
    if (GroupHasLiveMembers(child_)) {
        ::kill(-child_, SIGTERM);
        // Members that exist get a moment to end cleanly.
        for (int i = 0; i < 10 && GroupHasLiveMembers(child_); ++i) SleepMs(10);
    }
    ::kill(-child_, SIGKILL);
    int status;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {}
}

void Daemon::Shutdown() {
    // A session on its way out is gone for whoever looks from now on: nobody
    // connects to it (and waits for an answer) while its command ends.
    ::close(listen_);
    ::unlink(path_.c_str());
    if (stopConnection_ >= 0) ::close(stopConnection_);
    if (childDescriptor_ >= 0) ::close(childDescriptor_);
    childDescriptor_ = -1;
    for (const Pending& p : pending_) ::close(p.fd);
    pending_.clear();
    DetachClient();
    ::close(master_);
    const bool wasRunning = !childEnded_;
    EndProcessGroup();
    if (wasRunning && store_) store_->Finish(path_, "stopped", kExitCodeStopped);
    for (const std::string& file : terminal::application::SessionSideFiles(path_)) ::unlink(file.c_str());
    ::_exit(0);
}

}  // namespace

void RunDaemon(int listenFd, const std::string& socketPath, char* const* argv, const winsize& size,
               const std::string& databasePath) {
    Daemon daemon(listenFd, socketPath, databasePath);
    daemon.Run(argv, size);
}

}  // namespace session_host
