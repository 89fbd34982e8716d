/*
 * Queues output, size and colour changes as steps, and applies them to the screen model on one
 * worker thread while a reader waits. Push appends under queue_mutex_ and may shorten the queue;
 * WaitUntilFed raises readers_, which lets Work take steps from the front until none is left.
 * screen_mutex_ guards the model separately, so steps can be queued while one is being applied.
 * The two mutexes are never held together.
 */
#include "terminal/application/screen_feeder.h"

#include <algorithm>
#include <utility>

namespace terminal::application {
namespace {

// The model is fed in pieces of this size, the lock let go in between, so a
// reader never waits for more than one piece beyond what it asked for.
constexpr std::size_t kPiece = 0x8000;

}  // namespace

// `screen` must not be null. screen_ is declared before rows_ and cols_, so it is already set when
// they read the size through it.
ScreenFeeder::ScreenFeeder(std::unique_ptr<model::Screen> screen)
    : screen_(std::move(screen)), rows_(screen_->Rows()), cols_(screen_->Cols()) {}

ScreenFeeder::~ScreenFeeder() {
    {
        // Set under the mutex so the worker cannot miss the wake-up between testing its condition
        // and going to sleep. The lock is let go before the join because Work needs it to finish;
        // steps still queued are dropped.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ScreenFeeder::Feed(std::string bytes) {
    if (bytes.empty()) return;
    Step step;
    step.bytes = std::move(bytes);
    Push(std::move(step));
}

void ScreenFeeder::Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    Step step;
    step.kind = Step::Kind::Resize;
    step.rows = rows;
    step.cols = cols;
    Push(std::move(step));
}

void ScreenFeeder::SetDefaults(const model::Colour& foreground, const model::Colour& background) {
    Step step;
    step.kind = Step::Kind::Defaults;
    step.foreground = foreground;
    step.background = background;
    Push(std::move(step));
}

void ScreenFeeder::Push(Step step) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        backlog_ += step.bytes.size();
        steps_.push_back(std::move(step));
        // backlog_ also counts what is left of the step being applied, which is no longer in
        // steps_, so SkipLocked counts the queued bytes itself.
        if (backlog_.load() > kSkipAbove) SkipLocked();
        // The first step starts the thread; holding the mutex keeps two callers from both starting
        // one.
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
}

// With one queued Feed of 600000 bytes, drop is 468928 and the cut falls just after the first
// newline at or beyond that offset. Size and colour steps all stay, in order, and the Reset goes
// before the first output kept.
void ScreenFeeder::SkipLocked() {
    std::size_t queued = 0;
    for (const Step& step : steps_)
        if (step.kind == Step::Kind::Feed) queued += step.bytes.size();
    if (queued <= kKeep) return;
    std::size_t drop = queued - kKeep;
    std::deque<Step> kept;
    bool reset = false;
    auto reset_here = [&] {
        Step step;
        step.kind = Step::Kind::Reset;
        kept.push_back(std::move(step));
        reset = true;
    };
    for (Step& step : steps_) {
        if (step.kind == Step::Kind::Feed && drop > 0) {
            // The kept output starts at a line's start where it can.
            std::size_t cut = std::min(drop, step.bytes.size());
            if (cut < step.bytes.size()) {
                const std::size_t line = step.bytes.find('\n', cut);
                if (line != std::string::npos) cut = line + 1;
            }
            // Moving the cut to a line's start can take more than `drop`, so the subtraction is
            // capped to keep the unsigned value from wrapping.
            drop -= std::min(drop, cut);
            backlog_ -= cut;
            if (cut == step.bytes.size()) continue;
            step.bytes.erase(0, cut);
        }
        if (step.kind == Step::Kind::Feed && !reset) reset_here();
        kept.push_back(std::move(step));
    }
    // No output is left when the newline found was the last byte queued; the model must still be
    // reset.
    if (!reset) reset_here();
    steps_ = std::move(kept);
    ++skips_;
}

void ScreenFeeder::Work() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_.load() || (readers_ > 0 && !steps_.empty()); });
        if (stopping_.load()) return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Set before unlocking, so a reader who finds the queue empty still waits for this step.
        busy_ = true;
        lock.unlock();
        switch (step.kind) {
            case Step::Kind::Feed:
                for (std::size_t at = 0; at < step.bytes.size() && !stopping_.load(); at += kPiece) {
                    const std::size_t n = std::min(kPiece, step.bytes.size() - at);
                    {
                        std::lock_guard<std::mutex> screen(screen_mutex_);
                        screen_->Feed(step.bytes.data() + at, n);
                        screen_->FlushDamage();
                        screen_->DrainDamage();
                        // What the program's queries would be answered with goes
                        // nowhere: the page answers them.
                        screen_->DrainOutput();
                    }
                    backlog_ -= n;
                }
                break;
            case Step::Kind::Resize: {
                std::lock_guard<std::mutex> screen(screen_mutex_);
                screen_->Resize(step.rows, step.cols);
                screen_->DrainOutput();
                break;
            }
            case Step::Kind::Defaults: {
                std::lock_guard<std::mutex> screen(screen_mutex_);
                screen_->SetDefaults(step.foreground, step.background);
                break;
            }
            // The literal is split after \x1b because `c` is a hex digit and would be read as part
            // of the escape.
            case Step::Kind::Reset: {
                // A terminal's full reset (what a re-attach's replay starts with too).
                static constexpr char kReset[] =
                    "\x1b"
                    "c\x1b[H\x1b[2J\x1b[3J";
                std::lock_guard<std::mutex> screen(screen_mutex_);
                screen_->Feed(kReset, sizeof kReset - 1);
                screen_->ClearScrollback();
                screen_->DrainOutput();
                break;
            }
        }
        lock.lock();
        busy_ = false;
        if (steps_.empty()) changed_.notify_all();
    }
}

void ScreenFeeder::WaitUntilFed() const {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    ++readers_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return steps_.empty() && !busy_; });
    --readers_;
}

// The wait comes before the lock, since the worker needs screen_mutex_ to finish. `read` runs with
// that mutex held and must not call Read again.
void ScreenFeeder::Read(const std::function<void(const model::Screen&)>& read) const {
    WaitUntilFed();
    std::lock_guard<std::mutex> screen(screen_mutex_);
    read(*screen_);
}

model::Screen& ScreenFeeder::Caught() {
    WaitUntilFed();
    return *screen_;
}

}  // namespace terminal::application
