/*
 * Gives tests a folder that cleans up after itself, whole-file reads and writes, and the paths of
 * the build and the sources. Creating and writing throw on failure, while reading and removal stay
 * quiet.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again first so removal cannot be refused.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The owner's rights are added before the iterator steps into the folder, so even an
        // unreadable one can be walked. Symbolic links are left out because permissions() would
        // follow them and change a target outside.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file and an empty one give the same result.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path BinDir() {
    // The environment wins over the compiled-in path; a variable set to nothing counts as unset.
    if (const char* env = std::getenv("BRISQUEL_BIN_DIR"); env && *env) return env;
#ifdef BRISQUEL_BIN_DIR
    return BRISQUEL_BIN_DIR;
#else
    return {};
#endif
}

std::filesystem::path SourceDir() {
#ifdef BRISQUEL_SOURCE_DIR
    return BRISQUEL_SOURCE_DIR;
#else
    return {};
#endif
}

}  // namespace testsupport
