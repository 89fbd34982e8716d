#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/model/colour.h"
#include "terminal/model/screen.h"

namespace terminal::application {

// Keeps a terminal's screen model up to date on a thread of its own. The
// bytes a terminal shows reach the model in the order they were shown, with
// the size and colour changes between them in their place; interpreting
// them is the worker's job, because for output that scrolls a large screen
// line by line it costs far more than drawing it (libvterm moves the whole
// screen for every line), and the window's thread must stay free for the
// user. Whoever reads the model waits until everything handed over is in.
class ScreenFeeder {
public:
    explicit ScreenFeeder(std::unique_ptr<model::Screen> screen);
    ~ScreenFeeder();
    ScreenFeeder(const ScreenFeeder&) = delete;
    ScreenFeeder& operator=(const ScreenFeeder&) = delete;

    // Called on the worker thread whenever the backlog falls below
    // `low_water` bytes after having been at or above it. Set before the
    // first Feed; cleared before the feeder's owner goes.
    void SetOnBelow(std::size_t low_water, std::function<void()> on_below);

    void Feed(std::string bytes);
    void Resize(int rows, int cols);
    void SetDefaults(const model::Colour& foreground, const model::Colour& background);

    // The size last asked for (the model takes it in its turn).
    int Rows() const { return rows_.load(); }
    int Cols() const { return cols_.load(); }
    // Bytes handed over and not yet fed to the model. Any thread.
    std::size_t Backlog() const { return backlog_.load(); }

    // Runs `read` on the model once everything handed over so far is in.
    void Read(const std::function<void(const model::Screen&)>& read) const;
    // The model itself, once everything handed over so far is in; for whoever
    // feeds it directly while nothing else is handed over (tests).
    model::Screen& Caught();

private:
    struct Step {
        enum class Kind { Feed, Resize, Defaults } kind = Kind::Feed;
        std::string bytes;
        int rows = 0, cols = 0;
        model::Colour foreground, background;
    };

    void Push(Step step);
    void Work();
    void WaitUntilFed() const;

    std::unique_ptr<model::Screen> screen_;
    mutable std::mutex screen_mutex_;  // held while the model changes or is read

    mutable std::mutex queue_mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> steps_;
    bool busy_ = false;   // the worker is applying a step
    bool above_ = false;  // the backlog has reached the low water mark since the last call
    std::atomic<bool> stopping_{false};
    std::thread worker_;

    std::atomic<std::size_t> backlog_{0};
    std::atomic<int> rows_;
    std::atomic<int> cols_;
    std::size_t low_water_ = 0;
    std::function<void()> on_below_;
};

}  // namespace terminal::application
