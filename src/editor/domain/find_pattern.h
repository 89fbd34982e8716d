#pragma once

// Regular expressions of the find bar. The styled text control here has only
// its built-in engine (POSIX grouping: "(a)" is a group, "\1" to "\9" refer to
// groups); it gives no error for a pattern it cannot compile, it just finds
// nothing. This check refuses what that engine refuses, so the bar can say
// the expression is invalid instead of reporting no matches.

#include <string_view>

namespace editor::domain {

// False for a pattern the engine cannot compile: an unclosed "[", an
// unmatched "(" or ")", an empty group, more than nine groups, "*", "+" or
// "?" with nothing to repeat, a reference to a group not closed yet, or a
// lone backslash at the end.
bool IsValidFindPattern(std::string_view pattern);

}  // namespace editor::domain
