#pragma once

#include "ui/modal_dialog.h"

#include <utility>
#include <vector>

class wxBoxSizer;
class wxScrolledWindow;
class wxStaticText;

namespace ui {

class FormChoice;
class ModernButton;
class QuickModelPicker;

// The Settings window: theme, language, fonts and the quick-idea model.
// Theme and fonts apply to every open window at once and are saved at once;
// the language is saved for the next start. Modeless: it destroys itself
// when closed.
class FontSettingsDialog : public ModalDialog {
public:
    FontSettingsDialog(wxWindow* parent, const wxString& settingsPath);

    void UpdateLanguageStatus(bool saved);
    void UpdateLayout();
    void ApplyTheme();
    void ApplyLanguage();
    void QueueApply();
    void Apply();
    void UpdateSaveStatus(bool saved);
    void RetrySave();

private:
    wxBoxSizer* AddSection(wxBoxSizer* sections, const wxString& label);
    wxBoxSizer* AddRow(wxBoxSizer* sections, const wxString& label);
    wxStaticText* AddStatus(wxBoxSizer* column);
    ModernButton* AddRetry(wxBoxSizer* column, const wxString& label, const wxString& name);
    void AddFontRow(wxBoxSizer* sections, const wxString& label, const wxString& name, bool terminal,
                    const wxString& face, int size);
    void ResetFonts();
    // FitButtonMinSize, remembered so a font change fits the button again.
    void FitButton(ModernButton* button);
    // Grows the dialog to show all of its content, as far as the display
    // allows; beyond that the content scrolls.
    void FitHeight();
    void SaveQuickModel();
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    wxWindow* RefreshRoot();

    std::vector<std::pair<wxBoxSizer*, wxStaticText*>> rows_;
    wxStaticText* quickModelStatus_ = nullptr;
    wxStaticText* footerNote_ = nullptr;
    bool layingOut_ = false;
    int fittedContentHeight_ = 0;  // the content's height at the last layout
    wxScrolledWindow* content_ = nullptr;
    FormChoice* themeChoice_ = nullptr;
    wxStaticText* themeStatus_ = nullptr;
    ModernButton* themeRetry_ = nullptr;
    FormChoice* languageChoice_ = nullptr;
    wxStaticText* languageStatus_ = nullptr;
    ModernButton* languageRetry_ = nullptr;
    FormChoice* interfaceFaceChoice_ = nullptr;
    FormChoice* terminalFaceChoice_ = nullptr;
    FormChoice* interfaceSizeChoice_ = nullptr;
    FormChoice* terminalSizeChoice_ = nullptr;
    wxStaticText* interfacePreview_ = nullptr;
    wxStaticText* terminalPreview_ = nullptr;
    wxStaticText* fontStatus_ = nullptr;
    ModernButton* fontRetry_ = nullptr;
    QuickModelPicker* quickModel_ = nullptr;
    ModernButton* done_ = nullptr;
    std::vector<ModernButton*> fittedButtons_;
    wxString settingsPath_;
    bool applying_ = false;
    bool applyQueued_ = false;
};

}  // namespace ui
