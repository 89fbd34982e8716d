#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

class wxGraphicsContext;

namespace ui {

// The "this computer talks to that device" picture: a laptop on the left,
// three dots travelling along the link with `phase`, and a server or a
// Raspberry Pi board on the right, centred on (x, y).
void DrawConnectionGlyph(wxGraphicsContext& gc, double x, double y, bool raspberryPi, double phase);

// The "something is starting" surface laid over a terminal, and the compact
// strip that says an agent is working: a label beside a small animated mark.
class TerminalLoadingIndicator : public wxPanel {
public:
    enum Kind { Terminal = 0, Agent = 1, Server = 2, RaspberryPi = 3 };

    TerminalLoadingIndicator(wxWindow* parent, bool compact, const wxString& name);

    void SetKind(int kind) { kind_ = kind; }
    int GetKind() const { return kind_; }
    void SetText(const wxString& text);
    const wxString& GetText() const { return text_; }
    void RefreshLook() { Refresh(); }

    bool Show(bool show = true) override;

private:
    void OnPaint(wxPaintEvent& event);

    bool compact_;
    int kind_ = Terminal;
    wxString text_;
    wxTimer timer_;
};

}  // namespace ui
