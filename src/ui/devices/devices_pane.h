#pragma once

// The Servers view: the saved SSH devices with a search box, a "Register
// device" button and per-row Connect (or View session), Edit and Forget
// buttons. It only shows and filters what the window hands it; every action
// goes back through the callbacks.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/vlbox.h>

#include "terminal/model/hardware_connection.h"

class wxStaticText;
class wxBoxSizer;
class wxSizerItem;

namespace ui {

class FormTextCtrl;
class ModernButton;

struct DeviceRow {
    long long id = 0;  // 0: no saved row
    std::string name;  // UTF-8
    terminal::model::HardwareConnection connection;
    bool raspberry_pi = false;
    bool session_open = false;
};

class DevicesPane : public wxPanel {
public:
    class List : public wxVListBox {
    public:
        explicit List(DevicesPane* pane);
        ~List() override;

        // One SyncActions after the current event, however often asked.
        void RefreshActions();
        // Creates, places, shows or destroys the buttons of the rows in view.
        void SyncActions();

        ModernButton* ConnectButton(size_t row) const { return Find(connect_, row); }
        ModernButton* EditButton(size_t row) const { return Find(edit_, row); }
        ModernButton* ForgetButton(size_t row) const { return Find(forget_, row); }
        void HideButtons();

        // The three button rectangles of a row, relative to the row's left
        // edge and to the top of the button block.
        std::vector<wxRect> ActionLayout(size_t row) const;
        bool ActionsBelow(size_t row) const;

    protected:
        void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
        wxCoord OnMeasureItem(size_t n) const override;
        void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;

    private:
        static ModernButton* Find(const std::map<size_t, ModernButton*>& map, size_t row);
        wxColour RowFill(size_t row) const;
        int BlockHeight(const std::vector<wxRect>& layout) const;
        ModernButton* MakeButton(size_t row, int which);
        void ClickRow(size_t row, int which);

        DevicesPane* pane_;
        std::map<size_t, ModernButton*> connect_, edit_, forget_;
        std::map<size_t, bool> connectOpen_;
        bool syncPending_ = false;
        std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    };

    DevicesPane(wxWindow* parent, int reservedHeaderWidth);
    ~DevicesPane() override;

    void SetDevices(std::vector<DeviceRow> rows, bool readOk);
    long long SelectedId() const;
    void ApplyFilter(long long keepId);
    void UpdateSelection();
    void ClearSearch();
    void FocusSearch();
    void WrapMessages();

    std::function<void()> onRegister;
    std::function<void(long long id)> onConnect;
    std::function<void(long long id)> onEdit;
    std::function<void(long long id)> onForget;

    // Read-outs for the window and tests.
    List* Rows() const { return list_; }
    const std::vector<DeviceRow>& Visible() const { return visible_; }
    const std::vector<DeviceRow>& Devices() const { return devices_; }
    FormTextCtrl* SearchField() const { return search_; }
    ModernButton* RegisterButton() const { return register_; }
    ModernButton* ClearButton() const { return clear_; }
    wxStaticText* EmptyMessage() const { return empty_; }
    wxStaticText* StatusMessage() const { return status_; }

private:
    friend class List;
    void Relayout();
    void OnCharHook(wxKeyEvent& event);
    void ConnectSelected();

    List* list_ = nullptr;
    wxStaticText* empty_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* subtitle_ = nullptr;
    ModernButton* register_ = nullptr;
    FormTextCtrl* search_ = nullptr;
    ModernButton* clear_ = nullptr;
    wxPanel* searchBox_ = nullptr;
    wxBoxSizer* header_ = nullptr;
    int reserved_ = 0;
    bool narrow_ = false;
    std::vector<DeviceRow> devices_;
    std::vector<DeviceRow> visible_;
    bool readOk_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
