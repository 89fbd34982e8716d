// A program that asked for the mouse hears of a press anywhere in the
// terminal's part of the pane, at the nearest cell: also in the band below
// the last row, where xterm reports the last row. Its middle button too.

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

bool ClickAt(wxPoint at, int button = 1) {
    return std::system(("xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " click " +
                        std::to_string(button))
                           .c_str()) == 0;
}

TEST_F(TerminalTest, APressInTheBandBelowTheLastRowIsReportedOnTheLastRow) {
    TerminalPane* pane = MakePane();
    testsupport::TempDir dir("mouse");
    const std::string reports = (dir.path() / "reports").string();
    const int rows = pane->GetScreen()->Rows();
    const int cols = pane->GetScreen()->Cols();
    ASSERT_GT(rows, 1);
    ASSERT_GT(cols, 3);
    // The middle button too goes to the program, not to pasting the
    // selection (which holds a text here).
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->UsePrimarySelection(true);
    ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject("selected elsewhere")));
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->Close();
    const std::string expected = Reported(3, rows) + Reported(1, rows) + Reported(3, rows, 1);
    // dd writes each byte as it comes: whatever arrived shows.
    ASSERT_TRUE(
        RunShell(pane, "stty raw -echo; printf '\\033[?1000h\\033[?1006hreading reports\\r\\n'; dd bs=1 count=" +
                           std::to_string(expected.size()) + " of='" + reports +
                           "' status=none; printf '\\033[?1006l\\033[?1000l'; stty sane; echo reports-done"));
    ASSERT_TRUE(WaitForText(pane, "reading reports"));
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsLoading(); }, 5s));
    ASSERT_EQ(pane->GetScreen()->Rows(), rows);

    Grid grid;
    ASSERT_TRUE(GridOf(pane, grid));
    const wxPoint page = pane->WebView()->GetWebView()->GetScreenPosition();
    const int cell_width = static_cast<int>(grid.width / cols);
    // The lowest pixels of the terminal's part of the pane, below the grid.
    const int band = pane->GetScreenRect().GetBottom() - 2;
    ASSERT_GT(band, page.y + static_cast<int>(grid.top + grid.height)) << "no band below the last row";
    const wxPoint third_column(page.x + static_cast<int>(grid.left) + 2 * cell_width + cell_width / 2, band);
    ASSERT_TRUE(ClickAt(third_column));
    // Its corner, left of the first column.
    ASSERT_TRUE(ClickAt(wxPoint(page.x + 2, band)));
    ASSERT_TRUE(ClickAt(third_column, 2));
    EXPECT_TRUE(WaitForText(pane, "reports-done")) << ::testing::PrintToString(testsupport::ReadFile(reports));
    EXPECT_EQ(testsupport::ReadFile(reports), expected);
}

}  // namespace
}  // namespace ui::testing
