#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace reviews::domain {

// Which service a hosted review lives on. Held as a plain integer in ReviewRef.
enum ReviewHost : std::int32_t {
    GitHub = 0,     // a pull request
    GitLab = 1,     // a merge request on the hosted service
    Bitbucket = 2,  // a Bitbucket Cloud pull request
};

// Where a hosted review lives. Filled only by ParseReviewUrl.
struct ReviewRef {
    std::int32_t host = GitHub;
    std::string url;         // canonical web address (or "file://" + path for a local patch)
    std::string repository;  // "owner/name", or the full GitLab project path
    std::string number;      // decimal, no leading zeros, never zero
    std::string apiBase;     // REST prefix the (encoded) repository is appended to
};

// One line of a hunk. Its text stays in the diff it was parsed from (see
// LineText): a large review holds its diff once, not once more line by line.
struct DiffLine {
    char kind = ' ';               // '@' header, ' ' context, '-' removed, '+' added
    std::int32_t oldLine = 0;      // 0 for '+' lines and headers
    std::int32_t newLine = 0;      // 0 for '-' lines and headers
    std::uint32_t textStart = 0;   // offset of the text in the diff
    std::uint32_t textLength = 0;  // header: whole line; otherwise without the kind character
    std::int32_t hits = -1;        // coverage of newLine: -1 unknown, 0 not run, >0 count
};

// The text of `line` within `diff`, the text it was parsed from; empty when
// `diff` is not that text and is too short for it.
inline std::string_view LineText(std::string_view diff, DiffLine const& line) {
    if (line.textStart > diff.size() || line.textLength > diff.size() - line.textStart) return {};
    return diff.substr(line.textStart, line.textLength);
}

// One changed file of the parsed diff.
struct ReviewFile {
    std::string path;     // path after the change (old path for a deleted file)
    std::string oldPath;  // path before the change; "/dev/null" for an added file
    // A parse puts the lines of all files in one block of its own; a copy
    // of the file takes its lines to the ordinary heap.
    std::pmr::vector<DiffLine> lines;
    bool binary = false;
    bool reviewed = false;
};

// One draft comment of the reviewer.
struct ReviewComment {
    std::string path;
    std::string body;
    std::int32_t line = 0;
    bool old = false;       // line counts in the old file
    bool resolved = false;  // exported, but not published inline
};

// One accepted AI finding.
struct FocusFinding {
    std::string priority;  // "critical", "high" or "medium"
    std::string path;
    std::string reason;
    std::int32_t line = 0;
    bool old = false;
};

// The AI provider choice for one analysis. The key is typed for one analysis
// only; empty means the provider's environment variable supplies it.
struct AiConfig {
    std::string provider;  // "OpenAI", "Anthropic", "DeepSeek", "MiniMax" or "Ollama"
    std::string model;
    std::string apiKey;
};

// One code review, from loading through drafts, analysis and publishing.
struct Review {
    ReviewRef ref;
    std::string title;
    std::string author;
    std::string state;
    std::string base;
    std::string head;
    std::string diff;  // `files` is always the parse of this text, and their lines point into it
    std::string description;
    std::string discussion;
    std::string checks;
    std::string aiProvider;
    std::string aiModel;
    std::string aiHead;
    std::vector<ReviewFile> files;
    std::vector<ReviewComment> comments;
    std::vector<FocusFinding> findings;  // critical first, then high, then the rest
    std::string decision = "Pending";
    std::string summary;
    std::string aiResponse;  // raw text of the last applied AI answer
};

}  // namespace reviews::domain
