#pragma once

#include <optional>
#include <string>

namespace terminal::model {

// A key pressed in a terminal, as the window sees it.
struct TypedKey {
    std::string text;  // the character it types (UTF-8); empty for none
    enum class Named { Other, Enter, Backspace, Tab, Escape, PageUp, PageDown, Insert } named = Named::Other;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool keypad = false;
    // An input method may compose it with the keys around it (into a
    // character of another script, say): the page's, with the method's.
    bool composable = false;
};

// The bytes the terminal sends for `key` when they are the same whatever the
// program has asked of the terminal: a character typed alone or with Shift,
// Enter, Backspace (DEL), Tab and Escape alone, and Ctrl with a letter (its
// control character). The renderer page sends these same bytes for these
// keys. Every other key (arrows, function and keypad keys, Alt and Super
// combinations, the terminal's own Ctrl+Shift shortcuts) has none here: the
// page translates it, with the modes the program set.
std::optional<std::string> TypedKeyBytes(const TypedKey& key);

// The terminal's own shortcuts that are the window's business.
enum class KeyCommand {
    None,
    NextTab,      // Ctrl+Tab, Ctrl+PageDown
    PreviousTab,  // Ctrl+Shift+Tab, Ctrl+PageUp
    Paste,        // Ctrl+Shift+V, Shift+Insert
    Close,        // Ctrl+Shift+W
};
KeyCommand TerminalKeyCommand(const TypedKey& key);

}  // namespace terminal::model
