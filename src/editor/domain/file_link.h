#pragma once

// File references clicked in terminal output ("src/a.cpp:12:4",
// "file:///tmp/notes.md", "~/todo.txt") turned into a path and a position.

#include <optional>
#include <string>
#include <string_view>

namespace editor::domain {

struct FileLink {
    std::string path;  // absolute, without "." and ".." parts
    int line = 0;      // 1-based; 0 when the reference names none
    int column = 0;    // 1-based; 0 when the reference names none
};

// The local file a reference names, or none when it names another scheme
// than "file" or another host than "localhost". A trailing ":line" or
// ":line:column" gives the position. A relative path is taken from
// `directory` ("~" from `home`). Nothing is looked up on disk.
std::optional<FileLink> ResolveFileLink(std::string_view reference, std::string_view directory,
                                        std::string_view home);

// `path` made absolute against `base` ("~" against `home`), with "." and
// ".." parts removed by name.
std::string NormalizePath(std::string_view path, std::string_view base, std::string_view home);

}  // namespace editor::domain
