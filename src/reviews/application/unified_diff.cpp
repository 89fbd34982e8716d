// Unified diff parsing: one pass over the text, no regular expressions, so a
// very long line costs only its length.

#include "reviews/application/review_service.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace reviews::application {
namespace {

using reviews::domain::DiffLine;
using reviews::domain::ReviewFile;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Cuts a trailing timestamp (after a tab) and one "a/" or "b/" prefix.
std::string CleanPath(std::string_view text) {
    auto tab = text.find('\t');
    if (tab != std::string_view::npos) text = text.substr(0, tab);
    if (text.size() >= 3 && (StartsWith(text, "a/") || StartsWith(text, "b/"))) text.remove_prefix(2);
    return std::string(text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "[0-9]+" at `pos`; returns its span or nothing.
std::optional<std::string_view> Digits(std::string_view line, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < line.size() && IsDigit(line[pos])) ++pos;
    if (pos == start) return std::nullopt;
    return line.substr(start, pos - start);
}

// A run of decimal digits as a 32-bit signed value; nothing when too large.
std::optional<std::int64_t> ToInt32(std::string_view digits) {
    std::size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    digits.remove_prefix(i);
    if (digits.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (value > INT32_MAX) return std::nullopt;
    return value;
}

struct HunkHeader {
    std::string_view oldStart, oldCount, newStart, newCount;  // counts may be empty
};

// Whole-line match of "@@ -O(,C)? +N(,C)? @@" followed by any text without
// a line-end character.
bool MatchHunkHeader(std::string_view line, HunkHeader& header) {
    if (!StartsWith(line, "@@ -")) return false;
    std::size_t pos = 4;
    auto oldStart = Digits(line, pos);
    if (!oldStart) return false;
    header.oldStart = *oldStart;
    header.oldCount = {};
    if (pos < line.size() && line[pos] == ',') {
        ++pos;
        auto count = Digits(line, pos);
        if (!count) return false;
        header.oldCount = *count;
    }
    if (line.substr(pos, 2) != " +") return false;
    pos += 2;
    auto newStart = Digits(line, pos);
    if (!newStart) return false;
    header.newStart = *newStart;
    header.newCount = {};
    if (pos < line.size() && line[pos] == ',') {
        ++pos;
        auto count = Digits(line, pos);
        if (!count) return false;
        header.newCount = *count;
    }
    if (line.substr(pos, 3) != " @@") return false;
    pos += 3;
    return line.find('\r', pos) == std::string_view::npos;
}

}  // namespace

std::vector<ReviewFile> ParseUnifiedDiff(std::string const& text) {
    std::vector<ReviewFile> files;
    // The current file's lines grow here and move to the file in one
    // allocation of the exact size once it is complete: a large diff costs
    // one block per file, not a trail of doubled and freed ones.
    std::vector<DiffLine> lines;
    auto const finishFile = [&] {
        if (!files.empty()) files.back().lines.assign(lines.begin(), lines.end());
        lines.clear();
    };
    bool inHunk = false;
    std::int64_t nextOld = 0;
    std::int64_t nextNew = 0;
    std::int64_t remainingOld = 0;
    std::int64_t remainingNew = 0;

    char const* const data = text.data();
    std::size_t const size = text.size();
    // Lines hold 32-bit offsets into the text.
    if (size > UINT32_MAX) return {};
    std::size_t pos = 0;
    for (;;) {
        auto const* newline = static_cast<char const*>(std::memchr(data + pos, '\n', size - pos));
        std::size_t end = newline ? static_cast<std::size_t>(newline - data) : size;
        std::string_view line(data + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (inHunk && !line.empty()) {
            // The common case first: a hunk body line.
            char kind = line[0];
            if (kind == ' ' || kind == '-' || kind == '+') {
                DiffLine& added = lines.emplace_back();
                added.kind = kind;
                added.textStart = static_cast<std::uint32_t>(pos + 1);
                added.textLength = static_cast<std::uint32_t>(line.size() - 1);
                if (kind == ' ') {
                    added.oldLine = static_cast<std::int32_t>(nextOld++);
                    added.newLine = static_cast<std::int32_t>(nextNew++);
                    --remainingOld;
                    --remainingNew;
                } else if (kind == '-') {
                    added.oldLine = static_cast<std::int32_t>(nextOld++);
                    --remainingOld;
                } else {
                    added.newLine = static_cast<std::int32_t>(nextNew++);
                    --remainingNew;
                }
                if (remainingOld < 0 || remainingNew < 0) return {};
                inHunk = remainingOld != 0 || remainingNew != 0;
                goto next_line;
            }
        }

        if (StartsWith(line, "diff --git ")) {
            if (inHunk) return {};
            finishFile();
            ReviewFile& file = files.emplace_back();
            inHunk = false;
            std::string_view rest = line.substr(11);
            auto split = rest.rfind(" b/");
            if (split != std::string_view::npos) {
                file.path.assign(rest.substr(split + 3));
                file.oldPath = CleanPath(rest.substr(0, split));
            }
        } else if (!inHunk && StartsWith(line, "--- ")) {
            if (files.empty() || !lines.empty()) {
                finishFile();
                files.emplace_back();
            }
            files.back().oldPath = CleanPath(line.substr(4));
        } else if (files.empty()) {
            // Mail headers and commit messages before the first file.
        } else if (!inHunk && StartsWith(line, "+++ ")) {
            ReviewFile& file = files.back();
            file.path = CleanPath(line.substr(4));
            if (file.path == "/dev/null") file.path = file.oldPath;
        } else if (StartsWith(line, "Binary files") || line == "GIT binary patch") {
            files.back().binary = true;
        } else if (HunkHeader header; MatchHunkHeader(line, header)) {
            auto oldStart = ToInt32(header.oldStart);
            auto newStart = ToInt32(header.newStart);
            auto oldCount = header.oldCount.empty() ? std::optional<std::int64_t>(1) : ToInt32(header.oldCount);
            auto newCount = header.newCount.empty() ? std::optional<std::int64_t>(1) : ToInt32(header.newCount);
            if (!oldStart || !newStart || !oldCount || !newCount) return {};
            if (*oldStart + *oldCount > INT32_MAX || *newStart + *newCount > INT32_MAX) return {};
            DiffLine& added = lines.emplace_back();
            added.kind = '@';
            added.textStart = static_cast<std::uint32_t>(pos);
            added.textLength = static_cast<std::uint32_t>(line.size());
            nextOld = *oldStart;
            nextNew = *newStart;
            remainingOld = *oldCount;
            remainingNew = *newCount;
            inHunk = *oldCount > 0 || *newCount > 0;
        }
        // Anything else (extended git headers, "\ No newline at end of file",
        // empty lines) carries nothing for the review.

    next_line:
        if (!newline) break;
        pos = end + 1;
    }
    if (inHunk) return {};
    finishFile();
    return files;
}

}  // namespace reviews::application
