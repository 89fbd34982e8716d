// The "Go remote…" dialog: live validation, remembered settings, and a
// token that never reaches the settings file.

#include <gtest/gtest.h>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/remote_session_dialog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::gui::FindWindowByName;
using testsupport::gui::ModalAnswerer;

// Controls are looked up by their translated name, so the test follows the active language. The
// result is null when the window found is not a text control, which the caller below checks before
// use.
wxTextCtrl* Field(wxWindow* dialog, char const* name) {
    return dynamic_cast<wxTextCtrl*>(FindWindowByName(shared::Tr(name), dialog));
}

// The message is read from the label's tooltip. An empty string counts as no error shown.
wxString ErrorText(wxWindow* dialog) {
    return static_cast<wxStaticText*>(FindWindowByName(shared::Tr("Connection settings error"), dialog))
        ->GetToolTipText();
}

}  // namespace

TEST(SharingDialog, ValidatesWhileTypingAndOnConnectThenRemembersAllButTheToken) {
    testsupport::TempDir dir;
    const wxString settings = (dir / "settings.ini").string();
    // Set only at the end of the answerer, so a run that left it early cannot pass for a checked
    // one.
    bool checked = false;
    // The answerer runs while ShowModal() below is blocking, so its checks come before those that
    // follow that call.
    ModalAnswerer answer([&](wxDialog* dialog) -> int {
        auto* url = Field(dialog, "Server WebSocket URL");
        auto* token = Field(dialog, "Access token (optional)");
        auto* connect = FindWindowByName(shared::Tr("Connect"), dialog);
        EXPECT_TRUE(url && token && connect);
        // EXPECT_TRUE does not stop the lambda, and ASSERT_TRUE cannot be used in one that returns
        // a value. Cancelling here ends the dialog before a null control is used.
        if (!url || !token || !connect) return wxID_CANCEL;
        // Defaults with nothing saved.
        EXPECT_EQ(url->GetValue(), "ws://127.0.0.1:8787/agent");
        auto* viewOnly = dynamic_cast<ui::FormCheckBox*>(
            FindWindowByName(shared::Tr("View only — block remote typing and resizing"), dialog));
        EXPECT_TRUE(viewOnly && viewOnly->IsChecked());

        // Typing never brings an error up.
        url->SetValue("ws://bad host/");
        EXPECT_EQ(ErrorText(dialog), "");
        url->SetValue("");
        testsupport::gui::Click(connect);
        EXPECT_EQ(ErrorText(dialog), shared::Tr("Enter a WebSocket URL without spaces or control characters."));
        // A refused Connect has to leave the dialog open for another try.
        EXPECT_TRUE(dialog->IsModal());
        // Once shown, the error follows the input and goes when it is fixed.
        url->SetValue("http://127.0.0.1/");
        EXPECT_EQ(ErrorText(dialog), shared::Tr("Use a valid ws:// or wss:// server URL."));
        // The blanks around the address are accepted here, and ServerUrl() is expected without
        // them further down.
        url->SetValue("  wss://relay.example/agent  ");
        EXPECT_EQ(ErrorText(dialog), "");
        // The escape puts a real tab character between "tab" and "here", which is the control
        // character the check refuses.
        token->SetValue("tab\there");
        testsupport::gui::Click(connect);
        EXPECT_EQ(ErrorText(dialog),
                  shared::Tr("The access token must not contain control characters or line breaks."));
        token->SetValue("s3cret-token");
        // The box starts checked, so one toggle clears it: ReadOnly() is then false and the file
        // gets readOnly=0.
        viewOnly->Toggle();
        testsupport::gui::PumpEvents(100ms);
        testsupport::gui::SaveScreenshot(dialog, testsupport::gui::ScreenshotDir() / "sharing_dialog.png");
        checked = true;
        testsupport::gui::Click(connect);
        return wxID_NONE;  // Connect ends the dialog itself
    });
    ui::RemoteSessionDialog dialog(nullptr, "Builder", settings);
    ASSERT_EQ(dialog.ShowModal(), wxID_OK);
    ASSERT_TRUE(checked);
    EXPECT_EQ(dialog.ServerUrl(), "wss://relay.example/agent");
    EXPECT_EQ(dialog.Token(), "s3cret-token");
    EXPECT_FALSE(dialog.ReadOnly());
    EXPECT_EQ(dialog.GetTitle(), shared::Tr("Go remote…") + " — Builder");

    ASSERT_TRUE(dialog.SaveServerUrl(wxString()));
    const std::string saved = testsupport::ReadFile(dir / "settings.ini");
    EXPECT_NE(saved.find("serverUrl=wss://relay.example/agent"), std::string::npos) << saved;
    EXPECT_NE(saved.find("readOnly=0"), std::string::npos) << saved;
    // Searching for the first part of the token also catches one that was saved cut short.
    EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;

    // The next dialog starts from what was saved.
    ModalAnswerer cancel([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
    ui::RemoteSessionDialog again(nullptr, "Builder", settings);
    EXPECT_EQ(again.ServerUrl(), "wss://relay.example/agent");
    EXPECT_FALSE(again.ReadOnly());
    // Invalid fields write nothing.
    Field(&again, "Access token (optional)")->SetValue("secret");
    Field(&again, "Server WebSocket URL")->SetValue("ws://relay.example/agent");  // token over plain ws
    EXPECT_FALSE(again.Validate());
    EXPECT_EQ(ErrorText(&again), shared::Tr("Use wss:// to send an access token; ws:// would send it unencrypted."));
    // A path that does not exist yet shows that nothing was written, which settings.ini, already
    // saved above, could not.
    EXPECT_FALSE(again.SaveServerUrl((dir / "other.ini").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ini"));
}
