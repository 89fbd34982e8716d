#pragma once

// Clicking what a terminal pane's page draws, with the real pointer: for the
// window tests that follow links printed in a terminal. Header-only: the GUI
// test runner does not link the window library.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <wx/webview.h>

#include "platform/web_view.h"
#include "support/gui/gui_test.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace testsupport::gui {

// Where a text shows in a terminal's page, in the page's pixels: the middle
// of its fourth character. Empty while the text is not on screen.
inline std::string PagePositionOf(ui::TerminalPane* pane, const std::string& text) {
    const wxString script = wxString::Format("brisquel.drawnPositionOf('%s', 3)", text);
    auto result = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    platform::RunWebViewScript(pane->WebView()->GetWebView(), script, [result](bool ok, const wxString& text) {
        result->first = true;
        if (ok) result->second = text.utf8_string();
    });
    PumpUntil([&] { return result->first; }, std::chrono::seconds(5));
    return result->second;
}

// Hovers over `text` where the page draws it, so the page finds the link
// there, then clicks it (xdotool on the test's display).
inline void ClickDrawnText(ui::TerminalPane* pane, const std::string& text) {
    using namespace std::chrono_literals;
    std::string position;
    ASSERT_TRUE(PumpUntil([&] { return !(position = PagePositionOf(pane, text)).empty(); }, 20s))
        << text << " never showed";
    const std::size_t comma = position.find(',');
    const wxPoint origin = pane->WebView()->GetWebView()->GetScreenPosition();
    const int x = origin.x + std::stoi(position.substr(0, comma));
    const int y = origin.y + std::stoi(position.substr(comma + 1));
    ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y)).c_str()), 0);
    PumpEvents(400ms);
    ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(x + 1) + " " + std::to_string(y)).c_str()), 0);
    PumpEvents(400ms);
    ASSERT_EQ(std::system("xdotool click 1"), 0);
}

// Clicks `text` as ClickDrawnText does until `opened` holds, at most five
// times, the pointer coming each time from the middle of the terminal: a
// page that has just drawn may miss the first hover of a pointer that
// rested where the link shows. Returns `opened()`.
inline bool ClickDrawnTextUntil(ui::TerminalPane* pane, const std::string& text, const std::function<bool()>& opened) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 5 && !opened(); ++attempt) {
        const wxRect view = pane->WebView()->GetScreenRect();
        const std::string middle =
            std::to_string(view.x + view.width / 2) + " " + std::to_string(view.y + view.height / 2);
        if (std::system(("xdotool mousemove --sync " + middle).c_str()) != 0) return false;
        ClickDrawnText(pane, text);
        PumpUntil(opened, 3s);
    }
    return opened();
}

}  // namespace testsupport::gui
