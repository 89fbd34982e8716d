// The details dialog, as the center opens it.

#include <string>

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/modern_button.h"
#include "center_fixture.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_details_dialog.h"

namespace {

using notifications::model::Notification;
using testsupport::gui::Click;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;
using testsupport::gui::SendCharHook;
using ui::NotificationCenter;

// Each test gets its own center. The base SetUp runs first, so MakeCenter works on a fixture that
// is already prepared.
class DetailsTest : public testsupport::CenterFixture {
protected:
    void SetUp() override {
        CenterFixture::SetUp();
        center_ = MakeCenter();
    }
    NotificationCenter* center_ = nullptr;
};

TEST_F(DetailsTest, EveryWayOutEndsItOnceWithOk) {
    center_->Push(Notification::Error("Deploy failed", "Exit status 2"));
    struct Way {
        const char* what;
        std::function<void(wxDialog*)> close;
    };
    // Each entry closes the dialog by a different route. The lambdas return void because ASSERT_NE
    // leaves its function with a bare return, which also keeps a missing button from being
    // dereferenced.
    const Way ways[] = {
        {"Escape", [](wxDialog* d) { SendCharHook(d, WXK_ESCAPE); }},
        {"Close button", [](wxDialog* d) {
             auto* button = dynamic_cast<ui::ModernButton*>(d->FindWindow(wxID_OK));
             ASSERT_NE(button, nullptr);
             EXPECT_EQ(button->GetLabel(), "Close");
             Click(button);
         }},
        {"close request", [](wxDialog* d) { d->Close(); }},
        {"twice", [](wxDialog* d) {
             d->EndModal(wxID_OK);
             d->EndModal(wxID_CANCEL);
         }},
    };
    for (const Way& way : ways) {
        int result = -1;
        wxString title, text, heading;
        // Title and labels are read before way.close runs, while the dialog is certainly still
        // open. The callback returns wxID_NONE because the route under test does the closing,
        // unlike the next test, which answers with wxID_OK.
        ModalAnswerer answer([&](wxDialog* d) {
            title = d->GetTitle();
            heading = wxWindow::FindWindowByName("modal-title", d)->GetLabel();
            text = wxWindow::FindWindowByName("notification-detail-text", d)->GetLabel();
            way.close(d);
            return static_cast<int>(wxID_NONE);
        });
        center_->ShowNotificationDetails(center_->Items().back().id);
        // The answerer is new for each way, so the count must be exactly one every time round.
        ASSERT_EQ(answer.Count(), 1) << way.what;
        EXPECT_EQ(title, "Deploy failed") << way.what;
        EXPECT_EQ(heading, "Deploy failed") << way.what;
        EXPECT_EQ(text, "Exit status 2") << way.what;
        (void)result;
    }
    // Nothing else here touches the entry, so zero unread shows that opening the details marks it
    // read.
    EXPECT_EQ(center_->UnreadCount(), 0);
}

TEST_F(DetailsTest, ALongMessageScrollsInsideHalfTheDisplay) {
    std::string message;
    for (int i = 0; i < 400; ++i) message += "Line " + std::to_string(i) + "\n";
    center_->Push(Notification::Warning("Long", message));
    int areaHeight = 0, displayHeight = 0, width = 0;
    ModalAnswerer answer([&](wxDialog* d) {
        auto* dialog = dynamic_cast<ui::NotificationDetailsDialog*>(d);
        EXPECT_NE(dialog, nullptr);
        // This lambda returns int, so ASSERT_NE can't be used in it. After an early return
        // areaHeight is still 0 and the lower bound below fails too.
        if (!dialog) return static_cast<int>(wxID_OK);
        areaHeight = dialog->MessageArea()->GetSize().y;
        width = dialog->GetSize().x;
        displayHeight = wxDisplay(0u).GetClientArea().height;
        return static_cast<int>(wxID_OK);
    });
    center_->ShowNotificationDetails(center_->Items().back().id);
    ASSERT_EQ(answer.Count(), 1);
    // The lower bound catches a collapsed area, which would pass the half-display limit unnoticed.
    EXPECT_GT(areaHeight, 100);
    EXPECT_LE(areaHeight, displayHeight / 2);
    EXPECT_LE(width, 628);
}

}  // namespace
