#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace terminal::model {

// How fast a terminal's page takes its output, learnt from the page's
// acknowledgements while output was waiting, and what follows from it for
// the terminal's queues: a write is what the page parses in a few
// milliseconds, and no more waits for the page than it takes in a tenth of a
// second, so that the screen keeps pace with the program (after Ctrl+C the
// scrolling stops as soon as the program does) and a page never holds up the
// others for long. GUI thread only.
class DrainPace {
public:
    using Clock = std::chrono::steady_clock;

    // The time a write of a shown terminal is sized for, and a hidden one's
    // (hidden pages take turns between the shown page's writes: theirs must
    // be short).
    static constexpr std::chrono::milliseconds kShownWrite{25};
    // A shown write is never less than this much of the page's own work. On
    // a busy machine each round trip waits for processors (the app's, then
    // the web process's) far longer than the page works on the write: timed
    // from sending alone, the writes shrank to the smallest, and a tab
    // shown with its agent's last seconds to take took one round trip per
    // 4 KiB of them.
    static constexpr std::chrono::milliseconds kShownWriteOwnWork{12};
    static constexpr std::chrono::milliseconds kHiddenWrite{6};
    // A hidden one's while the user types in a shown terminal: a key that
    // comes while a hidden write is parsed waits for it.
    static constexpr std::chrono::milliseconds kHiddenWriteWhileTyping{2};
    // How long the output waiting for the page may take it.
    static constexpr std::chrono::milliseconds kBehind{100};
    static constexpr std::size_t kSmallestWrite = 0x1000;
    static constexpr std::size_t kLargestWrite = 0x40000;
    static constexpr std::size_t kSmallestBehind = 0x10000;
    static constexpr std::size_t kLargestBehind = 0xBFFFF;
    // Until the page has said otherwise: a mid-range machine's pace.
    static constexpr double kFirstBytesPerSecond = 8e6;

    // A write of `bytes` went to the page at `now`; `full` when more output
    // was waiting behind it (only such writes tell the page's pace).
    void Wrote(std::size_t bytes, bool full, Clock::time_point now);
    // The page took the write in flight; `task` is how long the write took
    // the page's own task when the page could tell.
    void Taken(Clock::time_point now, std::optional<std::chrono::microseconds> task = std::nullopt);

    std::size_t WriteSize(bool shown, bool typing = false) const;
    // Reading the program pauses while more than this waits for the page:
    // for a shown terminal what the page takes in kBehind, for a hidden one
    // two of its writes (it writes only in its turn, and what waits beyond
    // that waits as well in the session host, where its program is held).
    std::size_t PauseAbove(bool shown) const;
    double BytesPerSecond() const { return rate_; }
    // When the last write went to the page.
    Clock::time_point WrittenAt() const { return written_at_; }

private:
    double rate_ = kFirstBytesPerSecond;
    // The page's own pace, from the time each write took its task: a hidden
    // write sent only once the one before it is taken waits a round trip and
    // the other pages' work on top, which the time from send to
    // acknowledgement counts in. Sized by that, hidden writes shrank to a
    // part of their share and the web process stood idle between them.
    double task_rate_ = kFirstBytesPerSecond;
    std::size_t in_flight_ = 0;
    bool full_ = false;
    Clock::time_point written_at_{};
    Clock::time_point taken_at_{};
};

}  // namespace terminal::model
