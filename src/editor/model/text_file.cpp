/*
 * Reads and writes whole files. Reading takes the length from the open descriptor, fills a buffer
 * of that size and then refuses NUL bytes and text that is not UTF-8, so a caller gets the text or
 * nothing. Saving writes a temporary file beside the target and renames it over the target, so the
 * old contents stay in place until the new ones are complete.
 */
#include "editor/model/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace editor::model {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports an error.
    bool Close() {
        // The member is cleared first, so the destructor cannot close the same number again after
        // another open has reused it.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The process's file-creation mask, read without changing it.
mode_t CreationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    // umask() can only be read by setting it, and the whole process shares it; this is the
    // fallback when /proc gives no Umask line.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        // Only the second byte has a narrower range after some lead bytes. ED A0 80 would be the
        // surrogate U+D800: A0 is above 9F, so it fails.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;       // overlong
            else if (c == 0xED) high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;       // overlong
            else if (c == 0xF4) high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (i + length > n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

std::optional<TextFile> ReadTextFile(const std::string& path) {
    // Non-blocking, so that a FIFO cannot hold the caller; only regular files
    // have a length to check.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxTextFileBytes)
        return std::nullopt;
    TextFile file;
    file.bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < file.bytes.size()) {
        const ssize_t n = ::read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file became shorter since fstat(); a partial text is not returned.
        if (n <= 0) return std::nullopt;
        done += static_cast<size_t>(n);
    }
    // NUL is valid UTF-8, so IsValidUtf8 would let it pass.
    if (file.bytes.find('\0') != std::string::npos) return std::nullopt;
    std::string_view text = file.bytes;
    file.has_bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (file.has_bom) text.remove_prefix(3);
    if (!IsValidUtf8(text)) return std::nullopt;
    file.text = std::string(text);
    return file;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(info.st_size)};
}

SaveResult SaveTextFile(const std::string& path, std::string_view data) {
    if (path.empty()) return SaveResult::WriteFailed;
    std::string target = path;
    struct stat link {};
    // A rename onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return SaveResult::LinkUnresolved;
        target = resolved;
    }

    mode_t mode = 0666 & ~CreationMask();
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 0777;

    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Placed in the target's own folder, because rename() cannot cross file systems. mkostemp()
    // writes the final name over the X's.
    std::string temp = folder + "/." + base + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return SaveResult::WriteFailed;

    // mkostemp() creates the file with mode 0600, hence fchmod(). The data must reach the disk
    // before the rename, or a crash could leave the name on an incomplete file.
    const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    // Close() stands first so that it runs even when writing failed, and its own error also counts
    // as a failure.
    if (!fd.Close() || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return SaveResult::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is not reported: the new contents already stand under the target name.
    if (dir.get() >= 0) ::fsync(dir.get());
    return SaveResult::Saved;
}

}  // namespace editor::model
