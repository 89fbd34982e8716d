#pragma once

#include <string>

namespace shared {

// Shell text that prints `english` (a printf format, a key of the text table)
// in the language the shell finds in kLanguageVariable when it runs: the
// table's Spanish for "es", else `english`. `ending` is added to both formats
// as it stands (printf's own escapes, such as "\\n"); `arguments` follow the
// format as shell words. Safe under `set -u`.
std::string ShellPrintfInLanguage(const char* english, const std::string& ending, const std::string& arguments);

}  // namespace shared
