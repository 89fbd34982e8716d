#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <map>

namespace ui::animation {

// Time-based tweens for one owner window, all driven by one repeating 16 ms
// timer that runs only while an animation is in progress. Step functions
// may start or stop animations, or destroy the animator, from inside a tick.
class Animator {
public:
    explicit Animator(wxEvtHandler* owner);
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // Starts an animation; `step` receives the eased progress 0..1 and
    // always exactly 1.0 last. A duration below 1 ms completes at once.
    int Start(int durationMs, std::function<void(float)> step, std::function<float(float)> easing = {});
    void Stop(int id);
    void StopAll();
    bool IsRunning(int id) const;
    bool TimerRunning() const { return timer_->IsRunning(); }

    void OnTick(wxTimerEvent& event);

    static float Linear(float t);
    static float EaseOutCubic(float t);
    static float EaseOutQuart(float t);
    static float EaseOutBack(float t);
    static float EaseInOutCubic(float t);

    static constexpr int kTickMs = 16;

private:
    struct Animation {
        int id;
        std::chrono::steady_clock::time_point start;
        int duration;
        std::function<void(float)> step;
        std::function<float(float)> easing;
    };

    void StopTimerWhenIdle();

    wxEvtHandler* owner_;
    wxTimer* timer_;
    std::map<int, Animation> animations_;
    int nextId_ = 1;
    // Set by the destructor so a tick in progress stops touching the object.
    bool* destroyed_ = nullptr;
};

}  // namespace ui::animation
