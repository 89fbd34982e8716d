#pragma once

#include <string>
#include <vector>

namespace agents::domain {

// The name of an agent made from a quick idea: the first line of `text` that
// holds more than white space, trimmed, cut to 60 characters, with carriage
// returns as spaces. A text with no such line gives `fallback`, so an agent
// is never nameless.
std::string QuickIdeaName(const std::string& text, const std::string& fallback);

// `name` when no label in `taken` equals it (exactly), else the first of
// "name (2)", "name (3)", ... that none does.
std::string UniqueAgentName(const std::string& name, const std::vector<std::string>& taken);

}  // namespace agents::domain
