#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace shared::core {

// One running Brisquel per user data folder. The first start holds a lock on
// a file in the folder for its whole life and listens on a socket beside it;
// a later start finds the lock taken, asks the first over the socket to bring
// its window to the front, and leaves. The lock goes with the process however
// it ends, so a crash never keeps the next start out.
class SingleInstance {
public:
    enum class Claim {
        First,   // this process holds the lock now
        Taken,   // another process holds it
        Failed,  // the folder or the lock file cannot be used
    };

    explicit SingleInstance(std::filesystem::path folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim TryClaim(std::string* error = nullptr);
    // For the first only: answers requests on a thread of its own and calls
    // `on_raise` there for each (it posts to the GUI thread). False when the
    // socket cannot be made; the lock is held either way.
    bool Listen(std::function<void()> on_raise);
    // For a later start: asks the first to raise its window, retrying while
    // it may still be starting up (its socket not there yet). True once it
    // answered within `wait`.
    bool AskToRaise(std::chrono::milliseconds wait) const;

    std::filesystem::path LockPath() const { return folder_ / "brisquel.lock"; }
    std::filesystem::path SocketPath() const { return folder_ / "window.sock"; }

private:
    void Serve();

    std::filesystem::path folder_;
    int lock_ = -1;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::function<void()> on_raise_;
    std::thread server_;
};

}  // namespace shared::core
