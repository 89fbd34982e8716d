#pragma once

#include <string>
#include <string_view>

namespace session_host {

// Removes stray mouse reports from typed input while the program is not in
// raw mode (a program in canonical mode would show them as text), except
// inside a bracketed paste. Escape sequences may span several input frames.
struct InputFilter {
    std::string pending;  // escape bytes not yet classified
    bool drop = false;    // drop a mouse report in the pending sequence
    bool paste = false;   // inside a bracketed paste
};

enum class EscapeClass { Incomplete, MouseReport, PasteStart, PasteEnd, Other };

// Classifies pending escape bytes (they always begin with ESC).
EscapeClass ClassifyEscape(std::string_view pending);

// Returns the bytes to hand to the program.
std::string FilterInput(InputFilter& filter, std::string_view bytes, bool raw);

}  // namespace session_host
