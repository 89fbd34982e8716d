// Unified diff parsing: one pass over the text, no regular expressions, so a
// very long line costs only its length.

#include "reviews/application/review_service.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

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
        return files.emplace_back(
            ReviewFile{.path = {}, .oldPath = {}, .lines = std::pmr::vector<DiffLine>(lineAllocator)});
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
// A mapping reserves room for the most lines its text can hold, but only
// what is written is ever backed, and it is unmapped once the parse and the
// last file holding lines from it are done.
//
// The files' vectors keep this resource as their allocator for as long as
// they live, so it is one object for the whole process that is never
// destroyed. What is asked of it outside a parse, or beyond a mapping's
// room, comes from the ordinary heap.
class LineBlocks final : public std::pmr::memory_resource {
public:
    static LineBlocks& Instance() {
        static auto* const blocks = new LineBlocks;
        return *blocks;
    }

    // Gives the lines of the parse of a text of `textSize` bytes on this
    // thread, until Close, a mapping of their own; false where the text is
    // small or no mapping can be made: the heap then serves.
    bool Open(std::size_t textSize) {
        // Every line the parse keeps has its kind character and, but for the
        // last, a line end.
        std::size_t const capacity = (textSize / 2 + 1) * sizeof(DiffLine);
        if (capacity < 2 * kLargePage) return false;
        std::size_t const mapped = capacity + kLargePage;
        void* const base =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return false;
        auto const address = reinterpret_cast<std::uintptr_t>(base);
        auto* const begin = reinterpret_cast<char*>((address + kLargePage - 1) & ~(kLargePage - 1));
        // Only advice; without large pages the mapping still works.
        ::madvise(begin, capacity, MADV_HUGEPAGE);
        // Under AddressSanitizer only the blocks handed out are addressable.
        ASAN_POISON_MEMORY_REGION(begin, capacity);
        std::lock_guard lock(mutex_);
        current_ = new Mapping{static_cast<char*>(base), mapped, begin, capacity};
        current_->next = mappings_;
        mappings_ = current_;
        return true;
    }

    // The parse on this thread is done. The room it left unused is given
    // back at once, so a review held open reserves no more than it uses.
    void Close() {
        std::lock_guard lock(mutex_);
        Mapping* const done = current_;
        current_ = nullptr;
        if (!done) return;
        auto const usedEnd = reinterpret_cast<std::uintptr_t>(done->begin + done->used);
        auto* const keepEnd = reinterpret_cast<char*>((usedEnd + kLargePage - 1) & ~(kLargePage - 1));
        char* const mappedEnd = done->base + done->mapped;
        if (keepEnd < mappedEnd && keepEnd > done->base) {
            ASAN_UNPOISON_MEMORY_REGION(keepEnd, mappedEnd - keepEnd);
            if (::munmap(keepEnd, mappedEnd - keepEnd) == 0) {
                done->mapped = static_cast<std::size_t>(keepEnd - done->base);
                done->capacity = std::min(done->capacity, static_cast<std::size_t>(keepEnd - done->begin));
            }
        }
        Drop(done);
    }

private:
    static constexpr std::size_t kLargePage = std::size_t{2} << 20;

    struct Mapping {
        char* base;
        std::size_t mapped;
        char* begin;
        std::size_t capacity;
        std::size_t used = 0;
        std::size_t holders = 1;  // the parse, and one per block handed out
        Mapping* next = nullptr;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (Mapping* const mapping = current_) {
            std::lock_guard lock(mutex_);
            std::size_t const start = (mapping->used + alignment - 1) & ~(alignment - 1);
            if (start <= mapping->capacity && bytes <= mapping->capacity - start) {
                mapping->used = start + bytes;
                ++mapping->holders;
                ASAN_UNPOISON_MEMORY_REGION(mapping->begin + start, bytes);
                return mapping->begin + start;
            }
        }
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }

    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        auto* const at = static_cast<char*>(p);
        {
            std::lock_guard lock(mutex_);
            for (Mapping* mapping = mappings_; mapping; mapping = mapping->next) {
                if (at >= mapping->begin && at < mapping->begin + mapping->capacity) {
                    ASAN_POISON_MEMORY_REGION(at, bytes);
                    Drop(mapping);
                    return;
                }
            }
        }
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }

    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }

    // With `mutex_` held.
    void Drop(Mapping* mapping) {
        if (--mapping->holders != 0) return;
        for (Mapping** link = &mappings_; *link; link = &(*link)->next) {
            if (*link == mapping) {
                *link = mapping->next;
                break;
            }
        }
        ASAN_UNPOISON_MEMORY_REGION(mapping->base, mapping->mapped);
        ::munmap(mapping->base, mapping->mapped);
        delete mapping;
    }

    std::mutex mutex_;
    Mapping* mappings_ = nullptr;  // every mapping still held
    static thread_local Mapping* current_;
};

thread_local LineBlocks::Mapping* LineBlocks::current_ = nullptr;

}  // namespace

std::vector<ReviewFile> ParseUnifiedDiff(std::string const& text) {
    // Lines hold 32-bit offsets into the text.
    if (text.size() > UINT32_MAX) return {};
    LineBlocks& blocks = LineBlocks::Instance();
    bool const mapped = blocks.Open(text.size());
    struct Closer {
        LineBlocks* blocks;
        ~Closer() {
            if (blocks) blocks->Close();
        }
    } const closer{mapped ? &blocks : nullptr};
    std::vector<ReviewFile> files =
        ParseInto(text, mapped ? static_cast<std::pmr::memory_resource*>(&blocks) : std::pmr::new_delete_resource());
    return files;
}

}  // namespace reviews::application
