#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shared::core {

// ~/.tamberlode (from $HOME, falling back to the password database).
std::filesystem::path UserDataDir();

// Creates `dir` and any missing parents with mode 0700. Existing folders are
// left as they are. Returns false (and sets `error`) when it cannot be done or
// when the path exists and is not a folder.
bool EnsurePrivateDir(const std::filesystem::path& dir, std::string* error = nullptr);

// Takes group and other bits off a folder of this user that has them (an
// earlier version made ~/.tamberlode 0755). A folder of another user, a
// symbolic link or anything that is not a folder is left alone. True when the
// folder is private afterwards.
bool TightenPrivateDir(const std::filesystem::path& dir, std::string* error = nullptr);

// Creates ~/.tamberlode (0700) and returns it; empty path on failure.
std::filesystem::path EnsureUserDataDir(std::string* error = nullptr);

// Writes `content` to `path` atomically: a temporary file beside it created
// with `mode` (0600 by default), written, fsync'ed, then renamed over the
// target. The temporary file is removed when any step fails.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string* error = nullptr, unsigned mode = 0600);

// Reads a whole regular file of at most `max_bytes`. Returns false for a
// missing file, a non-regular file or one that is too large.
bool ReadSmallFile(const std::filesystem::path& path, std::string& out,
                   std::size_t max_bytes = 16 * 1024 * 1024);

// Opens a file written by another process for reading: never blocks (a FIFO
// or device is refused, not waited on), never follows a final symbolic link,
// and accepts only a regular file. Returns the descriptor, or -1.
int OpenRegularFileForReading(const std::string& path);

}  // namespace shared::core
