#pragma once

// Text files as the editor reads and saves them: UTF-8 only, under 50 MiB,
// no NUL bytes, a byte order mark kept; saved through a temporary file that
// replaces the original only once it is complete on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace editor::model {

// The largest file the editor opens: one byte under 50 MiB.
inline constexpr std::uint64_t kMaxTextFileBytes = 52428799;

struct TextFile {
    std::string bytes;  // the whole file, byte order mark included
    std::string text;   // the UTF-8 text after the mark
    bool has_bom = false;
};

// True when `bytes` are strict UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Reads a regular file as UTF-8 text; none when it is missing, unreadable,
// not a regular file, 50 MiB or larger, changes length while read, holds a
// NUL byte or is not valid UTF-8.
std::optional<TextFile> ReadTextFile(const std::string& path);

// A file's modification time (nanoseconds) and size, links followed; none
// when it cannot be read.
struct FileStamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

enum class SaveResult {
    Saved,
    LinkUnresolved,  // the path is a symbolic link that leads nowhere
    WriteFailed,     // temporary file, write, flush or rename failed; the target is untouched
};

// Replaces the file at `path` with `data`: a temporary file beside it gets
// the old file's permission bits (a new file those of the creation mask), all
// of `data`, and is flushed to disk before it is renamed over the file. A
// symbolic link is saved through: the file it leads to is replaced and the
// link stays.
SaveResult SaveTextFile(const std::string& path, std::string_view data);

}  // namespace editor::model
