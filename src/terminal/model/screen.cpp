/*
 * Feed passes a program's bytes to libvterm, which calls the static On... functions back with the
 * Screen as their user pointer. These record the cursor, the properties, damaged areas, scrollback
 * lines and outgoing bytes, which callers then read through getters or take with the Drain
 * methods. Keys, pastes, focus and mouse events also go through libvterm, so their encoded bytes
 * land in the same output buffer as its replies to the program. Scrollback stays in libvterm's own
 * cell format and is converted when a line is read. Without a terminal, the calls that need
 * libvterm do nothing or return empty values.
 */
#include "terminal/model/screen.h"

#include <algorithm>

#include "shared/core/text_utils.h"
#include "terminal/model/damage.h"

namespace terminal::model {
namespace {

VTermColor RgbColour(const Colour& colour) {
    VTermColor out;
    vterm_color_rgb(&out, colour.Red(), colour.Green(), colour.Blue());
    return out;
}

Screen* Self(void* user) { return static_cast<Screen*>(user); }

}  // namespace

Screen::Screen() : Screen(&vterm_new) {}

Screen::Screen(TerminalCreator create) {
    vt_ = create ? create(24, 80) : nullptr;
    if (!vt_) return;

    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Screen::OnOutput, this);

    VTermColor fg = RgbColour(default_foreground_);
    VTermColor bg = RgbColour(default_background_);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);

    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // No reflow: libvterm 0.3's rewrapping aborts the whole process on some
    // screens (a cleared screen with wrapped lines and the cursor on a
    // continuation row, then a few resizes). The page draws and rewraps what
    // the user sees; this model only feeds the text tail, where lines cut at
    // the old width are harmless.
    vterm_screen_enable_reflow(screen_, false);
    // Merged damage may stay inside libvterm for a while, so call FlushDamage before DrainDamage
    // to get all of it.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);

    // libvterm 0.3.3 has no four-argument push: continuation flags arrive as false.
    callbacks_.damage = &Screen::OnDamage;
    // With no move handler, libvterm reports a moved area as damage instead, so scrolling still
    // reaches OnDamage.
    callbacks_.moverect = nullptr;
    callbacks_.movecursor = &Screen::OnMoveCursor;
    callbacks_.settermprop = &Screen::OnSetTermProp;
    callbacks_.bell = &Screen::OnBell;
    callbacks_.resize = &Screen::OnResize;
    callbacks_.sb_pushline = &Screen::OnScrollbackPush;
    callbacks_.sb_popline = &Screen::OnScrollbackPop;
    callbacks_.sb_clear = &Screen::OnScrollbackClear;
    // libvterm keeps both pointers rather than copies, so the callback table is a member and the
    // Screen must stay at one address for the terminal's whole life.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);

    // The hard reset comes after the callbacks are set, so that the initial cursor properties it
    // reports are recorded here.
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() {
    // This also frees the screen and state objects, which belong to the terminal; screen_ must not
    // be freed separately.
    if (vt_) vterm_free(vt_);
}

// The colours are stored before the terminal check, so the getters and the fallback in
// ConvertColour have them even without a terminal.
void Screen::SetDefaults(const Colour& fg, const Colour& bg) {
    default_foreground_ = fg;
    default_background_ = bg;
    if (!vt_) return;
    VTermColor vfg = RgbColour(fg);
    VTermColor vbg = RgbColour(bg);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &vfg, &vbg);
    vterm_screen_set_default_colors(screen_, &vfg, &vbg);
}

void Screen::Resize(int rows, int cols) {
    if (!vt_ || rows <= 0 || cols <= 0) return;
    int current_rows = 0, current_cols = 0;
    vterm_get_size(vt_, &current_rows, &current_cols);
    // An unchanged size is skipped, which spares libvterm a needless resize.
    if (current_rows != rows || current_cols != cols) vterm_set_size(vt_, rows, cols);
}

int Screen::Rows() const {
    if (!vt_) return 0;
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return rows;
}

int Screen::Cols() const {
    if (!vt_) return 0;
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return cols;
}

// The callbacks run inside this call, so cursor, title and scrollback are up to date when it
// returns. An escape sequence split between two calls is continued by the parser.
void Screen::Feed(const char* data, std::size_t len) {
    if (!vt_ || !data || len == 0) return;
    vterm_input_write(vt_, data, len);
}

// libvterm encodes the key according to the modes the program has set; the bytes arrive through
// OnOutput and wait for DrainOutput.
void Screen::SendKey(VTermKey key, VTermModifier mod) {
    if (vt_) vterm_keyboard_key(vt_, key, mod);
}

void Screen::SendCharacter(unsigned int codepoint, VTermModifier mod) {
    if (vt_) vterm_keyboard_unichar(vt_, codepoint, mod);
}

// The paste markers are sent only when the program has turned bracketed paste on; the pasted text
// itself goes between StartPaste and EndPaste.
void Screen::StartPaste() {
    if (vt_) vterm_keyboard_start_paste(vt_);
}

void Screen::EndPaste() {
    if (vt_) vterm_keyboard_end_paste(vt_);
}

void Screen::SetFocused(bool focused) {
    if (!vt_) return;
    VTermState* state = vterm_obtain_state(vt_);
    if (focused)
        vterm_state_focus_in(state);
    else
        vterm_state_focus_out(state);
}

void Screen::SendMouseMove(int row, int col, VTermModifier mod) {
    if (vt_) vterm_mouse_move(vt_, row, col, mod);
}

void Screen::SendMouseButton(int button, bool pressed, VTermModifier mod) {
    if (vt_) vterm_mouse_button(vt_, button, pressed, mod);
}

// Swapping empties the buffer, so each byte is handed out once, in the order libvterm produced it.
std::string Screen::DrainOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

void Screen::FlushDamage() {
    if (screen_) vterm_screen_flush_damage(screen_);
}

std::vector<VTermRect> Screen::DrainDamage() {
    std::vector<VTermRect> out;
    out.swap(damage_);
    return out;
}

// The cell is reset first, so a position outside the screen gives a blank default cell and not the
// caller's old contents.
void Screen::GetCell(int row, int col, Cell& cell) const {
    cell = Cell{};
    if (!vt_ || row < 0 || col < 0 || row >= Rows() || col >= Cols()) return;
    VTermScreenCell raw;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw)) return;
    ConvertCell(raw, cell);
}

// A lower limit drops the oldest lines at once; a limit of 0 empties the scrollback and stops
// OnScrollbackPush4 from storing more.
void Screen::SetScrollbackLimit(std::size_t limit) {
    scrollback_limit_ = limit;
    TrimScrollback();
}

std::size_t Screen::ScrollbackSize() const { return scrollback_.size(); }

// Index 0 is the oldest line. An index past the end returns false and leaves `line` untouched.
bool Screen::GetScrollbackLine(std::size_t index, ScrollbackLine& line) const {
    if (index >= scrollback_.size()) return false;
    const RawLine& raw = scrollback_[index];
    line.cells.assign(raw.cells.size(), Cell{});
    for (std::size_t i = 0; i < raw.cells.size(); ++i) ConvertCell(raw.cells[i], line.cells[i]);
    line.continuation = raw.continuation;
    return true;
}

void Screen::ClearScrollback() { scrollback_.clear(); }

void Screen::AppendStringProperty(VTermProp prop, const VTermStringFragment& fragment) {
    const bool is_title = prop == VTERM_PROP_TITLE;
    std::string& buffer = is_title ? title_fragment_ : icon_fragment_;
    // libvterm may deliver one string in several pieces; the first piece discards whatever an
    // unfinished string left behind.
    if (fragment.initial) buffer.clear();
    // A title that never ends (a stray "ESC ] 2 ;" in a log that is shown)
    // would otherwise take in everything the program prints after it.
    if (fragment.str && fragment.len && buffer.size() < kMaxStringProperty)
        buffer.append(fragment.str, std::min(fragment.len, kMaxStringProperty - buffer.size()));
    // The visible title or icon name changes only with the last piece, so readers never see a
    // partly received one.
    if (fragment.final) {
        // The byte limit can fall inside a multi-byte character, so an incomplete end is cut off
        // before the text is published.
        buffer.resize(shared::core::Utf8CompleteLength(buffer));
        (is_title ? title_ : icon_name_) = buffer;
        buffer.clear();
    }
}

void Screen::TrimScrollback() {
    while (scrollback_.size() > scrollback_limit_) scrollback_.pop_front();
}

Colour Screen::ConvertColour(VTermColor colour, bool foreground) const {
    if (vt_) {
        // Converts the by-value copy in place, resolving palette indexes, so the RGB fields are
        // valid to read afterwards.
        vterm_state_convert_color_to_rgb(vterm_obtain_state(vt_), &colour);
        return Colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) return foreground ? default_foreground_ : default_background_;
    return Colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

void Screen::ConvertCell(const VTermScreenCell& in, Cell& out) const {
    out = Cell{};
    out.width = in.width;
    // libvterm marks the right half of a wide character with this value; it must not be taken for
    // a code point.
    if (in.chars[0] == static_cast<uint32_t>(-1)) {
        out.continuation = true;
        out.codepoint = 0;
    } else {
        std::size_t count = 0;
        // The list ends at a zero only when it is not full, hence the bound. An "e" with a
        // combining acute gives a count of 2 and code point 0x65; an empty cell gives a count of 0
        // and code point 32.
        while (count < VTERM_MAX_CHARS_PER_CELL && in.chars[count] != 0) {
            out.chars[count] = in.chars[count];
            ++count;
        }
        out.char_count = count;
        out.codepoint = count ? out.chars[0] : 32;
    }
    out.bold = in.attrs.bold;
    out.italic = in.attrs.italic;
    out.underline = in.attrs.underline != VTERM_UNDERLINE_OFF;
    out.reverse = in.attrs.reverse;
    out.strikethrough = in.attrs.strike;
    out.foreground = ConvertColour(in.fg, true);
    out.background = ConvertColour(in.bg, false);
}

void Screen::OnOutput(const char* bytes, std::size_t len, void* user) {
    if (bytes && len) Self(user)->output_.append(bytes, len);
}

int Screen::OnDamage(VTermRect rect, void* user) {
    AddDamage(Self(user)->damage_, rect);
    return 1;
}

int Screen::OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    Screen* self = Self(user);
    self->cursor_ = pos;
    self->cursor_visible_ = visible != 0;
    return 1;
}

// The property decides which member of the value union is valid: boolean, number or string.
int Screen::OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    Screen* self = Self(user);
    if (!value) return 1;
    switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            self->cursor_visible_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            self->cursor_blink_ = value->boolean != 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            self->alternate_screen_ = value->boolean != 0;
            break;
        case VTERM_PROP_REVERSE:
            self->reverse_video_ = value->boolean != 0;
            break;
        case VTERM_PROP_FOCUSREPORT:
            self->focus_reporting_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            self->cursor_shape_ = value->number;
            break;
        case VTERM_PROP_MOUSE:
            self->mouse_mode_ = value->number;
            break;
        case VTERM_PROP_TITLE:
        case VTERM_PROP_ICONNAME:
            self->AppendStringProperty(prop, value->string);
            break;
        default:
            break;
    }
    // libvterm stores a property's new value only if the callback returns nonzero, so properties
    // not recorded here are accepted too.
    return 1;
}

int Screen::OnBell(void*) { return 1; }

int Screen::OnResize(int, int, void*) { return 1; }

int Screen::OnScrollbackPush(int cols, const VTermScreenCell* cells, void* user) {
    return OnScrollbackPush4(cols, cells, false, user);
}

int Screen::OnScrollbackPush4(int cols, const VTermScreenCell* cells, bool continuation, void* user) {
    Screen* self = Self(user);
    // The limit test also protects the reuse below: with a limit of 0, the size comparison would
    // hold for an empty deque and front() would be invalid.
    if (cells && cols > 0 && self->scrollback_limit_ > 0) {
        // A full scrollback gives its oldest line's storage to the new one:
        // output that scrolls allocates nothing per line.
        RawLine line;
        if (self->scrollback_.size() >= self->scrollback_limit_) {
            line = std::move(self->scrollback_.front());
            self->scrollback_.pop_front();
        }
        line.cells.assign(cells, cells + cols);
        line.continuation = continuation;
        self->scrollback_.push_back(std::move(line));
        self->TrimScrollback();
    }
    return 1;
}

// Gives the newest line back when libvterm wants to refill the screen from above, as when it grows
// taller. Returning 0 says there is no line to give.
int Screen::OnScrollbackPop(int cols, VTermScreenCell* cells, void* user) {
    Screen* self = Self(user);
    if (!cells || cols <= 0 || self->scrollback_.empty()) return 0;
    RawLine line = std::move(self->scrollback_.back());
    self->scrollback_.pop_back();

    VTermScreenCell blank{};
    blank.chars[0] = 32;
    blank.width = 1;
    if (self->vt_) {
        vterm_state_get_default_colors(vterm_obtain_state(self->vt_), &blank.fg, &blank.bg);
    } else {
        blank.fg = RgbColour(self->default_foreground_);
        blank.bg = RgbColour(self->default_background_);
    }
    // The stored line may have another width than the screen now has. An 80-cell line popped at
    // 100 columns keeps 20 blanks on its right; popped at 60, it loses its last 20 cells.
    std::fill(cells, cells + cols, blank);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(cols), line.cells.size());
    std::copy(line.cells.begin(), line.cells.begin() + static_cast<std::ptrdiff_t>(n), cells);
    return 1;
}

// Called when the program itself asks for the scrollback to be erased; lines already on the screen
// are not affected.
int Screen::OnScrollbackClear(void* user) {
    Self(user)->ClearScrollback();
    return 1;
}

}  // namespace terminal::model
