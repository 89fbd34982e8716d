#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace termbench {

// CLOCK_MONOTONIC in seconds: the clock the stream player stamps its writes with.
double MonotonicSeconds();

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The screen rectangle of an X window, the part of it on the screen; nullopt
// when there is no such window or none of it is on the screen.
std::optional<ScreenRect> WindowRect(unsigned long window);

// Watches what the X server shows in one rectangle of the screen, from a
// thread of its own with a display connection of its own, so that the
// process being measured keeps running its event loop meanwhile. "Drawn"
// means: the pixels are on the screen, whoever drew them.
// Presses and releases one key through the X test extension, with Control
// held when `control` is set: `key` is an X key name ("c", "Return").
void PressKey(const char* key, bool control = false);

// Types `keys` (lower-case letters) into whatever has the keyboard focus
// through the X test extension, from a display connection of its own, one
// every `gap_ms`; the MonotonicSeconds of each press (fewer when the display
// went away). Blocks until the last key: run it from a thread of its own.
std::vector<double> TypeAtPace(const std::string& keys, int gap_ms);

class ScreenWatch {
public:
    explicit ScreenWatch(ScreenRect rect);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool Ok() const { return display_ != nullptr; }

    // Captures the rectangle over and over until Stop, remembering when its
    // pixels last changed. With `cell_pixels`, a change that fits in one
    // cell of that width (twice as high), such as a blinking cursor, is not
    // counted.
    // Captures are `pause_ms` apart.
    void StartWatching(int cell_pixels = 0, double pause_ms = 0.5);
    // Seconds (MonotonicSeconds) of the last capture that differed from the
    // one before it; 0 when nothing changed.
    double LastChange() const { return last_change_.load(); }
    // Seconds of the latest capture.
    double LastCapture() const { return last_capture_.load(); }
    // From `from` (MonotonicSeconds) on, remembers the longest time the
    // rectangle went without a change.
    void MeasureGapsFrom(double from);
    // The longest time without a change since MeasureGapsFrom, the time
    // since the last change included; 0 when not measuring.
    double LongestGap() const;
    // Every gap since MeasureGapsFrom (the time between two changes) longer
    // than `seconds`, from those longer than a tenth of a second: its length
    // and when it ended (MonotonicSeconds).
    struct Gap {
        double seconds, ended;
    };
    std::vector<Gap> Gaps(double seconds) const;

    // Types `keys` (lower-case letters) into whatever has the keyboard focus,
    // one at a time through the X test extension, and times each key from
    // its press to the first capture where its echo shows: the pixels that
    // changed since just before the press span at least one and a half cells
    // across (the character drawn and the cursor moved on; a cursor blinking
    // in place changes one cell only). The first `warm_up` keys are typed
    // the same way and not counted. Keys are `gap_ms` apart, give or take.
    void StartTyping(const std::string& keys, int warm_up, double cell_width, int gap_ms, double max_wait_s = 1.0);
    // Milliseconds per counted key; -1 for a key whose echo did not show within `max_wait_s`.
    std::vector<double> Latencies() const;

    bool Finished() const { return finished_.load(); }
    void Stop();

private:
    struct Image;
    bool Capture(Image& image, const ScreenRect& rect);
    void Watch(double pause_ms);
    void Type(std::string keys, int warm_up, double cell_width, int gap_ms, double max_wait_s);

    void* display_ = nullptr;  // Display*
    ScreenRect rect_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<double> last_change_{0};
    std::atomic<double> last_capture_{0};
    std::atomic<double> gaps_from_{0};   // 0: not measuring
    std::atomic<double> gap_change_{0};  // the last change, or the start of measuring
    std::atomic<double> longest_gap_{0};
    std::atomic<int> least_change_{0};
    std::vector<Gap> gaps_;  // over a tenth of a second; guarded by mutex_
    mutable std::mutex mutex_;
    std::vector<double> latencies_;
};

}  // namespace termbench
