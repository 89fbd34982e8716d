#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

#include "editor/model/text_file.h"

class wxBoxSizer;
class wxStaticText;
class wxStyledTextCtrl;
class wxStyledTextEvent;

namespace ui {

class FormCheckBox;
class FormTextCtrl;
class ModernButton;

// One text document in a styled text control: syntax colours, a header
// with the file name and Save and Search buttons, a status line, a find and
// replace bar, and an error panel in the editor's place when a file cannot
// be opened. Files are UTF-8 text under 50 MiB; saving goes through a
// temporary file and refuses to overwrite a file that changed on disk since
// it was read. While shown and unedited it re-reads its file every 1.5 s.
// GUI thread only.
class CodeViewer : public wxPanel {
public:
    explicit CodeViewer(wxWindow* parent);
    ~CodeViewer() override;

    // Called at the start of every status update (edits, caret moves, loads,
    // saves, language and error changes).
    std::function<void()> on_changed;
    // When set, the open command hands the chosen path here.
    std::function<void(wxString const&)> on_open_file;
    // When set, the new-document command calls this instead of clearing.
    std::function<void()> on_new_document;

    wxStyledTextCtrl* editor = nullptr;
    // The file whose opening failed while the error panel shows; else empty.
    wxString open_error_path;
    // Full, normalised path of the document; empty when untitled.
    wxString path;

    bool LoadFile(wxString const& path);
    bool Reload(bool force);
    void SetContent(wxString const& text) { SetDocument(text, true); }
    void SetDocument(wxString const& text, bool reset);
    void SetFilePath(wxString const& path);
    void SetLanguage(wxString const& id);
    void SetOpenError(wxString const& path);
    bool IsModified() const;
    void MarkSaved();
    bool ConfirmDiscard();
    bool WriteFile(wxString const& path, bool checkDisk);
    bool Save() { return WriteFile(path, true); }
    bool SaveAs(wxString const& path);
    bool RequestSave(bool saveAs);
    bool NewDocument();
    void OpenDocument();
    void FocusEditor();
    bool OwnsEditorFocus() const;
    // Puts the caret on a 1-based line (and column, 0 for the line's start)
    // and scrolls it into view.
    void ShowLine(int line, int column);

    // Find and replace.
    void OpenFindBar();
    void CloseFindBar();
    bool IsFindBarOpen() const;
    void RecomputeMatches();
    void FindNext(bool backwards);
    void Replace(bool all);

    void UpdateStatus();
    void UpdateBraces();
    void ConfigureStyles();
    void RefreshTheme();
    bool SetFont(wxFont const& font) override;

    // Read-outs.
    wxString const& LanguageId() const { return language_id_; }
    wxString const& LastError() const { return last_error_; }
    bool HasBom() const { return has_bom_; }
    wxString StatusText() const;
    wxString TitleText() const;
    const std::vector<std::pair<int, int>>& Matches() const { return matches_; }
    wxString MatchCountText() const;
    FormTextCtrl* FindField() const { return find_field_; }
    FormTextCtrl* ReplaceField() const { return replace_field_; }
    wxWindow* ErrorPanel() const { return error_panel_; }

    // The largest number of matches counted and marked.
    static constexpr size_t kMaxMatches = 10000;
    static constexpr int kReloadIntervalMs = 1500;

private:
    void BuildFindBar(wxBoxSizer* root);
    void OnKeyDown(wxKeyEvent& event);
    void OnCharacterAdded(wxStyledTextEvent& event);
    void GoToLine();
    int SearchFlags() const;
    // One search of the find field; start -1 when nothing was found.
    struct Hit {
        int start = -1, end = -1;
        explicit operator bool() const { return start >= 0; }
        bool empty() const { return end <= start; }
    };
    Hit SearchForward(int from);
    Hit SearchBackward(int from);
    void SelectMatch(int start, int end);
    static ModernButton* MakeButton(wxWindow* parent, wxString const& label, wxString const& tooltip);

    wxPanel* header_ = nullptr;
    wxPanel* error_panel_ = nullptr;
    wxBoxSizer* header_buttons_ = nullptr;
    wxStaticText* title_label_ = nullptr;
    wxPanel* status_panel_ = nullptr;
    wxStaticText* status_label_ = nullptr;
    ModernButton* save_button_ = nullptr;
    ModernButton* search_button_ = nullptr;
    wxBoxSizer* root_ = nullptr;

    wxPanel* find_bar_ = nullptr;
    FormTextCtrl* find_field_ = nullptr;
    FormTextCtrl* replace_field_ = nullptr;
    FormCheckBox* match_case_ = nullptr;
    FormCheckBox* whole_word_ = nullptr;
    FormCheckBox* regular_expression_ = nullptr;
    wxStaticText* match_count_ = nullptr;

    wxTimer reload_timer_;
    wxString language_id_ = "plain";
    wxString language_label_;
    wxString last_error_;
    std::string disk_bytes_;
    std::optional<::editor::model::FileStamp> disk_time_;
    bool has_bom_ = false;
    bool applying_document_ = false;
    std::vector<std::pair<int, int>> matches_;
};

}  // namespace ui
