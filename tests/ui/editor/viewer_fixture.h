/*
 * Gives each test a fresh CodeViewer filling a shown frame, with the global language and theme set
 * before either is built, so texts and colours don't depend on the test that ran before. The frame
 * owns the viewer: tests use viewer_ and leave its deletion to TearDown.
 */
#pragma once

// A shown frame holding one code viewer, and files in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stc/stc.h>

#include "shared/language.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/editor/code_viewer.h"

namespace ui::testing {

using namespace std::chrono_literals;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        shared::currentTheme = shared::Theme::Dark();
        frame_ = new wxFrame(nullptr, wxID_ANY, "viewer test", wxDefaultPosition, wxSize(1000, 700));
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        viewer_ = new CodeViewer(frame_);
        frame_->GetSizer()->Add(viewer_, 1, wxEXPAND);
        frame_->Show();
        frame_->Layout();
        PumpEvents(50ms);
    }
    void TearDown() override {
        // Destroy only queues a frame for deletion. Pumping events lets it and its child viewer
        // really go before the next test builds its own.
        frame_->Destroy();
        PumpEvents(50ms);
        shared::currentTheme = shared::Theme::Dark();
    }

    std::string File(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        testsupport::WriteFile(path, content);
        return path.string();
    }
    wxString Text() const { return viewer_->editor->GetText(); }
    void Type(const wxString& text) { viewer_->editor->AddText(text); }

    testsupport::TempDir dir_{"code-viewer"};
    wxFrame* frame_ = nullptr;
    CodeViewer* viewer_ = nullptr;
};

}  // namespace ui::testing
