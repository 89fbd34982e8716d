// Entry of every GUI test binary: a wx application whose event loop runs the
// whole GoogleTest suite, so tests can show windows, run modal dialogs and
// pump events exactly as the application does.

#include "platform/gui_thread.h"
#include "support/gui/gui_test.h"
#include "support/test_environment.h"
#include "support/wx_assertions.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class GuiTestApp : public wxApp {
public:
    bool OnInit() override {
        // Tests create and destroy frames; the loop must outlive all of them.
        SetExitOnFrameDelete(false);
        // wx reports failures in message boxes, which would stop a test run.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        testsupport::gui::FailUnansweredDialogs();
        CallAfter([this] {
            result_ = RUN_ALL_TESTS();
            for (wxWindow* top : wxTopLevelWindows) top->Destroy();
            ExitMainLoop();
        });
        return true;
    }
    int OnRun() override {
        wxApp::OnRun();
        return result_;
    }
    // As the application's own teardown begins.
    int OnExit() override {
        platform::EndGuiThreadCalls();
        return wxApp::OnExit();
    }

private:
    int result_ = 1;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) {
    testsupport::InitTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::InstallPrivateHomePerTest(::testing::UnitTest::GetInstance()->listeners());
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    testsupport::FailTestsOnWxAssertions();
    const int result = wxEntry(argc, argv);
    return result != 0 ? result : testsupport::WxAssertionsAfterRun() != 0;
}
