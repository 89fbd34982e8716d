#pragma once

// How the history window shows a step's input or output: JSON objects and
// arrays pretty-printed with two-space indents, any other text as it is.

#include <string>

namespace agents::application {

// The display form of `text` (UTF-8 in, UTF-8 out).
std::string TraceDisplayText(std::string const& text);

// Whether `text` parses as one JSON object or array.
bool IsJsonContainer(std::string const& text);

}  // namespace agents::application
