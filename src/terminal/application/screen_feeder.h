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

// Keeps a terminal's screen model for whoever reads it. The bytes a terminal
// shows reach the model in the order they were shown, with the size and
// colour changes between them in their place, but only when someone reads
// it: interpreting output that scrolls a large screen costs far more than
// drawing it (libvterm moves the whole screen for every line: `seq` on a
// large screen goes through it at well under a megabyte a second), and the
// model is read rarely. Until then the steps wait here; a read has a thread
// of its own feed them while the reader waits, so the window's thread never
// interprets output itself.
//
// What waits is bounded: past kSkipAbove bytes the model is to start again
// from the latest kKeep bytes (from a line's start), as a terminal attached
// again starts from its session's replay. What it is read for, the last
// lines of a terminal, is in them.
class ScreenFeeder {
public:
    static constexpr std::size_t kSkipAbove = 0x80000;
    static constexpr std::size_t kKeep = 0x20000;

    explicit ScreenFeeder(std::unique_ptr<model::Screen> screen);
    ~ScreenFeeder();
    ScreenFeeder(const ScreenFeeder&) = delete;
    ScreenFeeder& operator=(const ScreenFeeder&) = delete;

    void Feed(std::string bytes);
    void Resize(int rows, int cols);
    void SetDefaults(const model::Colour& foreground, const model::Colour& background);

    // The size last asked for (the model takes it in its turn).
    int Rows() const { return rows_.load(); }
    int Cols() const { return cols_.load(); }
    // Bytes handed over and not yet fed to the model. Any thread.
    std::size_t Backlog() const { return backlog_.load(); }
    // Times the model started again from the latest output.
    std::size_t Skips() const { return skips_.load(); }

    // Runs `read` on the model once everything handed over so far is in.
    void Read(const std::function<void(const model::Screen&)>& read) const;
    // The model itself, once everything handed over so far is in; for whoever
    // feeds it directly while nothing else is handed over (tests).
    model::Screen& Caught();

private:
    struct Step {
        // Reset: the model starts again (the output before was skipped).
        enum class Kind { Feed, Resize, Defaults, Reset } kind = Kind::Feed;
        std::string bytes;
        int rows = 0, cols = 0;
        model::Colour foreground, background;
    };

    void Push(Step step);
    // Drops the oldest waiting output down to kKeep. The queue mutex is held.
    void SkipLocked();
    void Work();
    void WaitUntilFed() const;

    std::unique_ptr<model::Screen> screen_;
    mutable std::mutex screen_mutex_;  // held while the model changes or is read

    mutable std::mutex queue_mutex_;
    mutable std::condition_variable changed_;
    std::deque<Step> steps_;
    bool busy_ = false;  // the worker is applying a step
    mutable int readers_ = 0;  // readers waiting for the steps to be in
    std::atomic<bool> stopping_{false};
    std::thread worker_;

    std::atomic<std::size_t> backlog_{0};  // bytes of the Feed steps waiting
    std::atomic<std::size_t> skips_{0};
    std::atomic<int> rows_;
    std::atomic<int> cols_;
};

}  // namespace terminal::application
