#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shared::core {

// Quotes `text` for a POSIX shell: '...' with every ' written as '\''.
std::string ShellQuote(std::string_view text);

// A process id read from a file or a wire: digits only (surrounding ASCII
// white space allowed), 2 to INT_MAX. Anything else is nullopt.
std::optional<int> ParseProcessId(std::string_view text);

// Whole-string decimal integer parse (optional leading '-'); nullopt on any
// stray character or overflow.
std::optional<long long> ParseInteger(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence (a Latin-1 byte, a cut or
// overlong sequence, a surrogate) replaced by U+FFFD, one per maximal
// ill-formed part; valid text comes back unchanged. Text from outside goes
// through it before it becomes JSON or a stored notification.
std::string RepairUtf8(std::string_view text);

// The length of `text` without a character that its end cuts short (a lead
// byte and what follows, well-formed so far, that more bytes could finish);
// text.size() when it ends on a boundary or on bytes ill-formed whatever
// follows.
std::size_t Utf8CompleteLength(std::string_view text);

// `text` without leading and trailing ASCII white space (space, \t, \n,
// \r, \f, \v).
std::string TrimmedAscii(std::string_view text);

// 32 lower-case hexadecimal digits drawn from /dev/urandom: a name nobody
// can guess (session sockets, activity runs, environment runs).
std::string RandomHexId();

}  // namespace shared::core
