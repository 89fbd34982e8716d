#pragma once

// A shown frame with a panel that holds notification centers, the bell at
// (900, 10) like the header's last control.

#include <string>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "ui/notifications/notification_center.h"

namespace testsupport {

class CenterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        frame_ = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(100, 100), wxSize(1000, 700));
        host_ = new wxPanel(frame_);
    }
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        gui::PumpEvents();
    }

    // An empty history path keeps the list in memory.
    ui::NotificationCenter* MakeCenter(const std::string& historyPath = std::string()) {
        auto* center = new ui::NotificationCenter(host_, wxString::FromUTF8(historyPath));
        center->SetPosition(wxPoint(900, 10));
        frame_->Show();
        gui::PumpEvents();
        return center;
    }

    wxFrame* frame_ = nullptr;
    wxPanel* host_ = nullptr;
};

}  // namespace testsupport
