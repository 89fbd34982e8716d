/*
 * Checks the animator that drives timed steps: Start takes a duration, a step callback and an
 * optional easing, and the callback gets the eased progress from timer ticks until it reaches 1.
 * The tests follow that path from the easing curves to finishing, stopping and destruction. They
 * also change or destroy the animator from inside a step, where the running tick has to cope with
 * its list changing. Ticks come through the event loop, so the tests have to pump events for time
 * to pass.
 */
#include "support/gui/gui_test.h"
#include "ui/animator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ui::animation::Animator;
using testsupport::gui::PumpUntil;
using namespace std::chrono_literals;

// The expected values follow from the curves: ease-out cubic at 0.5 is 1 - 0.5^3 = 0.875, quartic
// is 1 - 0.5^4 = 0.9375, and ease-in-out cubic at 0.25 is 4 * 0.25^3 = 0.0625.
TEST(Animator, Easings) {
    struct Case {
        float (*ease)(float);
        float at;
        float expected;
    } cases[] = {
        {Animator::Linear, 0.3f, 0.3f},         {Animator::EaseInOutCubic, 0.5f, 0.5f},
        {Animator::EaseOutCubic, 0.5f, 0.875f}, {Animator::EaseOutQuart, 0.5f, 0.9375f},
        {Animator::EaseInOutCubic, 0.25f, 0.0625f}, {Animator::EaseInOutCubic, 0.75f, 0.9375f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.ease(c.at), c.expected) << c.at;
    for (auto ease : {Animator::Linear, Animator::EaseOutCubic, Animator::EaseOutQuart, Animator::EaseOutBack,
                      Animator::EaseInOutCubic}) {
        EXPECT_NEAR(ease(0.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(ease(1.0f), 1.0f, 1e-6f);
    }
    // This curve goes past its target before it settles, so progress above 1 is normal for a step
    // callback.
    EXPECT_GT(Animator::EaseOutBack(0.6f), 1.09f);
}

class AnimatorTest : public ::testing::Test {
protected:
    // Outlives the animators, which are locals of the test bodies.
    wxEvtHandler owner_;
};

TEST_F(AnimatorTest, ZeroAndNegativeDurationsCompleteAtOnce) {
    Animator animator(&owner_);
    for (int duration : {0, -5}) {
        std::vector<float> steps;
        // The step runs inside Start, before the id is returned, so a callback cannot rely on its
        // own id here.
        int id = animator.Start(duration, [&](float p) { steps.push_back(p); });
        EXPECT_EQ(steps, std::vector<float>{1.0f});
        EXPECT_FALSE(animator.IsRunning(id));
        EXPECT_FALSE(animator.TimerRunning());
    }
    // A null callback is accepted and still uses up an id.
    int a = animator.Start(0, nullptr);
    int b = animator.Start(0, nullptr);
    EXPECT_EQ(b, a + 1);
}

TEST_F(AnimatorTest, RunsToExactlyOneInIdOrderThenStopsTheTimer) {
    Animator animator(&owner_);
    std::vector<std::pair<int, float>> steps;
    int shortId = animator.Start(1, [&](float p) { steps.push_back({1, p}); });
    int longId = animator.Start(60, [&](float p) { steps.push_back({2, p}); }, Animator::EaseOutBack);
    EXPECT_TRUE(animator.TimerRunning());
    ASSERT_TRUE(PumpUntil([&] { return !animator.IsRunning(longId); }, 2s));
    EXPECT_FALSE(animator.IsRunning(shortId));
    EXPECT_FALSE(animator.TimerRunning());
    ASSERT_GE(steps.size(), 2u);
    // The first tick steps both, the lower id first; the 1 ms one finishes.
    EXPECT_EQ(steps[0], (std::pair<int, float>{1, 1.0f}));
    EXPECT_EQ(steps[1].first, 2);
    int shortSteps = 0;
    for (auto& s : steps) shortSteps += s.first == 1;
    EXPECT_EQ(shortSteps, 1);
    // The final step is exactly 1 although the easing overshoots.
    EXPECT_EQ(steps.back(), (std::pair<int, float>{2, 1.0f}));
}

TEST_F(AnimatorTest, StopEndsWithoutAFinalStep) {
    Animator animator(&owner_);
    int calls = 0;
    int id = animator.Start(10000, [&](float) { ++calls; });
    // Waits for a real step, so that Stop meets an animation in progress; ten seconds is long
    // enough that it cannot finish by itself.
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    animator.Stop(id);
    EXPECT_FALSE(animator.IsRunning(id));
    EXPECT_FALSE(animator.TimerRunning());
    const int seen = calls;
    testsupport::gui::PumpEvents(60ms);
    EXPECT_EQ(calls, seen);
    // Stopping an ended or unknown id does nothing.
    animator.Stop(id);
    animator.Stop(12345);
    EXPECT_FALSE(animator.TimerRunning());
}

TEST_F(AnimatorTest, StepsMayChangeTheAnimatorDuringATick) {
    Animator animator(&owner_);
    std::vector<int> order;
    // Captured by reference, because second gets its id after the first callback is created; the
    // callback runs later, from a tick.
    int second = 0, third = 0;
    int first = animator.Start(10000, [&](float) {
        order.push_back(1);
        animator.Stop(second);                                          // a later one
        if (third == 0) third = animator.Start(30, [&](float) { order.push_back(3); });
        animator.StopAll();                                             // everything, itself included
        third = animator.Start(30, [&](float) { order.push_back(3); });
    });
    second = animator.Start(10000, [&](float) { order.push_back(2); });
    // Before the first tick third is still 0, so the check for a non-empty order keeps the wait
    // from ending too early. The first callback runs once: StopAll ends it, and the last Start
    // alone goes on to add the 3s.
    ASSERT_TRUE(PumpUntil([&] { return !animator.IsRunning(third) && !order.empty(); }, 2s));
    EXPECT_FALSE(animator.IsRunning(first));
    EXPECT_EQ(order.front(), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), 2), 0);
    EXPECT_EQ(order.back(), 3);
}

TEST_F(AnimatorTest, DestroyingTheAnimatorInsideAStepIsSafe) {
    auto animator = std::make_unique<Animator>(&owner_);
    int laterSteps = 0;
    // The reset destroys the animator while its own tick is still calling this callback. The tick
    // must then stop without touching its members or stepping the second animation.
    animator->Start(10000, [&](float) { animator.reset(); });
    animator->Start(10000, [&](float) { ++laterSteps; });
    ASSERT_TRUE(PumpUntil([&] { return animator == nullptr; }));
    testsupport::gui::PumpEvents(50ms);
    EXPECT_EQ(laterSteps, 0);
}

TEST_F(AnimatorTest, DestroyingCallsNoSteps) {
    int calls = 0;
    {
        Animator animator(&owner_);
        animator.Start(10000, [&](float) { ++calls; });
    }
    testsupport::gui::PumpEvents(50ms);
    EXPECT_EQ(calls, 0);
}

}  // namespace
