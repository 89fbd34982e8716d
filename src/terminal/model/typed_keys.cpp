/*
 * Answers two independent questions about one key press: which bytes it types into the terminal,
 * and which window shortcut it stands for. Neither function keeps state, so they can be called in
 * either order. A press that yields a shortcut yields no bytes, because the key combinations
 * tested for commands are all turned away by the byte function.
 */
#include "terminal/model/typed_keys.h"

namespace terminal::model {

std::optional<std::string> TypedKeyBytes(const TypedKey& key) {
    if (key.alt || key.super || key.keypad || key.composable) return std::nullopt;
    if (key.ctrl) {
        // Ctrl+Shift is the terminal's own (copy, paste, close...).
        if (key.shift || key.named != TypedKey::Named::Other || key.text.size() != 1) return std::nullopt;
        const char letter = key.text[0];
        // Maps a to z onto 1 to 26: "c" is 99 - 97 + 1 = 3. An upper-case letter, digit or sign
        // gets no bytes here.
        if (letter >= 'a' && letter <= 'z') return std::string(1, static_cast<char>(letter - 'a' + 1));
        return std::nullopt;
    }
    switch (key.named) {
        case TypedKey::Named::Enter:
            return key.shift ? std::nullopt : std::optional<std::string>("\r");
        case TypedKey::Named::Backspace:
            return key.shift ? std::nullopt : std::optional<std::string>("\x7f");
        case TypedKey::Named::Tab:
            return key.shift ? std::nullopt : std::optional<std::string>("\t");
        case TypedKey::Named::Escape:
            return key.shift ? std::nullopt : std::optional<std::string>("\x1b");
        case TypedKey::Named::PageUp:
        case TypedKey::Named::PageDown:
        case TypedKey::Named::Insert:
            return std::nullopt;
        case TypedKey::Named::Other:
            break;
    }
    if (key.text.empty()) return std::nullopt;
    // Unsigned, because a UTF-8 lead byte such as 0xC3 is negative in a signed char and would pass
    // for a control character.
    const auto first = static_cast<unsigned char>(key.text[0]);
    if (first < 0x20 || first == 0x7f) return std::nullopt;
    return key.text;
}

KeyCommand TerminalKeyCommand(const TypedKey& key) {
    // Unlike the byte function this ignores `composable`, so shortcuts keep working while an input
    // method is active.
    if (key.alt || key.super || key.keypad) return KeyCommand::None;
    using Named = TypedKey::Named;
    if (key.ctrl) {
        if (key.named == Named::Tab) return key.shift ? KeyCommand::PreviousTab : KeyCommand::NextTab;
        if (key.named == Named::PageDown) return KeyCommand::NextTab;
        if (key.named == Named::PageUp) return KeyCommand::PreviousTab;
        if (key.shift && (key.text == "V" || key.text == "v")) return KeyCommand::Paste;
        if (key.shift && (key.text == "W" || key.text == "w")) return KeyCommand::Close;
        return KeyCommand::None;
    }
    if (key.shift && key.named == Named::Insert) return KeyCommand::Paste;
    return KeyCommand::None;
}

}  // namespace terminal::model
