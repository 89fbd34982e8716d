/*
 * Creates and checks per-user folders, replaces files atomically and reads regular files. Failures
 * come back as false, -1 or an empty path, and the folder and write functions also explain them
 * through an optional error string. The writer fills a temporary sibling and renames it into
 * place. The readers open first and then inspect the open descriptor, so the file they check is
 * the file they read.
 */
#include "shared/core/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace shared::core {
namespace {

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Reads errno, so it must run before another system call, such as close or unlink, can overwrite
// it.
std::string Errno(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path UserDataDir() {
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) base = pw->pw_dir;
    }
    return std::filesystem::path(base) / ".tamberlode";
}

// Missing parents are created first, each with mode 0700. A folder that already exists is accepted
// with the permissions it has; TightenPrivateDir is the one that changes them.
bool EnsurePrivateDir(const std::filesystem::path& dir, std::string* error) {
    if (dir.empty()) {
        SetError(error, "empty folder path");
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        SetError(error, dir.string() + " exists and is not a folder");
        return false;
    }
    // The parent of "/" is "/" itself, so this comparison is what ends the recursion there.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (!EnsurePrivateDir(dir.parent_path(), error)) return false;
    }
    // Another process may create the folder after the first stat, so EEXIST is accepted and the
    // stat below confirms that it is a folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, Errno("cannot create", dir));
        return false;
    }
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetError(error, dir.string() + " is not a folder");
        return false;
    }
    return true;
}

bool TightenPrivateDir(const std::filesystem::path& dir, std::string* error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is refused below.
    if (::lstat(dir.c_str(), &st) != 0) {
        SetError(error, Errno("cannot inspect", dir));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        SetError(error, dir.string() + " is not a folder of this user");
        return false;
    }
    if ((st.st_mode & 077) == 0) return true;
    // Drops group and other access and keeps the owner's bits: 0755 has 055 in the tested part and
    // becomes 0700.
    if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) {
        SetError(error, Errno("cannot make private", dir));
        return false;
    }
    return true;
}

std::filesystem::path EnsureUserDataDir(std::string* error) {
    auto dir = UserDataDir();
    if (!EnsurePrivateDir(dir, error)) return {};
    return dir;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string* error, unsigned mode) {
    std::string tmpl = path.string() + ".tmp.XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        SetError(error, Errno("cannot create a temporary file for", path));
        return false;
    }
    std::filesystem::path tmp(buf.data());
    // The message is built before the cleanup calls, which could change errno.
    auto fail = [&](const std::string& what) {
        SetError(error, Errno(what, path));
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    // mkstemp creates the file for its owner only; fchmod then sets exactly the requested mode,
    // without the umask.
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        SetError(error, Errno("cannot close", path));
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        SetError(error, Errno("cannot replace", path));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::filesystem::path& path, std::string& out, std::size_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; fstat then rejects
    // anything but a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return false;
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The file can grow after fstat, so the limit is checked again on the bytes really read.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out = std::move(data);
    return true;
}

// The caller owns the returned descriptor and must close it. Unlike ReadSmallFile, this refuses a
// symbolic link as the last path component.
int OpenRegularFileForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace shared::core
