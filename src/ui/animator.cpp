/*
 * Runs timed animations for one window on a single repeating timer. Start stores an entry with its
 * start time, and a tick works out progress from the steady clock rather than from a count of
 * ticks, so a late tick skips ahead instead of slowing the motion. Finished entries leave the map
 * at the end of the tick, and the timer stops once the map is empty.
 */
#include "ui/animator.h"

#include <vector>

namespace ui::animation {

Animator::Animator(wxEvtHandler* owner) : owner_(owner), timer_(new wxTimer(owner)) {
    owner_->Bind(wxEVT_TIMER, &Animator::OnTick, this, timer_->GetId());
}

// Raising the flag lets an OnTick further down the stack return without touching members. The
// timer is deleted last because Unbind still needs its id.
Animator::~Animator() {
    if (destroyed_) *destroyed_ = true;
    animations_.clear();
    timer_->Stop();
    owner_->Unbind(wxEVT_TIMER, &Animator::OnTick, this, timer_->GetId());
    delete timer_;
}

int Animator::Start(int durationMs, std::function<void(float)> step, std::function<float(float)> easing) {
    const int id = nextId_++;
    if (durationMs < 1) {
        // Completes at once; nothing is stored and the timer is untouched.
        if (step) step(1.0f);
        return id;
    }
    animations_.emplace(id, Animation{id, std::chrono::steady_clock::now(), durationMs < 2 ? 1 : durationMs,
                                      std::move(step), std::move(easing)});
    if (animations_.size() == 1 && !timer_->IsRunning()) timer_->Start(kTickMs, wxTIMER_CONTINUOUS);
    return id;
}

void Animator::Stop(int id) {
    animations_.erase(id);
    StopTimerWhenIdle();
}

void Animator::StopAll() {
    animations_.clear();
    if (timer_->IsRunning()) timer_->Stop();
}

bool Animator::IsRunning(int id) const { return animations_.count(id) != 0; }

void Animator::StopTimerWhenIdle() {
    if (animations_.empty() && timer_->IsRunning()) timer_->Stop();
}

void Animator::OnTick(wxTimerEvent&) {
    const auto now = std::chrono::steady_clock::now();
    // Walk a snapshot of the ids: a step may start or stop animations, or
    // destroy this animator, and must not invalidate the walk.
    std::vector<int> ids;
    ids.reserve(animations_.size());
    for (const auto& entry : animations_) ids.push_back(entry.first);

    bool destroyed = false;
    destroyed_ = &destroyed;
    std::vector<int> finished;
    for (int id : ids) {
        auto it = animations_.find(id);
        if (it == animations_.end()) continue;  // stopped by an earlier step
        const Animation& a = it->second;
        const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - a.start).count();
        const float t = static_cast<float>(elapsed) / static_cast<float>(a.duration);
        float progress = 1.0f;
        // The entry stays in the map until the loop ends, so IsRunning still reports true inside
        // the final step.
        if (t >= 1.0f) finished.push_back(id);
        else progress = a.easing ? a.easing(t) : t;
        // Copy: the step may stop its own animation and free the stored one.
        auto step = a.step;
        if (step) step(progress);
        if (destroyed) return;
    }
    destroyed_ = nullptr;
    for (int id : finished) animations_.erase(id);
    StopTimerWhenIdle();
}

float Animator::Linear(float t) { return t; }

float Animator::EaseOutCubic(float t) {
    const float u = 1.0f - t;
    return 1.0f - u * u * u;
}

float Animator::EaseOutQuart(float t) {
    const float u = 1.0f - t;
    return 1.0f - u * u * u * u;
}

// Passes the target and settles back: t = 0.5 gives u = -0.5 and about 1.088, so steps must accept
// progress above 1.
float Animator::EaseOutBack(float t) {
    const float c1 = 1.70158f;
    const float c3 = c1 + 1.0f;
    const float u = t - 1.0f;
    return 1.0f + c3 * u * u * u + c1 * u * u;
}

// The two halves meet in the middle: at t = 0.5, u is 1 and the result is 1 - 1/2.
float Animator::EaseInOutCubic(float t) {
    if (t < 0.5f) return 4.0f * t * t * t;
    const float u = 2.0f - 2.0f * t;
    return 1.0f - u * u * u / 2.0f;
}

}  // namespace ui::animation
