// A program that asked for the mouse hears of a press anywhere in the
// terminal's part of the pane, at the nearest cell: also in the band below
// the last row, where xterm reports the last row, and in an agent's status
// row above the first. Its middle button too, and nothing else: no paste.

#include "terminal_fixture.h"

#include <cstdio>
#include <string>

#include <wx/clipbrd.h>
#include <wx/webview.h>

#include "terminal/model/screen.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace ui::testing {
namespace {

// Where the page draws its grid, in the page's pixels.
struct Grid {
    double left = 0, top = 0, width = 0, height = 0;
};

bool GridOf(TerminalPane* pane, Grid& grid) {
    const std::string drawn = testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), R"((function () {
  const c = document.querySelector('canvas.xterm-brisquel-canvas') || document.querySelector('.xterm-screen');
  if (!c) return '';
  const r = c.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].join(' ');
})())");
    return std::sscanf(drawn.c_str(), "%lf %lf %lf %lf", &grid.left, &grid.top, &grid.width, &grid.height) == 4 &&
           grid.width > 0 && grid.height > 0;
}

// A press and a release of a button (0 left, 1 middle) at a cell (1-based),
// as SGR mouse reports.
std::string Reported(int col, int row, int button = 0) {
    const std::string at = std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row);
    return "\x1b[<" + at + "M\x1b[<" + at + "m";
}

bool ClickAt(wxPoint at, int button = 1, bool shift = false) {
    const std::string click = "click " + std::to_string(button);
    return std::system(("xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " " +
                        (shift ? "keydown shift " + click + " keyup shift" : click))
                           .c_str()) == 0;
}

void SetSelection(bool primary, const wxString& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->UsePrimarySelection(primary);
    ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject(text)));
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->Close();
}

TEST_F(TerminalTest, APressInTheBandsAroundTheGridIsReportedOnTheNearestRowAndAMiddleClickIsOnlyAReport) {
    TerminalPane* pane = MakePane();
    // An agent's pane: it keeps a status row above the terminal.
    pane->agent = true;
    testsupport::TempDir dir("mouse");
    const std::string reports = (dir.path() / "reports").string();
    // A middle click goes to the program, not to pasting either selection;
    // Shift and the middle button paste the primary one.
    SetSelection(true, "selected elsewhere");
    SetSelection(false, "copied elsewhere");
    auto expect = [](int rows) {
        return Reported(3, rows) + Reported(1, rows) + Reported(3, rows, 1) + Reported(3, 1) + "selected elsewhere" +
               "Z";
    };
    // dd writes each byte as it comes: whatever arrived shows. It reads past
    // what is expected (a key typed last ends it): anything more comes first.
    const std::size_t count = expect(pane->GetScreen()->Rows()).size();
    ASSERT_TRUE(
        RunShell(pane, "stty raw -echo; printf '\\033[?1000h\\033[?1006hreading reports\\r\\n'; dd bs=1 count=" +
                           std::to_string(count) + " of='" + reports +
                           "' status=none; printf '\\033[?1006l\\033[?1000l'; stty sane; echo reports-done"));
    ASSERT_TRUE(WaitForText(pane, "reading reports"));
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsLoading(); }, 5s));
    PumpEvents(300ms);
    const int rows = pane->GetScreen()->Rows();
    const int cols = pane->GetScreen()->Cols();
    ASSERT_GT(rows, 1);
    ASSERT_GT(cols, 3);
    const std::string expected = expect(rows);
    ASSERT_EQ(expected.size(), count);

    Grid grid;
    ASSERT_TRUE(GridOf(pane, grid));
    const wxPoint page = pane->WebView()->GetWebView()->GetScreenPosition();
    const int cell_width = static_cast<int>(grid.width / cols);
    const int cell_height = static_cast<int>(grid.height / rows);
    const int third_x = page.x + static_cast<int>(grid.left) + 2 * cell_width + cell_width / 2;
    // The lowest pixels of the terminal's part of the pane, below the grid.
    const int band = pane->GetScreenRect().GetBottom() - 2;
    ASSERT_GT(band, page.y + static_cast<int>(grid.top + grid.height)) << "no band below the last row";
    // Each click as the user makes them, one after the other: the window
    // takes each before the next (the clicks' tool holds up this thread).
    std::size_t want = 0;
    auto click = [&](wxPoint at, std::size_t bytes, int button = 1, bool shift = false) {
        if (!ClickAt(at, button, shift)) return false;
        want += bytes;
        return PumpUntil([&] { return testsupport::ReadFile(reports).size() >= want; }, 10s);
    };
    const std::size_t report = Reported(3, rows).size();
    ASSERT_TRUE(click(wxPoint(third_x, band), report)) << ::testing::PrintToString(testsupport::ReadFile(reports));
    // Its corner, left of the first column.
    ASSERT_TRUE(click(wxPoint(page.x + 2, band), Reported(1, rows).size()));
    ASSERT_TRUE(click(wxPoint(third_x, band), Reported(3, rows, 1).size(), 2));
    // The status row above the page.
    const int above = page.y - 16;
    ASSERT_GT(above, pane->GetScreenPosition().y) << "no status row above the terminal";
    ASSERT_TRUE(click(wxPoint(third_x, above), Reported(3, 1).size()))
        << ::testing::PrintToString(testsupport::ReadFile(reports));
    ASSERT_TRUE(click(wxPoint(third_x, page.y + static_cast<int>(grid.top) + cell_height * 2),
                      std::string("selected elsewhere").size(), 2, true))
        << ::testing::PrintToString(testsupport::ReadFile(reports));
    ASSERT_EQ(std::system("xdotool type Z"), 0);
    EXPECT_TRUE(WaitForText(pane, "reports-done")) << ::testing::PrintToString(testsupport::ReadFile(reports));
    EXPECT_EQ(testsupport::ReadFile(reports), expected);
}

}  // namespace
}  // namespace ui::testing
