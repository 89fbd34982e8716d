#pragma once

// Themed input controls. Each reports user changes with the standard command
// events (wxEVT_CHOICE / wxEVT_LISTBOX, wxEVT_TEXT, wxEVT_CHECKBOX); values
// set by code send nothing.

#include "ui/modal_dialog.h"

#include <wx/ctrlsub.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>
#include <wx/vlbox.h>

#include <functional>
#include <vector>

namespace ui {

class ModernButton;

// A drop-down choice (or, in list mode, an inline list) over one item model.
class FormChoice : public wxControlWithItems {
public:
    class Rows : public wxVListBox {
    public:
        explicit Rows(FormChoice* owner);

    protected:
        void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
        wxCoord OnMeasureItem(size_t n) const override;
        void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;

    private:
        FormChoice* owner_;
    };

    FormChoice(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               const wxArrayString& choices = wxArrayString(), bool inlineList = false);
    ~FormChoice() override;

    bool Enable(bool enable = true) override;

    unsigned int GetCount() const override;
    wxString GetString(unsigned int n) const override;
    void SetString(unsigned int n, const wxString& text) override;
    int GetSelection() const override;
    void SetSelection(int n) override;

    // Shows the pop-up menu of the items (drop-down mode).
    void Open();
    // The selection step of every user action: selects `n` and reports it.
    void Choose(int n);

    bool IsListMode() const { return listMode_; }
    Rows* RowsList() const { return rows_; }
    // An item's text as a menu label (ampersands doubled: no mnemonic).
    static wxString MenuText(const wxString& item);

protected:
    wxSize DoGetBestClientSize() const override;
    int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** clientData,
                      wxClientDataType type) override;
    void DoSetItemClientData(unsigned int n, void* clientData) override;
    void* DoGetItemClientData(unsigned int n) const override;
    void DoClear() override;
    void DoDeleteOneItem(unsigned int n) override;

private:
    void ItemsChanged();
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    bool HasFocusInside() const;

    std::vector<wxString> items_;
    std::vector<void*> itemData_;
    int selection_ = -1;
    bool listMode_ = false;
    Rows* rows_ = nullptr;
};

class FormListBox : public FormChoice {
public:
    FormListBox(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                const wxArrayString& choices = wxArrayString())
        : FormChoice(parent, id, pos, size, choices, true) {}
};

// A borderless themed text field (dialogs frame it).
class FormTextCtrl : public wxTextCtrl {
public:
    FormTextCtrl(wxWindow* parent, int id, const wxString& value = wxString(), const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator);
};

// A number field with step buttons; the value is clamped to [min, max].
class FormNumber : public wxPanel {
public:
    FormNumber(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size, long style,
               double min, double max, double value, double step);

    void SetName(const wxString& name) override;
    void SetFocus() override;

    void SetValue(double value);
    void Step(int direction);
    double Value() const { return value_; }
    FormTextCtrl* Text() const { return text_; }
    ModernButton* DecreaseButton() const { return decrease_; }
    ModernButton* IncreaseButton() const { return increase_; }

private:
    wxString Format(double value) const;

    FormTextCtrl* text_ = nullptr;
    ModernButton* decrease_ = nullptr;
    ModernButton* increase_ = nullptr;
    double min_, max_, value_, step_;
};

class FormInteger : public FormNumber {
public:
    FormInteger(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size, long style,
                int min, int max, int value)
        : FormNumber(parent, id, label, pos, size, style, min, max, value, 1) {}
    // The stored value truncated toward zero.
    int Value() const { return static_cast<int>(FormNumber::Value()); }
};

// A check box, or with the switch look a sliding switch.
class FormCheckBox : public wxControl {
public:
    FormCheckBox(wxWindow* parent, int id, const wxString& label, bool switchLook = false);
    ~FormCheckBox() override;

    bool Enable(bool enable = true) override;

    bool IsChecked() const { return checked_; }
    void SetChecked(bool checked);
    void SetBackgroundPainter(std::function<void(wxDC&)> painter);
    // The user's toggle: flips the state and sends wxEVT_CHECKBOX.
    void Toggle();
    bool IsSwitch() const { return switchLook_; }

    // Geometry of the box or track: x 2, y from the client height.
    int BoxSize() const;
    wxRect BoxRect() const;
    wxRect KnobRect() const;

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void OnPaint(wxPaintEvent& event);

    std::function<void(wxDC&)> backgroundPainter_;
    bool switchLook_ = false;
    bool checked_ = false;
    bool pressed_ = false;
};

class FormSwitch : public FormCheckBox {
public:
    FormSwitch(wxWindow* parent, int id, const wxString& label) : FormCheckBox(parent, id, label, true) {}
};

// Pages under a row of tab buttons.
class FormNotebook : public wxPanel {
public:
    FormNotebook(wxWindow* parent, int id);
    ~FormNotebook() override;

    void AddPage(wxWindow* page, const wxString& label);
    wxSimplebook* Book() const { return book_; }
    const std::vector<ModernButton*>& Tabs() const { return tabs_; }

private:
    wxSimplebook* book_ = nullptr;
    wxBoxSizer* tabRow_ = nullptr;
    std::vector<ModernButton*> tabs_;
};

// Asks for one whole number.
class ModalNumberDialog : public ModalDialog {
public:
    ModalNumberDialog(wxWindow* parent, const wxString& title, const wxString& label, int value, int min, int max);
    FormInteger* Number() const { return number_; }

private:
    FormInteger* number_ = nullptr;
};

// The shared frame look of inputs: radius 3, accent 2 px when focused,
// border 1 px otherwise, over `rect` with a transparent fill.
void DrawInputFrame(wxDC& dc, const wxRect& rect, bool focused);

}  // namespace ui
