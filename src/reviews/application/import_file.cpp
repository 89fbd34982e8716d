// Reading an imported patch or tracefile: one buffer of the file's size,
// filled by reading straight into it.

#include "reviews/application/review_service.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reviews::application {
namespace {

// A large buffer is written once from end to end: large pages cut the page
// faults of a 20 MB patch from thousands to a handful. Only advice; where
// the system has no large pages nothing changes.
void AdviseLargePages(char* data, std::size_t size) {
    constexpr std::uintptr_t kLargePage = 2u << 20;
    if (size < 2 * kLargePage) return;
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

ImportRead ReadImportFile(std::string const& path, std::size_t limit, std::string& text) {
    // Non-blocking: a FIFO in place of the file must not hang the window.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ImportRead::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ImportRead::Unreadable;
    }
    auto const size = static_cast<std::size_t>(st.st_size);
    if (size > limit) {
        ::close(fd);
        return ImportRead::TooLarge;
    }
    std::string data;
    data.reserve(size);
    AdviseLargePages(data.data(), size);
    data.resize(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t const n = ::read(fd, data.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that grows while read is taken as it was when opened.
    ::close(fd);
    if (got != size) return ImportRead::Incomplete;
    text = std::move(data);
    return ImportRead::Ok;
}

}  // namespace reviews::application
