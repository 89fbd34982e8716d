// Toasts over the window's top-right corner: stacking, lifetimes, hover
// pause, clicks. No compositor here: they show without fading.

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "center_fixture.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_toast.h"

namespace {

using namespace std::chrono_literals;
using notifications::model::Notification;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::SendMouse;
using ui::NotificationCenter;
using ui::NotificationToast;

// Pushes notifications to one center and follows the toasts it creates. Toasts close on their own,
// so tests look them up by title again after events have run instead of keeping a pointer that may
// have gone stale.
class ToastTest : public testsupport::CenterFixture {
protected:
    void SetUp() override {
        CenterFixture::SetUp();
        center_ = MakeCenter();
    }

    // The toast showing a title, or null.
    NotificationToast* ToastOf(const std::string& title) const {
        for (NotificationToast* toast : center_->Toasts())
            if (toast->Notification().title == title) return toast;
        return nullptr;
    }

    NotificationCenter* center_ = nullptr;
};

TEST_F(ToastTest, AtMostThreeStackNewestFirstInTheTopRightCorner) {
    for (const char* title : {"one", "two", "three", "four"}) center_->Push(Notification::Info(title, "m"));
    const auto toasts = center_->Toasts();
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(ToastOf("one"), nullptr) << "the first pushed goes at once";
    // Toasts() lists the oldest first, the reverse of the stack on screen, where the newest is on
    // top.
    EXPECT_EQ(toasts[0]->Notification().title, "two");
    const wxPoint origin = frame_->ClientToScreen(wxPoint(0, 0));
    const int right = origin.x + frame_->GetClientSize().x - 16;
    // Toasts are 400 px wide and 88 px high with 8 px between them, so each older one sits 96 px
    // lower: 16, 112 and 208 px below the top of the client area.
    EXPECT_EQ(ToastOf("four")->GetScreenPosition(), wxPoint(right - 400, origin.y + 16));
    EXPECT_EQ(ToastOf("three")->GetScreenPosition(), wxPoint(right - 400, origin.y + 16 + 96));
    EXPECT_EQ(ToastOf("two")->GetScreenPosition(), wxPoint(right - 400, origin.y + 16 + 192));
    EXPECT_EQ(ToastOf("four")->GetSize(), wxSize(400, 88));
    EXPECT_TRUE(ToastOf("four")->IsShown());
    EXPECT_EQ(ToastOf("four")->GetName(), "four. m. Click to view notification details");
    EXPECT_EQ(ToastOf("four")->Fade(), 1.0f);
    EXPECT_FALSE(ToastOf("four")->IsActive()) << "shown without taking the focus";

    // The center takes its toasts with it.
    center_->Destroy();
    // Top-level windows are deleted later from the event loop, not inside Destroy, so events must
    // run before counting what is left.
    PumpEvents();
    int left = 0;
    for (wxWindow* w : wxTopLevelWindows)
        if (dynamic_cast<NotificationToast*>(w)) ++left;
    EXPECT_EQ(left, 0);
}

TEST_F(ToastTest, LifetimesAndHoverPause) {
    // The display's pointer must not rest on a toast: that pauses it too.
    ASSERT_EQ(std::system("xdotool mousemove 0 1000"), 0);
    const auto start = std::chrono::steady_clock::now();
    // The clock starts before the first push, so the time measured is never shorter than a toast's
    // real age and the lower bounds hold.
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    center_->Push(Notification::Info("hovered", "m"));
    center_->Push(Notification::Info("info", "m"));
    center_->Push(Notification::Error("error", "m"));

    PumpEvents(1000ms);
    // The pointer enters after about one second and leaves after about four, which stops this
    // toast's clock for three seconds. The others keep running.
    SendMouse(ToastOf("hovered"), wxEVT_ENTER_WINDOW, wxPoint(100, 40));
    EXPECT_TRUE(ToastOf("hovered")->Hovered());
    PumpEvents(3000ms);
    SendMouse(ToastOf("hovered"), wxEVT_LEAVE_WINDOW, wxPoint(-1, -1));

    // Info: fades after 5000 ms, gone after 5266 ms.
    ASSERT_TRUE(PumpUntil([&] { return !ToastOf("info") || ToastOf("info")->Fade() < 1.0f; }, 3s));
    EXPECT_GE(elapsed(), 5000ms);
    // The 5000 ms lifetime is followed by a 266 ms fade. The upper limits leave room for late
    // timers.
    ASSERT_TRUE(PumpUntil([&] { return !ToastOf("info"); }, 2s));
    EXPECT_GE(elapsed(), 5266ms);
    EXPECT_LT(elapsed(), 6000ms);
    EXPECT_NE(ToastOf("error"), nullptr);
    // Without the pause this toast would have vanished together with the info one, as it was
    // pushed first with the same lifetime.
    EXPECT_NE(ToastOf("hovered"), nullptr);
    EXPECT_EQ(ToastOf("hovered")->Fade(), 1.0f);

    // Error: 7000 ms, gone after 7266 ms.
    ASSERT_TRUE(PumpUntil([&] { return !ToastOf("error"); }, 3s));
    EXPECT_GE(elapsed(), 7266ms);
    EXPECT_LT(elapsed(), 8000ms);
    // The hovered one lost three seconds: gone after about 8266 ms.
    ASSERT_NE(ToastOf("hovered"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !ToastOf("hovered"); }, 3s));
    // One second before the pause, three paused, four left and the fade: 1000 + 3000 + 4000 + 266
    // = 8266 ms. The bound is slightly lower because the pause itself is only timed roughly.
    EXPECT_GE(elapsed(), 8200ms);
    EXPECT_LT(elapsed(), 9200ms);
    EXPECT_TRUE(center_->Toasts().empty());
}

TEST_F(ToastTest, ABodyClickOpensTheDetailsAndTheCrossOnlyCloses) {
    center_->Push(Notification::Warning("Kept", "Its message"));
    center_->Push(Notification::Info("Dismissed", "m"));
    wxString seen;
    ModalAnswerer answer([&](wxDialog* d) {
        seen = d->GetTitle();
        EXPECT_EQ(d->GetName(), "notification-details");
        return static_cast<int>(wxID_OK);
    });

    NotificationToast* dismissed = ToastOf("Dismissed");
    SendMouse(dismissed, wxEVT_ENTER_WINDOW, wxPoint(380, 20));
    // The release alone counts as the click, so no press is sent. The point is 12 px inside the
    // cross's rectangle.
    SendMouse(dismissed, wxEVT_LEFT_UP, dismissed->CloseRect().GetPosition() + wxPoint(12, 12));
    EXPECT_EQ(ToastOf("Dismissed"), nullptr);
    EXPECT_EQ(answer.Count(), 0);
    EXPECT_EQ(center_->UnreadCount(), 2) << "closing a toast reads nothing";

    NotificationToast* kept = ToastOf("Kept");
    SendMouse(kept, wxEVT_LEFT_UP, wxPoint(100, 50));
    ASSERT_EQ(answer.Count(), 1);
    EXPECT_EQ(seen, "Kept");
    // A body click closes the toast as well as opening the details, and it reads only its own
    // entry: two unread become one.
    EXPECT_EQ(ToastOf("Kept"), nullptr);
    EXPECT_EQ(center_->UnreadCount(), 1);
    // Items() runs from oldest to newest, so the front is "Kept", which was pushed first.
    EXPECT_TRUE(center_->Items().front().read);

    // A toast whose notification was cleared from the list opens nothing.
    center_->Push(Notification::Info("Cleared", "m"));
    // Clearing the list leaves the toast on screen. Clicking it still closes it, but the answer
    // count stays at 1.
    center_->ClearAll();
    SendMouse(ToastOf("Cleared"), wxEVT_LEFT_UP, wxPoint(100, 50));
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(ToastOf("Cleared"), nullptr);
}

}  // namespace
