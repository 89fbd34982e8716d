/*
 * Presses keys through the XTest extension and captures part of the X screen over and over, to
 * time when drawing becomes visible there. A ScreenWatch runs one loop on a thread of its own:
 * Watch records when the picture changes and how long it stands still, while Type presses keys and
 * waits for each echo. Both find changes by comparing captures with Difference. Single figures
 * cross threads as atomics, the lists of gaps and latencies under mutex_. A start does nothing
 * without a display or while a thread has not been joined, and Stop must join it before the
 * display closes.
 */
#include "screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

namespace termbench {

// Setting the wall clock does not move this one. Its zero is arbitrary, so only differences
// between its readings mean anything.
double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The visible part of a window in screen coordinates; nothing when the display or window cannot be
// read or no part of it is on the screen.
std::optional<ScreenRect> WindowRect(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XWindowAttributes attributes{}, screen{};
    std::optional<ScreenRect> rect;
    int x = 0, y = 0;
    Window child = 0;
    // A window's own x and y are relative to its parent, which may be a window manager's frame, so
    // its corner is translated to the root window.
    if (XGetWindowAttributes(display, window, &attributes) &&
        XGetWindowAttributes(display, DefaultRootWindow(display), &screen) &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        // Only what is on the screen can be captured (a large grid in a
        // large font runs past its edges).
        const int left = std::max(0, x), top = std::max(0, y);
        // On a screen 1920 wide, a window 800 wide at x = -10 runs from 0 to 790 and is reported
        // 790 wide.
        const int right = std::min(screen.width, x + attributes.width);
        const int bottom = std::min(screen.height, y + attributes.height);
        if (right > left && bottom > top) rect = ScreenRect{left, top, right - left, bottom - top};
    }
    XCloseDisplay(display);
    return rect;
}

// The key is given by its X name, such as "c" or "Return". The server delivers it like a real key,
// so the window meant to get it must hold the keyboard focus.
void PressKey(const char* key, bool control) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    const KeyCode ctrl = XKeysymToKeycode(display, XStringToKeysym("Control_L"));
    // Control goes down before the key and up after it, so that the key arrives with the modifier
    // held.
    if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
    XCloseDisplay(display);
}

// Blocks until all keys are sent and returns one MonotonicSeconds time per key; empty without a
// display.
std::vector<double> TypeAtPace(const std::string& keys, int gap_ms) {
    std::vector<double> pressed;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return pressed;
    const double start = MonotonicSeconds();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Each press at its own time from the start, whatever the ones before took.
        const double at = start + static_cast<double>(i) * gap_ms / 1000.0;
        // With a gap of 30 ms, key 4 is due 120 ms after the start. When that time has passed the
        // wait is negative and the key goes out at once, so a delay does not shift the later keys.
        const double wait = at - MonotonicSeconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(wait * 1e6)));
        const char name[2] = {keys[i], 0};
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        // Taken before the event is sent, so that a latency measured from it includes the
        // delivery.
        pressed.push_back(MonotonicSeconds());
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    }
    XCloseDisplay(display);
    return pressed;
}

// A copy of one capture. A row takes stride bytes, which may be more than its pixels need.
struct ScreenWatch::Image {
    std::vector<char> pixels;
    int width = 0, height = 0, stride = 0;
};

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

// The columns and rows where two captures of the same size differ.
struct Box {
    // Starts inside out, so that the first differing pixel sets both edges through min and max.
    // Edges are inclusive: columns 3 to 5 are 3 wide.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool Empty() const { return right < left; }
    int Width() const { return Empty() ? 0 : right - left + 1; }
};

// Expects 4 bytes per pixel. Captures of different sizes give an empty box, the same as no change.
Box Difference(const std::vector<char>& a, const std::vector<char>& b, int width, int height, int stride) {
    Box box;
    if (a.size() != b.size()) return box;
    for (int y = 0; y < height; ++y) {
        const char* ra = a.data() + static_cast<std::size_t>(y) * stride;
        const char* rb = b.data() + static_cast<std::size_t>(y) * stride;
        // Most rows are usually equal, and comparing them whole spares the walk over their pixels.
        if (std::memcmp(ra, rb, static_cast<std::size_t>(width) * 4) == 0) continue;
        box.top = std::min(box.top, y);
        box.bottom = y;
        for (int x = 0; x < width; ++x) {
            if (std::memcmp(ra + x * 4, rb + x * 4, 4) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
            }
        }
    }
    return box;
}

}  // namespace

ScreenWatch::ScreenWatch(ScreenRect rect) : rect_(rect) { display_ = XOpenDisplay(nullptr); }

ScreenWatch::~ScreenWatch() {
    // The thread uses display_, so it has to end before the connection is closed.
    Stop();
    if (display_) XCloseDisplay(AsDisplay(display_));
}

void ScreenWatch::Stop() {
    // The loops look at stop_ once per capture or per key, so the join can last until the current
    // key's echo shows or its max_wait_s runs out. The flag stays set afterwards.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Reads the root window, so anything covering the rectangle is captured too. The rectangle must
// lie on the screen, or the X server refuses the request; WindowRect cuts it to fit.
bool ScreenWatch::Capture(Image& image, const ScreenRect& rect) {
    Display* display = AsDisplay(display_);
    XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!shot) return false;
    image.width = shot->width;
    image.height = shot->height;
    image.stride = shot->bytes_per_line;
    // Copied first, because XDestroyImage frees the pixels.
    image.pixels.assign(shot->data, shot->data + static_cast<std::size_t>(shot->bytes_per_line) * shot->height);
    XDestroyImage(shot);
    return true;
}

void ScreenWatch::StartWatching(int cell_pixels, double pause_ms) {
    if (!display_ || thread_.joinable()) return;
    // Set before the thread starts, since Watch reads it in each round. Zero or less makes any
    // change count.
    least_change_ = cell_pixels;
    thread_ = std::thread([this, pause_ms] { Watch(pause_ms); });
}

void ScreenWatch::Watch(double pause_ms) {
    Image previous, current;
    std::size_t previous_hash = 0;
    bool have_previous = false;
    while (!stop_) {
        if (!Capture(current, rect_)) break;
        const double at = MonotonicSeconds();
        const std::size_t hash =
            std::hash<std::string_view>()(std::string_view(current.pixels.data(), current.pixels.size()));
        // A change within one cell (a cursor blinking) is not drawing.
        const int least = least_change_.load();
        // The hash decides first, so the pixels are compared only when something changed. The
        // first capture has nothing to differ from and never counts.
        const bool counts = have_previous && hash != previous_hash && (least <= 0 || [&] {
                                const Box box = Difference(previous.pixels, current.pixels, current.width,
                                                           current.height, current.stride);
                                // With a least change of 10, a box 8 wide and 20 high is ignored;
                                // one 11 wide or 21 high counts.
                                return box.Width() > least || box.bottom - box.top + 1 > 2 * least;
                            }());
        if (counts) {
            last_change_ = at;
            // Changes up to the starting moment open no gap. Measured from 10.0, changes at 10.05
            // and 10.30 give gaps of 0.05 and 0.25 s, and only the second is listed.
            if (gaps_from_.load() > 0 && at > gaps_from_.load()) {
                const double gap = at - gap_change_.load();
                longest_gap_ = std::max(longest_gap_.load(), gap);
                gap_change_ = at;
                if (gap > 0.1) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    gaps_.push_back(Gap{gap, at});
                }
            }
        }
        last_capture_ = at;
        previous_hash = hash;
        have_previous = true;
        // The next round compares with this capture even if its change did not count, so small
        // changes do not add up. The swap also reuses the pixel buffer.
        std::swap(previous, current);
        SleepMs(pause_ms);
    }
    finished_ = true;
}

void ScreenWatch::MeasureGapsFrom(double from) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gaps_.clear();
    }
    longest_gap_ = 0;
    gap_change_ = from;
    // Set last: Watch checks it before using gap_change_, so a start it sees already has its
    // gap_change_.
    gaps_from_ = from;
}

double ScreenWatch::LongestGap() const {
    if (gaps_from_.load() <= 0) return 0;
    // The stretch still running counts too: with the last change at 11.2 and the last capture at
    // 12.0, the result is at least 0.8.
    return std::max(longest_gap_.load(), last_capture_.load() - gap_change_.load());
}

// Gaps of 0.1 s or less are never stored, so a smaller limit finds no more of them.
std::vector<ScreenWatch::Gap> ScreenWatch::Gaps(double seconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gap> longer;
    for (const Gap& gap : gaps_)
        if (gap.seconds > seconds) longer.push_back(gap);
    return longer;
}

void ScreenWatch::StartTyping(const std::string& keys, int warm_up, double cell_width, int gap_ms, double max_wait_s) {
    if (!display_ || thread_.joinable()) return;
    // The arguments are captured by copy because the thread outlives this call.
    thread_ = std::thread(
        [this, keys, warm_up, cell_width, gap_ms, max_wait_s] { Type(keys, warm_up, cell_width, gap_ms, max_wait_s); });
}

// Records one latency in milliseconds per key after the first warm_up keys, or -1 when no echo was
// seen in time.
void ScreenWatch::Type(std::string keys, int warm_up, double cell_width, int gap_ms, double max_wait_s) {
    Display* display = AsDisplay(display_);
    ScreenRect rect = rect_;
    Image before, after;
    for (std::size_t i = 0; i < keys.size() && !stop_; ++i) {
        const char name[2] = {keys[i], 0};
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        // The screen settles between keys: the gap varies a little so that
        // keys do not fall on the same phase of anyone's frame clock.
        SleepMs(gap_ms + static_cast<double>((i * 7) % 11) * 2);
        // Taken after the pause of gap_ms plus 0 to 20 ms, so that the previous key's echo is
        // already in the picture compared against.
        if (!Capture(before, rect)) break;
        const double pressed = MonotonicSeconds();
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
        double latency = -1;
        Box changed;
        while (MonotonicSeconds() - pressed < max_wait_s) {
            if (!Capture(after, rect)) break;
            const double seen = MonotonicSeconds();
            changed = Difference(before.pixels, after.pixels, before.width, before.height, before.stride);
            // With cells 10 pixels wide the change must span 15, so a cursor blinking in its own
            // cell is not taken for the echo.
            if (changed.Width() >= 1.5 * cell_width) {
                latency = (seen - pressed) * 1000;
                break;
            }
            SleepMs(0.2);
        }
        // Once the typed line is found, only its band of the screen is captured:
        // smaller captures time the echo more finely.
        if (latency >= 0 && rect.height == rect_.height && !changed.Empty()) {
            // If rect_ starts at y = 100 and rows 50 to 65 changed, rows 46 to 69 are kept: y =
            // 146, height 24. The height test above stops a second narrowing, whose rows would
            // count from the band and not from rect_. Later echoes must therefore stay in this
            // band to be seen.
            const int margin = 4;
            const int top = std::max(0, changed.top - margin);
            const int bottom = std::min(rect_.height - 1, changed.bottom + margin);
            rect.y = rect_.y + top;
            rect.height = bottom - top + 1;
        }
        if (static_cast<int>(i) >= warm_up) {
            std::lock_guard<std::mutex> lock(mutex_);
            latencies_.push_back(latency);
        }
    }
    // Also reached when a capture fails, so finished does not mean that every key was typed.
    finished_ = true;
}

std::vector<double> ScreenWatch::Latencies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latencies_;
}

}  // namespace termbench
