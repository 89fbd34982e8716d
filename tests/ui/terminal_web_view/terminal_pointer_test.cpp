// The real pointer and keyboard (XTest, through xdotool) in a tall terminal:
// the bottom row and the last column answer a click, a drag, the wheel and a
// link as the top-left corner does, before and after the grid changes.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "shared/fonts.h"
#include "support/temp_dir.h"
#include "terminal_view_fixture.h"
#include "ui/settings/window_refresh.h"

namespace ui {
namespace {

using namespace ui::test;
using testsupport::webview::EvaluateInPage;

// Where the grid is drawn in the page (the rows' canvases), and the page's size.
struct GridGeometry {
    double left = 0, top = 0, width = 0, height = 0;
    int cols = 0, rows = 0;
    int page_width = 0, page_height = 0;
    wxPoint origin = wxDefaultPosition;  // the page's top left corner on the screen

    bool Known() const { return cols > 0 && rows > 0; }
    // A point of the page on the screen.
    wxPoint Page(double x, double y) const {
        return Known() ? origin + wxPoint(static_cast<int>(x), static_cast<int>(y)) : wxDefaultPosition;
    }
    double ColumnMiddle(int col) const { return left + (col + 0.5) * width / cols; }
    double RowMiddle(int row) const { return top + (row + 0.5) * height / rows; }
};

GridGeometry GridOf(TerminalWebView* view) {
    const std::string geometry = EvaluateInPage(view->GetWebView(), R"((function () {
  // The rows' canvases, wherever they lie in the document; else xterm.js's screen.
  const rows = Array.from(document.querySelectorAll('.xterm-brisquel-canvas > canvas'), (c) => c.getBoundingClientRect());
  const screen = document.querySelector('.xterm-screen');
  if (!rows.length && !screen) return '';
  const r = rows.length ? { left: rows[0].left, width: rows[0].width, top: Math.min(...rows.map((b) => b.top)),
                            bottom: Math.max(...rows.map((b) => b.bottom)) } : screen.getBoundingClientRect();
  const page = document.documentElement;
  return [r.left, r.top, r.width, r.bottom - r.top, brisquel.gridSize(), page.clientWidth, page.clientHeight].join(' ');
})())");
    GridGeometry g;
    if (std::sscanf(geometry.c_str(), "%lf %lf %lf %lf %dx%d %d %d", &g.left, &g.top, &g.width, &g.height, &g.cols,
                    &g.rows, &g.page_width, &g.page_height) != 8)
        return GridGeometry();
    g.origin = view->GetWebView()->GetScreenPosition();
    return g;
}

// Where a cell of the grid is on the screen: the middle of column `col`,
// row `row` (negative: counted from the end), from the drawn canvas.
wxPoint ScreenPointOfCell(TerminalWebView* view, int col, int row) {
    const GridGeometry g = GridOf(view);
    if (!g.Known()) return wxDefaultPosition;
    return g.Page(g.ColumnMiddle(col < 0 ? col + g.cols : col), g.RowMiddle(row < 0 ? row + g.rows : row));
}

bool Xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// Moves the pointer (xdotool's --sync waits for a motion that never comes
// when the pointer is already there).
bool MoveTo(wxPoint at) {
    if (wxGetMousePosition() == at) return true;
    return Xdotool("mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y));
}

std::string LastLine(const std::string& text) {
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The number on the last row shown, or -1 when it holds something else.
int LastNumberShown(TerminalWebView* view) {
    const std::string line = LastLine(VisibleText(view));
    return !line.empty() && line.size() < 9 && line.find_first_not_of("0123456789") == std::string::npos
               ? std::stoi(line)
               : -1;
}

class TerminalPointerTest : public ::testing::Test {
protected:
    // Each test starts from the default fonts (faces resolved to installed
    // ones) and leaves them so.
    void SetUp() override {
        testsupport::webview::PrepareWebViewTests();
        ASSERT_TRUE(shared::SetFontPreferences(shared::DefaultFontPreferences()));
    }
    void TearDown() override { shared::SetFontPreferences(shared::DefaultFontPreferences()); }
};

// Prints a row the width of the grid with `mark` at its start and a web
// address ending in the last column but one, with no prompt after it: the
// cursor stays at the end of that row, the last of the screen, with hundreds
// of lines of scrollback above.
void FillScreenEndingWith(ShellFeed& feed, int cols, const std::string& mark, const std::string& url) {
    const int gap = cols - 1 - static_cast<int>(mark.size() + url.size());
    feed.shell.Write("PS1=''; seq 1 400; printf '%s%" + std::to_string(gap) + "s%s' '" + mark + "' '' '" + url + "'\n");
}

// Each thing the pointer does in the terminal, at its last row.
void CheckTheLastRowAnswers(ViewFixture& f, ShellFeed& feed, wxTextCtrl* elsewhere, const std::string& stage) {
    SCOPED_TRACE(stage + ": " + std::to_string(f.cols) + "x" + std::to_string(f.rows));
    const std::string mark = "mark-" + stage;
    const std::string url = "https://example.test/" + stage;
    FillScreenEndingWith(feed, f.cols, mark, url);
    ASSERT_TRUE(PumpUntil([&] { return LastLine(VisibleText(f.view)).rfind(mark, 0) == 0; }, 10000))
        << VisibleText(f.view);
    PumpFor(200);
    const wxPoint last_row_start = ScreenPointOfCell(f.view, 0, -1);
    // The middle of the blanks between the mark and the address (the cursor,
    // and the input field xterm.js keeps under it, are in the last column).
    const wxPoint blank = ScreenPointOfCell(f.view, f.cols / 2, -1);
    ASSERT_NE(last_row_start, wxDefaultPosition);

    // The wheel over the last row scrolls the scrollback, and back.
    ASSERT_TRUE(MoveTo(last_row_start));
    ASSERT_TRUE(Xdotool("click --repeat 3 --delay 30 4"));
    // A few lines up: the last one shown is one of the last numbers printed,
    // not one hundreds of lines away.
    EXPECT_TRUE(PumpUntil([&] { return LastNumberShown(f.view) > 0; }, 3000)) << "the wheel did not scroll:\n"
                                                                              << VisibleText(f.view);
    EXPECT_GE(LastNumberShown(f.view), 370) << "the wheel jumped:\n" << VisibleText(f.view);
    ASSERT_TRUE(Xdotool("click --repeat 30 --delay 10 5"));
    ASSERT_TRUE(PumpUntil([&] { return LastLine(VisibleText(f.view)).rfind(mark, 0) == 0; }, 3000))
        << "the wheel did not scroll back:\n"
        << VisibleText(f.view);

    // A link in the last row, up to its last column but one, opens.
    std::vector<wxString> opened;
    f.view->on_open_link = [&](const wxString& link) { opened.push_back(link); };
    const wxPoint link_end = ScreenPointOfCell(f.view, -2, -1);
    ASSERT_TRUE(MoveTo(link_end - wxPoint(1, 0)));
    PumpFor(300);
    ASSERT_TRUE(MoveTo(link_end));
    PumpFor(300);
    ASSERT_TRUE(Xdotool("click 1"));
    EXPECT_TRUE(PumpUntil([&] { return !opened.empty(); }, 3000)) << "the link did not open";
    EXPECT_EQ(opened, std::vector<wxString>{url});

    // A drag over the last row selects; Ctrl+Shift+C copies it.
    const wxPoint mark_end = ScreenPointOfCell(f.view, static_cast<int>(mark.size()) - 1, -1) + wxPoint(2, 0);
    ASSERT_TRUE(MoveTo(last_row_start));
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(MoveTo(last_row_start + wxPoint(4, 0)));
    ASSERT_TRUE(MoveTo(mark_end));
    PumpFor(100);
    ASSERT_TRUE(Xdotool("mouseup 1"));
    PumpFor(100);
    ASSERT_TRUE(Xdotool("key ctrl+shift+c"));
    EXPECT_EQ(ClipboardTextOnceItHolds(mark), mark) << "the drag over the last row copied something else";

    // With the keyboard elsewhere, a click in the last row gives it back to
    // the terminal, and a typed line reaches the program.
    elsewhere->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return !f.view->OwnsFocus(); }, 3000));
    ASSERT_TRUE(MoveTo(blank));
    ASSERT_TRUE(Xdotool("click 1"));
    EXPECT_TRUE(PumpUntil([&] { return f.view->OwnsFocus(); }, 3000)) << "the click did not give the terminal focus";
    EXPECT_TRUE(PumpUntil([&] { return PageHasKeys(f.view); }, 3000));
    feed.typed.clear();
    ASSERT_TRUE(Xdotool("type --delay 5 'echo typed-" + stage + "'") && Xdotool("key Return"));
    EXPECT_TRUE(PumpUntil([&] { return feed.typed.find("echo typed-" + stage + "\r") != std::string::npos; }, 5000))
        << "typed: " << feed.typed;
    EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find("\ntyped-" + stage) != std::string::npos; }, 5000))
        << VisibleText(f.view);
}

// A terminal with a shell under a text field that can take the keyboard
// and the pointer away from it, in a window that has the X input focus.
struct ShellBelowAField {
    explicit ShellBelowAField(wxSize size = wxSize(900, 520)) : f(size), elsewhere(AddField(f)), feed(f) {}

    // Whether the page got ready, with the shell running and the window
    // holding the keyboard (no window manager gives it under the test display).
    ::testing::AssertionResult Start() {
        if (!feed.shell.Started()) return ::testing::AssertionFailure() << "no shell";
        if (!PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs))
            return ::testing::AssertionFailure() << "no ready";
        if (!f.failures.empty()) return ::testing::AssertionFailure() << f.failures[0];
        if (!Xdotool("search --name '^Terminal test$' windowfocus --sync >/dev/null 2>&1"))
            return ::testing::AssertionFailure() << "the window did not get the keyboard";
        return ::testing::AssertionSuccess();
    }

    ViewFixture f;
    wxTextCtrl* elsewhere;
    ShellFeed feed;

private:
    static wxTextCtrl* AddField(ViewFixture& f) {
        auto* field =
            new wxTextCtrl(f.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "elsewhere");
        f.frame->GetSizer()->Insert(0, field, 0, wxEXPAND);
        f.frame->Layout();
        return field;
    }
};

TEST_F(TerminalPointerTest, TheLastRowOfATallTerminalAnswersThePointer) {
    ShellBelowAField t(wxSize(1000, 1000));
    ASSERT_TRUE(t.Start());
    ViewFixture& f = t.f;
    ShellFeed& feed = t.feed;
    wxTextCtrl* elsewhere = t.elsewhere;
    ASSERT_TRUE(PumpUntil([&] { return f.rows > 0; }, 5000));
    ASSERT_GE(f.rows, 40) << "not a tall terminal";

    CheckTheLastRowAnswers(f, feed, elsewhere, "start");
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_pointer_tall.png"));

    // A smaller window: another grid.
    const int rows_before = f.rows;
    f.frame->SetSize(wxSize(760, 700));
    ASSERT_TRUE(PumpUntil([&] { return f.rows > 0 && f.rows < rows_before; }, 5000));
    CheckTheLastRowAnswers(f, feed, elsewhere, "resized");

    // A larger terminal font, as the settings window applies it.
    shared::FontPreferences larger = shared::GetFontPreferences();
    larger.terminalSize = 20;
    ASSERT_TRUE(shared::SetFontPreferences(larger));
    const int cols_before = f.cols;
    RefreshWindowFonts(f.frame, 0, false, true);
    ASSERT_TRUE(PumpUntil([&] { return f.cols > 0 && f.cols < cols_before; }, 5000));
    CheckTheLastRowAnswers(f, feed, elsewhere, "font");
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_pointer_font.png"));
}

TEST_F(TerminalPointerTest, TheWheelGoesOnFromTheLineShownWhenTheFontSizeChanges) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    std::string lines;
    for (int i = 1; i <= 300; ++i) lines += std::to_string(i) + "\r\n";
    ASSERT_TRUE(f.WriteAndWait(lines + "end"));
    auto set_size = [&](int size) {
        shared::FontPreferences fonts = shared::GetFontPreferences();
        fonts.terminalSize = size;
        ASSERT_TRUE(shared::SetFontPreferences(fonts));
        RefreshWindowFonts(f.frame, 0, false, true);
    };
    // The cell heights of two sizes, and a terminal short enough that both
    // give it the same rows: the grid keeps its size, only its cells change.
    ASSERT_TRUE(PumpUntil([&] { return f.cell_height > 0; }, 5000));
    const int small = f.cell_height;
    set_size(14);
    ASSERT_TRUE(PumpUntil([&] { return f.cell_height > small; }, 5000));
    const int large = f.cell_height;
    set_size(13);
    ASSERT_TRUE(PumpUntil([&] { return f.cell_height == small; }, 5000));
    f.frame->SetClientSize(f.frame->GetClientSize().x, 8 * large + 23);  // the page's margins are 22 pixels
    ASSERT_TRUE(PumpUntil([&] { return f.rows == 8; }, 5000)) << f.rows << " rows";

    ASSERT_TRUE(Xdotool("search --name '^Terminal test$' windowfocus --sync >/dev/null 2>&1"));
    ASSERT_TRUE(MoveTo(ScreenPointOfCell(f.view, 2, 2)));
    ASSERT_TRUE(Xdotool("click --repeat 10 --delay 30 4"));
    ASSERT_TRUE(PumpUntil([&] { return LastNumberShown(f.view) > 0 && LastNumberShown(f.view) < 290; }, 3000))
        << VisibleText(f.view);
    set_size(14);
    ASSERT_TRUE(PumpUntil([&] { return f.cell_height == large; }, 5000));
    ASSERT_EQ(f.rows, 8);
    PumpFor(300);
    const int shown = LastNumberShown(f.view);
    ASSERT_GT(shown, 0) << VisibleText(f.view);
    ASSERT_TRUE(MoveTo(ScreenPointOfCell(f.view, 2, 2)));
    ASSERT_TRUE(Xdotool("click 4"));
    EXPECT_TRUE(PumpUntil([&] { return LastNumberShown(f.view) != shown; }, 3000));
    EXPECT_LT(LastNumberShown(f.view), shown);
    EXPECT_GE(LastNumberShown(f.view), shown - 10) << "the wheel jumped from line " << shown << ":\n"
                                                   << VisibleText(f.view);
}

// The display's scale (its device pixel ratio), set as a desktop's settings
// daemon sets it: an XSETTINGS manager that toolkits follow while they run.
class DisplayScale {
public:
    explicit DisplayScale(int scale) : config_(dir_ / "xsettingsd.conf") {
        Write(scale);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test and leave the display scaled
            execlp("xsettingsd", "xsettingsd", "-c", config_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~DisplayScale() {
        if (pid_ <= 0) return;
        // Toolkits keep the last value they heard when the manager goes.
        Set(1);
        PumpFor(500);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }
    void Set(int scale) {
        Write(scale);
        if (pid_ > 0) kill(pid_, SIGHUP);
    }

private:
    void Write(int scale) {
        testsupport::WriteFile(config_, "Gdk/WindowScalingFactor " + std::to_string(scale) + "\n");
    }

    testsupport::TempDir dir_;
    std::string config_;
    pid_t pid_ = -1;
};

// Whether the element that takes the pointer covers the drawn grid: the
// screen element, in which clicks, drags, links and the wheel land, has the
// canvas's box, and the middle of each corner cell (and of the last row) hits
// it. "covers <cols>x<rows>", or what is wrong.
constexpr const char* kPointerAreaCoversTheGrid = R"((function () {
  const screen = document.querySelector('.xterm-screen');
  const canvas = document.querySelector('.xterm-brisquel-canvas');
  if (!screen || !canvas) return 'no screen or no canvas';
  const s = screen.getBoundingClientRect(), c = canvas.getBoundingClientRect();
  const box = (r) => [r.left, r.top, r.width, r.height].map(Math.round).join(',');
  if (box(s) !== box(c)) return 'screen ' + box(s) + ' but canvas ' + box(c);
  const [cols, rows] = brisquel.gridSize().split('x').map(Number);
  const cw = c.width / cols, ch = c.height / rows;
  const cells = [[0, 0], [cols - 1, 0], [0, rows - 1], [cols - 1, rows - 1], [cols >> 1, rows - 1]];
  for (const [x, y] of cells) {
    const hit = document.elementFromPoint(c.left + (x + 0.5) * cw, c.top + (y + 0.5) * ch);
    if (!hit || !screen.contains(hit))
      return 'cell ' + x + ',' + y + ' hits ' + (hit ? hit.tagName + '.' + hit.className : 'nothing');
  }
  return 'covers ' + cols + 'x' + rows;
})())";

TEST_F(TerminalPointerTest, ThePointerAreaIsTheGridAfterEveryChange) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    const auto covers = [&](const std::string& after) {
        std::string result;
        const bool ok = PumpUntil(
            [&] { return (result = EvaluateInPage(page, kPointerAreaCoversTheGrid)).rfind("covers ", 0) == 0; }, 3000);
        EXPECT_TRUE(ok) << "after " << after << ": " << result;
        return result;
    };
    ASSERT_TRUE(PumpUntil([&] { return f.rows > 0; }, 5000));
    covers("start");

    const std::string grid = f.view->GetWebView() ? EvaluateInPage(page, "brisquel.gridSize()") : "";
    f.frame->SetSize(wxSize(1200, 900));
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "brisquel.gridSize()") != grid; }, 5000));
    covers("a larger window");
    const int rows = f.rows;
    f.frame->SetSize(wxSize(700, 300));
    ASSERT_TRUE(PumpUntil([&] { return f.rows < rows; }, 5000));
    covers("a smaller window");

    const int cell_width = f.cell_width;
    shared::FontPreferences fonts = shared::GetFontPreferences();
    fonts.terminalSize = 24;
    ASSERT_TRUE(shared::SetFontPreferences(fonts));
    RefreshWindowFonts(f.frame, 0, false, true);
    ASSERT_TRUE(PumpUntil([&] { return f.cell_width > cell_width; }, 5000));
    covers("a font size change");
    fonts.terminalFace = "DejaVu Sans Mono";
    ASSERT_TRUE(shared::SetFontPreferences(fonts));
    RefreshWindowFonts(f.frame, 0, false, true);
    PumpFor(500);
    covers("a font change");

    const shared::Theme previous = shared::currentTheme;
    shared::currentTheme = shared::Theme::Light();
    RefreshWindowTheme(f.frame, previous);
    PumpFor(300);
    shared::currentTheme = previous;
    RefreshWindowTheme(f.frame, shared::Theme::Light());
    covers("a theme change");

    {
        DisplayScale scale(2);
        ASSERT_TRUE(scale.Started());
        ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(window.devicePixelRatio)") == "2"; }, 10000))
            << "the display's scale did not reach the page";
        covers("the pixel ratio going to 2");
        // The canvas follows at once, with nothing new to draw: two pixels to
        // the page's one.
        EXPECT_TRUE(PumpUntil(
            [&] {
                return EvaluateInPage(page, "(function () { const c = document.querySelector('" +
                                                std::string(kRowCanvases) +
                                                "'); return String(Math.round(c.width / "
                                                "c.getBoundingClientRect().width)); })()") == "2";
            },
            3000));
        ASSERT_TRUE(f.WriteAndWait("drawn at twice the pixels\r\n"));
        PumpFor(300);
        EXPECT_TRUE(
            testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_scale_2.png"));
        scale.Set(1);
        ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(window.devicePixelRatio)") == "1"; }, 10000));
        covers("the pixel ratio going back to 1");
    }

    f.view->Hide();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "true"; }, 5000));
    f.frame->SetSize(wxSize(1000, 700));  // the window changes meanwhile
    PumpFor(200);
    f.view->Show();
    f.frame->Layout();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "false"; }, 5000));
    covers("hidden and shown again");

    ASSERT_TRUE(f.WriteAndWait("\x1b[?1049h\x1b[H\x1b[2Jon the alternate screen"));
    covers("the alternate screen");
    ASSERT_TRUE(f.WriteAndWait("\x1b[?1049l"));
    covers("back from the alternate screen");
}

// A digest of the pixels drawn for grid row `row`.
std::string RowDigest(TerminalWebView* view, int row) {
    const wxString script = wxString::Format(R"((function (row) {
  const c = document.querySelectorAll('.xterm-brisquel-canvas > canvas')[row];
  if (!c || !c.height) return '';
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let d = 2166136261;
  for (let i = 0; i < data.length; i += 1) d = Math.imul(d ^ data[i], 16777619) >>> 0;
  return String(d);
})(%d))",
                                             row);
    return EvaluateInPage(view->GetWebView(), script);
}

TEST_F(TerminalPointerTest, ALinkIsUnderlinedOnlyWhileThePointerIsOnIt) {
    CountingView f;
    auto* elsewhere =
        new wxTextCtrl(f.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "elsewhere");
    f.frame->GetSizer()->Insert(0, elsewhere, 0, wxEXPAND);
    f.frame->Layout();
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    ASSERT_TRUE(f.WriteAndWait("see https://example.test/underlined for more\r\n"));
    PumpFor(300);
    const std::string plain = RowDigest(f.view, 0);
    ASSERT_FALSE(plain.empty());
    const wxPoint before_link = ScreenPointOfCell(f.view, 1, 0);
    const wxPoint link = ScreenPointOfCell(f.view, 12, 0);
    const wxPoint away = elsewhere->GetScreenPosition() + wxPoint(20, 5);
    auto hover = [&] {
        ASSERT_TRUE(MoveTo(before_link));
        PumpFor(100);
        ASSERT_TRUE(MoveTo(link));
        ASSERT_TRUE(PumpUntil([&] { return RowDigest(f.view, 0) != plain; }, 3000)) << "the link was not underlined";
    };

    // The pointer goes elsewhere in the window.
    hover();
    ASSERT_TRUE(MoveTo(away));
    EXPECT_TRUE(PumpUntil([&] { return RowDigest(f.view, 0) == plain; }, 3000))
        << "the underline stayed after the pointer left";

    // The tab changes while the pointer rests on the link, and comes back
    // once the pointer went elsewhere.
    hover();
    f.view->Hide();
    ASSERT_TRUE(
        PumpUntil([&] { return EvaluateInPage(f.view->GetWebView(), "String(document.hidden)") == "true"; }, 5000));
    ASSERT_TRUE(MoveTo(away));
    PumpFor(200);
    f.view->Show();
    f.frame->Layout();
    ASSERT_TRUE(
        PumpUntil([&] { return EvaluateInPage(f.view->GetWebView(), "String(document.hidden)") == "false"; }, 5000));
    // The page draws its row again in a frame of its own after it is shown.
    EXPECT_TRUE(PumpUntil([&] { return RowDigest(f.view, 0) == plain; }, 5000))
        << "the underline stayed after the tab changed";
}

// The real pointer, and what the page saw of it: a move or a click reaches
// the page on its own way after the X server has it, so each waits until
// the page took it.
class PagePointer {
public:
    explicit PagePointer(TerminalWebView* view) : view_(view) {
        EvaluateInPage(view->GetWebView(), R"((function () {
  window.pointerSeen = { x: -1, y: -1, ups: 0 };
  document.addEventListener('mousemove', (e) => { pointerSeen.x = e.clientX; pointerSeen.y = e.clientY; }, true);
  document.addEventListener('mouseup', () => { pointerSeen.ups += 1; }, true);
  return 'ok';
})())");
    }

    bool MoveTo(wxPoint at) {
        if (!ui::MoveTo(at)) return false;
        const wxPoint page = at - view_->GetWebView()->GetScreenPosition();
        return PumpUntil(
            [&] {
                int x = 0, y = 0;
                const std::string seen = Seen("pointerSeen.x + ' ' + pointerSeen.y");
                return std::sscanf(seen.c_str(), "%d %d", &x, &y) == 2 && std::abs(x - page.x) <= 1 &&
                       std::abs(y - page.y) <= 1;
            },
            5000);
    }
    // A click where the pointer is; once the page took it, whatever it
    // posted on the way has arrived (the page's messages come in order).
    bool Click() {
        const std::string before = Seen("pointerSeen.ups");
        const bool taken = Xdotool("click 1") && PumpUntil([&] { return Seen("pointerSeen.ups") != before; }, 5000);
        Seen("0");  // a round trip more: the events that came with the answer are handled
        return taken;
    }
    // Waits until the page drew a frame after what it took so far.
    bool FrameDrawn() {
        Seen(
            "(window.frameSeen = false, requestAnimationFrame(() => requestAnimationFrame(() => "
            "{ window.frameSeen = true; })), 'asked')");
        return PumpUntil([&] { return Seen("String(window.frameSeen)") == "true"; }, 5000);
    }

private:
    std::string Seen(const std::string& expression) { return EvaluateInPage(view_->GetWebView(), expression); }

    TerminalWebView* view_;
};

// Whether the pointer shows a hand: xterm.js's mark of a link under it.
bool HandShown(TerminalWebView* view) {
    return EvaluateInPage(
               view->GetWebView(),
               "String(document.querySelector('.xterm-screen').classList.contains('xterm-cursor-pointer'))") == "true";
}

TEST_F(TerminalPointerTest, ALinkOpensAndIsUnderlinedOnlyWhileItIsShown) {
    ShellBelowAField t;
    ASSERT_TRUE(t.Start());
    ViewFixture& f = t.f;
    ShellFeed& feed = t.feed;
    wxTextCtrl* elsewhere = t.elsewhere;
    std::vector<wxString> opened;
    f.view->on_open_link = [&](const wxString& link) { opened.push_back(link); };
    std::vector<wxString> files;
    f.view->on_open_file = [&](const wxString& file) { files.push_back(file); };
    PagePointer pointer(f.view);
    const auto drawn_on_first_row = [&](const std::string& text) {
        return PumpUntil([&] { return FirstRowDrawn(f.view) == text; }, 5000);
    };

    // The first row: a web address, then a file reference after a wide
    // character (one character, two cells). The prompt is a line feed, so
    // that the cursor is never on the first row.
    feed.shell.Write("PS1='\n'; clear; printf 'see https://example.test/old and \\343\\201\\202 src/old.c:3\\n'\n");
    ASSERT_TRUE(drawn_on_first_row("see https://example.test/old and \xe3\x81\x82 src/old.c:3"))
        << FirstRowDrawn(f.view);
    // A row of blanks (the last) looks like this.
    const std::string blank_row = RowDigest(f.view, f.rows - 1);
    const std::string with_links = RowDigest(f.view, 0);
    ASSERT_FALSE(blank_row.empty());
    const wxPoint address = ScreenPointOfCell(f.view, 15, 0);
    const wxPoint file = ScreenPointOfCell(f.view, 46, 0);  // the '3' of "old.c:3"
    const wxPoint away = elsewhere->GetScreenPosition() + wxPoint(20, 5);

    // The file reference opens where it is drawn, after the wide character.
    ASSERT_TRUE(pointer.MoveTo(file - wxPoint(4, 0)));
    ASSERT_TRUE(pointer.MoveTo(file));
    ASSERT_TRUE(HandShown(f.view)) << "the file reference is not a link";
    ASSERT_TRUE(pointer.Click());
    EXPECT_TRUE(PumpUntil([&] { return !files.empty(); }, 3000));
    EXPECT_EQ(files, std::vector<wxString>{"src/old.c:3"});

    // The address is underlined under the pointer; the pointer leaves the
    // terminal, the program clears the screen, the pointer comes back to the
    // same row (another cell of the old address first, then the very cell it
    // left from): nothing is underlined, nothing opens.
    ASSERT_TRUE(pointer.MoveTo(address - wxPoint(4, 0)));
    ASSERT_TRUE(pointer.MoveTo(address));
    ASSERT_TRUE(HandShown(f.view));
    ASSERT_TRUE(pointer.FrameDrawn());
    ASSERT_NE(RowDigest(f.view, 0), with_links) << "the address was not underlined";
    ASSERT_TRUE(MoveTo(away));
    ASSERT_TRUE(PumpUntil([&] { return RowDigest(f.view, 0) == with_links; }, 3000));
    feed.shell.Write("clear\n");
    ASSERT_TRUE(drawn_on_first_row("")) << FirstRowDrawn(f.view);
    for (const wxPoint& at : {address + wxPoint(12, 0), address}) {
        ASSERT_TRUE(pointer.MoveTo(at));
        EXPECT_FALSE(HandShown(f.view));
        ASSERT_TRUE(pointer.FrameDrawn());
        EXPECT_EQ(RowDigest(f.view, 0), blank_row) << "blank cells are underlined";
        ASSERT_TRUE(pointer.Click());
        EXPECT_TRUE(opened.empty()) << "a click opened " << opened[0];
    }
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_link_cleared.png"));

    // The pointer rests on the row while the program prints a new address
    // there (as an agent redraws its bottom rows): that one is found, and opens.
    feed.shell.Write("clear; printf 'now https://example.test/new-address here\\n'\n");
    ASSERT_TRUE(drawn_on_first_row("now https://example.test/new-address here")) << FirstRowDrawn(f.view);
    EXPECT_TRUE(HandShown(f.view)) << "the new address under the pointer was not found";
    ASSERT_TRUE(pointer.Click());
    EXPECT_TRUE(PumpUntil([&] { return !opened.empty(); }, 3000));
    EXPECT_EQ(opened, std::vector<wxString>{"https://example.test/new-address"});
    EXPECT_EQ(files.size(), 1u);
}

// The bytes a program read, as `od -An -tu1 -w12` printed them: a list of
// numbers per line.
std::vector<std::vector<int>> OdLines(const std::string& text) {
    std::vector<std::vector<int>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<int> numbers;
        const std::string line = text.substr(start, end - start);
        const char* at = line.c_str();
        int value = 0, used = 0;
        while (std::sscanf(at, "%d%n", &value, &used) == 1) {
            numbers.push_back(value);
            at += used;
        }
        if (!numbers.empty() && line.find_first_not_of("0123456789 ") == std::string::npos) lines.push_back(numbers);
        start = end + 1;
    }
    return lines;
}

// Fills the terminal as FillScreenEndingWith does and gives the grid's
// geometry once the row with `mark` shows at the end (unknown if it did not).
GridGeometry FillWithScrollback(ShellBelowAField& t, const std::string& mark, const std::string& url) {
    FillScreenEndingWith(t.feed, t.f.cols, mark, url);
    if (!PumpUntil([&] { return LastLine(VisibleText(t.f.view)).rfind(mark, 0) == 0; }, 10000)) return {};
    return GridOf(t.f.view);
}

// The scroll bar, shown while the pointer is over the terminal: a press on
// it above its slider goes to that place of the scrollback.
TEST_F(TerminalPointerTest, APressOnTheScrollBarGoesToThatPlaceOfTheScrollback) {
    ShellBelowAField t;
    ASSERT_TRUE(t.Start());
    ViewFixture& f = t.f;
    const GridGeometry g = FillWithScrollback(t, "mark-bar", "https://example.test/bar");
    ASSERT_TRUE(g.Known()) << VisibleText(f.view);
    ASSERT_TRUE(MoveTo(g.Page(g.ColumnMiddle(3), g.RowMiddle(3))));
    std::string bar;
    ASSERT_TRUE(PumpUntil(
        [&] {
            bar = EvaluateInPage(f.view->GetWebView(), R"((function () {
  const bar = document.querySelector('.xterm-scrollable-element > .scrollbar.vertical');
  const slider = bar && bar.querySelector('.slider');
  if (!bar || !slider || bar.classList.contains('invisible')) return '';
  const b = bar.getBoundingClientRect(), s = slider.getBoundingClientRect();
  return [b.left, b.top, b.width, b.height, s.top].map(Math.round).join(' ');
})())");
            return !bar.empty();
        },
        3000))
        << "no scroll bar shown";
    int left = 0, top = 0, width = 0, height = 0, slider_top = 0;
    ASSERT_EQ(std::sscanf(bar.c_str(), "%d %d %d %d %d", &left, &top, &width, &height, &slider_top), 5) << bar;
    ASSERT_GT(slider_top - top, 20) << "the slider is at the bar's top: " << bar;

    // Near the bar's top, above the slider: the start of the scrollback.
    ASSERT_TRUE(MoveTo(g.origin + wxPoint(left + width / 2, top + 4)));
    ASSERT_TRUE(Xdotool("click 1"));
    EXPECT_TRUE(PumpUntil(
        [&] {
            const int last = LastNumberShown(f.view);
            return last > 0 && last < f.rows + 5;
        },
        3000))
        << "the press on the bar did not go to the scrollback's start:\n"
        << VisibleText(f.view);

    // The slider, now at the top, dragged to the bar's bottom: the end again.
    ASSERT_TRUE(Xdotool("mousedown 1"));
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(MoveTo(g.origin + wxPoint(left + width / 2, top + 4 + step * height / 4)));
    ASSERT_TRUE(Xdotool("mouseup 1"));
    EXPECT_TRUE(PumpUntil([&] { return LastLine(VisibleText(f.view)).rfind("mark-bar", 0) == 0; }, 3000))
        << "the slider dragged down did not go back to the end:\n"
        << VisibleText(f.view);
}

// The scroll bar's slider, shown, makes WebKit paint the whole view for
// every line that scrolls in: it rests (is not shown) while the view
// follows the output at its end and the pointer is away from the bar, and
// shows once the pointer comes to the bar or the view is scrolled back.
TEST_F(TerminalPointerTest, TheSliderRestsWhileTheViewFollowsTheOutput) {
    ShellBelowAField t;
    ASSERT_TRUE(t.Start());
    ViewFixture& f = t.f;
    const GridGeometry g = FillWithScrollback(t, "mark-rest", "https://example.test/rest");
    ASSERT_TRUE(g.Known()) << VisibleText(f.view);
    const auto slider = [&] {
        return EvaluateInPage(f.view->GetWebView(), R"((function () {
  const bar = document.querySelector('.xterm-scrollable-element > .scrollbar.vertical');
  const slider = bar && bar.querySelector('.slider');
  if (!slider || bar.classList.contains('invisible')) return 'no bar';
  return getComputedStyle(slider).visibility;
})())");
    };
    const auto becomes = [&](const std::string& wanted) { return PumpUntil([&] { return slider() == wanted; }, 3000); };
    const wxPoint over_grid = g.Page(g.ColumnMiddle(3), g.RowMiddle(3));
    const wxPoint at_bar = g.origin + wxPoint(g.page_width - 6, static_cast<int>(g.RowMiddle(g.rows / 2)));

    // Over the grid the bar shows (xterm.js shows it while the pointer is
    // over the terminal); at the end of the output its slider rests.
    ASSERT_TRUE(MoveTo(over_grid));
    EXPECT_TRUE(becomes("hidden")) << slider();
    ASSERT_TRUE(MoveTo(at_bar));
    EXPECT_TRUE(becomes("visible")) << "the pointer at the bar: " << slider();
    ASSERT_TRUE(MoveTo(over_grid));
    EXPECT_TRUE(becomes("hidden")) << "the pointer back over the grid: " << slider();

    // Scrolled back with the wheel: shown, and the new output leaves it so.
    ASSERT_TRUE(Xdotool("click 4 click 4"));
    EXPECT_TRUE(PumpUntil([&] { return LastLine(VisibleText(f.view)).rfind("mark-rest", 0) != 0; }, 3000))
        << "the wheel did not scroll back:\n" << VisibleText(f.view);
    EXPECT_TRUE(becomes("visible")) << "scrolled back: " << slider();
    t.feed.shell.Write("\necho more-output\n");
    EXPECT_TRUE(PumpUntil(
        [&] { return EvaluateInPage(f.view->GetWebView(), "brisquel.bufferText()").find("\nmore-output") !=
                     std::string::npos; },
        5000))
        << "the output did not come";
    PumpFor(300);
    EXPECT_EQ(slider(), "visible") << "output while scrolled back";

    // Back at the end: it rests again.
    ASSERT_TRUE(Xdotool("click --repeat 20 5"));
    EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find("more-output") != std::string::npos; }, 3000))
        << VisibleText(f.view);
    EXPECT_TRUE(becomes("hidden")) << "back at the end: " << slider();
}

TEST_F(TerminalPointerTest, APressInTheMarginActsOnTheNearestCell) {
    ShellBelowAField t;
    ASSERT_TRUE(t.Start());
    ViewFixture& f = t.f;
    ShellFeed& feed = t.feed;
    wxTextCtrl* elsewhere = t.elsewhere;
    feed.shell.Write("PS1='\n'; clear; printf 'first line\\nsecond line\\nthird line\\n'\n");
    ASSERT_TRUE(PumpUntil([&] { return FirstRowDrawn(f.view) == "first line"; }, 5000)) << VisibleText(f.view);
    const GridGeometry g = GridOf(f.view);
    ASSERT_TRUE(g.Known());
    ASSERT_GE(g.left, 6) << "no left margin";
    ASSERT_GE(g.page_width - (g.left + g.width), 4) << "no right margin";
    const auto left_margin = [&](int row) { return g.Page(g.left / 2, g.RowMiddle(row)); };

    // The keyboard elsewhere; a click in the left margin gives it to the
    // terminal, and typed text reaches the shell.
    elsewhere->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return !f.view->OwnsFocus(); }, 3000));
    ASSERT_TRUE(MoveTo(left_margin(4)));
    ASSERT_TRUE(Xdotool("click 1"));
    EXPECT_TRUE(PumpUntil([&] { return PageHasKeys(f.view); }, 3000))
        << "the click in the margin did not give the terminal the keyboard";
    feed.typed.clear();
    ASSERT_TRUE(Xdotool("type --delay 5 'echo typed-after-margin'") && Xdotool("key Return"));
    EXPECT_TRUE(PumpUntil([&] { return feed.typed.find("echo typed-after-margin\r") != std::string::npos; }, 5000))
        << "typed: " << feed.typed;
    EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find("\ntyped-after-margin") != std::string::npos; }, 5000))
        << VisibleText(f.view);

    // A drag from the left margin of the first row to the middle of the
    // second selects both lines whole.
    ASSERT_TRUE(MoveTo(left_margin(0)));
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(MoveTo(left_margin(0) + wxPoint(0, 2)));  // a tremble, still a press
    ASSERT_TRUE(MoveTo(g.Page(g.ColumnMiddle(3), g.RowMiddle(1))));
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(Xdotool("key ctrl+shift+c"));
    EXPECT_EQ(ClipboardTextOnceItHolds("second line"), "first line\nsecond line");

    // A program that asked for mouse reports reads a press in each margin
    // at the nearest cell: the first column, the first row, the last column,
    // the last row. Each click is a press and a release of six bytes.
    feed.shell.Write(
        "clear; r=$(mktemp); stty raw -echo; printf '\\033[?1000h%s\\r\\n' 'reading reports'; head -c 48 > $r; "
        "stty sane; printf '\\033[?1000l'; od -An -tu1 -w12 $r; rm $r\n");
    // Printed (not the echo of the command line), so the request for reports
    // before it was taken.
    ASSERT_TRUE(PumpUntil([&] { return FirstRowDrawn(f.view) == "reading reports"; }, 5000)) << VisibleText(f.view);
    struct Press {
        wxPoint at;
        int col, row;  // 1-based, as reported
    };
    const std::vector<Press> presses = {
        {left_margin(3), 1, 4},
        {g.Page(g.ColumnMiddle(4), g.top / 2), 5, 1},
        {g.Page(g.page_width - 2, g.RowMiddle(2)), g.cols, 3},
        {g.Page(g.ColumnMiddle(2), g.page_height - 2), 3, g.rows},
    };
    std::vector<std::vector<int>> expected;
    for (const Press& press : presses) {
        ASSERT_TRUE(MoveTo(press.at));
        ASSERT_TRUE(Xdotool("click 1"));
        expected.push_back(
            {27, 91, 77, 32, 32 + press.col, 32 + press.row, 27, 91, 77, 35, 32 + press.col, 32 + press.row});
    }
    EXPECT_TRUE(PumpUntil([&] { return OdLines(VisibleText(f.view)).size() == presses.size(); }, 5000))
        << "typed: " << testing::PrintToString(feed.typed) << "\n"
        << VisibleText(f.view);
    EXPECT_EQ(OdLines(VisibleText(f.view)), expected);
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_margin_reports.png"));
}

}  // namespace
}  // namespace ui
