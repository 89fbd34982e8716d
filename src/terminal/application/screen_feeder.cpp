#include "terminal/application/screen_feeder.h"

#include <algorithm>
#include <utility>

namespace terminal::application {
namespace {

// The model is fed in pieces of this size, the lock let go in between, so a
// reader never waits for more than one piece beyond what it asked for.
constexpr std::size_t kPiece = 0x8000;

}  // namespace

ScreenFeeder::ScreenFeeder(std::unique_ptr<model::Screen> screen)
    : screen_(std::move(screen)), rows_(screen_->Rows()), cols_(screen_->Cols()) {}

ScreenFeeder::~ScreenFeeder() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ScreenFeeder::SetOnBelow(std::size_t low_water, std::function<void()> on_below) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    low_water_ = low_water;
    on_below_ = std::move(on_below);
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
        if (on_below_ && backlog_.load() >= low_water_) above_ = true;
        steps_.push_back(std::move(step));
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
}

void ScreenFeeder::Work() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_.load() || !steps_.empty(); });
        if (stopping_.load()) return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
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
        }
        lock.lock();
        busy_ = false;
        if (steps_.empty()) changed_.notify_all();
        if (above_ && backlog_.load() < low_water_ && on_below_) {
            above_ = false;
            // Called without the lock: it may hand over more.
            auto call = on_below_;
            lock.unlock();
            call();
            lock.lock();
        }
    }
}

void ScreenFeeder::WaitUntilFed() const {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    changed_.wait(lock, [this] { return steps_.empty() && !busy_; });
}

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
