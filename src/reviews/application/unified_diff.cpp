// Unified diff parsing: one pass over the text, no regular expressions, so a
// very long line costs only its length.

#include "reviews/application/review_service.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <sys/mman.h>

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

std::vector<ReviewFile> ParseInto(std::string const& text, std::pmr::polymorphic_allocator<DiffLine> lineAllocator) {
    std::vector<ReviewFile> files;
    // The current file's lines grow here and move to the file in one
    // allocation of the exact size once it is complete: a large diff costs
    // one block per file, not a trail of doubled and freed ones.
    std::vector<DiffLine> lines;
    // Files take their lines' block from `lineAllocator`; only construction
    // sets where a vector allocates.
    auto const newFile = [&]() -> ReviewFile& {
        return files.emplace_back(ReviewFile{.path = {}, .oldPath = {}, .lines = std::pmr::vector<DiffLine>(lineAllocator)});
    };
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
            ReviewFile& file = newFile();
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
                newFile();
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

// The lines of all files of one parse, in one mapping with large pages: a
// 20 MB diff has some 460k lines, and taking their table page by page from
// the heap costs thousands of page faults, which is most of a cold parse.
// The mapping reserves room for the most lines the text can hold, but only
// what is written is ever backed. It unmaps itself once the parse and the
// last file holding lines from it are done. Anything asked of it beyond
// its room, or after the parse, comes from the ordinary heap.
class LineArena final : public std::pmr::memory_resource {
public:
    // Nothing when the mapping cannot be made; the parse then uses the heap.
    static LineArena* Create(std::size_t textSize) {
        constexpr std::size_t kLargePage = std::size_t{2} << 20;
        // Every line the parse keeps has its kind character and, but for the
        // last, a line end.
        std::size_t const needed = (textSize / 2 + 1) * sizeof(DiffLine);
        if (needed < 2 * kLargePage) return nullptr;  // small diffs: the heap does
        std::size_t const mapped = needed + kLargePage;
        void* const base =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        auto const address = reinterpret_cast<std::uintptr_t>(base);
        auto* const begin = reinterpret_cast<char*>((address + kLargePage - 1) & ~(kLargePage - 1));
        // Only advice; without large pages the mapping still works.
        ::madvise(begin, needed, MADV_HUGEPAGE);
        return new LineArena(static_cast<char*>(base), mapped, begin, needed);
    }

    // The parse is done: later requests go to the heap, and the mapping goes
    // once no file holds lines from it.
    void Seal() {
        sealed_ = true;
        Drop();
    }

private:
    LineArena(char* base, std::size_t mapped, char* begin, std::size_t capacity)
        : base_(base), mapped_(mapped), begin_(begin), capacity_(capacity) {}
    ~LineArena() override { ::munmap(base_, mapped_); }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        std::size_t const start = (used_ + alignment - 1) & ~(alignment - 1);
        if (sealed_ || start > capacity_ || bytes > capacity_ - start)
            return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        used_ = start + bytes;
        refs_.fetch_add(1, std::memory_order_relaxed);
        return begin_ + start;
    }

    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        auto* const at = static_cast<char*>(p);
        if (at < begin_ || at >= begin_ + capacity_) {
            std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
            return;
        }
        Drop();
    }

    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }

    void Drop() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    char* const base_;
    std::size_t const mapped_;
    char* const begin_;
    std::size_t const capacity_;
    std::size_t used_ = 0;  // only the parse allocates from the mapping
    bool sealed_ = false;
    std::atomic<std::size_t> refs_{1};  // the parse's own, and one per block handed out
};

}  // namespace

std::vector<ReviewFile> ParseUnifiedDiff(std::string const& text) {
    // Lines hold 32-bit offsets into the text.
    if (text.size() > UINT32_MAX) return {};
    LineArena* const arena = LineArena::Create(text.size());
    std::pmr::polymorphic_allocator<DiffLine> const lineAllocator(
        arena ? static_cast<std::pmr::memory_resource*>(arena) : std::pmr::new_delete_resource());
    std::vector<ReviewFile> files = ParseInto(text, lineAllocator);
    if (arena) arena->Seal();
    return files;
}

}  // namespace reviews::application
