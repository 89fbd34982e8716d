/*
 * Declares a wxPanel that keeps its connection, selection and request state in plain members and
 * offers read-only accessors for part of it. Requests and replies are Boost.JSON objects, and
 * cached replies sit in the same object as the controls. The transport is held by shared_ptr and
 * the same type is passed to the open-terminal callback, so a receiver that stores it keeps the
 * transport alive after the panel is gone. Child controls are raw pointers because wxWidgets
 * deletes a window's children together with the window.
 */
#pragma once

// The side panel of an SSH device terminal: a rail of icon buttons and, when
// expanded, one section (Wi-Fi, Bluetooth, Services or Tools) whose controls
// each become one request to the device agent over the terminal's shared
// transport.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

class wxScrolledWindow;
class wxSizer;
class wxStaticText;

namespace terminal::application {
class DeviceControl;
}

namespace ui {

class FormChoice;
class FormTextCtrl;
class ModernButton;

namespace animation {
// Declared but not defined here, which is enough for the unique_ptr member; the panel's
// constructor and destructor must be defined where the full type is visible.
class Animator;
}

class DeviceControls : public wxPanel {
public:
    using Transport = std::shared_ptr<terminal::application::DeviceControl>;
    using OpenTerminalFunction = std::function<void(Transport, wxString const&, std::string const&)>;

    DeviceControls(wxWindow* parent, Transport control, OpenTerminalFunction openTerminal);
    ~DeviceControls() override;

    // Called with (host name, Raspberry Pi) when the device names itself.
    std::function<void(std::string const&, bool)> on_identity;

    void SetConnected(bool value);
    void RefreshTheme();

    // Read-only views of the state (diagnostics and tests).
    std::string const& Section() const { return section_; }
    bool IsExpanded() const { return expanded_; }
    bool IsConnected() const { return connected_; }
    bool IsBusy() const;
    int PanelWidth() const { return width_; }

private:
    // Holds bare pointers and owns no text, so the strings must outlive the table, as string
    // literals do.
    struct Tool {
        const char* label;
        const char* executable;
        const char* package;
        const char* command;
    };
    static std::vector<Tool> const& Tools();

    // Takes the request by value, so a caller can move a freshly built object in.
    void Submit(boost::json::object request, bool elevated);
    void RefreshData(bool force);
    void ShowError(wxString const& text);
    boost::json::object const* Selected() const;
    bool Available(std::string const& tool) const;
    bool SectionAvailable() const;
    void OpenTerminal(wxString const& title, std::string const& command);
    void Toggle();
    void Arrange();

    void BuildPage();
    void ApplySnapshot(boost::json::object const& reply);
    void SelectionChanged();
    void UpdateEnabled();

    static ModernButton* Button(wxWindow* parent, wxSizer* sizer, wxString const& label, std::function<void()> onClick);
    void MoreActions();

    struct CacheEntry {
        boost::json::object reply;
        std::int64_t stored = 0;
        std::string selected_key;
    };

    void SwitchSection(std::string const& name);
    void CancelRunning();
    void Poll(wxTimerEvent& event);
    void Receive(boost::json::object const& reply);
    void ShowConnection();
    void LayoutAll();
    void PaintContent(wxPaintEvent& event);
    ModernButton* AddAction(wxSizer* sizer, wxString const& label, std::function<void()> onClick);
    void ForwardClick(std::size_t index);
    void ScanOrRefresh();
    void ShowNotice(wxString const& title, wxString const& message);
    void ConnectWifi();
    void BluetoothAction(std::string const& operation);
    void ServiceAction(std::string const& operation);
    void CreateService();
    // The Tools page's selected tool (none when nothing valid is selected).
    Tool const* SelectedTool() const;
    void ToolPrimary();
    void InstallTool();
    bool Confirm(wxString const& title, wxString const& message, wxString const& label);
    wxString UserAtHost() const;

    Transport control_;
    OpenTerminalFunction openTerminal_;

    std::string section_ = "Wi-Fi";
    bool expanded_ = false;
    bool connected_ = false;
    bool statusReceived_ = false;
    boost::json::object status_;
    // Both flags start false, so a false powered_ says nothing until powerKnown_ is true.
    bool powerKnown_ = false;
    bool powered_ = false;
    bool readOnlyWifi_ = false;
    // Replacing or growing this vector invalidates pointers and references to its elements, so
    // none may be kept across such a change.
    std::vector<boost::json::object> items_;
    // Adding an entry to a std::map leaves references to the other entries valid.
    std::map<std::string, CacheEntry> cache_;
    std::map<std::string, wxString> errors_;
    bool busy_ = false;
    std::string pendingAction_;
    std::string pendingSection_;
    // Has room for one request: assigning another replaces the one held, and an empty optional
    // means that nothing waits.
    std::optional<boost::json::object> queued_;
    std::string queuedSection_;
    bool cancelledForSwitch_ = false;
    int toolSelection_ = 0;
    wxString searchText_;
    int width_ = 40;
    int animation_ = 0;

    std::unique_ptr<animation::Animator> animator_;
    // wxTimer stops itself when destroyed, so it does not go on ticking after the panel's members
    // are gone.
    wxTimer timer_;

    // Null until the controls are created. The pointers own nothing, so one whose control is
    // destroyed early must be reset or replaced.
    wxPanel* rail_ = nullptr;
    ModernButton* toggle_ = nullptr;
    std::vector<ModernButton*> railButtons_;
    wxPanel* content_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* connection_ = nullptr;
    wxScrolledWindow* page_ = nullptr;
    ModernButton* cancel_ = nullptr;

    // Controls of the current page (null where the page has none).
    wxStaticText* hint_ = nullptr;
    wxStaticText* powerStatus_ = nullptr;
    ModernButton* powerButton_ = nullptr;
    ModernButton* scanButton_ = nullptr;
    FormTextCtrl* search_ = nullptr;
    FormChoice* list_ = nullptr;
    wxStaticText* summary_ = nullptr;
    std::vector<ModernButton*> actions_;
    std::vector<std::size_t> overflow_;
    ModernButton* more_ = nullptr;
    FormTextCtrl* details_ = nullptr;
};

}  // namespace ui
