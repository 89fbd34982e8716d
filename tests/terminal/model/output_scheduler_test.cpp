#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "terminal/model/drain_pace.h"
#include "terminal/model/output_scheduler.h"

namespace terminal::model {
namespace {

using namespace std::chrono_literals;
using Clock = OutputScheduler::Clock;

// Terminals whose writes the test takes back by hand, on a clock and an
// event queue the test runs.
struct Bench {
    struct Term : OutputScheduler::Terminal {
        Bench* bench = nullptr;
        std::string name;
        bool shown = false;
        int waiting = 0;  // writes' worth of output waiting
        bool in_flight = false;
        Clock::time_point sent_at{};
        bool Shown() const override { return shown; }
        bool Busy() const override { return in_flight || waiting > 0; }
        void TakeTurn() override { bench->Drain(*this); }
        bool WriteInFlight() const override { return in_flight; }
    };

    Clock::time_point now{};
    std::deque<std::function<void()>> events;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> timers;
    OutputScheduler scheduler{[this](std::function<void()> call) { events.push_back(std::move(call)); },
                              [this](std::chrono::milliseconds delay, std::function<void()> call) {
                                  timers.emplace_back(now + delay, std::move(call));
                              },
                              [this] { return now; }};
    std::deque<Term> terms;
    std::vector<std::string> writes;  // who wrote, in order

    Term& Add(const std::string& name, bool shown) {
        Term& t = terms.emplace_back();
        t.bench = this;
        t.name = name;
        t.shown = shown;
        scheduler.Add(&t);
        return t;
    }
    // A hidden terminal with a write's worth of output, which it asks to write.
    Term& AddWaiting(const std::string& name) {
        Term& t = Add(name, false);
        t.waiting = 1;
        Drain(t);
        return t;
    }
    // As the pane drains: a shown terminal writes when it likes, a hidden one in its turn.
    void Drain(Term& t) {
        if (t.in_flight || t.waiting == 0) {
            if (!t.shown) scheduler.TurnEnded(&t);
            return;
        }
        if (!t.shown && !scheduler.RequestTurn(&t)) return;
        --t.waiting;
        t.in_flight = true;
        t.sent_at = now;
        writes.push_back(t.name);
    }
    // The page took `t`'s write.
    void Take(Term& t) {
        t.in_flight = false;
        scheduler.WriteTaken(&t, t.sent_at);
        scheduler.TurnEnded(&t);
        Drain(t);
        if (t.shown) scheduler.ShownWriteTaken(!t.Busy());
    }
    void RunEvents() {
        while (!events.empty()) {
            auto call = std::move(events.front());
            events.pop_front();
            call();
        }
    }
    void Advance(std::chrono::milliseconds span) {
        now += span;
        for (std::size_t i = 0; i < timers.size();) {
            if (timers[i].first <= now) {
                auto call = std::move(timers[i].second);
                timers.erase(timers.begin() + static_cast<long>(i));
                call();
            } else {
                ++i;
            }
        }
        RunEvents();
    }
};

TEST(OutputSchedulerTest, HiddenTerminalsWriteOneAtATimeInTurnsAndOnlyWhileTheShownOneHasNothingWaiting) {
    Bench b;
    auto& shown = b.Add("shown", true);
    auto& one = b.Add("one", false);
    auto& two = b.Add("two", false);
    one.waiting = two.waiting = 3;
    shown.waiting = 2;
    b.Drain(shown);
    b.Drain(one);
    b.Drain(two);
    b.RunEvents();
    EXPECT_EQ(b.writes, std::vector<std::string>{"shown"}) << "hidden terminals waited for the shown one";

    b.Take(shown);  // its second write goes at once
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "shown");
    b.Take(shown);  // nothing more waits for it: the hidden ones go, one write in flight between them
    b.RunEvents();
    EXPECT_EQ(b.writes, (std::vector<std::string>{"shown", "shown", "one"}));
    for (int i = 0; i < 5; ++i) {
        Bench::Term& holder = one.in_flight ? one : two;
        b.Take(holder);
        b.RunEvents();
    }
    EXPECT_EQ(b.writes, (std::vector<std::string>{"shown", "shown", "one", "two", "one", "two", "one", "two"}))
        << "they take turns";
    EXPECT_EQ(one.waiting + two.waiting, 0);
}

TEST(OutputSchedulerTest, ABusyShownTerminalSlowsHiddenOnesWithoutStoppingThem) {
    Bench b;
    auto& shown = b.Add("shown", true);
    auto& hidden = b.Add("hidden", false);
    hidden.waiting = 100;
    shown.waiting = 1000;
    b.Drain(shown);
    b.Drain(hidden);
    // The shown terminal floods: a write taken every 5 ms.
    for (int i = 0; i < 200; ++i) {
        b.Advance(5ms);
        if (shown.in_flight) b.Take(shown);
        if (hidden.in_flight) b.Take(hidden);
    }
    const auto hidden_writes = std::count(b.writes.begin(), b.writes.end(), "hidden");
    // One second: a hidden turn every 200 ms.
    EXPECT_GE(hidden_writes, 4);
    EXPECT_LE(hidden_writes, 6);
}

TEST(OutputSchedulerTest, AKeyTypedInTheShownTerminalHoldsHiddenOnesUntilItsEchoHadTime) {
    Bench b;
    b.Add("shown", true);
    auto& hidden = b.Add("hidden", false);
    hidden.waiting = 2;
    b.scheduler.ShownInput();
    b.Drain(hidden);
    b.RunEvents();
    EXPECT_TRUE(b.writes.empty());
    b.Advance(OutputScheduler::kEchoWait / 2);
    b.scheduler.ShownInput();  // another key
    b.Advance(OutputScheduler::kEchoWait / 2 + 1ms);
    EXPECT_TRUE(b.writes.empty()) << "the second key's echo is awaited too";
    b.Advance(OutputScheduler::kEchoWait);
    EXPECT_EQ(b.writes, std::vector<std::string>{"hidden"}) << "the wait ends by itself, with no other event";
    // Meanwhile the user counts as typing (hidden writes are short), until
    // no key came for a while.
    EXPECT_TRUE(b.scheduler.UserTyping());
    b.Advance(OutputScheduler::kTypingSpan - OutputScheduler::kEchoWait);
    EXPECT_FALSE(b.scheduler.UserTyping());
}

TEST(OutputSchedulerTest, AGoneOrStuckHolderDoesNotHoldUpTheOthers) {
    Bench b;
    auto& stuck = b.Add("stuck", false);
    auto& one = b.Add("one", false);
    auto& two = b.Add("two", false);
    auto& gone = b.Add("gone", false);
    stuck.waiting = one.waiting = two.waiting = gone.waiting = 1;
    b.Drain(gone);
    b.Drain(stuck);
    b.scheduler.Remove(&gone);  // its pane closed while it held the turn
    b.RunEvents();
    EXPECT_EQ(b.writes, (std::vector<std::string>{"gone", "stuck"}));
    // Each asks once; the stuck page never takes its write back.
    b.Drain(one);
    b.Drain(two);
    b.RunEvents();
    b.Advance(OutputScheduler::kTurnLimit - 1ms);
    EXPECT_EQ(b.writes.size(), 2u) << "the stuck page holds the turn for a while";
    b.Advance(1ms);
    EXPECT_EQ(b.writes, (std::vector<std::string>{"gone", "stuck", "one"})) << "then the next goes, by itself";
    b.Advance(1ms);
    b.Take(one);
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "two");
}

// The web process takes writes in the order they come. A hidden write that
// is slow to be taken, with the shown terminal's next write waiting behind
// it, is a slow process: another hidden write would only queue behind both.
// Once a write sent after it is taken, its page is the one that does not
// answer, and the others go on.
TEST(OutputSchedulerTest, AHiddenWriteSlowToBeTakenKeepsItsTurnWhileWritesSentAfterItWaitToo) {
    Bench b;
    auto& shown = b.Add("shown", true);
    auto& slow = b.AddWaiting("slow");
    b.AddWaiting("next");
    b.RunEvents();
    ASSERT_EQ(b.writes, std::vector<std::string>{"slow"});
    // The shown terminal writes after it; the process gets to neither.
    b.Advance(10ms);
    shown.waiting = 1;
    b.Drain(shown);
    b.Advance(OutputScheduler::kTurnLimit * 3);
    b.RunEvents();
    EXPECT_EQ(b.writes, (std::vector<std::string>{"slow", "shown"})) << "another hidden write went to a slow process";
    // The process goes on: the slow write first, then the shown one.
    b.Take(slow);
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "next");

    // `next` holds the turn with the shown write, sent before its own, still
    // waiting: kept. Once that is taken and nothing else waits, nothing tells
    // a stuck page from a slow process, and the turn has run out.
    b.AddWaiting("last");
    b.Advance(OutputScheduler::kTurnLimit);
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "next") << "the shown write still waits: a slow process";
    b.Take(shown);
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "last");

    // `last` never takes its write back, while the shown terminal's writes
    // sent after it are taken: past its limit the turn goes on, though the
    // shown terminal has another write in flight.
    b.AddWaiting("after");
    b.Advance(10ms);
    shown.waiting = 2;
    b.Drain(shown);
    b.Advance(10ms);
    b.Take(shown);
    b.RunEvents();
    ASSERT_TRUE(shown.in_flight);
    EXPECT_EQ(b.writes.back(), "shown");
    b.Advance(OutputScheduler::kTurnLimit);
    b.RunEvents();
    EXPECT_EQ(b.writes.back(), "after") << "a write sent after the turn's was taken: the turn ran out";
}

TEST(OutputSchedulerTest, HiddenTurnsComeByThemselvesWhileTheShownTerminalStaysBusy) {
    Bench b;
    auto& shown = b.Add("shown", true);
    auto& hidden = b.Add("hidden", false);
    hidden.waiting = 100;
    shown.waiting = 2;
    b.Drain(shown);  // its write stays in flight: nothing comes of the shown terminal
    b.Drain(hidden);
    b.RunEvents();
    // The hidden page takes each write back at once.
    std::vector<Clock::time_point> turns;
    for (int i = 0; i < 105; ++i) {
        if (hidden.in_flight) {
            turns.push_back(b.now);
            b.Take(hidden);
            b.RunEvents();
        }
        b.Advance(10ms);
    }
    // A second and a bit: a turn every 200 ms, not sooner, not later.
    ASSERT_GE(turns.size(), 5u);
    EXPECT_LE(turns.size(), 6u);
    for (std::size_t i = 1; i < turns.size(); ++i) {
        EXPECT_GE(turns[i] - turns[i - 1], OutputScheduler::kHiddenTurnEvery) << "turn " << i;
        EXPECT_LE(turns[i] - turns[i - 1], OutputScheduler::kHiddenTurnEvery + 10ms) << "turn " << i;
    }
}

// The page's pace decides the writes' size and how much may wait for it.
TEST(DrainPaceTest, WritesAndTheBacklogFollowThePagesPace) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::chrono::microseconds taken_after;
        std::size_t shown_write, hidden_write, pause_above;
        // A hidden terminal holds two of its writes, at least the smallest backlog.
        std::size_t hidden_pause_above;
        std::optional<std::chrono::microseconds> task = std::nullopt;  // what the page says each took
    };
    const Case cases[] = {
        // 1 MB/s: a shown write of 25 ms is 25 kB, a hidden one of 6 ms 6 kB, 100 ms are 100 kB.
        {"slow page", 10000, 10000us, 25000, 6000, 100000, DrainPace::kSmallestBehind},
        // 0.2 MB/s: a hidden write of 6 ms would be 1.2 kB, less than the smallest.
        {"slower page", 2000, 10000us, 5000, DrainPace::kSmallestWrite, DrainPace::kSmallestBehind,
         DrainPace::kSmallestBehind},
        // 100 MB/s: the largest sizes.
        {"fast page", 100000, 1000us, DrainPace::kLargestWrite, DrainPace::kLargestWrite, DrainPace::kLargestBehind,
         2 * DrainPace::kLargestWrite},
        // Taken 10 ms after sending (2 MB/s), 5 ms of it the page's own task
        // (4 MB/s): a hidden write is 6 ms of the page's work, 24 kB; the
        // rest keeps to what reaches the screen (a shown write of 25 ms
        // there is 50 kB, more than 12 ms of the page's work).
        {"round trips on top", 20000, 10000us, 50000, 24000, 200000, DrainPace::kSmallestBehind, 5000us},
        // Taken 200 ms after sending, as on a busy machine, 5 ms of it the
        // page's own task: a shown write is 12 ms of the page's work, 48 kB,
        // not the 2.5 kB (the smallest, 4 kB) that 25 ms of 0.1 MB/s are.
        {"round trips waiting for processors", 20000, 200000us, 48000, 24000, DrainPace::kSmallestBehind,
         DrainPace::kSmallestBehind, 5000us},
        // A page whose clock ticks in whole milliseconds saw 4 kB take none:
        // up to one (4 MB/s), not without end.
        {"too quick for the page's clock", 4096, 10000us, 49152, 24576, DrainPace::kSmallestBehind,
         DrainPace::kSmallestBehind, 0us},
    };
    for (const Case& c : cases) {
        DrainPace pace;
        Clock::time_point now{};
        for (int i = 0; i < 60; ++i) {
            pace.Wrote(c.bytes, true, now);
            now += c.taken_after;
            pace.Taken(now, c.task);
        }
        EXPECT_NEAR(static_cast<double>(pace.WriteSize(true)), static_cast<double>(c.shown_write), c.shown_write * 0.02)
            << c.name;
        EXPECT_NEAR(static_cast<double>(pace.WriteSize(false)), static_cast<double>(c.hidden_write),
                    c.hidden_write * 0.02)
            << c.name;
        EXPECT_NEAR(static_cast<double>(pace.PauseAbove(true)), static_cast<double>(c.pause_above),
                    c.pause_above * 0.02)
            << c.name;
        EXPECT_NEAR(static_cast<double>(pace.PauseAbove(false)), static_cast<double>(c.hidden_pause_above),
                    c.hidden_pause_above * 0.02)
            << c.name;
    }
    // While the user types, a hidden write is 2 ms of the page's work: at
    // 4 MB/s of its own, 8 kB (6 ms: 24 kB).
    {
        DrainPace pace;
        Clock::time_point now{};
        for (int i = 0; i < 60; ++i) {
            pace.Wrote(20000, true, now);
            now += 20ms;
            pace.Taken(now, 5000us);
        }
        EXPECT_NEAR(static_cast<double>(pace.WriteSize(false, true)), 8000.0, 160.0);
        EXPECT_EQ(pace.WriteSize(true, true), pace.WriteSize(true)) << "a shown write stays as it is";
    }
    // A write with nothing behind it (a key's echo) says nothing of the pace.
    DrainPace pace;
    const std::size_t before = pace.WriteSize(true);
    pace.Wrote(3, false, Clock::time_point{});
    pace.Taken(Clock::time_point{} + 20ms);
    EXPECT_EQ(pace.WriteSize(true), before);
}

}  // namespace
}  // namespace terminal::model
