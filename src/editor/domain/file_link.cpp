/*
 * Turns a link or path reference from text into an absolute path with an optional line and column.
 * ResolveFileLink works from the outside in: it takes the position off the end, then the scheme
 * and host off the front, decodes percent escapes and passes the rest to NormalizePath. The order
 * matters, since each step relies on the earlier ones having removed their part. Everything is
 * done on text alone; the file system is not consulted.
 */
#include "editor/domain/file_link.h"

#include <vector>

namespace editor::domain {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Splits a trailing ":<digits>" off `text`; the number, or -1 when there is
// none. Longer numbers than any file has lines are not positions.
int TakeNumberSuffix(std::string_view& text) {
    size_t end = text.size(), start = end;
    while (start > 0 && IsDigit(text[start - 1])) --start;
    // At least one character must precede the colon, so ":12" is no position. Nine digits give at
    // most 999999999, which fits an int.
    if (start == end || end - start > 9 || start < 2 || text[start - 1] != ':') return -1;
    int value = 0;
    for (size_t i = start; i < end; ++i) value = value * 10 + (text[i] - '0');
    // The view shrinks only on success, so a second call can look for another number in front.
    text = text.substr(0, start - 1);
    return value;
}

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: "%20" becomes 2 * 16 + 0 = 32, a space, while "100%" and
        // "%zz" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string NormalizePath(std::string_view path, std::string_view base, std::string_view home) {
    std::string full;
    // Only a bare "~" or "~/" means home; "~name" is taken relative to base. The doubled slash in
    // "/h//a" disappears below as an empty part.
    if (path == "~" || path.substr(0, 2) == "~/") full = std::string(home) + "/" + std::string(path.substr(1));
    else if (!path.empty() && path.front() == '/') full = std::string(path);
    else full = std::string(base) + "/" + std::string(path);

    // The parts are views into `full`, which must stay unchanged until the result is built.
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing to remove, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (std::string_view part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? "/" : result;
}

std::optional<FileLink> ResolveFileLink(std::string_view reference, std::string_view directory,
                                        std::string_view home) {
    FileLink link;
    std::string_view rest = reference;
    // "a.cpp:12:4" or "a.cpp:12": the position goes before anything reads
    // "README.md:3" as a scheme and a path.
    const int last = TakeNumberSuffix(rest);
    // "a.cpp:12:4" yields last 4, then first 12; "a.cpp:12" yields last 12 and first -1, so the
    // only number is the line.
    if (last >= 0) {
        const int first = TakeNumberSuffix(rest);
        link.line = first >= 0 ? first : last;
        link.column = first >= 0 ? last : 0;
        // Positions count from 1, so a written 0 is raised; column 0 remains only when no column
        // was given.
        if (link.line == 0) link.line = 1;
        if (first >= 0 && link.column == 0) link.column = 1;
    }

    const size_t colon = rest.find(':');
    bool hasScheme = colon != std::string_view::npos && colon > 0 && IsAlpha(rest[0]);
    for (size_t i = 0; hasScheme && i < colon; ++i) {
        const char c = rest[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') hasScheme = false;
    }
    if (hasScheme) {
        if (Lower(rest.substr(0, colon)) != "file") return std::nullopt;
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        const size_t slash = rest.find('/', 2);
        const std::string_view host = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
        if (!host.empty() && Lower(host) != "localhost") return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Decoded after the split, so an escaped slash or colon cannot act as a separator there, but
    // before normalising, so "%2E%2E" counts as "..".
    const std::string path = Unescape(rest);
    // "%00" decodes to a NUL, which would end the path early in C calls.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    link.path = NormalizePath(path, directory, home);
    return link;
}

}  // namespace editor::domain
