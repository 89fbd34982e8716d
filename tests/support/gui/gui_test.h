#pragma once

// Helpers for GUI tests that run inside the test runner's wx event loop.

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/window.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport::gui {

using namespace std::chrono_literals;

// Depth-first search by window name over `root` (and its children), or over
// every top-level window when `root` is null. The first match wins.
wxWindow* FindWindowByName(const wxString& name, wxWindow* root = nullptr);

// Every window below `root` (root included) whose dynamic type is T.
template <class T>
std::vector<T*> FindWindowsOfType(wxWindow* root) {
    std::vector<T*> found;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
        for (wxWindow* child : w->GetChildren()) walk(child);
    };
    if (root) walk(root);
    return found;
}

// The texts on screen below `root`, each quoted, in window order: what a
// failing test says the user saw.
std::string ShownTexts(wxWindow* root);

// The line a stand-in prints in several writes, from `start` up to (without)
// the first `end` after it, as a terminal's text holds it; empty until `end`
// is there, so a test reads the line once it has ended.
std::string EndedLine(const std::string& text, const std::string& start, const std::string& end);

// Runs the event loop (native events, pending wx events, timers and idle
// handlers) for `duration`.
void PumpEvents(std::chrono::milliseconds duration = 20ms);

// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s);

// Key input delivered to `target` as the toolkit would: key down, char (when
// the key produces one) and key up, each processed by the window's handlers.
// Returns whether the key-down event was handled (not skipped).
bool SendKey(wxWindow* target, int keyCode, int modifiers = wxMOD_NONE);
// Only the key-down event (and its char event when not handled).
bool SendKeyDown(wxWindow* target, int keyCode, int modifiers = wxMOD_NONE);
void SendChar(wxWindow* target, wxChar ch, int modifiers = wxMOD_NONE);
void SendKeyUp(wxWindow* target, int keyCode, int modifiers = wxMOD_NONE);
// The char-hook event a top-level window sees before its focused control.
bool SendCharHook(wxWindow* topLevel, int keyCode, int modifiers = wxMOD_NONE);

// Mouse input in `target`'s client coordinates.
void SendMouse(wxWindow* target, wxEventType type, wxPoint pos, int modifiers = wxMOD_NONE);
// Enter, move, left down and left up at `pos` (the centre when omitted).
void Click(wxWindow* target, wxPoint pos = wxDefaultPosition);

// Answers every modal dialog shown while it exists. `answer` is called once
// the dialog's modal loop runs (so it can look at or drive the dialog); a
// result other than wxID_NONE ends the dialog with that code.
class ModalAnswerer : public wxModalDialogHook {
public:
    explicit ModalAnswerer(std::function<int(wxDialog*)> answer);
    ~ModalAnswerer() override;
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // Titles of the dialogs seen so far, in order.
    const std::vector<wxString>& Titles() const { return titles_; }
    int Count() const { return static_cast<int>(titles_.size()); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::function<int(wxDialog*)> answer_;
    std::vector<wxString> titles_;
};

// Makes every modal dialog still open after `limit` a failure of the running
// test and ends it, so a dialog nobody answers cannot hold up the suite. The
// GUI test runner installs it with a minute; calling it again changes the limit.
void FailUnansweredDialogs(std::chrono::milliseconds limit = 60s);

// Writes what is on screen inside `window` (or the whole screen when null)
// to a PNG file. The window must be shown; pending paints are run first.
bool SaveScreenshot(wxWindow* window, const std::filesystem::path& png);

// The colour of one screen pixel inside `window` (client coordinates).
wxColour ScreenPixel(wxWindow* window, wxPoint pos);

// What the screen shows of `rect` inside `window` (client coordinates): the
// pixels as RGB bytes, row by row; empty when it cannot be read.
std::vector<unsigned char> ScreenPixels(wxWindow* window, wxRect rect);

// Folder for screenshots worth keeping: $BRISQUEL_SCREENSHOT_DIR, else
// <build>/screenshots.
std::filesystem::path ScreenshotDir();

}  // namespace testsupport::gui
