// The GUI runner itself: tests run inside the event loop, modal dialogs are
// answered, input reaches handlers, screenshots show what is on screen, and
// neither a wx assertion nor a dialog nobody answers can hold up the suite.

#include "support/gui/gui_test.h"
#include "support/temp_dir.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace testsupport::gui;

// Covers the surroundings that the runner sets up before a test body starts. GetActive gives null
// when no event loop is running, so the first check fails if the body is called outside one.
TEST(GuiHarness, RunsInsideTheEventLoopWithPrivateHomeAndUtf8) {
    EXPECT_NE(wxEventLoopBase::GetActive(), nullptr);
    EXPECT_NE(std::string(std::getenv("HOME")).find("brisquel-home"), std::string::npos);
    // A null second argument only asks for the current locale and changes nothing. The codeset may
    // be spelled "UTF-8" or "utf8", so both are accepted.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_TRUE(std::strstr(ctype, "UTF-8") || std::strstr(ctype, "utf8")) << ctype;
    // With LC_NUMERIC at "C", printf and strtod keep the point as decimal separator whatever
    // language the character locale has.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(GuiHarness, AnswersModalDialogs) {
    wxString seenName;
    // ShowModal blocks, so the answerer has to exist before the call. Its callback runs while the
    // dialog is still open, and the id it returns becomes ShowModal's result.
    ModalAnswerer answer([&](wxDialog* d) {
        seenName = d->GetName();
        return wxID_OK;
    });
    // Title and window name differ on purpose: the callback reads the name and Titles() holds the
    // title, so mixing up the two would show.
    wxDialog dialog(nullptr, wxID_ANY, "Question", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                    "question-dialog");
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(seenName, "question-dialog");
    ASSERT_EQ(answer.Count(), 1);
    EXPECT_EQ(answer.Titles()[0], "Question");
}

// The frame is never shown, so keys and clicks have to reach the panel's handlers while it is
// hidden. Each counter rises only for the exact key, modifier or position sent, and a final 1 also
// rules out double delivery.
TEST(GuiHarness, FindsWindowsAndDeliversInput) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness");
    auto* panel = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxSize(200, 100), 0, "probe-panel");
    int keys = 0, chars = 0, clicks = 0;
    // Skip lets the key-down go on to further processing. Without it wx makes no wxEVT_CHAR from
    // the key, and chars would stay 0.
    panel->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_RETURN && e.ShiftDown()) ++keys;
        e.Skip();
    });
    panel->Bind(wxEVT_CHAR, [&](wxKeyEvent& e) { chars += e.GetUnicodeKey() == 'a'; });
    panel->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent& e) { clicks += e.GetPosition() == wxPoint(10, 20); });
    EXPECT_EQ(FindWindowByName("probe-panel"), panel);
    EXPECT_EQ(FindWindowByName("probe-panel", frame), panel);
    EXPECT_EQ(FindWindowByName("no-such-window"), nullptr);
    EXPECT_EQ(FindWindowsOfType<wxPanel>(frame).size(), 1u);
    SendKey(panel, WXK_RETURN, wxMOD_SHIFT);
    SendKey(panel, 'a');
    Click(panel, wxPoint(10, 20));
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(chars, 1);
    EXPECT_EQ(clicks, 1);
    // A top-level window is ended with Destroy, not delete, and takes its child panel with it.
    frame->Destroy();
}

TEST(GuiHarness, ScreenshotShowsTheWindow) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness", wxPoint(50, 50), wxSize(160, 120));
    auto* panel = new wxPanel(frame);
    panel->SetBackgroundColour(wxColour(0x12, 0x80, 0x40));
    frame->Show();
    // Show returns before anything is painted, so events are pumped until the panel's colour is
    // really on screen. A screenshot taken earlier could miss it.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(panel, wxPoint(5, 5)) == wxColour(0x12, 0x80, 0x40); }));
    testsupport::TempDir dir;
    ASSERT_TRUE(SaveScreenshot(frame, dir / "frame.png"));
    // wxImage can load a PNG only once a handler for it is registered, and it takes ownership of
    // the one added here.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(wxString::FromUTF8((dir / "frame.png").string()), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), frame->GetSize().x);
    // The picture covers the whole frame with its decorations, so the panel's place in it is the
    // difference of the two screen positions. With the frame at (50,50) and the panel at (52,70),
    // the pixel checked would be (7,25).
    wxPoint inside = panel->GetScreenPosition() - frame->GetScreenPosition() + wxPoint(5, 5);
    EXPECT_EQ(image.GetRed(inside.x, inside.y), 0x12);
    EXPECT_EQ(image.GetGreen(inside.x, inside.y), 0x80);
    frame->Destroy();
}

// This binary again with one disabled test of its own; its exit status
// (124 when it had to be stopped) and everything it printed.
std::pair<int, std::string> RunAlone(const std::string& test) {
    // The link leads to the running binary whatever the working directory or argv[0] is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The test name goes into the shell command unquoted, so it must be a plain identifier.
    // Standard error is merged in because assertions after the run are printed there and not by
    // gtest.
    const std::string command = "timeout 60 '" + self + "' --gtest_also_run_disabled_tests --gtest_filter=GuiHarness." +
                                test + " </dev/null 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1, as does a pipe that could not be
    // opened.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// An assertion inside the toolkit: this style must be set before Create.
void AssertInAShownWindow() {
    // Relies on the assertion handler returning: the code then goes on to Destroy and leaves no
    // window behind.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "harness");
    auto* panel = new wxPanel(frame);
    frame->Show();
    panel->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    frame->Destroy();
}

TEST(GuiHarness, AWxAssertionFailsTheTestWithItsMessage) {
    // The macro swallows the failure and passes only when there was exactly one, non-fatal and
    // containing this text. A second assertion from the same call would fail the test.
    EXPECT_NONFATAL_FAILURE(AssertInAShownWindow(), "can only be set before Create");
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("probe assertion"), "failed in TestBody(): probe assertion");
}

TEST(GuiHarness, AnAssertionEndsTheRunAsAFailureWithoutADialog) {
    const auto start = std::chrono::steady_clock::now();
    auto [status, output] = RunAlone("DISABLED_AssertsInAShownWindow");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("can only be set before Create"), std::string::npos) << output;
    EXPECT_NE(output.find("[  FAILED  ] GuiHarness.DISABLED_AssertsInAShownWindow"), std::string::npos) << output;
    // After the last test, while the runner closes its windows.
    std::tie(status, output) = RunAlone("DISABLED_LeavesAWindowThatAssertsWhenDestroyed");
    // gtest itself counts this test as passed, so the status 1 has to come from the assertions
    // counted after the run.
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("destroyed with an assertion"), std::string::npos) << output;
    // The limit spans both runs and is below the 60 seconds one run may take, so a single run that
    // hung until it was stopped fails here too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
}

// A modal dialog nobody answers.
void ShowUnansweredDialog() {
    wxDialog dialog(nullptr, wxID_ANY, "Nobody answers");
    // Any other result would add a second failure, which the EXPECT_NONFATAL_FAILURE around this
    // call would reject.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST(GuiHarness, ADialogNobodyAnswersFailsTheTestAndEnds) {
    // The short limit keeps the test quick. It holds beyond this test unless changed, hence the
    // call without a limit at the end.
    FailUnansweredDialogs(300ms);
    EXPECT_NONFATAL_FAILURE(ShowUnansweredDialog(), "\"Nobody answers\" waited 300 ms with nobody to answer it");
    // One that a test drives for longer is left to it.
    {
        // The callback keeps the dialog open for 700 ms, more than twice the 300 ms limit, and no
        // failure may come of it.
        ModalAnswerer answer([](wxDialog*) {
            PumpEvents(700ms);
            return wxID_OK;
        });
        wxDialog dialog(nullptr, wxID_ANY, "Driven");
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    }
    FailUnansweredDialogs();
}

TEST(GuiHarness, DISABLED_AssertsInAShownWindow) { AssertInAShownWindow(); }

// The test leaves its window open on purpose. The destructor then asserts only when the runner
// cleans up, after gtest has reported the test as passed.
TEST(GuiHarness, DISABLED_LeavesAWindowThatAssertsWhenDestroyed) {
    struct Asserting : wxFrame {
        Asserting() : wxFrame(nullptr, wxID_ANY, "harness") {}
        ~Asserting() override { wxFAIL_MSG("destroyed with an assertion"); }
    };
    (new Asserting)->Show();
}

}  // namespace

// Only clients holding the run's cookie reach the test display: the test
// windows run real shells that any other client could type into.
TEST(GuiHarness, TheDisplayRefusesAClientWithoutTheCookie) {
    if (const char* desktop = std::getenv("BRISQUEL_TEST_DESKTOP"); desktop && std::string(desktop) == "1")
        GTEST_SKIP() << "runs on the user's own display";
    const char* cookies = std::getenv("XAUTHORITY");
    ASSERT_TRUE(cookies && *cookies) << "the display was started without a cookie";
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string kept = cookies;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "empty", "");
    // Xlib looks up XAUTHORITY when it opens a display, so changing the variable is enough to
    // connect with other cookies from the same process.
    auto connects = [](const std::string& authority) {
        ::setenv("XAUTHORITY", authority.c_str(), 1);
        Display* display = XOpenDisplay(nullptr);
        if (display) XCloseDisplay(display);
        return display != nullptr;
    };
    const bool without = connects((dir / "empty").string());
    // The control: the same call with the real cookie must succeed, or the refusal above could
    // just mean an unreachable display. The variable is restored before either result is judged.
    const bool with = connects(kept);
    ::setenv("XAUTHORITY", kept.c_str(), 1);
    EXPECT_FALSE(without);
    EXPECT_TRUE(with);
}
