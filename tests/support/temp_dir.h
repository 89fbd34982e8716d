#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh private folder under the system temp folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "brisquel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a whole file, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Folder of the built programs (session host, helpers) and their resources.
std::filesystem::path BinDir();
std::filesystem::path SourceDir();

}  // namespace testsupport
