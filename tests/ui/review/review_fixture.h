#pragma once

// One review window opened the way the application opens it, against the
// loopback HTTPS stand-in of the hosts and AI providers, with its drafts in
// a temporary home folder.

#include "reviews/support/fake_review_host.h"
#include "shared/language.h"
#include "reviews/support/review_fixture.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/review/review_pane.h"

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace reviewui {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

// src/main.c: header, context 1/1, removed old 2, added new 2, context 3/3.
// docs/readme.md: header, context 10/10, added new 11, context 11/12.
inline constexpr char kDiff[] =
    "diff --git a/src/main.c b/src/main.c\n--- a/src/main.c\n+++ b/src/main.c\n"
    "@@ -1,3 +1,3 @@\n int x;\n-int y;\n+long y;\n int z;\n"
    "diff --git a/docs/readme.md b/docs/readme.md\n--- a/docs/readme.md\n+++ b/docs/readme.md\n"
    "@@ -10,2 +10,3 @@\n Intro\n+New line\n End\n";
inline constexpr char kGitHubUrl[] = "https://github.com/octo/repo/pull/7";
inline constexpr char kGitHubPr[] = "/repos/octo/repo/pulls/7";

inline void RouteGitHub(reviewtest::FakeReviewHost& host, std::string const& head = "h3ad0123456789abcdef") {
    host.Get(kGitHubPr, 200,
             R"({"title":"Fix y","body":"Why it matters","state":"open","user":{"login":"mona"},"head":{"sha":")" +
                 head + R"("},"base":{"sha":"ba5e"}})");
    host.Route("GET", kGitHubPr, reviewtest::CannedResponse{200, kDiff}, "application/vnd.github.diff");
    host.Get("/repos/octo/repo/issues/7/comments?per_page=100", 200, R"([{"body":"Looks close"}])");
    host.Get("/repos/octo/repo/commits/" + head + "/status", 200, R"({"state":"success"})");
    host.Get("/repos/octo/repo/pulls/7/comments?per_page=100", 200, "[]");
}

// Picks an item of the next popup menu the way a click on it does, once the
// menu is on screen; a disabled item is reported and the menu just closes.
class MenuPicker : public wxEventFilter {
public:
    explicit MenuPicker(wxString item) : item_(std::move(item)) { wxEvtHandler::AddFilter(this); }
    ~MenuPicker() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_MENU_OPEN || opened_) return Event_Skip;
        wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
        if (!menu) return Event_Skip;
        opened_ = true;
        wxTheApp->CallAfter([this, menu] {
            for (wxMenuItem* item : menu->GetMenuItems()) {
                labels_.push_back(item->GetItemLabelText());
                if (item->GetItemLabelText() == item_) enabled_ = item->IsEnabled();
            }
            GtkMenuShell* shell = GTK_MENU_SHELL(menu->m_menu);
            int const id = menu->FindItem(item_);
            wxMenuItem* chosen = id == wxNOT_FOUND ? nullptr : menu->FindItem(id);
            if (chosen && chosen->IsEnabled()) gtk_menu_shell_activate_item(shell, chosen->GetMenuItem(), TRUE);
            else gtk_menu_shell_deactivate(shell);
        });
        return Event_Skip;
    }

    bool opened() const { return opened_; }
    bool enabled() const { return enabled_; }
    std::vector<wxString> const& labels() const { return labels_; }

private:
    wxString item_;
    bool opened_ = false;
    bool enabled_ = false;
    std::vector<wxString> labels_;
};

// Answers the file dialog of one action.
struct DialogAnswers {
    DialogAnswers() = default;
    explicit DialogAnswers(wxString chosen) : path(std::move(chosen)) {}

    wxString path;  // chosen in a file dialog; empty cancels it
    std::vector<wxString> titles;
};

class ReviewWindowTest : public reviewtest::ReviewEnvironmentTest {
protected:
    void SetUp() override {
        ReviewEnvironmentTest::SetUp();
        // The window stays English whatever the interface language.
        shared::SetLanguage(shared::Language::Spanish);
        if (char const* home = std::getenv("HOME")) savedHome_ = home;
        ::setenv("HOME", home.str().c_str(), 1);
        host = std::make_unique<reviewtest::FakeReviewHost>();
        ui::OpenReviewWorkspace(nullptr);
        frame = dynamic_cast<wxFrame*>(FindWindowByName("review-window"));
        ASSERT_NE(frame, nullptr);
        pane = dynamic_cast<ui::ReviewPane*>(FindWindowByName("review-workspace", frame));
        ASSERT_NE(pane, nullptr);
        PumpEvents(100ms);
    }

    void TearDown() override {
        if (frame) frame->Destroy();
        PumpEvents(50ms);
        // Workers started by a test finish before the stand-in goes away.
        PumpUntil([this] { return !pane || !pane->IsBusy(); }, 5s);
        host.reset();
        if (savedHome_.empty()) ::unsetenv("HOME");
        else ::setenv("HOME", savedHome_.c_str(), 1);
        ReviewEnvironmentTest::TearDown();
    }

    template <class T = wxWindow>
    T* Find(wxString const& name) {
        auto* window = dynamic_cast<T*>(FindWindowByName(name, frame));
        EXPECT_NE(window, nullptr) << name;
        return window;
    }
    ui::ModernButton* ButtonNamed(wxString const& label) { return Find<ui::ModernButton>(label); }
    wxString Status() { return Find<wxStaticText>("review-status")->GetLabel(); }
    wxString StatusDetail() { return Find<wxTextCtrl>("review-status-detail")->GetValue(); }
    wxStyledTextCtrl* Diff() { return Find<wxStyledTextCtrl>("review-diff"); }
    ui::FormChoice* Files() { return Find<ui::FormChoice>("review-files"); }

    // A click as the user makes it: the button must be enabled to act.
    void Press(wxString const& label) {
        ui::ModernButton* button = ButtonNamed(label);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->IsEnabled()) << label;
        testsupport::gui::Click(button);
        PumpEvents();
    }

    // Chooses `item` of the More menu with the dialogs answered as given.
    // Returns whether the item was enabled.
    bool More(wxString const& item, DialogAnswers& answers) {
        MenuPicker picker(wxString::FromUTF8(item.utf8_str()));
        wxDialog* answering = nullptr;  // the file dialog reaches the hook twice
        testsupport::gui::ModalAnswerer answerer([&answers, &answering](wxDialog* dialog) -> int {
            if (dialog == answering) return wxID_NONE;
            answering = dialog;
            answers.titles.push_back(dialog->GetTitle());
            if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
                answers.titles.back() = files->GetMessage();
                if (answers.path.empty()) return wxID_CANCEL;
                files->SetPath(answers.path);
                // The chooser takes the name in once its folder has loaded.
                PumpUntil([&] { return files->GetPath() == answers.path; }, 3s);
                return wxID_OK;
            }
            return wxID_CANCEL;
        });
        Press("More");
        PumpUntil([&] { return picker.opened(); }, 3s);
        PumpEvents(100ms);
        EXPECT_TRUE(picker.opened());
        return picker.enabled();
    }

    bool WaitIdle(std::chrono::milliseconds timeout = 10s) {
        return PumpUntil([this] { return !pane->IsBusy(); }, timeout);
    }

    void PullGitHub() {
        RouteGitHub(*host);
        Find<wxTextCtrl>("review-url")->SetValue(kGitHubUrl);
        Press("Pull review");
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(pane->CurrentReview().files.size(), 2u) << Status();
    }

    // Puts the diff view's caret on line `line` as a click there would.
    void Caret(int line) {
        Diff()->GotoLine(line);
        PumpEvents(30ms);  // the view reports the caret move when it next updates
    }

    std::vector<wxString> Rows(ui::FormChoice* list) {
        std::vector<wxString> rows;
        for (unsigned i = 0; i < list->GetCount(); ++i) rows.push_back(list->GetString(i));
        return rows;
    }

    testsupport::TempDir home{"brisquel-review-home"};
    std::unique_ptr<reviewtest::FakeReviewHost> host;
    wxFrame* frame = nullptr;
    ui::ReviewPane* pane = nullptr;

private:
    std::string savedHome_;
};

}  // namespace reviewui
