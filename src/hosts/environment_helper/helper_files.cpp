/*
 * Writes a file through to disk and turns PORT text into an int; the two share no state, and one
 * reports failure by returning false, the other by throwing.
 */
#include "hosts/environment_helper/helper_files.h"
#include "hosts/environment_helper/helper_modes.h"

#include "shared/core/text_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

namespace environment_helper {

bool WriteWholeFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // EINVAL means the target cannot be synced, as with a pipe, so it does not count as a failure.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

int ParsePort(const char* text) {
    auto value = shared::core::ParseInteger(text ? text : "");
    // Checked before the cast, which would turn 4294967376 into 80.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        throw std::invalid_argument(std::string("PORT is not a number: ") + (text ? text : ""));
    return static_cast<int>(*value);
}

}  // namespace environment_helper
