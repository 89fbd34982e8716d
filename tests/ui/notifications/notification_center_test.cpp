// The bell, its list and history file, in a shown frame under the test
// display.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "notifications/model/notification_history.h"
#include "projects/model/sqlite_probe.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "center_fixture.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_drawing.h"

namespace {

using namespace std::chrono_literals;
using notifications::model::Notification;
using notifications::model::NotificationHistory;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;
using testsupport::gui::SendCharHook;
using ui::NotificationCenter;

// The history file lies in a temporary folder that is removed only after TearDown has destroyed
// the centers using it.
class CenterTest : public testsupport::CenterFixture {
protected:
    NotificationCenter* Make(const std::string& historyPath = std::string()) { return MakeCenter(historyPath); }

    static void PushInfo(NotificationCenter* center, int count) {
        for (int i = 0; i < count; ++i)
            center->Push(Notification::Info("Title " + std::to_string(i), "Message " + std::to_string(i)));
    }

    // Only names the file. Centers made with this same path share one history, which the reload
    // and conflict tests need.
    std::string HistoryPath() const { return (dir_ / "notifications.db").string(); }

    testsupport::TempDir dir_;
};

TEST_F(CenterTest, KeepsTheNewest200AndCountsTheUnread) {
    NotificationCenter* center = Make();
    PushInfo(center, 200);
    // The list runs from oldest to newest, so the front entry is the one that has to go when entry
    // 201 arrives.
    const std::uint64_t oldest = center->Items().front().id;
    EXPECT_EQ(center->UnreadCount(), 200);
    center->Push(Notification::Warning("201st", "m"));
    ASSERT_EQ(center->Items().size(), 200u);
    EXPECT_NE(center->Items().front().id, oldest);
    EXPECT_EQ(center->Items().back().title, "201st");
    EXPECT_EQ(center->UnreadCount(), 200) << "the dropped one was unread, the new one is";

    // Pushing an entry that is already read tells the two effects apart: one unread entry is
    // dropped and none is added, so 200 becomes 199.
    Notification read = Notification::Info("read", "m");
    read.read = true;
    center->Push(read);
    EXPECT_EQ(center->UnreadCount(), 199) << "an unread one was dropped, the new one is read";
    EXPECT_EQ(center->GetName(), "Notifications, 199 unread");

    center->ClearAll();
    EXPECT_EQ(center->UnreadCount(), 0);
    // With nothing unread the name loses its count altogether instead of saying 0.
    EXPECT_EQ(center->GetName(), "Notifications");
    EXPECT_EQ(center->GetToolTipText(), "Notifications (Enter or Space)");
}

TEST_F(CenterTest, WithoutAHistoryPathNothingIsWritten) {
    NotificationCenter* center = Make();
    PushInfo(center, 3);
    // Leaves time for a delayed save, so that one started by mistake would show up as a file in
    // the folder.
    PumpEvents(400ms);
    EXPECT_EQ(center->History(), nullptr);
    EXPECT_TRUE(center->HistoryError().empty());
    // With no history to write, a flush has nothing to do and counts as a success.
    EXPECT_TRUE(center->FlushHistory());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(CenterTest, ABurstOfPushesIsSavedOnceAndLoadedByTheNextCenter) {
    NotificationCenter* center = Make(HistoryPath());
    ASSERT_NE(center->History(), nullptr);
    EXPECT_TRUE(center->HistoryError().empty());
    // Reads the file directly, so it sees what was really saved and not the center's list in
    // memory.
    SqliteProbe probe(HistoryPath());
    const auto start = std::chrono::steady_clock::now();
    // One turn of the event loop, as notifications arriving together: the
    // save timer cannot fire inside it however slow the machine is.
    for (int i = 0; i < 10; ++i) center->Push(Notification::Info("Burst " + std::to_string(i), "m"));
    // Each save raises the revision by one, so 0 means that the pushes alone have written nothing.
    EXPECT_EQ(probe.One("SELECT revision FROM notification_revision;"), "0");
    ASSERT_TRUE(PumpUntil([&] { return probe.One("SELECT revision FROM notification_revision;") == "1"; }, 10s));
    const auto saved = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the save is delayed, which is what lets a burst gather; the long
    // wait above only allows for a slow machine.
    EXPECT_GE(saved, 240ms);
    // A second save for the same burst would come in this time and raise the revision to 2.
    PumpEvents(400ms);
    EXPECT_EQ(probe.One("SELECT revision FROM notification_revision;"), "1") << "one transaction for the burst";
    EXPECT_EQ(probe.One("SELECT COUNT(*) FROM notification_history;"), "10");
    EXPECT_FALSE(center->SavePending());

    // A change the destructor still has pending is saved by it.
    center->MarkAllRead();
    // Unlike a frame, a child window is deleted at once by Destroy(), so the destructor has
    // finished when the next line reads the file.
    center->Destroy();
    EXPECT_EQ(probe.One("SELECT SUM(is_read) FROM notification_history;"), "10");

    NotificationCenter* next = Make(HistoryPath());
    ASSERT_EQ(next->Items().size(), 10u);
    EXPECT_EQ(next->Items().back().title, "Burst 9");
    EXPECT_EQ(next->UnreadCount(), 0);
    // New ids must go on above the loaded ones, or two entries in the list could share an id.
    EXPECT_GT(Notification::Info("new", "").id, next->Items().back().id);

    // Clearing an empty list still writes, and writes an empty table.
    next->ClearAll();
    next->ClearAll();
    // The burst was revision 1 and the destructor's save revision 2. The two clears fall into one
    // delayed save, which makes it 3.
    ASSERT_TRUE(PumpUntil([&] { return probe.One("SELECT revision FROM notification_revision;") == "3"; }, 2s));
    EXPECT_EQ(probe.One("SELECT COUNT(*) FROM notification_history;"), "0");
}

TEST_F(CenterTest, AHistoryThatCannotBeUsedTurnsTheBellToTheWarningColourAndSaysWhy) {
    // make runs inside the loop, so each broken path is prepared just before the center that opens
    // it.
    struct Case {
        const char* what;
        std::function<std::string()> make;
        std::string error;
    };
    const std::string failed =
        "Notification history could not be loaded or saved. Check storage access. Copy any needed details before "
        "reopening Brisquel.";
    const std::string unsupported =
        "Notification history format is not supported. New notifications are not saved; use a compatible Brisquel "
        "version.";
    const Case cases[] = {
        {"folder is a file",
         [&] {
             // A regular file stands where the path needs a folder, so the database can be neither
             // opened nor created.
             testsupport::WriteFile(dir_ / "file", "x");
             return (dir_ / "file" / "notifications.db").string();
         },
         failed},
        {"newer format",
         [&] {
             const std::string path = (dir_ / "newer.db").string();
             // The probe is a temporary and is gone at the end of this statement, before the
             // center opens the file.
             SqliteProbe(path).Exec("PRAGMA user_version=2;");
             return path;
         },
         unsupported},
    };
    for (const Case& c : cases) {
        NotificationCenter* center = Make(c.make());
        EXPECT_EQ(center->HistoryError(), c.error) << c.what;
        EXPECT_EQ(center->BellColour(), shared::currentTheme.Role(28)) << c.what;
        // With nothing unread the reason follows the plain name. After three pushes the count
        // stands before the dash, as checked below.
        EXPECT_EQ(center->GetName(), wxString::FromUTF8("Notifications \xE2\x80\x94 ") + c.error) << c.what;
        EXPECT_EQ(center->GetToolTipText(), "Notifications (Enter or Space)\n" + c.error) << c.what;
        // The list keeps working in memory.
        PushInfo(center, 3);
        EXPECT_EQ(center->GetName(), wxString::FromUTF8("Notifications, 3 unread \xE2\x80\x94 ") + c.error) << c.what;
        EXPECT_EQ(center->Items().size(), 3u) << c.what;
        center->Destroy();
    }

    // Another instance saved after this one loaded: status 3, for good.
    NotificationCenter* first = Make(HistoryPath());
    // Both centers load the file before either saves, so the first save makes the second center's
    // state out of date.
    NotificationCenter* second = Make(HistoryPath());
    first->Push(Notification::Info("first", ""));
    ASSERT_TRUE(first->FlushHistory());
    second->Push(Notification::Info("second", ""));
    // The flush reports failure and leaves the file alone, so the entry saved by the first center
    // is not overwritten.
    EXPECT_FALSE(second->FlushHistory());
    EXPECT_EQ(second->HistoryError(),
              "History changed in another app instance. New notifications are not saved; copy any needed details "
              "before reopening Brisquel.");
    EXPECT_TRUE(first->HistoryError().empty());
    // The center that saved first is not affected: it has no error, and its bell has a different
    // colour role from the failing ones.
    EXPECT_EQ(first->BellColour(), shared::currentTheme.Role(22));
}

TEST_F(CenterTest, SelectedDetailsJoinTitleAndMessageWithAnEmptyLine) {
    NotificationCenter* center = Make();
    center->Push(Notification::Success("Build", "Done"));
    // Nothing is selected while the list is closed; opening it selects the only entry.
    EXPECT_TRUE(center->SelectedDetails().empty());
    center->OpenDropdown();
    EXPECT_EQ(center->SelectedDetails(), "Build\n\nDone");
}

TEST(NotificationDrawing, AgeTextsAndBadge) {
    shared::SetLanguage(shared::Language::English);
    // One fixed time is used for both ends of the difference, so the ages are exact and do not
    // depend on how long the test runs.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::seconds ago;
        const char* text;
    };
    // The pairs sit on both sides of each unit change, and values are rounded down: 3599 s is 59
    // full minutes, 86399 s is 23 full hours. A time in the future gives "just now", while a
    // difference of zero still counts as seconds.
    const Case cases[] = {{59s, "59s ago"},    {60s, "1m ago"},    {3599s, "59m ago"}, {3600s, "1h ago"},
                          {86399s, "23h ago"}, {86400s, "1d ago"}, {-5s, "just now"},  {0s, "0s ago"}};
    for (const Case& c : cases) EXPECT_EQ(ui::notification_drawing::AgeText(now - c.ago, now), c.text) << c.ago.count();
    EXPECT_EQ(ui::notification_drawing::UnreadBadgeText(120), "99+");
    // 100 is the first capped value; 99 is still written out.
    EXPECT_EQ(ui::notification_drawing::UnreadBadgeText(100), "99+");
    EXPECT_EQ(ui::notification_drawing::UnreadBadgeText(99), "99");
    EXPECT_EQ(ui::notification_drawing::UnreadBadgeText(7), "7");
}

}  // namespace
