#pragma once

// Shared set-up of the terminal pane and tab tests: a shown frame, the
// renderer page from the build's resources, and small process helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

namespace ui::testing {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The built resources, and WebKit painting without GPU paths (a bare X server has none).
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        frame_ = new wxFrame(nullptr, wxID_ANY, "terminal test", wxDefaultPosition, wxSize(900, 600));
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame_->Show();
    }
    void TearDown() override {
        // Callbacks of a test point into its stack frame, which is gone now.
        for (TerminalPane* pane : testsupport::gui::FindWindowsOfType<TerminalPane>(frame_)) {
            pane->on_exit = nullptr;
            pane->on_task_result = nullptr;
            pane->on_agent_ready = nullptr;
            pane->on_activity = nullptr;
            pane->on_open_file = nullptr;
            pane->SetOnRestartRequest(nullptr);
        }
        frame_->Destroy();
        PumpEvents(50ms);
    }

    // A pane filling the frame, with its renderer page loaded.
    TerminalPane* MakePane() {
        auto* pane = new TerminalPane(frame_);
        frame_->GetSizer()->Add(pane, 1, wxEXPAND);
        frame_->Layout();
        EXPECT_TRUE(PumpUntil([&] { return pane->WebView()->IsReady(); }, 20s)) << "renderer page never got ready";
        return pane;
    }

    static bool Run(TerminalPane* pane, const std::string& program, const std::vector<std::string>& args) {
        std::unique_ptr<terminal::application::SshPassword> none;
        return pane->StartProcess(program, args, std::string(), none, std::string(), nullptr);
    }
    static bool RunShell(TerminalPane* pane, const std::string& script) {
        return Run(pane, "/bin/sh", {"-c", script});
    }
    static bool WaitForText(TerminalPane* pane, const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return PumpUntil([&] { return pane->TailLines(200).find(text) != std::string::npos; }, timeout);
    }
    static std::string SessionHost() { return (testsupport::BinDir() / "brisquel_session_host").string(); }

    wxFrame* frame_ = nullptr;
};

}  // namespace ui::testing
