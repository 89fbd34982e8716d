#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <vterm.h>

#include "terminal/model/colour.h"

namespace terminal::model {

// One converted screen cell.
struct Cell {
    std::uint32_t codepoint = 32;  // first code point; 32 when empty; 0 for the right half of a wide character
    bool continuation = false;     // right half of a wide character
    bool bold = false;
    bool italic = false;
    bool underline = false;  // any underline style
    bool reverse = false;
    bool strikethrough = false;
    Colour foreground;
    Colour background;
    std::uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {};  // base character and combining marks
    std::size_t char_count = 0;
    int width = 1;
};

// A scrollback line as handed to readers.
struct ScrollbackLine {
    std::vector<Cell> cells;
    bool continuation = false;
};

// Headless terminal: interprets the byte stream a terminal shows with libvterm
// and keeps the resulting cells and a bounded scrollback, so that the text of a
// terminal can be read without asking the renderer. GUI thread only.
class Screen {
public:
    // Titles and icon names longer than this keep their first bytes (cut at
    // a character boundary).
    static constexpr std::size_t kMaxStringProperty = 0x1000;

    // How the libvterm terminal is created (rows, cols); vterm_new normally.
    // A creator that returns null leaves the screen without a terminal.
    using TerminalCreator = VTerm* (*)(int rows, int cols);

    Screen();
    explicit Screen(TerminalCreator create);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void SetDefaults(const Colour& fg, const Colour& bg);
    void Resize(int rows, int cols);
    int Rows() const;
    int Cols() const;

    void Feed(const char* data, std::size_t len);

    void SendKey(VTermKey key, VTermModifier mod);
    void SendCharacter(unsigned int codepoint, VTermModifier mod);
    void StartPaste();
    void EndPaste();
    void SetFocused(bool focused);
    void SendMouseMove(int row, int col, VTermModifier mod);
    void SendMouseButton(int button, bool pressed, VTermModifier mod);

    std::string DrainOutput();
    void FlushDamage();
    std::vector<VTermRect> DrainDamage();

    void GetCell(int row, int col, Cell& cell) const;

    void SetScrollbackLimit(std::size_t limit);
    std::size_t ScrollbackSize() const;
    bool GetScrollbackLine(std::size_t index, ScrollbackLine& line) const;
    void ClearScrollback();

    void AppendStringProperty(VTermProp prop, const VTermStringFragment& fragment);

    // Recorded terminal state, as libvterm last reported it.
    VTermPos CursorPosition() const { return cursor_; }
    bool CursorVisible() const { return cursor_visible_; }
    bool CursorBlink() const { return cursor_blink_; }
    int CursorShape() const { return cursor_shape_; }
    bool AlternateScreen() const { return alternate_screen_; }
    bool ReverseVideo() const { return reverse_video_; }
    int MouseMode() const { return mouse_mode_; }
    bool FocusReporting() const { return focus_reporting_; }
    const std::string& Title() const { return title_; }
    const std::string& IconName() const { return icon_name_; }
    const Colour& DefaultForeground() const { return default_foreground_; }
    const Colour& DefaultBackground() const { return default_background_; }

private:
    struct RawLine {
        std::vector<VTermScreenCell> cells;
        bool continuation = false;
    };

    static void OnOutput(const char* bytes, std::size_t len, void* user);
    static int OnDamage(VTermRect rect, void* user);
    static int OnMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
    static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int OnBell(void* user);
    static int OnResize(int rows, int cols, void* user);
    static int OnScrollbackPush(int cols, const VTermScreenCell* cells, void* user);
    static int OnScrollbackPop(int cols, VTermScreenCell* cells, void* user);
    static int OnScrollbackClear(void* user);
    static int OnScrollbackPush4(int cols, const VTermScreenCell* cells, bool continuation, void* user);

    void ConvertCell(const VTermScreenCell& in, Cell& out) const;
    Colour ConvertColour(VTermColor colour, bool foreground) const;
    void TrimScrollback();

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    VTermPos cursor_{0, 0};
    bool cursor_visible_ = true;
    bool cursor_blink_ = false;
    int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool alternate_screen_ = false;
    bool reverse_video_ = false;
    int mouse_mode_ = 0;
    bool focus_reporting_ = false;
    std::string title_;
    std::string icon_name_;
    std::string output_;
    std::vector<VTermRect> damage_;
    std::string title_fragment_;
    std::string icon_fragment_;
    std::deque<RawLine> scrollback_;
    std::size_t scrollback_limit_ = 1000;
    Colour default_foreground_{238, 238, 238};
    Colour default_background_{30, 30, 30};
};

}  // namespace terminal::model
