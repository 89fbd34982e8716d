#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "terminal/model/typed_keys.h"

namespace terminal::model {
namespace {

using Named = TypedKey::Named;

// A key: its text or name, and its modifiers as letters (s Shift, c Ctrl,
// a Alt, m Super, k keypad).
TypedKey Key(const char* text, const char* modifiers = "", Named named = Named::Other) {
    TypedKey key;
    key.text = text;
    key.named = named;
    const std::string m = modifiers;
    key.shift = m.find('s') != std::string::npos;
    key.ctrl = m.find('c') != std::string::npos;
    key.alt = m.find('a') != std::string::npos;
    key.super = m.find('m') != std::string::npos;
    key.keypad = m.find('k') != std::string::npos;
    return key;
}
TypedKey Key(Named named, const char* modifiers = "") { return Key("", modifiers, named); }

// The window types these keys itself; each must send what the renderer page
// would send for it, and every key whose bytes depend on the program's
// modes, or that is one of the terminal's own shortcuts, is left to the page.
TEST(TypedKeysTest, KeysTheWindowTypesAreTheOnesWithFixedBytes) {
    struct Case {
        const char* name;
        TypedKey key;
        std::optional<std::string> bytes;
    } const cases[] = {
        {"letter", Key("a"), "a"},
        {"shifted letter", Key("A", "s"), "A"},
        {"space", Key(" "), " "},
        {"character outside ASCII", Key("\xc3\xa9"), "\xc3\xa9"},
        {"Enter", Key(Named::Enter), "\r"},
        {"Backspace", Key(Named::Backspace), "\x7f"},
        {"Tab", Key(Named::Tab), "\t"},
        {"Escape", Key(Named::Escape), "\x1b"},
        {"Ctrl+C", Key("c", "c"), "\x03"},
        {"Ctrl+A", Key("a", "c"), "\x01"},
        {"Ctrl+Z", Key("z", "c"), "\x1a"},
        // The page's.
        {"Shift+Tab", Key(Named::Tab, "s"), std::nullopt},
        {"Shift+Enter", Key(Named::Enter, "s"), std::nullopt},
        {"Ctrl+Shift+C copies", Key("C", "sc"), std::nullopt},
        {"Ctrl+Shift+V pastes", Key("V", "sc"), std::nullopt},
        {"Ctrl+Enter", Key(Named::Enter, "c"), std::nullopt},
        {"Ctrl with a digit", Key("2", "c"), std::nullopt},
        {"Alt with a letter", Key("b", "a"), std::nullopt},
        {"Alt+Backspace", Key(Named::Backspace, "a"), std::nullopt},
        {"Super with a letter", Key("t", "m"), std::nullopt},
        {"keypad digit", Key("5", "k"), std::nullopt},
        {"arrow or function key", Key(""), std::nullopt},
        {"control character", Key("\x1f"), std::nullopt},
        {"DEL as text", Key("\x7f"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TypedKeyBytes(c.key), c.bytes) << c.name;

    // Under an input method that may compose keys, every key is the page's.
    TypedKey composed = Key("a");
    composed.composable = true;
    EXPECT_EQ(TypedKeyBytes(composed), std::nullopt);
}

TEST(TypedKeysTest, TheTerminalsShortcutsForTheWindow) {
    struct Case {
        const char* name;
        TypedKey key;
        KeyCommand command;
    } const cases[] = {
        {"Ctrl+Tab", Key(Named::Tab, "c"), KeyCommand::NextTab},
        {"Ctrl+Shift+Tab", Key(Named::Tab, "sc"), KeyCommand::PreviousTab},
        {"Ctrl+PageDown", Key(Named::PageDown, "c"), KeyCommand::NextTab},
        {"Ctrl+PageUp", Key(Named::PageUp, "c"), KeyCommand::PreviousTab},
        {"Ctrl+Shift+V", Key("V", "sc"), KeyCommand::Paste},
        {"Shift+Insert", Key(Named::Insert, "s"), KeyCommand::Paste},
        {"Ctrl+Shift+W", Key("W", "sc"), KeyCommand::Close},
        {"PageDown alone", Key(Named::PageDown), KeyCommand::None},
        {"Tab alone", Key(Named::Tab), KeyCommand::None},
        {"Ctrl+V", Key("v", "c"), KeyCommand::None},
        {"Ctrl+Alt+Tab", Key(Named::Tab, "ca"), KeyCommand::None},
        {"Insert alone", Key(Named::Insert), KeyCommand::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalKeyCommand(c.key), c.command) << c.name;
        if (c.command != KeyCommand::None) {
            EXPECT_EQ(TypedKeyBytes(c.key), std::nullopt) << c.name;
        }
    }
}

}  // namespace
}  // namespace terminal::model
