// Once the scrollback is full the page hands each new line the place of the
// oldest one: what every line then shows must be its own text, whatever the
// line it replaced held (combined characters, extended attributes, a wrap).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "terminal_view_fixture.h"
#include "web_view_test_support.h"

namespace ui {
namespace {

using namespace ui::test;
using testsupport::webview::EvaluateInPage;

// The line printed as number `n`: a third with a combined character and a
// curly, coloured underline (an extended attribute), a third plain, a third
// long enough to wrap on the 80-column-or-so grid, and now and then one
// erased and written again.
std::string Printed(int n) {
    switch (n % 4) {
        case 0:
            return "combined e\xcc\x81 " + std::to_string(n) + " \x1b[4:3m\x1b[58;5;1mcurly\x1b[0m";
        case 1:
            return "plain " + std::to_string(n);
        case 2:
            return "wrapped " + std::to_string(n) + " " + std::string(230, 'w');
        default:
            return "erased\r\x1b[2Kredrawn " + std::to_string(n);
    }
}

// The text the terminal keeps for that line (bufferText joins wrapped rows).
std::string Kept(int n) {
    switch (n % 4) {
        case 0:
            return "combined e\xcc\x81 " + std::to_string(n) + " curly";
        case 1:
            return "plain " + std::to_string(n);
        case 2:
            return "wrapped " + std::to_string(n) + " " + std::string(230, 'w');
        default:
            return "redrawn " + std::to_string(n);
    }
}

TEST(TerminalScrollbackTest, LinesThatTakeThePlaceOfOldOnesShowOnlyTheirOwnText) {
    testsupport::webview::PrepareWebViewTests();
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);

    // Well past the page's 10,000 lines of scrollback, so that the last
    // lines all take the place of older ones.
    constexpr int kLines = 14000;
    std::string chunk;
    for (int n = 0; n < kLines; ++n) {
        chunk += Printed(n) + "\r\n";
        if (chunk.size() > 60000 || n == kLines - 1) {
            ASSERT_TRUE(f.WriteAndWait(chunk)) << "line " << n;
            chunk.clear();
        }
    }
    ASSERT_TRUE(
        PumpUntil([&] { return EvaluateInPage(f.view->GetWebView(), "String(brisquel.unparsed())") == "0"; }, 10000));

    std::vector<std::string> kept;
    std::istringstream text(EvaluateInPage(f.view->GetWebView(), "brisquel.bufferText()", 20000));
    for (std::string line; std::getline(text, line);) kept.push_back(line);
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
    ASSERT_GE(kept.size(), 400u);
    const int first = kLines - 400;
    const std::vector<std::string> last(kept.end() - 400, kept.end());
    for (int i = 0; i < 400; ++i) EXPECT_EQ(last[i], Kept(first + i)) << "line " << first + i;
}

}  // namespace
}  // namespace ui
