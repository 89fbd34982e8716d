#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace session_host {

// How far the daemon may run ahead of its attached client before it stops
// reading the command's terminal: what the client takes in a tenth of a
// second, at the pace it has kept while it had output waiting. A terminal
// that draws slowly then trails its program by a moment, not by megabytes,
// so an interrupt stops the scrolling almost at once; a fast client never
// waits for the daemon.
class ClientPace {
public:
    using Clock = std::chrono::steady_clock;

    // What the client may be behind by: its pace over this long...
    static constexpr auto kAhead = std::chrono::milliseconds(100);
    // ...but at least two terminal reads, so a client that keeps up always
    // has the next read waiting, and at most the queue limit of the session.
    static constexpr std::size_t kLeast = 0x10000;
    static constexpr std::size_t kMost = 0x800000;
    // Until the client has shown its pace.
    static constexpr std::size_t kFirst = 0x40000;
    // The pace is measured over spans at least this long.
    static constexpr auto kSpan = std::chrono::milliseconds(50);

    ClientPace() { Reset(); }

    // A new client: its pace is not known yet.
    void Reset();
    // One look at the client: `taken` is what it has taken so far in all,
    // `behind` what it has yet to take.
    void Observe(Clock::time_point now, std::uint64_t taken, std::size_t behind);
    // Bytes the client may be behind by.
    std::size_t Allowance() const;
    // The client's pace in bytes per second.
    double BytesPerSecond() const { return pace_; }

private:
    double pace_ = 0;
    // The span being measured: it begins when the client has output waiting.
    bool measuring_ = false;
    // The client had nothing left at some look during the span: what it
    // took then is only what it was given, a lower bound of its pace.
    bool caughtUp_ = false;
    Clock::time_point since_;
    std::uint64_t takenSince_ = 0;
};

}  // namespace session_host
