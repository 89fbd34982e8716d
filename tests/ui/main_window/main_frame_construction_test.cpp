#include <filesystem>
#include <fstream>

#include <wx/menu.h>
#include <wx/weakref.h>

#include <gtest/gtest.h>

#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/window_size.h"

namespace {

using testsupport::gui::PumpEvents;

class MainFrameConstruction : public ::testing::Test {
protected:
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
        shared::SetLanguage(shared::Language::English);
    }
};

TEST(MainWindowSize, LeavesAMarginAndKeepsTheLimits) {
    struct Case {
        wxSize area, minimum, size;
    } cases[] = {
        {{800, 600}, {720, 460}, {768, 568}},
        {{3000, 2000}, {720, 460}, {1620, 1020}},
        {{700, 400}, {668, 368}, {668, 368}},
        {{10, 10}, {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        auto sizes = ui::main_window::SizesForDisplay(c.area);
        EXPECT_EQ(sizes.minimum, c.minimum) << c.area.x << "x" << c.area.y;
        EXPECT_EQ(sizes.size, c.size) << c.area.x << "x" << c.area.y;
    }
}

TEST_F(MainFrameConstruction, MenusInOrderWithAcceleratorsAndTranslations) {
    struct Item {
        int id;  // 0: one of the allocated identifiers, in order
        const char* english;
        const char* spanish;
    };
    const Item file[] = {
        {0, "New agent\tCtrl+N", "Nuevo agente\tCtrl+N"},
        {0, "Quick idea\tCtrl+I", "Idea rápida\tCtrl+I"},
        {wxID_SEPARATOR, "", ""},
        {wxID_NEW, "&New file\tCtrl+Shift+N", "&Nuevo archivo\tCtrl+Shift+N"},
        {wxID_OPEN, "&Open file…\tCtrl+O", "&Abrir archivo…\tCtrl+O"},
        {wxID_SAVE, "&Save\tCtrl+S", "&Guardar\tCtrl+S"},
        {wxID_SAVEAS, "Save &as…\tCtrl+Shift+S", "Guardar &como…\tCtrl+Shift+S"},
        {wxID_SEPARATOR, "", ""},
        {wxID_CLOSE, "&Close\tCtrl+W", "&Cerrar\tCtrl+W"},
        {wxID_SEPARATOR, "", ""},
        {wxID_EXIT, "&Quit\tCtrl+Q", "&Salir\tCtrl+Q"},
    };
    const Item edit[] = {
        {wxID_UNDO, "&Undo\tCtrl+Z", "&Deshacer\tCtrl+Z"},
        {wxID_REDO, "&Redo\tCtrl+Shift+Z", "&Rehacer\tCtrl+Shift+Z"},
        {wxID_SEPARATOR, "", ""},
        {wxID_CUT, "Cu&t\tCtrl+X", "Cor&tar\tCtrl+X"},
        {wxID_COPY, "&Copy\tCtrl+C", "&Copiar\tCtrl+C"},
        {wxID_PASTE, "&Paste\tCtrl+V", "&Pegar\tCtrl+V"},
        {wxID_SELECTALL, "Select &All\tCtrl+A", "Seleccionar &todo\tCtrl+A"},
        {wxID_FIND, "&Find and replace\tCtrl+F", "&Buscar y reemplazar\tCtrl+F"},
        {wxID_SEPARATOR, "", ""},
        {wxID_PREFERENCES, "&Settings...\tCtrl+,", "&Ajustes...\tCtrl+,"},
    };
    for (bool spanish : {false, true}) {
        shared::SetLanguage(spanish ? shared::Language::Spanish : shared::Language::English);
        auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
        wxMenuBar* bar = frame->GetMenuBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->GetMenuCount(), 2u);
        EXPECT_EQ(bar->GetMenuLabel(0), spanish ? "&Archivo" : "&File");
        EXPECT_EQ(bar->GetMenuLabel(1), spanish ? "&Editar" : "&Edit");
        auto check = [&](wxMenu* menu, const Item* items, std::size_t count) {
            ASSERT_EQ(menu->GetMenuItemCount(), count);
            int allocated = 0;
            for (std::size_t i = 0; i < count; ++i) {
                wxMenuItem* item = menu->FindItemByPosition(i);
                const Item& want = items[i];
                if (want.id == wxID_SEPARATOR) {
                    EXPECT_TRUE(item->IsSeparator()) << i;
                    continue;
                }
                int id = want.id ? want.id : (allocated++ == 0 ? frame->NewAgentMenuId() : frame->QuickIdeaMenuId());
                EXPECT_EQ(item->GetId(), id) << want.english;
                const char* label = spanish ? want.spanish : want.english;
                EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(label)) << want.english;
            }
        };
        check(bar->GetMenu(0), file, std::size(file));
        check(bar->GetMenu(1), edit, std::size(edit));
        EXPECT_NE(frame->NewAgentMenuId(), frame->QuickIdeaMenuId());
        frame->Destroy();
        PumpEvents();
    }
}

TEST_F(MainFrameConstruction, KeyHookTakesOnlyCommandIAndN) {
    auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
    // The flows the keys start may ask something: dismiss it.
    testsupport::gui::ModalAnswerer dismiss([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
    struct Case {
        int key;
        int modifiers;
        bool consumed;
    } cases[] = {
        {'I', wxMOD_CONTROL, true},
        {'N', wxMOD_CONTROL, true},
        {'I', wxMOD_CONTROL | wxMOD_SHIFT, false},
        {'N', wxMOD_CONTROL | wxMOD_ALT, false},
        {'N', wxMOD_CONTROL | wxMOD_META, false},
        {'I', wxMOD_NONE, false},
        {'C', wxMOD_CONTROL, false},
        {WXK_TAB, wxMOD_CONTROL, false},  // no terminal tabs to cycle
    };
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::gui::SendCharHook(frame, c.key, c.modifiers), c.consumed)
            << c.key << " mods " << c.modifiers;
}

TEST_F(MainFrameConstruction, OpensTheUserDatabaseUnlessOneIsGiven) {
    const std::filesystem::path home = wxGetHomeDir().utf8_string();
    {
        auto* frame = new ui::MainFrame();
        ASSERT_NE(frame->Repository(), nullptr);
        EXPECT_TRUE(frame->Repository()->IsOpen());
        EXPECT_EQ(frame->Repository()->DatabasePath(), (home / ".tamberlode/state.db").string());
        EXPECT_EQ(frame->NotificationHistoryPath(), wxString::FromUTF8((home / ".tamberlode/notifications.db").string()));
        frame->Destroy();
        PumpEvents();
    }
    {
        auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
        EXPECT_TRUE(frame->NotificationHistoryPath().empty());
        frame->Destroy();
        PumpEvents();
    }
}

TEST_F(MainFrameConstruction, UnopenableDatabaseIsReportedAndStartUpGoesOn) {
    const std::filesystem::path home = wxGetHomeDir().utf8_string();
    std::filesystem::remove_all(home / ".tamberlode");
    std::ofstream(home / ".tamberlode") << "not a folder";
    ::testing::internal::CaptureStderr();
    auto* frame = new ui::MainFrame();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[db] could not open " + (home / ".tamberlode/state.db").string() + "\n"), std::string::npos)
        << err;
    ASSERT_NE(frame->Repository(), nullptr);
    EXPECT_FALSE(frame->Repository()->IsOpen());
    EXPECT_NE(frame->Content(), nullptr);
    frame->Destroy();
    PumpEvents();
    std::filesystem::remove(home / ".tamberlode");
}

TEST_F(MainFrameConstruction, FileCloseWithoutTabsClosesTheWindow) {
    wxWeakRef<wxFrame> frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
    frame->Show();
    wxCommandEvent close(wxEVT_MENU, wxID_CLOSE);
    frame->ProcessWindowEvent(close);
    EXPECT_TRUE(testsupport::gui::PumpUntil([&] { return !frame; }));
}

TEST_F(MainFrameConstruction, NotificationsWithoutACenterAreDropped) {
    auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(":memory:"));
    EXPECT_EQ(frame->Notifications().subscriber_count(), 1u);
    frame->Notifications().Publish(notifications::model::Notification::Info("t", "m"));
    frame->Destroy();
    PumpEvents();
}

}  // namespace
