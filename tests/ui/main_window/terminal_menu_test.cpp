// The terminal's right-click menu in the real window: a right click on the
// page opens it, and beside Copy, Paste and Select All it shows the keys that
// do those in a terminal (Ctrl+Shift+C, V, A), not the Ctrl+C, Ctrl+V and
// Ctrl+A that interrupt, insert a literal ^V and go to the start of the line.

#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include "running_agent_window.h"
#include "support/gui/looks.h"
#include "support/gui/x_input.h"
#include "ui/terminal_web_view.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// The shortcut the toolkit shows beside `item` ("Shift+Ctrl+C"), empty for
// none: read from the accelerators the menu item carries.
std::string ShownShortcut(wxMenuItem* item) {
    GtkWidget* widget = item->GetMenuItem();
    if (!widget) return {};
    std::string shown;
    GList* closures = gtk_widget_list_accel_closures(widget);
    for (GList* at = closures; at; at = at->next) {
        auto* closure = static_cast<GClosure*>(at->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        if (!group) continue;
        GtkAccelKey* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; }, closure);
        if (!key) continue;
        gchar* label = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
        shown = label;
        g_free(label);
    }
    g_list_free(closures);
    return shown;
}

class TerminalMenu : public testsupport::RunningAgentWindow {};

TEST_F(TerminalMenu, ShowsTheTerminalsOwnShortcuts) {
    SaveBuilder("some output to select");
    for (const testsupport::gui::Look& look : testsupport::gui::kLooks) {
        SCOPED_TRACE(look.name);
        testsupport::gui::LookScope scope(look);
        const Opened opened = OpenWithBuilderRunning();
        ui::MainFrame* frame = opened.frame;
        ui::TerminalPane* pane = opened.pane;
        ASSERT_NE(pane, nullptr);
        PumpEvents(300ms);

        std::vector<std::pair<std::string, std::string>> shown;  // label, shortcut
        wxTimer closer;
        pane->WebView()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
            event.Skip();
            if (!event.GetMenu()) return;
            for (wxMenuItem* item : event.GetMenu()->GetMenuItems())
                if (!item->IsSeparator())
                    shown.emplace_back(item->GetItemLabelText().utf8_string(), ShownShortcut(item));
            // Once it is drawn: a picture of it, then Escape closes it.
            closer.StartOnce(400);
        });
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            testsupport::gui::SaveScreenshot(
                frame, testsupport::gui::ScreenshotDir() / (std::string("terminal-menu-") + look.name + ".png"));
            std::system("xdotool key Escape");
        });
        const wxPoint middle = pane->WebView()->GetScreenPosition() + wxPoint(200, 120);
        ASSERT_TRUE(testsupport::gui::XdotoolInto(
            pane, "mousemove " + std::to_string(middle.x) + " " + std::to_string(middle.y) + " sleep 0.1 click 3"));
        ASSERT_TRUE(PumpUntil([&] { return !shown.empty() && !closer.IsRunning(); }, 10s)) << "no menu opened";
        PumpEvents(300ms);
        const std::vector<std::pair<std::string, std::string>> expected{
            {shared::Tr("Copy\tCtrl+Shift+C").BeforeFirst('\t').utf8_string(), "Shift+Ctrl+C"},
            {shared::Tr("Paste\tCtrl+Shift+V").BeforeFirst('\t').utf8_string(), "Shift+Ctrl+V"},
            {shared::Tr("Select All\tCtrl+Shift+A").BeforeFirst('\t').utf8_string(), "Shift+Ctrl+A"}};
        EXPECT_EQ(shown, expected);
        frame->Destroy();
        PumpEvents(200ms);
    }
}

}  // namespace
