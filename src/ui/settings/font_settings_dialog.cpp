/*
 * Builds the settings dialog and puts its choices into effect: theme and language as soon as they
 * are picked, fonts through a queued Apply, the default model when its Save button is pressed. The
 * handlers write to the settings, set a status line and finish in UpdateLayout. That pass puts
 * labels beside or above their fields, wraps the texts and, when the content has grown, asks
 * FitHeight to enlarge the dialog. The flags applyQueued_, applying_ and layingOut_ keep these
 * steps from overlapping, and closing the dialog first applies a font change still in the queue.
 */
#include "ui/settings/font_settings_dialog.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/settings/window_refresh.h"

#include <wx/dcclient.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

constexpr const char* kPreviewText = "Aa Bb 0123456789  \u2192  Brisquel";

// Measures with the window's own current font, so widths taken after a font change follow the new
// font.
int TextWidth(wxWindow* window, const wxString& text) {
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    return dc.GetTextExtent(text).x;
}

// Matches the exact text. A value that is not in the list, such as a size outside its range,
// leaves the selection as it was.
void SelectText(FormChoice* choice, const wxString& text) {
    int index = choice->FindString(text, true);
    if (index != wxNOT_FOUND) choice->SetSelection(index);
}

// Face names match whatever their letter case: the settings file may spell a
// face otherwise than the system lists it.
void SelectFace(FormChoice* choice, const wxString& face) {
    // The exact spelling goes first, so that of two faces differing only in case the right one is
    // chosen.
    int index = choice->FindString(face, true);
    if (index == wxNOT_FOUND) index = choice->FindString(face, false);
    if (index != wxNOT_FOUND) choice->SetSelection(index);
}

// False for a missing control, no selection or text that is not a number; Apply then stops before
// it changes anything.
bool ParseSize(FormChoice* choice, long& value) {
    return choice && choice->GetSelection() != wxNOT_FOUND && choice->GetStringSelection().ToLong(&value);
}

}  // namespace

FontSettingsDialog::FontSettingsDialog(wxWindow* parent, const wxString& settingsPath)
    : ModalDialog(parent, wxID_ANY, shared::Tr("Settings"), wxDefaultPosition, wxDefaultSize, wxRESIZE_BORDER),
      settingsPath_(settingsPath) {
    const shared::Theme& theme = shared::currentTheme;
    // Has to come before AddFontRow, which fills its lists from the available faces.
    shared::RefreshAvailableFontFaces();
    SetName("font-settings");
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);

    content_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    content_->SetName("settings-content");
    // A horizontal rate of 0 means no sideways scrolling, so UpdateLayout has to fit rows and
    // texts to the width.
    content_->SetScrollRate(0, 12);
    content_->SetBackgroundColour(theme.windowBackground);
    auto* sections = new wxBoxSizer(wxVERTICAL);

    // General: theme and language.
    AddSection(sections, shared::Tr("General"));
    wxBoxSizer* column = AddRow(sections, shared::Tr("Theme"));
    themeChoice_ = new FormChoice(content_, wxID_ANY);
    themeChoice_->SetName("interface-theme");
    int current = 0;
    for (const shared::ThemeKindInfo& row : shared::ThemeKinds()) {
        // The count before Append is the index this row is about to get. The list keeps the order
        // of ThemeKinds(), which ApplyTheme relies on to turn a selection back into a kind.
        if (row.kind == theme.kind) current = static_cast<int>(themeChoice_->GetCount());
        themeChoice_->Append(shared::Tr(row.label));
    }
    themeChoice_->SetSelection(current);
    // Bound after the initial selection is set, so filling the list cannot run ApplyTheme.
    themeChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyTheme(); });
    column->Add(themeChoice_, 0, wxEXPAND);
    themeStatus_ = AddStatus(column);
    themeRetry_ = AddRetry(column, shared::Tr("Retry saving theme"), "retry-theme-save");
    themeRetry_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ApplyTheme(); });

    column = AddRow(sections, shared::Tr("Language"));
    languageChoice_ = new FormChoice(content_, wxID_ANY);
    languageChoice_->SetName("interface-language");
    // The order matters: ApplyLanguage and UpdateLanguageStatus take index 1 as English and treat
    // 0 as Spanish.
    languageChoice_->Append("Español");
    languageChoice_->Append("English");
    // Shows the saved preference, not the running language; the two differ between a change and
    // the next start.
    languageChoice_->SetSelection(shared::ReadLanguagePreference(settingsPath_) == shared::Language::English ? 1 : 0);
    languageChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyLanguage(); });
    column->Add(languageChoice_, 0, wxEXPAND);
    languageStatus_ = AddStatus(column);
    languageRetry_ = AddRetry(column, shared::Tr("Retry saving language"), "retry-language-save");
    languageRetry_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ApplyLanguage(); });
    // Nothing has failed yet, so the line appears only if the saved language still awaits a
    // restart.
    UpdateLanguageStatus(true);
    sections->AddSpacer(10);

    // Fonts.
    wxBoxSizer* fontsTitle = AddSection(sections, shared::Tr("Fonts"));
    auto* reset = new ModernButton(content_, shared::Tr("Reset fonts"), ModernButton::Style::Subtle);
    reset->SetName("reset-fonts");
    FitButton(reset);
    // Goes into the title's own line; the title takes the spare width and pushes the button to the
    // right edge.
    fontsTitle->Add(reset, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ResetFonts(); });
    const shared::FontPreferences preferences = shared::GetFontPreferences();
    AddFontRow(sections, shared::Tr("Interface"), "interface-font", false, preferences.interfaceFace,
               preferences.interfaceSize);
    AddFontRow(sections, shared::Tr("Terminal"), "terminal-font", true, preferences.terminalFace,
               preferences.terminalSize);
    // Serves both font rows, so it sits below them in the section and not in the column of either.
    fontStatus_ = new wxStaticText(content_, wxID_ANY, wxString());
    fontStatus_->SetForegroundColour(theme.dimText);
    fontStatus_->Hide();
    sections->Add(fontStatus_, 0, wxEXPAND | wxTOP, 6);
    fontRetry_ = new ModernButton(content_, shared::Tr("Retry saving"), ModernButton::Style::Secondary);
    fontRetry_->SetName("retry-font-save");
    FitButton(fontRetry_);
    fontRetry_->Hide();
    sections->Add(fontRetry_, 0, wxTOP, 6);
    fontRetry_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RetrySave(); });
    sections->AddSpacer(10);

    // Quick idea: the default model.
    AddSection(sections, shared::Tr("Quick idea"));
    column = AddRow(sections, shared::Tr("Default model"));
    auto* pickerLine = new wxBoxSizer(wxHORIZONTAL);
    quickModel_ = new QuickModelPicker(content_, settingsPath_, true);
    const wxString hint = shared::Tr("Select Provider default to use the provider\u2019s own model.");
    quickModel_->SetToolTip(hint);
    if (wxWindow* list = quickModel_->FindWindow("quick-thought-model")) {
        list->SetToolTip(hint);
        list->SetMinSize(wxSize(152, list->GetMinSize().y));
    }
    // The list inside got a new minimum width, so the picker's cached best size has to be dropped
    // before it is laid out.
    quickModel_->InvalidateBestSize();
    pickerLine->Add(quickModel_, 1, wxALIGN_CENTER_VERTICAL);
    auto* saveModel = new ModernButton(content_, shared::Tr("Save"), ModernButton::Style::Secondary);
    saveModel->SetName("save-quick-model");
    FitButton(saveModel);
    pickerLine->Add(saveModel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    saveModel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SaveQuickModel(); });
    column->Add(pickerLine, 0, wxEXPAND);
    quickModelStatus_ = AddStatus(column);

    auto* contentSizer = new wxBoxSizer(wxVERTICAL);
    contentSizer->Add(sections, 1, wxEXPAND | wxALL, 26);
    content_->SetSizer(contentSizer);

    // Footer.
    auto* footer = new wxBoxSizer(wxHORIZONTAL);
    // A child of the dialog and not of content_, so the footer stays in view while the settings
    // scroll.
    footerNote_ = new wxStaticText(this, wxID_ANY, shared::Tr("Theme and fonts save automatically."));
    footerNote_->SetForegroundColour(theme.dimText);
    footer->Add(footerNote_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    done_ = new ModernButton(this, shared::Tr("Done"), ModernButton::Style::Primary, wxID_CLOSE);
    FitButton(done_);
    footer->Add(done_, 0, wxALIGN_CENTER_VERTICAL);
    done_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(content_, 1, wxEXPAND);
    top->Add(footer, 0, wxEXPAND | wxALL, 26);
    StyleInputs(this);
    SetSizer(top);
    FinishLayout(true);

    // Within the display that shows the parent.
    const wxRect area = DisplayAreaFor(parent ? parent : this);
    // Leaves 32 pixels of the display free but never falls below 1: a width of 1366 gives 1334,
    // one of 20 gives 1.
    const int aw = area.width < 34 ? 1 : area.width - 32;
    const int ah = area.height < 34 ? 1 : area.height - 32;
    SetMinSize(wxSize(std::min(aw, 560), std::min(ah, 440)));
    const int needed = contentSizer->GetMinSize().y + footer->GetMinSize().y + 110;
    // The difference between outer and client size is the window's decoration; SetSize takes the
    // outer size, so its height is added to what the content needs.
    const wxSize frame = GetSize() - GetClientSize();
    SetSize(wxSize(std::min(aw, 700), std::min(ah, needed + frame.y)));

    // Bound after the first SetSize, hence the direct UpdateLayout call below. Skip lets the
    // normal size handling go on as well.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        UpdateLayout();
    });
    UpdateLayout();
    RefreshWindowTheme(this, shared::currentTheme);
    Centre(wxBOTH);
    Bind(wxEVT_CLOSE_WINDOW, &FontSettingsDialog::OnCloseWindow, this);
    Bind(wxEVT_CHAR_HOOK, &FontSettingsDialog::OnCharHook, this);
}

// Returns the title's line so that a caller can put a button beside the title, as the fonts
// section does.
wxBoxSizer* FontSettingsDialog::AddSection(wxBoxSizer* sections, const wxString& label) {
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    auto* title = new wxStaticText(content_, wxID_ANY, label);
    title->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_MEDIUM, false));
    title->SetForegroundColour(shared::currentTheme.text);
    line->Add(title, 1, wxALIGN_CENTER_VERTICAL);
    sections->Add(line, 0, wxEXPAND | wxBOTTOM, 10);
    return line;
}

wxBoxSizer* FontSettingsDialog::AddRow(wxBoxSizer* sections, const wxString& label) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* text = new wxStaticText(content_, wxID_ANY, label);
    text->SetForegroundColour(shared::currentTheme.text);
    row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 1, wxEXPAND);
    sections->Add(row, 0, wxEXPAND | wxBOTTOM, 10);
    // UpdateLayout turns these rows between horizontal and vertical, and counts on the label being
    // item 0 and the field column item 1.
    rows_.emplace_back(row, text);
    return column;
}

wxStaticText* FontSettingsDialog::AddStatus(wxBoxSizer* column) {
    auto* status = new wxStaticText(content_, wxID_ANY, wxString());
    status->SetForegroundColour(shared::currentTheme.dimText);
    column->Add(status, 0, wxEXPAND | wxTOP, 6);
    // A hidden item takes no room in the sizer, so the row stays compact until there is something
    // to report.
    status->Hide();
    return status;
}

ModernButton* FontSettingsDialog::AddRetry(wxBoxSizer* column, const wxString& label, const wxString& name) {
    auto* button = new ModernButton(content_, label, ModernButton::Style::Secondary);
    button->SetName(name);
    FitButton(button);
    column->Add(button, 0, wxTOP, 6);
    button->Hide();
    return button;
}

// Builds the face list, size list and preview for one of the two fonts. `terminal` selects the
// faces offered, the size range, the preview font and the members that keep the controls for
// Apply.
void FontSettingsDialog::AddFontRow(wxBoxSizer* sections, const wxString& label, const wxString& name,
                                    bool terminal, const wxString& face, int size) {
    const shared::Theme& theme = shared::currentTheme;
    wxBoxSizer* column = AddRow(sections, label);

    auto* captions = new wxBoxSizer(wxHORIZONTAL);
    auto* family = new wxStaticText(content_, wxID_ANY, shared::Tr("Font family"));
    family->SetForegroundColour(theme.dimText);
    captions->Add(family, 1);
    auto* sizeCaption = new wxStaticText(content_, wxID_ANY, shared::Tr("Size (pt)"));
    // UpdateLayout finds this caption by adding "-label" to the size list's name, so
    // "terminal-font-size" leads to "terminal-font-size-label". Both names must change together.
    sizeCaption->SetName(name + "-size-label");
    sizeCaption->SetForegroundColour(theme.dimText);
    sizeCaption->SetMinSize(wxSize(std::max(sizeCaption->GetBestSize().x, 76), -1));
    captions->Add(sizeCaption, 0, wxLEFT, 10);
    column->Add(captions, 0, wxEXPAND | wxBOTTOM, 6);

    auto* controls = new wxBoxSizer(wxHORIZONTAL);
    auto* faces = new FormChoice(content_, wxID_ANY);
    for (const wxString& available : shared::AvailableFontFaces(terminal)) faces->Append(available);
    faces->SetMinSize(wxSize(152, -1));
    faces->SetName(name);
    SelectFace(faces, face);
    controls->Add(faces, 1, wxALIGN_CENTER_VERTICAL);
    // As wide as its caption, so the two line up; UpdateLayout renews both widths when the font
    // changes.
    auto* sizes = new FormChoice(content_, wxID_ANY, wxDefaultPosition, wxSize(sizeCaption->GetMinSize().x, -1));
    // Sizes run from 12 to 20 for the interface and from 10 to 32 for the terminal. Apply checks
    // the same bounds, so a wider range here needs the change there too.
    for (int n = terminal ? 10 : 12; n <= (terminal ? 32 : 20); ++n) sizes->Append(wxString::Format("%d", n));
    SelectText(sizes, wxString::Format("%d", size));
    sizes->SetName(name + "-size");
    controls->Add(sizes, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    column->Add(controls, 0, wxEXPAND);
    faces->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { QueueApply(); });
    sizes->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { QueueApply(); });

    auto* preview =
        new wxStaticText(content_, wxID_ANY, wxString::FromUTF8(kPreviewText), wxDefaultPosition, wxDefaultSize,
                         wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    preview->SetFont(terminal ? shared::MakeTerminalFont(13, wxFONTWEIGHT_NORMAL)
                              : shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    preview->SetForegroundColour(theme.dimText);
    // With a minimum width of 0, a wide face is cut with an ellipsis instead of widening the field
    // column and forcing the stacked layout.
    preview->SetMinSize(wxSize(0, preview->GetCharHeight()));
    column->Add(preview, 0, wxEXPAND | wxTOP, 6);

    (terminal ? terminalFaceChoice_ : interfaceFaceChoice_) = faces;
    (terminal ? terminalSizeChoice_ : interfaceSizeChoice_) = sizes;
    (terminal ? terminalPreview_ : interfacePreview_) = preview;
}

// The dialog is a child of its parent window, so a refresh that starts there is not confined to
// the dialog.
wxWindow* FontSettingsDialog::RefreshRoot() { return GetParent() ? GetParent() : this; }

void FontSettingsDialog::FitButton(ModernButton* button) {
    FitButtonMinSize(button);
    // Remembered so that Apply can measure the buttons again after the interface font changes.
    fittedButtons_.push_back(button);
}

void FontSettingsDialog::FitHeight() {
    // Everything outside the scrolled view plus the content's full height: a dialog 500 high with
    // a view of 380 and content of 450 needs 570.
    const int needed = GetSize().y - content_->GetClientSize().y + content_->GetSizer()->CalcMin().y;
    const wxRect area = DisplayAreaFor(GetParent() ? GetParent() : this);
    const int wanted = std::min(needed, area.height < 34 ? 1 : area.height - 32);
    // Only ever grows the dialog; one that is already tall enough keeps its height.
    if (GetSize().y >= wanted) return;
    SetSize(wxSize(GetSize().x, wanted));
    // Kept on the display: a dialog that grows downwards moves up as needed.
    const int bottom = area.GetBottom() + 1 - 16;
    // With a display 1080 high the limit is 1064, so a dialog at 500 that becomes 700 high moves
    // up to 364. The top stays at least 16 below the display's upper edge, even if the bottom then
    // passes the limit.
    if (GetPosition().y + wanted > bottom) Move(GetPosition().x, std::max(area.y + 16, bottom - wanted));
}

void FontSettingsDialog::UpdateLayout() {
    // A size event raised by the pass itself ends here instead of starting a second pass inside
    // the first.
    if (layingOut_) return;
    layingOut_ = true;
    // Brings content_ to its current width first, as the measurements below read its client size.
    Layout();
    for (FormChoice* sizes : {interfaceSizeChoice_, terminalSizeChoice_}) {
        if (!sizes) continue;
        if (wxWindow* caption = content_->FindWindow(sizes->GetName() + "-label")) {
            const int width = std::max(TextWidth(caption, caption->GetLabel()), 76);
            caption->SetMinSize(wxSize(width, -1));
            sizes->SetMinSize(wxSize(width, sizes->GetMinSize().y));
        }
    }
    // The widest label sets the width for all of them, so the fields start at the same position in
    // the wide layout.
    int labelWidth = 0;
    for (const auto& [row, label] : rows_) labelWidth = std::max(labelWidth, TextWidth(label, label->GetLabel()));
    // The content sizer has a border of 26 on either side, 52 in all: a client width of 700 leaves
    // 648. The floor of 53 keeps the result at 1 or more.
    const int available = std::max(content_->GetClientSize().x, 53) - 52;
    int fieldMinimum = 380;
    for (const auto& [row, label] : rows_)
        if (row->GetItemCount() > 1) fieldMinimum = std::max(fieldMinimum, row->GetItem(1)->GetMinSize().x);
    // With a label width of 90 and the minimum field of 380, the wide layout needs 480: 648
    // available keeps labels beside their fields, 398 puts them above.
    const bool wide = available >= labelWidth + 10 + fieldMinimum;
    for (const auto& [row, label] : rows_) {
        row->SetOrientation(wide ? wxHORIZONTAL : wxVERTICAL);
        label->SetMinSize(wide ? wxSize(labelWidth, -1) : wxDefaultSize);
        // The cast picks the overload that takes an index; a bare 0 could also mean a null window
        // or sizer pointer.
        wxSizerItem* labelItem = row->GetItem(static_cast<size_t>(0));
        labelItem->SetFlag(wide ? (wxALIGN_CENTER_VERTICAL | wxRIGHT) : wxBOTTOM);
        labelItem->SetBorder(wide ? 10 : 6);
        // The proportion works along the row's direction: when wide it gives the field the spare
        // width, when stacked it would stretch the height.
        if (row->GetItemCount() > 1) row->GetItem(1)->SetProportion(wide ? 1 : 0);
    }
    // Wrap writes line breaks into the label, so the plain text is restored before wrapping to the
    // new width.
    footerNote_->SetLabel(shared::Tr("Theme and fonts save automatically."));
    footerNote_->Wrap(std::max(available - done_->GetBestSize().x, 11) - 10);
    const int statusWidth = std::max(available - (wide ? labelWidth + 10 : 0), 1);
    for (wxStaticText* status : {themeStatus_, languageStatus_, fontStatus_, quickModelStatus_}) {
        // Hidden lines are not wrapped, so a handler must show its status line before it calls
        // UpdateLayout.
        if (!status || !status->IsShown()) continue;
        wxString text = status->GetLabel();
        text.Replace("\n", " ");  // what an earlier wrap broke
        status->SetLabel(text);
        status->Wrap(statusWidth);
    }
    // Wrapping and turning rows changed their heights, so the layout is done again before the
    // content is measured.
    Layout();
    const int width = content_->GetClientSize().x;
    const int contentHeight = content_->GetSizer()->CalcMin().y;
    content_->SetVirtualSize(width, contentHeight);
    content_->Layout();
    content_->FitInside();
    // Content that grew (a status line, a larger font) makes the dialog
    // grow; a size the user gave it stays otherwise.
    if (contentHeight > fittedContentHeight_)
        CallAfter([this] {
            // Runs after the current event, once this pass is over, so the resize can start a full
            // pass of its own; by then the dialog may already be closing.
            if (!IsBeingDeleted()) FitHeight();
        });
    // Recorded when the content shrinks as well. If it goes from 430 to 400 and back to 430, the
    // second growth is noticed again.
    fittedContentHeight_ = contentHeight;
    layingOut_ = false;
}

void FontSettingsDialog::ApplyTheme() {
    const int selection = themeChoice_->GetSelection();
    const auto kinds = shared::ThemeKinds();
    if (selection < 0 || selection >= static_cast<int>(kinds.size())) return;
    const shared::ThemeKind kind = kinds[static_cast<size_t>(selection)].kind;
    // A copy, because the next line overwrites the global theme and the refresh still needs the
    // one it replaces.
    const shared::Theme previous = shared::currentTheme;
    shared::currentTheme = shared::Theme::ForKind(kind);
    // The theme is in force whether or not this succeeds. The retry button runs the whole method
    // again, which then replaces the theme with itself.
    const bool saved = shared::SaveThemePreference(kind, settingsPath_);
    RefreshWindowTheme(RefreshRoot(), previous);
    themeStatus_->SetLabel(saved ? shared::Tr("Theme saved. Changes apply immediately.")
                                 : shared::Tr("Applied for this session. Settings could not be saved."));
    // The success text is set but stays hidden; the new colours already show that the choice
    // worked.
    themeStatus_->Show(!saved);
    themeRetry_->Show(!saved);
    UpdateLayout();
}

void FontSettingsDialog::ApplyLanguage() {
    const int selection = languageChoice_->GetSelection();
    if (selection == wxNOT_FOUND) return;
    // Only the preference is written; the running language stays as it is, which is why the status
    // may ask for a restart.
    UpdateLanguageStatus(shared::SaveLanguagePreference(
        selection == 1 ? shared::Language::English : shared::Language::Spanish, settingsPath_));
    UpdateLayout();
}

void FontSettingsDialog::UpdateLanguageStatus(bool saved) {
    const int selection = languageChoice_->GetSelection();
    // True when the selected language is the one in use: English selected while Spanish runs
    // compares true with false and leads to the restart note.
    const bool running = (selection == 1) == (shared::GetLanguage() == shared::Language::English);
    languageStatus_->SetLabel(!saved    ? shared::Tr("Language could not be saved. Try again.")
                              : running ? shared::Tr("Language is up to date.")
                                        : shared::Tr("Language saved. Restart Brisquel to apply it."));
    languageRetry_->Show(!saved);
    languageStatus_->Show(!saved || !running);
}

void FontSettingsDialog::QueueApply() {
    // Several changes before the event loop comes round again share one Apply, and changes caused
    // by a running Apply queue nothing.
    if (applyQueued_ || applying_) return;
    applyQueued_ = true;
    CallAfter([this] {
        // Cleared before Apply runs. If closing has already applied the change, the deletion check
        // keeps this late call from doing it twice.
        applyQueued_ = false;
        if (!IsBeingDeleted()) Apply();
    });
}

void FontSettingsDialog::Apply() {
    if (applying_) return;
    long interfaceSize = 0, terminalSize = 0;
    if (!ParseSize(interfaceSizeChoice_, interfaceSize) || !ParseSize(terminalSizeChoice_, terminalSize)) return;
    if (interfaceSize < 12 || interfaceSize > 20 || terminalSize < 10 || terminalSize > 32) return;
    const shared::FontPreferences old = shared::GetFontPreferences();
    // Starts from the current preferences so that anything this dialog does not edit is carried
    // over.
    shared::FontPreferences wanted = old;
    wanted.interfaceFace = interfaceFaceChoice_->GetStringSelection();
    wanted.terminalFace = terminalFaceChoice_->GetStringSelection();
    wanted.interfaceSize = static_cast<int>(interfaceSize);
    wanted.terminalSize = static_cast<int>(terminalSize);
    // Nothing has been applied at this point. Retry is hidden because it only writes the
    // preferences in force and could not make this font available.
    if (!shared::SetFontPreferences(wanted)) {
        fontStatus_->SetLabel(shared::Tr("That font is unavailable. Choose another font."));
        fontStatus_->Show();
        fontRetry_->Hide();
        UpdateLayout();
        return;
    }
    // Held until the save status is set, so neither QueueApply nor RetrySave can act on controls
    // in the middle of the refresh.
    applying_ = true;
    // A face stored in another letter case is the face the list shows.
    const bool interfaceChanged =
        old.interfaceFace.CmpNoCase(wanted.interfaceFace) != 0 || old.interfaceSize != wanted.interfaceSize;
    const bool terminalChanged =
        old.terminalFace.CmpNoCase(wanted.terminalFace) != 0 || old.terminalSize != wanted.terminalSize;
    // The size argument is the interface font's change in points, for example 2 when going from 12
    // to 14, and 0 if only its face or the terminal font changed.
    if (interfaceChanged || terminalChanged)
        RefreshWindowFonts(RefreshRoot(), wanted.interfaceSize - old.interfaceSize, interfaceChanged, terminalChanged);
    // The refresh gave the buttons their new font; their fitted sizes are
    // the old font's.
    if (interfaceChanged)
        for (ModernButton* button : fittedButtons_) FitButtonMinSize(button);
    // Set after the refresh so the previews end up with fonts made from the new preferences; their
    // minimum heights follow the new character height.
    interfacePreview_->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    interfacePreview_->SetMinSize(wxSize(0, interfacePreview_->GetCharHeight()));
    terminalPreview_->SetFont(shared::MakeTerminalFont(13, wxFONTWEIGHT_NORMAL));
    terminalPreview_->SetMinSize(wxSize(0, terminalPreview_->GetCharHeight()));
    // Written even if nothing visible changed, since the file may have spelled a face in another
    // letter case.
    UpdateSaveStatus(shared::SaveFontPreferences(settingsPath_));
    applying_ = false;
}

void FontSettingsDialog::UpdateSaveStatus(bool saved) {
    fontStatus_->SetLabel(saved ? shared::Tr("Saved. Your fonts are up to date.")
                                : shared::Tr("Applied for this session. Settings could not be saved."));
    fontStatus_->Show(!saved);
    fontRetry_->Show(!saved);
    UpdateLayout();
}

void FontSettingsDialog::RetrySave() {
    if (applying_) return;
    applying_ = true;
    // The fonts are already in use, so only the write to the settings file is repeated.
    UpdateSaveStatus(shared::SaveFontPreferences(settingsPath_));
    applying_ = false;
}

void FontSettingsDialog::ResetFonts() {
    // The default faces as they resolve on this machine ("Monaco" is not
    // installed here, so its fallback is what a reset can select).
    const shared::FontPreferences defaults = shared::DefaultFontPreferences();
    // These calls only move the selections; the queued Apply reads all four together, so the reset
    // is applied and saved once.
    SelectFace(interfaceFaceChoice_, defaults.interfaceFace);
    SelectFace(terminalFaceChoice_, defaults.terminalFace);
    SelectText(interfaceSizeChoice_, wxString::Format("%d", defaults.interfaceSize));
    SelectText(terminalSizeChoice_, wxString::Format("%d", defaults.terminalSize));
    QueueApply();
}

void FontSettingsDialog::SaveQuickModel() {
    const bool saved = quickModel_->Save();
    quickModelStatus_->SetLabel(saved ? shared::Tr("Default model saved.")
                                      : shared::Tr("Could not save the default model. Try again."));
    quickModelStatus_->Wrap(std::max(quickModel_->GetSize().x, 1));
    // Shown after a success too, unlike the theme and language lines, whose success texts stay
    // hidden.
    quickModelStatus_->Show();
    UpdateLayout();
}

void FontSettingsDialog::OnCharHook(wxKeyEvent& event) {
    // In wxWidgets ControlDown means Ctrl, or Command on macOS. Keys other than this and Escape
    // are skipped, so they still reach the focused control.
    const bool commandW = event.GetKeyCode() == 'W' && event.ControlDown() && !event.AltDown();
    if (event.GetKeyCode() == WXK_ESCAPE || commandW) {
        Close();
        return;
    }
    event.Skip();
}

void FontSettingsDialog::OnCloseWindow(wxCloseEvent&) {
    // A font picked just before closing is still waiting for its deferred call, which will not
    // apply it once deletion has begun, so it is applied here while the controls exist.
    if (applyQueued_) {
        applyQueued_ = false;
        Apply();
    }
    // Destroy deletes a top-level window by itself once pending events are done, so the dialog has
    // to be created with new.
    Destroy();
}

}  // namespace ui
