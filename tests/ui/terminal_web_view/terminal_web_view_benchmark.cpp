// Pushes 64 MiB of mixed terminal output through the terminal web view into
// the real renderer page, in 64 KiB acknowledged writes, and reports the rate
// until the last acknowledgement. Not part of the test run; under a display:
//   xvfb-run -a build/tests/terminal_web_view_benchmark
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "support/gui/gui_test.h"
#include "ui/terminal_web_view.h"
#include "web_view_test_support.h"

namespace {

// Plain lines, coloured and bold runs, UTF-8 and wide characters, cursor
// movement and erasing, as an agent's output mixes them.
std::string MixedOutput(std::size_t total) {
    std::string out;
    out.reserve(total + 256);
    unsigned line = 0;
    while (out.size() < total) {
        switch (line % 6) {
            case 0: out += "plain line " + std::to_string(line) + " with ordinary ASCII text and some numbers 0123456789\r\n"; break;
            case 1: out += "\x1b[1;32m+ added\x1b[0m \x1b[31m- removed\x1b[0m \x1b[38;5;208mindexed\x1b[0m \x1b[38;2;10;200;90mtruecolour\x1b[0m\r\n"; break;
            case 2: out += "caf\xc3\xa9 na\xc3\xafve \xe2\x9c\x93 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x99\x82 \xe2\x94\x80\xe2\x94\x80\xe2\x94\x80 box\r\n"; break;
            case 3: out += "\x1b[2K\rprogress " + std::to_string(line % 100) + "%\x1b[1A\x1b[1B\r\n"; break;
            case 4: out += "\x1b[7mreverse\x1b[27m \x1b[4munderline\x1b[24m \x1b[3mitalic\x1b[23m tab\there\r\n"; break;
            default: out += std::string(100, 'x') + "\r\n"; break;
        }
        ++line;
    }
    out.resize(total);
    return out;
}

}  // namespace

TEST(TerminalWebViewBenchmark, SixtyFourMebibytesOfMixedOutput) {
    testsupport::webview::PrepareWebViewTests();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Terminal benchmark", wxPoint(0, 0), wxSize(1000, 600));
    auto* view = new ui::TerminalWebView(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();

    bool ready = false;
    wxString failure;
    view->on_ready = [&] { ready = true; };
    view->on_failure = [&](const wxString& reason) { failure = reason; };
    testsupport::gui::PumpUntil([&] { return ready || !failure.empty(); }, std::chrono::seconds(30));
    ASSERT_TRUE(ready) << failure;

    const std::size_t total = 64u * 1024 * 1024;
    const std::size_t chunk = 65536;
    const std::string output = MixedOutput(total);
    std::size_t sent = 0;
    bool done = false;
    auto next = [&] {
        if (sent >= total) {
            done = true;
            return;
        }
        const std::size_t n = std::min(chunk, total - sent);
        if (view->Write(output.substr(sent, n))) sent += n;
    };
    view->on_write_acknowledged = next;

    const auto start = std::chrono::steady_clock::now();
    next();
    testsupport::gui::PumpUntil([&] { return done || !failure.empty(); }, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(done) << failure;
    std::printf("64 MiB in %.2f s: %.2f MiB/s (%zu writes of 64 KiB)\n", seconds, 64.0 / seconds, total / chunk);
    frame->Destroy();
}
