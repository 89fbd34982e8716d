/*
 * Builds a shell if/else holding both translations, so the language is tested when the shell runs.
 */
#include "shared/shell_text.h"

#include "shared/core/text_utils.h"
#include "shared/text_table.h"

namespace shared {

std::string ShellPrintfInLanguage(const char* english, const std::string& ending, const std::string& arguments) {
    auto printf = [&](const char* format) {
        // Format and ending are quoted as one word; arguments are not quoted here.
        return "printf " + shared::core::ShellQuote(std::string(format) + ending) +
               (arguments.empty() ? "" : " " + arguments);
    };
    return std::string("if [ \"${") + kLanguageVariable + "-}\" = es ]; then " + printf(SpanishText(english)) +
           "; else " + printf(english) + "; fi";
}

}  // namespace shared
