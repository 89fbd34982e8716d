// LCOV tracefiles: only "SF:", "DA:" and "end_of_record" matter. Line
// records are scanned by hand with the acceptance of
//   ^DA:([0-9]+),([0-9]+)(?:,[^,\r\n]+)?$

#include "reviews/application/review_service.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace reviews::application {
namespace {

using Coverage = std::map<std::int32_t, std::int64_t>;
using CoverageTable = std::map<std::string, Coverage, std::less<>>;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Reads digits from pos and leaves pos on the first character after them: "12,5" from 0 gives 12
// and pos 2. No digit, or a value above INT32_MAX, gives nullopt. Checking after each digit keeps
// a long run of digits from overflowing the 64-bit value.
std::optional<std::int64_t> ReadInt32(std::string_view text, std::size_t& pos) {
    std::size_t start = pos;
    std::int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > INT32_MAX) return std::nullopt;
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// A whole "DA:" line: line number, count and an optional checksum.
bool ParseLineRecord(std::string_view line, std::int64_t& number, std::int64_t& count) {
    std::size_t pos = 3;  // after "DA:"
    auto lineNumber = ReadInt32(line, pos);
    if (!lineNumber || pos >= line.size() || line[pos] != ',') return false;
    ++pos;
    auto hits = ReadInt32(line, pos);
    if (!hits) return false;
    if (pos < line.size()) {
        if (line[pos] != ',') return false;
        std::string_view checksum = line.substr(pos + 1);
        if (checksum.empty() || checksum.find_first_of(",\r\n") != std::string_view::npos) return false;
    }
    number = *lineNumber;
    count = *hits;
    return true;
}

// Sums hits per source file and line. DA lines outside a section, before any SF or after
// end_of_record, are skipped unchecked; inside one, a malformed line fails the whole file.
bool ReadTracefile(std::string const& text, CoverageTable& table) {
    std::string current;
    std::size_t pos = 0;
    char const* data = text.data();
    for (;;) {
        auto const* newline = static_cast<char const*>(std::memchr(data + pos, '\n', text.size() - pos));
        std::size_t end = newline ? static_cast<std::size_t>(newline - data) : text.size();
        std::string_view line(data + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (StartsWith(line, "SF:")) {
            current.assign(line.substr(3));
            for (char& c : current) {
                // Diff paths use forward slashes, so Windows paths are brought to that form before
                // ApplyLcov compares them.
                if (c == '\\') c = '/';
            }
        } else if (StartsWith(line, "DA:") && !current.empty()) {
            std::int64_t number = 0;
            std::int64_t count = 0;
            if (!ParseLineRecord(line, number, count) || number < 1) return false;
            // A new entry starts at 0, and sections for the same file add up: counts of 3 and 4
            // for one line give 7.
            std::int64_t& sum = table[current][static_cast<std::int32_t>(number)];
            sum += count;
            // Keeps the sum within the 32-bit hits field that ApplyLcov casts it to.
            if (sum > INT32_MAX) return false;
        } else if (line == "end_of_record") {
            current.clear();
        }

        if (!newline) break;
        pos = end + 1;
    }
    return true;
}

}  // namespace

bool ApplyLcov(reviews::domain::Review& review, std::string const& tracefile, std::string& error) {
    CoverageTable table;
    try {
        if (!ReadTracefile(tracefile, table)) {
            error = "Malformed LCOV line data";
            return false;
        }
    } catch (...) {
        error = "Malformed LCOV line data";
        return false;
    }

    // Work goes on in a copy, so an ambiguous path or a tracefile without matches leaves the
    // review's earlier coverage in place.
    auto files = review.files;
    std::size_t matched = 0;
    for (auto& file : files) {
        Coverage const* coverage = nullptr;
        // The slash makes the match start at a directory boundary: for src/a.c, "/w/src/a.c"
        // matches but "/w/mysrc/a.c" does not.
        std::string suffix = "/" + file.path;
        for (auto const& [source, lines] : table) {
            if (source == file.path || (source.size() > file.path.size() && EndsWith(source, suffix))) {
                // The search goes on after a hit, even an exact one, because a second matching
                // source makes the choice ambiguous and fails the import.
                if (coverage) {
                    error = "Ambiguous LCOV source path for " + file.path;
                    return false;
                }
                coverage = &lines;
            }
        }
        for (auto& line : file.lines) {
            // -1 means no coverage data, unlike 0, an executable line that was never run. Setting
            // it first also clears the hits of an earlier import.
            line.hits = -1;
            if (!coverage || line.newLine <= 0) continue;
            auto found = coverage->find(line.newLine);
            if (found == coverage->end()) continue;
            line.hits = static_cast<std::int32_t>(found->second);
            ++matched;
        }
    }
    if (matched == 0) {
        error =
            "No LCOV executable lines match this diff. Check paths and that coverage was generated for "
            "this head revision.";
        return false;
    }
    review.files = std::move(files);
    return true;
}

}  // namespace reviews::application
