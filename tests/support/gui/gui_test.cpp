/*
 * Drives windows from inside a test: it finds them, sends them made-up key and mouse events,
 * answers their modal dialogs and reads back what the screen shows. Events go straight to a
 * window's handlers, so their effects are complete on return except for work the handlers queue,
 * which needs PumpEvents or PumpUntil to run. Modal dialogs are handled by wx hooks: one gives a
 * test's answer, another ends dialogs left waiting, and a shared counter keeps the second from
 * interrupting the first. Screenshots and pixel reads share one grab of the root window.
 */
#include "support/gui/gui_test.h"

#include "support/temp_dir.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport::gui {
namespace {

wxWindow* FindIn(wxWindow* w, const wxString& name) {
    if (w->GetName() == name) return w;
    for (wxWindow* child : w->GetChildren())
        if (wxWindow* hit = FindIn(child, name)) return hit;
    return nullptr;
}

// With an active wx loop the events go through it; without one, GTK's queue is drained directly
// and wx's pending events are run by hand. Idle handlers get one explicit pass in both cases.
void YieldOnce() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    } else {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
    }
    if (wxTheApp) wxTheApp->ProcessIdle();
}

wxKeyEvent MakeKey(wxEventType type, wxWindow* target, int keyCode, int modifiers) {
    wxKeyEvent ev(type);
    ev.SetEventObject(target);
    ev.SetId(target->GetId());
    ev.m_keyCode = keyCode;
    ev.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    ev.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
    ev.m_altDown = (modifiers & wxMOD_ALT) != 0;
    ev.m_metaDown = (modifiers & wxMOD_META) != 0;
    // Codes 32 to 126 and the four keys below carry a character; others, such as the arrows, keep
    // 0, which tells SendKeyDown to send no char event. The code is used as given: Shift does not
    // change its case.
    if (keyCode >= 32 && keyCode < WXK_DELETE) ev.m_uniChar = keyCode;
    else if (keyCode == WXK_RETURN || keyCode == WXK_TAB || keyCode == WXK_ESCAPE ||
             keyCode == WXK_BACK)
        ev.m_uniChar = keyCode;
    return ev;
}

// A person can point only at what is on screen. With a window manager a new
// top-level window is shown, and its children get their native windows, only
// once the manager has answered; until then pressing on a child would ask to
// capture the mouse for a window that does not exist yet.
void WaitUntilOnScreen(wxWindow* target) {
    auto* widget = static_cast<GtkWidget*>(target->GetHandle());
    // A hidden window would never be mapped, so waiting for it would only use up the whole
    // timeout.
    if (!widget || !target->IsShownOnScreen()) return;
    PumpUntil([widget] { return gtk_widget_get_mapped(widget) != FALSE; }, 3s);
}

// Shows whether a window handler consumed the event: handlers that want the
// default processing call Skip().
bool Deliver(wxWindow* target, wxEvent& ev) {
    target->GetEventHandler()->ProcessEvent(ev);
    return !ev.GetSkipped();
}

}  // namespace

wxWindow* FindWindowByName(const wxString& name, wxWindow* root) {
    if (root) return FindIn(root, name);
    for (wxWindow* top : wxTopLevelWindows)
        if (wxWindow* hit = FindIn(top, name)) return hit;
    return nullptr;
}

std::string ShownTexts(wxWindow* root) {
    std::string said;
    for (wxStaticText* text : FindWindowsOfType<wxStaticText>(root))
        if (text->IsShownOnScreen() && !text->GetLabel().empty())
            said += (said.empty() ? "\"" : " \"") + text->GetLabel().utf8_string() + "\"";
    return said;
}

std::string EndedLine(const std::string& text, const std::string& start, const std::string& end) {
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return {};
    // The search for `end` starts after `start`, so an `end` inside `start` does not count. For
    // "x\ngo 12\n" with start "go" and end "\n" the result is "go 12".
    const std::size_t ends = text.find(end, at + start.size());
    return ends == std::string::npos ? std::string() : text.substr(at, ends - at);
}

void PumpEvents(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    // Events are pumped at least once, even for a duration of zero.
    do {
        YieldOnce();
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The condition gets a last look after the deadline. `done` can thus run twice with no
        // events between, and it should not depend on how often it is called.
        if (std::chrono::steady_clock::now() >= end) return done();
        YieldOnce();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool SendKeyDown(wxWindow* target, int keyCode, int modifiers) {
    wxKeyEvent down = MakeKey(wxEVT_KEY_DOWN, target, keyCode, modifiers);
    bool handled = Deliver(target, down);
    // As in wx, a key-down that a handler consumed produces no char event. What happens to the
    // char event does not affect the result.
    if (!handled && down.m_uniChar != 0) {
        wxKeyEvent ch = MakeKey(wxEVT_CHAR, target, keyCode, modifiers);
        Deliver(target, ch);
    }
    return handled;
}

bool SendKey(wxWindow* target, int keyCode, int modifiers) {
    bool handled = SendKeyDown(target, keyCode, modifiers);
    wxKeyEvent up = MakeKey(wxEVT_KEY_UP, target, keyCode, modifiers);
    Deliver(target, up);
    return handled;
}

void SendKeyUp(wxWindow* target, int keyCode, int modifiers) {
    wxKeyEvent up = MakeKey(wxEVT_KEY_UP, target, keyCode, modifiers);
    Deliver(target, up);
}

bool SendCharHook(wxWindow* topLevel, int keyCode, int modifiers) {
    wxKeyEvent hook = MakeKey(wxEVT_CHAR_HOOK, topLevel, keyCode, modifiers);
    return Deliver(topLevel, hook);
}

void SendChar(wxWindow* target, wxChar ch, int modifiers) {
    wxKeyEvent ev = MakeKey(wxEVT_CHAR, target, ch, modifiers);
    // Replaces the character MakeKey chose, so characters above 126, such as an accented letter,
    // arrive too.
    ev.m_uniChar = ch;
    Deliver(target, ev);
}

void SendMouse(wxWindow* target, wxEventType type, wxPoint pos, int modifiers) {
    WaitUntilOnScreen(target);
    wxMouseEvent ev(type);
    ev.SetEventObject(target);
    ev.SetId(target->GetId());
    ev.SetPosition(pos);
    ev.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    ev.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
    ev.m_altDown = (modifiers & wxMOD_ALT) != 0;
    // A motion is sent with the left button up, so handlers see a hover and not a drag.
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION) ev.m_leftDown = type == wxEVT_LEFT_DOWN;
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP || type == wxEVT_LEFT_DCLICK)
        ev.m_clickCount = 1;
    target->GetEventHandler()->ProcessEvent(ev);
}

void Click(wxWindow* target, wxPoint pos) {
    // A client area of 100 by 40 is clicked at (50, 20).
    if (pos == wxDefaultPosition) {
        wxSize size = target->GetClientSize();
        pos = wxPoint(size.x / 2, size.y / 2);
    }
    // Entering and moving come first so that hover state is set before the press, as with a real
    // pointer.
    SendMouse(target, wxEVT_ENTER_WINDOW, pos);
    SendMouse(target, wxEVT_MOTION, pos);
    SendMouse(target, wxEVT_LEFT_DOWN, pos);
    SendMouse(target, wxEVT_LEFT_UP, pos);
}

namespace {

// How many answers are being worked out right now; a dialog being driven by
// one is not waiting for anybody.
int answering = 0;

}  // namespace

ModalAnswerer::ModalAnswerer(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) {
    Register();
}

// wx keeps a plain pointer to a registered hook, so it must be taken out before the object goes.
ModalAnswerer::~ModalAnswerer() { Unregister(); }

int ModalAnswerer::Enter(wxDialog* dialog) {
    titles_.push_back(dialog->GetTitle());
    // Act once the dialog's own loop runs, so the dialog is complete and
    // shown and EndModal ends that loop.
    auto answer = answer_;
    // The lambda holds its own copy of the answer and does not touch this object, which may be
    // gone when the call runs.
    dialog->CallAfter([dialog, answer] {
        if (!dialog->IsModal()) return;
        ++answering;
        // An empty function cancels the dialog.
        int result = answer ? answer(dialog) : wxID_CANCEL;
        --answering;
        // The answer may have closed the dialog itself, so its modal state is checked again before
        // EndModal.
        if (result != wxID_NONE && dialog->IsModal()) dialog->EndModal(result);
    });
    // wxID_NONE lets the dialog open; another value would become ShowModal's result without the
    // dialog being shown.
    return wxID_NONE;
}

void ModalAnswerer::Exit(wxDialog*) {}

namespace {

// Ends a modal dialog that is still open after the limit while no answer is
// being worked out, failing the test: nobody is going to answer it.
class UnansweredDialogs : public wxModalDialogHook {
public:
    std::chrono::milliseconds limit{60s};

protected:
    int Enter(wxDialog* dialog) override {
        auto* timer = new wxTimer;
        // Copied per dialog, so a later change of the limit applies only to dialogs opened after
        // it.
        const auto limit = this->limit;
        timer->Bind(wxEVT_TIMER, [dialog, limit, timer](wxTimerEvent&) {
            if (!dialog->IsModal()) return;
            // An answer in progress may itself be pumping events or waiting on a nested dialog, so
            // the wait starts over with the full limit.
            if (answering > 0) {
                timer->StartOnce(static_cast<int>(limit.count()));
                return;
            }
            ADD_FAILURE() << "the modal dialog \"" << dialog->GetTitle().utf8_string() << "\" waited " << limit.count()
                          << " ms with nobody to answer it";
            dialog->EndModal(wxID_CANCEL);
        });
        timer->StartOnce(static_cast<int>(limit.count()));
        timers_.emplace_back(dialog, timer);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first != dialog) continue;
            // Deleting the timer stops it, so it cannot fire for a dialog whose modal loop has
            // ended.
            delete it->second;
            timers_.erase(it);
            return;
        }
    }

private:
    std::vector<std::pair<wxDialog*, wxTimer*>> timers_;
};

}  // namespace

void FailUnansweredDialogs(std::chrono::milliseconds limit) {
    // The first call creates and registers the hook, which is kept for the rest of the process;
    // later calls only set the limit.
    static auto* const hook = [] {
        auto* made = new UnansweredDialogs;
        made->Register();
        return made;
    }();
    hook->limit = limit;
}

namespace {

// An empty rectangle means the whole screen. Others are clipped to it, so the picture may be
// smaller than asked for: x -10 with width 100 leaves width 90. Returns null when nothing is left
// or the grab fails; otherwise the caller must unref the result.
GdkPixbuf* GrabScreen(wxRect rect) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return nullptr;
    int rw = gdk_window_get_width(root), rh = gdk_window_get_height(root);
    if (rect.IsEmpty()) rect = wxRect(0, 0, rw, rh);
    rect.Intersect(wxRect(0, 0, rw, rh));
    if (rect.IsEmpty()) return nullptr;
    return gdk_pixbuf_get_from_window(root, rect.x, rect.y, rect.width, rect.height);
}

// A null window gives an empty rectangle, which GrabScreen takes as the whole screen. A top-level
// window is taken with its frame, a child by its client area alone.
wxRect ScreenRectOf(wxWindow* window) {
    if (!window) return {};
    wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    if (window->IsTopLevel()) return window->GetScreenRect();
    return wxRect(origin, window->GetClientSize());
}

}  // namespace

bool SaveScreenshot(wxWindow* window, const std::filesystem::path& png) {
    if (window) {
        window->Refresh();
        window->Update();
    }
    // Painting only reaches the screen through the display server, so events are pumped briefly
    // before the grab.
    PumpEvents(50ms);
    GdkPixbuf* pixbuf = GrabScreen(ScreenRectOf(window));
    if (!pixbuf) return false;
    std::error_code ec;
    // A failure to create the folder is not reported here; the save below then fails and returns
    // false.
    if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path(), ec);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    return ok;
}

wxColour ScreenPixel(wxWindow* window, wxPoint pos) {
    wxPoint at = window ? window->ClientToScreen(pos) : pos;
    GdkPixbuf* pixbuf = GrabScreen(wxRect(at, wxSize(1, 1)));
    // A point off the screen gives an invalid colour, so callers can test IsOk().
    if (!pixbuf) return wxNullColour;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    wxColour c(p[0], p[1], p[2]);
    g_object_unref(pixbuf);
    return c;
}

std::vector<unsigned char> ScreenPixels(wxWindow* window, wxRect rect) {
    // Only the position is converted to screen coordinates. Without a window the rectangle is
    // taken as screen coordinates already.
    if (window) rect.SetPosition(window->ClientToScreen(rect.GetPosition()));
    GdkPixbuf* pixbuf = GrabScreen(rect);
    if (!pixbuf) return {};
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    // Rows may be padded and pixels may carry alpha, so offsets use stride and channels: with
    // stride 12 and 3 channels, pixel (1, 2) starts at byte 27. Only the first three bytes are
    // copied.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), pixels + y * stride + x * channels, pixels + y * stride + x * channels + 3);
    g_object_unref(pixbuf);
    return rgb;
}

std::filesystem::path ScreenshotDir() {
    // A variable set to nothing counts as unset. The folder it names is returned without being
    // created; SaveScreenshot creates missing parents when it writes.
    if (const char* env = std::getenv("BRISQUEL_SCREENSHOT_DIR"); env && *env) return env;
    std::filesystem::path bin = testsupport::BinDir();
    // A binary folder of build/bin gives build/screenshots; with no binary folder known, the
    // system's temporary folder is used.
    std::filesystem::path dir = bin.empty() ? std::filesystem::temp_directory_path() / "brisquel-screenshots"
                                            : bin.parent_path() / "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace testsupport::gui
