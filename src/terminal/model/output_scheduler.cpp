#include "terminal/model/output_scheduler.h"

#include <algorithm>
#include <utility>

namespace terminal::model {

OutputScheduler::OutputScheduler(std::function<void(std::function<void()>)> post,
                                 std::function<void(std::chrono::milliseconds, std::function<void()>)> post_later,
                                 std::function<Clock::time_point()> now)
    : post_(std::move(post)), post_later_(std::move(post_later)), now_(std::move(now)) {}

void OutputScheduler::Add(Terminal* terminal) {
    if (std::find(terminals_.begin(), terminals_.end(), terminal) == terminals_.end()) terminals_.push_back(terminal);
}

void OutputScheduler::Remove(Terminal* terminal) {
    std::erase(terminals_, terminal);
    std::erase(waiting_, terminal);
    if (turn_ == terminal) {
        turn_ = nullptr;
        ScheduleNext();
    }
}

bool OutputScheduler::AnyShownBusy() const {
    return EchoAwaited() ||
           std::any_of(terminals_.begin(), terminals_.end(), [](const Terminal* t) { return t->Shown() && t->Busy(); });
}

bool OutputScheduler::HiddenTurnDue() const { return now_() - last_hidden_turn_ >= kHiddenTurnEvery; }

// The turn no longer holds up the others: past its limit, and either a
// write sent after its own was taken (its page does not answer) or no other
// write is in flight (nothing tells a stuck page from a slow process: the
// others go on). While another waits too, the process is slow: the turn is
// kept, and the next write taken decides.
bool OutputScheduler::TurnRanOut() const {
    if (!turn_ || now_() - turn_since_ < kTurnLimit) return false;
    if (other_taken_sent_at_ > turn_since_) return true;
    return std::none_of(terminals_.begin(), terminals_.end(),
                        [this](const Terminal* t) { return t != turn_ && t->WriteInFlight(); });
}

bool OutputScheduler::RequestTurn(Terminal* terminal) {
    if (turn_ == terminal) return true;
    if (TurnRanOut()) turn_ = nullptr;
    const bool free = !turn_ && (waiting_.empty() || waiting_.front() == terminal);
    if (free && (!AnyShownBusy() || HiddenTurnDue())) {
        std::erase(waiting_, terminal);
        turn_ = terminal;
        turn_since_ = last_hidden_turn_ = now_();
        WakeWhenDue();  // those behind it go on once its turn ran out, if it never ends
        return true;
    }
    if (std::find(waiting_.begin(), waiting_.end(), terminal) == waiting_.end()) waiting_.push_back(terminal);
    // A free turn that others wait for in front of this one goes to them;
    // else the turn comes by itself once it is due.
    WakeWhenDue();
    return false;
}

void OutputScheduler::TurnEnded(Terminal* terminal) {
    if (turn_ != terminal) return;
    turn_ = nullptr;
    ScheduleNext();
}

void OutputScheduler::ShownWriteTaken(bool idle) {
    if (!waiting_.empty() && (idle || HiddenTurnDue())) ScheduleNext();
}

void OutputScheduler::WriteTaken(const Terminal* terminal, Clock::time_point sent_at) {
    if (terminal == turn_) return;
    other_taken_sent_at_ = std::max(other_taken_sent_at_, sent_at);
    if (!waiting_.empty() && TurnRanOut()) ScheduleNext();
}

void OutputScheduler::ShownInput() {
    typed_at_ = now_();
    echo_until_ = *typed_at_ + kEchoWait;
    WakeAfterEcho();
}

// Once the wait for an echo is over, whoever waits goes on, even when
// nothing else happens meanwhile (a key that echoes nothing).
void OutputScheduler::WakeAfterEcho() {
    if (echo_posted_) return;
    echo_posted_ = true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(echo_until_ - now_());
    post_later_(std::max(left, std::chrono::milliseconds(1)), [this] {
        echo_posted_ = false;
        if (EchoAwaited())
            WakeAfterEcho();  // typed again meanwhile
        else
            ScheduleNext();
    });
}

void OutputScheduler::ScheduleNext() {
    if (next_posted_ || waiting_.empty()) return;
    next_posted_ = true;
    post_([this] {
        next_posted_ = false;
        GrantNext();
    });
}

// Whoever waits gets the turn once it can have it, whether or not anything
// else happens before: the turn is free now (posted), or is free once the
// holder's turn ran out, or once the next hidden turn is due.
void OutputScheduler::WakeWhenDue() {
    if (waiting_.empty()) return;
    Clock::time_point due;
    if (turn_) {
        // Kept past its limit while the process is slow: the next write
        // taken decides (WriteTaken), or the turn's own.
        if (now_() - turn_since_ >= kTurnLimit) return;
        due = turn_since_ + kTurnLimit;
    }
    else if (AnyShownBusy() && !HiddenTurnDue())
        due = last_hidden_turn_ + kHiddenTurnEvery;
    else
        return ScheduleNext();
    if (wake_posted_ && wake_at_ <= due) return;  // one is on its way by then
    wake_posted_ = true;
    wake_at_ = due;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now_());
    post_later_(std::max(left, std::chrono::milliseconds(1)), [this, due] {
        if (wake_posted_ && wake_at_ == due) wake_posted_ = false;
        GrantNext();
    });
}

void OutputScheduler::GrantNext() {
    if (TurnRanOut()) turn_ = nullptr;
    if (waiting_.empty()) return;
    if (turn_ || (AnyShownBusy() && !HiddenTurnDue())) return WakeWhenDue();
    Terminal* next = waiting_.front();
    waiting_.pop_front();
    turn_ = next;
    turn_since_ = last_hidden_turn_ = now_();
    next->TakeTurn();
    WakeWhenDue();
}

}  // namespace terminal::model
