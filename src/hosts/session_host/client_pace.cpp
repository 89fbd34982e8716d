/*
 * Turns successive looks at a client's running total into a pace, and that pace into a byte
 * allowance. Observe opens a span once output waits and folds its rate into pace_ at the first
 * look at least kSpan later.
 */
#include "hosts/session_host/client_pace.h"

#include <algorithm>
#include <cmath>

namespace session_host {

namespace {

double Seconds(ClientPace::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void ClientPace::Reset() {
    pace_ = static_cast<double>(kFirst) / Seconds(kAhead);
    measuring_ = false;
    caughtUp_ = false;
}

void ClientPace::Observe(Clock::time_point now, std::uint64_t taken, std::size_t behind) {
    if (!measuring_) {
        if (behind > 0) {
            measuring_ = true;
            caughtUp_ = false;
            since_ = now;
            takenSince_ = taken;
        }
        return;
    }
    if (behind == 0) caughtUp_ = true;
    const auto span = now - since_;
    if (span < kSpan) return;
    const double seconds = Seconds(span);
    const double pace = static_cast<double>(taken > takenSince_ ? taken - takenSince_ : 0) / seconds;
    if (caughtUp_) {
        // A lower bound can raise the pace but is no evidence of a slowdown.
        pace_ = std::max(pace_, pace);
    } else {
        // Longer spans weigh more: the pace follows the last tenth of a
        // second or so that the client spent behind.
        const double weight = 1.0 - std::exp(-seconds / Seconds(kAhead));
        // A 50 ms span moves the pace about 39% of the way, a 100 ms span about 63%.
        pace_ += weight * (pace - pace_);
    }
    measuring_ = behind > 0;
    caughtUp_ = false;
    since_ = now;
    takenSince_ = taken;
}

std::size_t ClientPace::Allowance() const {
    const double bytes = pace_ * Seconds(kAhead);
    // Tested before the cast, which is undefined for a double too large for size_t; the negation
    // also catches NaN.
    if (!(bytes < static_cast<double>(kMost))) return kMost;
    return std::max(kLeast, static_cast<std::size_t>(bytes));
}

}  // namespace session_host
