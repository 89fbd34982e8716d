/*
 * Takes mouse reports out of typed input and lets keys, other escape sequences and pasted text
 * through. FilterInput copies plain bytes at once, gathers the bytes from an ESC onward in pending
 * and asks ClassifyEscape after each one. InputFilter carries an undecided sequence and the paste
 * state into the next call, so one object must see the whole stream in order.
 */
#include "hosts/session_host/input_filter.h"

namespace session_host {
namespace {

constexpr char kEsc = 0x1b;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxSgrReport = 48;
constexpr int kMaxFieldDigits = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Wants three numbers, then M or m: ESC[<0;10;5M is a report, ESC[<0;10M is Other for its single
// separator. The two limits keep an endless sequence from being held back.
EscapeClass ClassifySgr(std::string_view s) {
    if (s.size() > kMaxSgrReport) return EscapeClass::Other;
    if (s.size() == 3) return EscapeClass::Incomplete;
    int separators = 0;
    int digits = 0;
    for (std::size_t i = 3; i < s.size(); ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            if (++digits > kMaxFieldDigits) return EscapeClass::Other;
            continue;
        }
        if (c == ';') {
            if (digits == 0 || separators == 2) return EscapeClass::Other;
            ++separators;
            digits = 0;
            continue;
        }
        // The final byte.
        const bool last = i + 1 == s.size();
        if (last && (c == 'M' || c == 'm') && separators == 2 && digits > 0) return EscapeClass::MouseReport;
        return EscapeClass::Other;
    }
    return EscapeClass::Incomplete;
}

}  // namespace

EscapeClass ClassifyEscape(std::string_view s) {
    if (s == kPasteStart) return EscapeClass::PasteStart;
    if (s == kPasteEnd) return EscapeClass::PasteEnd;
    if (s.size() <= 5 && (kPasteStart.substr(0, s.size()) == s || kPasteEnd.substr(0, s.size()) == s))
        return EscapeClass::Incomplete;
    if (s.size() <= 2) return EscapeClass::Other;
    if (s[0] != kEsc || s[1] != '[') return EscapeClass::Other;
    if (s[2] == 'M') return s.size() >= 6 ? EscapeClass::MouseReport : EscapeClass::Incomplete;
    if (s[2] == '<') return ClassifySgr(s);
    return EscapeClass::Other;
}

std::string FilterInput(InputFilter& f, std::string_view bytes, bool raw) {
    std::string out;
    out.reserve(bytes.size());
    // Decided at the first byte and kept, so a change of raw between calls cannot alter a sequence
    // already begun.
    auto startSequence = [&] { f.drop = raw ? false : !f.paste; };
    for (char c : bytes) {
        if (f.pending.empty()) {
            // In raw mode ESC passes at once, unless a paste is open: its end mark must still be
            // noticed.
            if (c != kEsc || (raw && !f.paste)) {
                out.push_back(c);
                continue;
            }
            startSequence();
        }
        f.pending.push_back(c);
        const EscapeClass kind = ClassifyEscape(f.pending);
        switch (kind) {
            case EscapeClass::Incomplete:
                continue;
            case EscapeClass::MouseReport:
                if (!f.drop) out += f.pending;
                break;
            case EscapeClass::PasteStart:
                f.paste = true;
                out += f.pending;
                break;
            case EscapeClass::PasteEnd:
                f.paste = false;
                out += f.pending;
                break;
            case EscapeClass::Other:
                out += f.pending;
                break;
        }
        f.pending.clear();
        // For ESC ESC [ A, the first ESC goes out alone and the second starts a new sequence with
        // its own drop decision.
        if (kind == EscapeClass::Other && c == kEsc) {
            // The ESC that broke the sequence may begin the next one.
            out.pop_back();
            f.pending.push_back(c);
            startSequence();
        }
    }
    return out;
}

}  // namespace session_host
