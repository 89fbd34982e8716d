/*
 * Checks that port blocks are exclusive and that their lock folder is kept private. A block of
 * count n spans 10 * n consecutive ports from First(), and holds its locks until it is destroyed.
 * The tests compare blocks held by two processes at the same time, look into the lock folder
 * during and after a block's life, and offer folders that the constructor must refuse by throwing.
 */
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Binds `port` on 127.0.0.1 for TCP; the descriptor, or -1.
int Hold(int port) {
    // A failed socket call needs no check of its own: bind then fails on the bad descriptor and
    // the result is -1 as well. The caller closes a descriptor it gets.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Compares half-open ranges, so blocks that merely touch do not overlap. First 20000 with count 1
// ends before 20010: against 20010 with count 4, 20000 < 20050 holds but 20010 < 20010 does not,
// giving false.
bool Overlap(int first, int count, int other, int otherCount) {
    return first < other + 10 * otherCount && other < first + 10 * count;
}

}  // namespace

// Blocks held at once, in this process or another (a second test run), never
// share a port, and every port of one can be bound.
TEST(TestSupport, PortBlocksAreFreeAndNeverShared) {
    const testsupport::PortBlock four(4);
    ASSERT_GT(four.First(), 0);
    // Four tens make 40 ports. Each is released again at once, while the block itself stays held
    // for the comparison with the child.
    for (int port = four.First(); port < four.First() + 40; ++port) {
        const int fd = Hold(port);
        EXPECT_GE(fd, 0) << port;
        if (fd >= 0) ::close(fd);
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child gets a copy of the held block but leaves through _exit, which runs no destructors,
    // so it never gives up the parent's locks.
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(fds[0]);
        int firsts[50];
        {
            // All 50 are held together, since blocks taken one after another could rightly repeat
            // a port. The inner scope releases them before _exit, which would skip their
            // destructors.
            std::vector<testsupport::PortBlock> held(50);
            for (std::size_t i = 0; i < held.size(); ++i) firsts[i] = held[i].First();
        }
        (void)!::write(fds[1], firsts, sizeof firsts);
        ::_exit(0);
    }
    ::close(fds[1]);
    int firsts[50] = {};
    // Waits for the child's numbers. The parent has closed its own write end, so a child that dies
    // early gives end of file here and not a hang. The 50 ints are small enough for the pipe to
    // pass in one piece.
    ASSERT_EQ(::read(fds[0], firsts, sizeof firsts), static_cast<ssize_t>(sizeof firsts));
    ::close(fds[0]);
    ::waitpid(other, nullptr, 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_GT(firsts[i], 0);
        EXPECT_FALSE(Overlap(firsts[i], 1, four.First(), 4)) << firsts[i] << " " << four.First();
        for (int j = 0; j < i; ++j) EXPECT_NE(firsts[i], firsts[j]);
    }
}

// A missing folder is made private; the lock files go with their blocks.
TEST(TestSupport, PortLockFolderIsMadePrivateAndLeftEmpty) {
    const testsupport::TempDir dir;
    const std::filesystem::path folder = dir / "brisquel-test-ports-0";
    {
        const testsupport::PortBlock block(2, folder);
        ASSERT_GT(block.First(), 0);
        // lstat does not follow a link, so the mode checked is that of the entry itself.
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // One lock file for each ten ports: a block of count 2 has two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Whoever made the folder, or can write in it, could take or fake every
// lock: such a folder is refused, named, with what is wrong with it, and
// nothing is made through it.
TEST(TestSupport, PortLockFolderOfSomeoneElseIsRefused) {
    const testsupport::TempDir dir;
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // The link's target is itself private, so only the link can be the reason for refusing the
    // first case.
    std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make;  // false: cannot be made here
        std::string says;
    };
    const std::vector<Case> cases = {
        {"symbolic link to a private folder",
         [&](const std::filesystem::path& f) { return ::symlink(elsewhere.c_str(), f.c_str()) == 0; },
         "is a symbolic link"},
        {"file", [](const std::filesystem::path& f) { return testsupport::WriteFile(f, "x"), true; },
         "is not a folder"},
        {"folder of another user",
         [](const std::filesystem::path& f) {
             // Giving a folder away normally needs root. For other users chown fails and the case
             // is skipped; it is also skipped when the test runs as user 65534, who would own the
             // folder.
             return ::mkdir(f.c_str(), 0700) == 0 && ::chown(f.c_str(), 65534, 65534) == 0 && ::getuid() != 65534;
         },
         "belongs to user 65534, not to you"},
        {"folder open to others",
         [](const std::filesystem::path& f) { return ::mkdir(f.c_str(), 0700) == 0 && ::chmod(f.c_str(), 0777) == 0; },
         "is open to other users (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the vector gives each case a fresh path, "ports-0" to "ports-3".
        const std::filesystem::path folder = dir / (std::string("ports-") + std::to_string(&c - cases.data()));
        if (!c.make(folder)) {
            std::printf("skipped (cannot be made by this user): %s\n", c.name);
            continue;
        }
        try {
            testsupport::PortBlock block(1, folder);
            ADD_FAILURE() << "taken: " << block.First();
        } catch (const std::runtime_error& e) {
            // The message must name the folder and then the reason, so being refused for a
            // different fault does not pass.
            EXPECT_NE(std::string(e.what()).find("The port-lock folder " + folder.string() + " " + c.says),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}
