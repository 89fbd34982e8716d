#pragma once

#include "agents/domain/provider.h"

#include <wx/panel.h>

class wxStaticText;

namespace ui {

class FormTextCtrl;

// A labelled field for the id of an existing provider session to resume,
// with a hint line under it that also explains a rejected id. Return in the
// field sends wxEVT_TEXT_ENTER up to the embedding window.
class SessionOption : public wxPanel {
public:
    SessionOption(wxWindow* parent, const wxString& name, int wrapWidth, const wxString& value);

    // The field's text, trimmed at both ends.
    wxString Value() const;
    // Whether Value() suits `provider`; otherwise explains why under the field
    // and focuses it. The text itself is never changed.
    bool Validate(agents::domain::Provider provider);

    FormTextCtrl* Field() const { return field_; }
    wxStaticText* Hint() const { return hint_; }

private:
    FormTextCtrl* field_ = nullptr;
    wxStaticText* hint_ = nullptr;
    int wrapWidth_;
};

}  // namespace ui
