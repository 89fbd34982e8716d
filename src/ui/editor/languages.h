#pragma once

// The code viewer's languages on the styled text control: lookup by id and
// file, the control's set-up for a language, and the theme's syntax colours.

#include <wx/string.h>

#include "editor/domain/languages.h"

class wxStyledTextCtrl;

namespace ui::editor {

using Language = ::editor::domain::Language;

// The row whose id or alias equals `key` (case and outer blanks ignored);
// plain text when none does.
Language const& FindLanguage(wxString const& key);
// The row for a file from its name, extension and first line.
Language const& DetectLanguage(wxString const& path, wxString const& firstLine);
// Lexer, keyword sets, lexer properties, tab use and fold margin.
void ApplyLanguage(wxStyledTextCtrl& editor, Language const& language);
// Foreground colours of the current lexer's styles from the editor theme.
void ApplySyntaxColors(wxStyledTextCtrl& editor);

}  // namespace ui::editor
