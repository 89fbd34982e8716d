#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace terminal::model {

// Decides which terminal hands its page output next. Every terminal page
// draws in one shared web process, which runs one task at a time: a page
// busy with a write holds up every other page, the one the user looks at
// and types in included. So terminals that are shown write whenever they
// have output; terminals that are not shown take turns, one write in flight
// between them all, only while no shown terminal has output waiting, and
// else once every kHiddenTurnEvery (slowed, never stopped: their programs
// wait in their session hosts, nothing is lost). A waiting terminal needs
// to ask only once: its turn comes by itself, on the scheduler's own timer
// when nothing else happens. GUI thread only.
class OutputScheduler {
public:
    using Clock = std::chrono::steady_clock;
    // While a shown terminal is busy, a hidden one still gets a turn this often.
    static constexpr std::chrono::milliseconds kHiddenTurnEvery{200};
    // A turn whose write is not taken back within this long no longer holds
    // up the others (its page may be stuck; its own watchdog deals with
    // that), unless another terminal's write waits as well: then the web
    // process is slow, not the page, and another write would only queue
    // behind the first.
    static constexpr std::chrono::milliseconds kTurnLimit{1000};
    // After a key typed in a shown terminal, hidden ones wait this long: its
    // echo is on its way and the web process is kept free for it.
    static constexpr std::chrono::milliseconds kEchoWait{40};
    // For this long after a key typed in a shown terminal the user counts as
    // typing: hidden terminals' writes are short then (DrainPace), as the
    // next key may come while one is being parsed.
    static constexpr std::chrono::milliseconds kTypingSpan{2000};

    // What the scheduler asks of a terminal.
    class Terminal {
    public:
        virtual ~Terminal() = default;
        // The terminal is shown on screen.
        virtual bool Shown() const = 0;
        // Output is waiting for the page, or a write to it is in flight.
        virtual bool Busy() const = 0;
        // The terminal's turn has come: it writes (or finds it has nothing
        // to write and ends its turn).
        virtual void TakeTurn() = 0;
        // A write to its page is in flight.
        virtual bool WriteInFlight() const = 0;
    };

    // `post` runs a call after the current event, `post_later` after the
    // given time; `now` reads the clock.
    OutputScheduler(std::function<void(std::function<void()>)> post,
                    std::function<void(std::chrono::milliseconds, std::function<void()>)> post_later,
                    std::function<Clock::time_point()> now);
    OutputScheduler(const OutputScheduler&) = delete;
    OutputScheduler& operator=(const OutputScheduler&) = delete;

    void Add(Terminal* terminal);
    void Remove(Terminal* terminal);

    // A hidden terminal with output asks for the turn: true when it holds it
    // now (then it writes and calls TurnEnded once its write was taken, or at
    // once when it had nothing to write); false when it waits, queued, for
    // TakeTurn.
    bool RequestTurn(Terminal* terminal);
    bool HoldsTurn(const Terminal* terminal) const { return turn_ == terminal; }
    void TurnEnded(Terminal* terminal);
    // A shown terminal's write was taken; `idle` when it has nothing more
    // waiting: the hidden ones may go on.
    void ShownWriteTaken(bool idle);
    // The user typed into a shown terminal.
    void ShownInput();
    // A key was typed into a shown terminal within kTypingSpan.
    bool UserTyping() const { return typed_at_ && now_() - *typed_at_ < kTypingSpan; }
    // A terminal's page took a write sent at `sent_at` (every terminal,
    // shown or not). The web process takes writes in the order they come:
    // one sent after the turn's own write and taken before it says that
    // page does not answer.
    void WriteTaken(const Terminal* terminal, Clock::time_point sent_at);

    std::size_t Waiting() const { return waiting_.size(); }

private:
    bool AnyShownBusy() const;
    bool EchoAwaited() const { return now_() < echo_until_; }
    void WakeAfterEcho();
    bool HiddenTurnDue() const;
    bool TurnRanOut() const;
    void ScheduleNext();
    void WakeWhenDue();
    void GrantNext();

    std::function<void(std::function<void()>)> post_;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> post_later_;
    std::function<Clock::time_point()> now_;
    std::vector<Terminal*> terminals_;
    std::deque<Terminal*> waiting_;
    Terminal* turn_ = nullptr;
    Clock::time_point turn_since_{};
    // The latest sending of a write another terminal's page took.
    Clock::time_point other_taken_sent_at_{};
    Clock::time_point last_hidden_turn_{};
    bool next_posted_ = false;
    Clock::time_point wake_at_{};  // when the posted wake-up comes
    bool wake_posted_ = false;
    Clock::time_point echo_until_{};
    std::optional<Clock::time_point> typed_at_;  // the last key's, if any
    bool echo_posted_ = false;
};

}  // namespace terminal::model
