#pragma once

#include "terminal/application/ssh_password.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace terminal::application {

// What a terminal runs; built by the pane and kept for restarts.
struct ProcessLaunchSpec {
    std::string program;                   // a name without '/' is looked up on our PATH; also argument zero
    std::vector<std::string> arguments;    // after argument zero
    std::string directory;                 // empty keeps ours
    std::string sshReadyToken;             // the pane's business
    bool agent = false;                    // the pane's business
    // The terminal starts raw (no echo, no line editing, no signal keys):
    // for a program that sets it so anyway, such as the session host's
    // client, so that keys typed before it runs reach it as typed.
    bool rawTerminal = false;
    // SIGHUP starts held, for a program that takes it in itself once a
    // hang-up can no longer undo what it is making: the session host's
    // client, whose session must live on when its window goes (see Release).
    bool holdHangUp = false;
    std::optional<std::vector<std::string>> environment;  // complete child environment when engaged
};

// One program in a pseudo-terminal of this process, served by one reader
// thread: output goes to the output callback in chunks, input through a
// bounded queue, the window size follows Resize, reading can be paused for
// flow control, a stop ends the program with escalating signals, and the exit
// code reaches the exit callback once per start.
//
// Start, Stop and the destructor belong to one thread (the GUI thread); the
// rest may be called from any thread. Callbacks run on the reader thread with
// the callback mutex held: do not destroy the session from inside one.
class PtySession {
public:
    using OutputCallback = void (*)(char const* data, unsigned long length, void* user);
    using ExitCallback = void (*)(int code, void* user);
    using WritableCallback = void (*)(void* user);

    PtySession();
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Runs `shell -l`.
    bool Start(std::string const& shell, int rows, int cols, int cellWidth, int cellHeight);
    // True once the program was executed and the reader runs. On failure errno
    // tells why (the child's own error when it could not change folder or
    // execute). The password is consumed in every case.
    bool Start(ProcessLaunchSpec const& spec, int rows, int cols, int cellWidth, int cellHeight,
               std::unique_ptr<SshPassword> password);

    // Queues input; false when not running, stopping, or the queue is full
    // (then the writable callback follows once there is room).
    bool Write(std::string const& bytes);
    void Resize(int rows, int cols, int cellWidth, int cellHeight);
    void SetReadPaused(bool paused);

    void SetOnOutput(OutputCallback fn, void* user);
    void SetOnExit(ExitCallback fn, void* user);
    void SetOnWritable(WritableCallback fn, void* user);
    // When this returns no callback runs or will run.
    void ClearCallbacks();

    // Asks the reader to end the program; returns at once.
    void RequestStop();
    void WakeReader();
    // RequestStop, then waits for the reader unless called on it.
    void Stop();
    // Lets the program go its own way: its terminal is hung up and it gets
    // no signal from us; it is reaped whenever it ends, and killed only if it
    // has not ended within 30 s. For a program that outlives its window on
    // purpose: a session's client still making its session finishes that
    // first. Returns at once; a stop asked for later lets it go the same way.
    void RequestRelease();
    // RequestRelease, then waits for the reader as Stop does.
    void Release();

    bool IsRunning() const { return running_.load(); }

    static constexpr std::size_t kWriteQueueLimit = 262144;
    static constexpr std::size_t kWritableThreshold = 65536;

private:
    void ReaderLoop(std::unique_ptr<SshPassword> password);
    // Reads and delivers output; true when the terminal is drained (or closed).
    bool ReadOutput(int master, bool& closed);
    void Deliver(const char* data, std::size_t length);
    void DrainWake(int wakeRead);

    std::mutex lifecycle_;
    std::mutex state_;
    std::recursive_mutex callbacks_;

    int master_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int pid_ = -1;
    std::thread reader_;
    std::atomic<bool> running_{false};
    std::atomic<bool> readPaused_{false};
    bool stopRequested_ = false;
    bool releaseRequested_ = false;
    std::string queue_;
    std::size_t offset_ = 0;
    bool writableWanted_ = false;

    OutputCallback onOutput_ = nullptr;
    void* outputUser_ = nullptr;
    ExitCallback onExit_ = nullptr;
    void* exitUser_ = nullptr;
    WritableCallback onWritable_ = nullptr;
    void* writableUser_ = nullptr;
};

}  // namespace terminal::application
