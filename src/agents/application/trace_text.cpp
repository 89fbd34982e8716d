/*
 * Decides whether a text is JSON worth laying out and, if so, rebuilds it with one member or
 * element per line. TraceDisplayText parses and hands the value to the recursive Pretty; whatever
 * does not parse comes back unchanged.
 */
#include "agents/application/trace_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace agents::application {

namespace {

// Appends to `out` without a leading line break, so a nested value starts right after its key.
// {"a":[1]} puts "a" at two spaces and 1 at four.
void Pretty(boost::json::value const& value, int depth, std::string& out) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(2 * level), ' ');
    };
    if (value.is_object()) {
        boost::json::object const& object = value.get_object();
        out += '{';
        bool first = true;
        for (auto const& member : object) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            // Serializing the key adds the quotes and escapes.
            out += boost::json::serialize(boost::json::value(member.key()));
            out += ": ";
            Pretty(member.value(), depth + 1, out);
        }
        // Empty containers stay on one line as {} or [].
        if (!object.empty()) newline(depth);
        out += '}';
    } else if (value.is_array()) {
        boost::json::array const& array = value.get_array();
        out += '[';
        bool first = true;
        for (auto const& element : array) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            Pretty(element, depth + 1, out);
        }
        if (!array.empty()) newline(depth);
        out += ']';
    } else {
        out += boost::json::serialize(value);
    }
}

}  // namespace

std::string TraceDisplayText(std::string const& text) {
    // A look at the first visible character spares plain text a parse and leaves bare numbers and
    // strings as they are.
    std::size_t const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return text;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec) return text;
    std::string out;
    Pretty(value, 0, out);
    return out;
}

// A bare 12 or "x" is valid JSON but gives false.
bool IsJsonContainer(std::string const& text) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    return !ec && (value.is_object() || value.is_array());
}

}  // namespace agents::application
