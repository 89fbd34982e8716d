#include "terminal/model/drain_pace.h"

#include <algorithm>

namespace terminal::model {
namespace {

std::size_t Within(double bytes, std::size_t least, std::size_t most) {
    if (!(bytes > static_cast<double>(least))) return least;
    if (bytes > static_cast<double>(most)) return most;
    return static_cast<std::size_t>(bytes);
}

double Seconds(std::chrono::milliseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

void DrainPace::Wrote(std::size_t bytes, bool full, Clock::time_point now) {
    in_flight_ = bytes;
    full_ = full;
    written_at_ = now;
}

void DrainPace::Taken(Clock::time_point now, std::optional<std::chrono::microseconds> task) {
    // The page works on a write from when it was sent or from when it took
    // the one before, whichever is later (a write may be sent while the one
    // before it is still being parsed).
    const Clock::time_point began = std::max(written_at_, taken_at_);
    taken_at_ = now;
    if (!full_ || in_flight_ == 0) return;
    const double seconds = std::chrono::duration<double>(now - began).count();
    if (seconds <= 0) return;
    const double bytes = static_cast<double>(in_flight_);
    const double sent_to_taken = bytes / std::max(seconds, 1e-4);
    rate_ = 0.7 * rate_ + 0.3 * sent_to_taken;
    // A write the page did not time (it went on past its task) is timed
    // from its sending: never faster than it was. The page's clock ticks in
    // whole milliseconds: a write it saw take none took up to one.
    const double own = task ? bytes / std::max(std::chrono::duration<double>(*task).count(), 1e-3) : sent_to_taken;
    task_rate_ = 0.7 * task_rate_ + 0.3 * own;
    in_flight_ = 0;
}

std::size_t DrainPace::WriteSize(bool shown, bool typing) const {
    if (shown)
        return Within(std::max(rate_ * Seconds(kShownWrite), task_rate_ * Seconds(kShownWriteOwnWork)), kSmallestWrite,
                      kLargestWrite);
    return Within(task_rate_ * Seconds(typing ? kHiddenWriteWhileTyping : kHiddenWrite), kSmallestWrite,
                  kLargestWrite);
}

std::size_t DrainPace::PauseAbove(bool shown) const {
    if (!shown) return Within(2.0 * static_cast<double>(WriteSize(false)), kSmallestBehind, kLargestBehind);
    return Within(rate_ * Seconds(kBehind), kSmallestBehind, kLargestBehind);
}

}  // namespace terminal::model
