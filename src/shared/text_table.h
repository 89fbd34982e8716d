#pragma once

#include <span>

namespace shared {

// One row of the English-to-Spanish table (UTF-8, static storage).
struct TextPair {
    const char* english;
    const char* spanish;
};

// Every row, in table order. shared::Tr looks texts up here.
std::span<const TextPair> TextTable();

// How the window tells the programs it starts (helper programs, the shells
// of agents and their launch scripts) the interface language: "es" or "en".
// Every start of the window sets it, so a session restarted after a restart
// of the window follows the language of the window that started it.
inline constexpr char kLanguageVariable[] = "BRISQUEL_LANGUAGE";

// The Spanish of `english` from the table; `english` itself when it is not
// a key. Allocates nothing.
const char* SpanishText(const char* english);

// `english` in the language the program was started with: the Spanish of
// the table when kLanguageVariable is "es", else `english` itself. Allocates
// nothing, so it may run between fork and exec.
const char* TextInStartedLanguage(const char* english);

}  // namespace shared
