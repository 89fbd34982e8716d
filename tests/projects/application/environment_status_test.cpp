/*
 * Tests how EnvironmentService learns the state of a run from files in the runtime folder and how
 * it stops one. The lock on run.lock says whether a helper is alive; the pid file, holding a
 * number, a word and possibly a run name, counts only while that lock is held. The fixture plays
 * the helper by taking the lock and writing these files itself. Ready is tested separately against
 * a small HTTP server running on its own thread.
 */
#include "projects/application/environment_service.h"

#include "environment_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

using environment_test::ThrownBy;
using projects::application::EnvironmentService;
using projects::model::LocalEnvironment;
namespace fs = std::filesystem;

namespace {

class EnvironmentStatusTest : public ::testing::Test {
protected:
    testsupport::TempDir work;
    // The helper path leads nowhere, since the tests write the state files themselves instead of
    // starting it.
    EnvironmentService service{work.str() + "/environments", "/nowhere/brisquel_environment_helper"};
    LocalEnvironment environment = [] {
        LocalEnvironment e;
        e.checkout = "/c";
        e.hostname = "c-18000.localhost";
        e.port = 18000;
        return e;
    }();
    fs::path dir = fs::path(work.str()) / "environments" / "runtime" / "18000";
    // Stays -1 until HoldLock is called, so TearDown closes only a descriptor that was opened.
    int lock_fd = -1;

    // HoldLock creates the lock file but not its folder, so the folder has to be there first.
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override {
        if (lock_fd >= 0) close(lock_fd);
    }
    // Holds run.lock as the helper would.
    void HoldLock() {
        // flock belongs to the open file, not to the process. The service opening run.lock in this
        // same process is therefore refused the lock, just as if another process held it. Closing
        // lock_fd gives it up.
        lock_fd = open((dir / "run.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }
    void WritePid(const std::string& text) { testsupport::WriteFile(dir / "pid", text); }
};

// A cleanup's result is read only for the run it belongs to: whatever an
// earlier run (or a helper that named no run) left says nothing.
TEST_F(EnvironmentStatusTest, ACleanupResultSpeaksOnlyForItsOwnRun) {
    using Cleanup = EnvironmentService::Cleanup;
    // The first line of the file is the exit status, the second names the run. The name must match
    // in full, so "ab" does not match "abc", and an empty name matches nothing, not even an empty
    // one in the file.
    struct Case {
        const char* status;  // cleanup.status; missing when null
        const char* run;
        Cleanup expected;
    } const cases[] = {
        {"0\nrun abc\n", "abc", Cleanup::Succeeded},
        {"3\nrun abc\n", "abc", Cleanup::Failed},
        {"0\nrun abc\n", "abd", Cleanup::None},
        {"0\nrun abc\n", "ab", Cleanup::None},
        {"0\n", "abc", Cleanup::None},
        {"0\nrun abc\n", "", Cleanup::None},
        {nullptr, "abc", Cleanup::None},
        {"0\nrun \n", "", Cleanup::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status ? c.status : "(missing)") + " for " + c.run);
        // Without this the null case would find the file of the case before it.
        fs::remove(dir / "cleanup.status");
        if (c.status) testsupport::WriteFile(dir / "cleanup.status", c.status);
        EXPECT_EQ(service.CleanupOf(environment, c.run), c.expected);
    }
}

// The run a stop would end: the one whose helper holds the lock and names
// itself, else the one this window started last (its helper may not have
// begun yet).
TEST_F(EnvironmentStatusTest, TheCurrentRunIsTheOneThatHoldsTheLockElseTheOneStartedHere) {
    EXPECT_EQ(service.CurrentRun(environment), "");
    // A run is named by 32 characters, and the next call below must give a different name.
    const std::string started = service.NewRun(environment);
    EXPECT_EQ(started.size(), 32u);
    EXPECT_NE(service.NewRun(environment), started);
    // The last NewRun was the one inside the expectation above, so it is the run expected here and
    // not the first.
    const std::string latest = service.CurrentRun(environment);
    EXPECT_NE(latest, started);
    WritePid("4242 run other\n");
    EXPECT_EQ(service.CurrentRun(environment), latest) << "nobody holds the lock: the file is stale";
    HoldLock();
    EXPECT_EQ(service.CurrentRun(environment), "other");
    // The lock is held but the file names no run, so the answer falls back to the run started
    // here.
    WritePid("4242 run\n");
    EXPECT_EQ(service.CurrentRun(environment), latest);
}

TEST_F(EnvironmentStatusTest, RunningFollowsTheLockNotTheFile) {
    EXPECT_FALSE(service.Running(environment));
    testsupport::WriteFile(dir / "run.lock", "");
    // A lock file without a holder is what a finished run leaves behind. Asking must neither
    // report it as running nor delete it.
    EXPECT_FALSE(service.Running(environment));
    EXPECT_TRUE(fs::exists(dir / "run.lock"));
    HoldLock();
    EXPECT_TRUE(service.Running(environment));
}

TEST_F(EnvironmentStatusTest, CleaningUpNeedsTheWordAndTheLock) {
    WritePid("4242 cleanup\n");
    EXPECT_FALSE(service.CleaningUp(environment));  // nobody holds the lock
    HoldLock();
    EXPECT_TRUE(service.CleaningUp(environment));
    // A different word, a missing number, an empty file and a missing word must all read as not
    // cleaning up, though the lock is held.
    for (const char* text : {"4242 run\n", "cleanup\n", "", "4242\n"}) {
        WritePid(text);
        EXPECT_FALSE(service.CleaningUp(environment)) << text;
    }
    fs::remove(dir / "pid");
    EXPECT_FALSE(service.CleaningUp(environment));
}

TEST_F(EnvironmentStatusTest, StopDoesNothingWhenNotRunning) {
    // The lock is free, so Stop has to return quietly without acting on the process number in the
    // file.
    WritePid("1 run\n");
    EXPECT_NO_THROW(service.Stop(environment));
}

TEST_F(EnvironmentStatusTest, StopRefusesPidsThatAreNotStrictlyValid) {
    // With the lock held Stop cannot return early and has to judge the pid file's content.
    HoldLock();
    // Never kill(-1, ...) or kill(0, ...): -1, 0, 1 and numbers that wrap
    // around int are all "starting".
    for (const char* text : {"", "run\n", "1 run\n", "0 run\n", "-1 run\n", "4294967295 run\n",
                             "18446744073709551615 run\n", "99999999999999999999999 run\n", "+5 run\n"}) {
        // 4294967295 would become -1 in a 32-bit int and 18446744073709551615 in a 64-bit one; the
        // longest number fits neither. The leading plus shows that just plain digits are accepted.
        WritePid(text);
        EXPECT_EQ(ThrownBy([&] { service.Stop(environment); }), "Environment is starting; try stopping it again.")
            << text;
    }
    fs::remove(dir / "pid");
    EXPECT_EQ(ThrownBy([&] { service.Stop(environment); }), "Environment is starting; try stopping it again.");
    // The number is this test's own process: during cleanup Stop must throw without sending a
    // signal, or the test would be hit itself.
    WritePid(std::to_string(getpid()) + " cleanup\n");
    EXPECT_EQ(ThrownBy([&] { service.Stop(environment); }),
              "Cleanup is still running. Check cleanup.log in the environment data folder.");
}

TEST_F(EnvironmentStatusTest, StopSignalsOnlyTheEnvironmentHelper) {
    HoldLock();
    pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        // A real process of the same user, so a signal would be permitted; what must hold Stop
        // back is that it is not the helper.
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // A stale pid file naming an unrelated process.
    WritePid(std::to_string(sleeper) + " run\n");
    EXPECT_EQ(ThrownBy([&] { service.Stop(environment); }), "Could not stop the environment process.");
    // With WNOHANG, 0 means the child is still running; a child that had been ended would return
    // its own number.
    EXPECT_EQ(waitpid(sleeper, nullptr, WNOHANG), 0) << "the unrelated process was signalled";
    kill(sleeper, SIGKILL);
    // Reaping matters: until then the number would still belong to a zombie and not be gone.
    waitpid(sleeper, nullptr, 0);

    // The helper ended between the lock test and the signal: nothing to do.
    WritePid(std::to_string(sleeper) + " run\n");
    EXPECT_NO_THROW(service.Stop(environment));
}

// A loopback HTTP server answering every request with one status.
class HttpServer {
public:
    // Binds to port 0 so the kernel picks a free port, then reads it back with getsockname. The
    // thread starts last, when the socket is already listening, so a client may connect as soon as
    // the constructor returns.
    HttpServer(int status, int delay_ms) : status_(status), delay_ms_(delay_ms) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 8);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpServer() {
        // Serve notices the flag after its current poll or request. The join comes before close so
        // the thread never uses a closed descriptor.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string LastRequest() {
        // The text is written by the server thread, so it is copied out under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ even when no client connects.
            if (poll(&p, 1, 20) <= 0) continue;
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buf[1024];
            // A request may arrive in pieces; the blank line ends its headers. A client that
            // closes early ends the loop too.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored before the delay, so the request can be inspected even when the client
                // gave up waiting.
                request_ = request;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
            std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                                " Status\r\nLocation: /elsewhere\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The client of the slow case may have hung up by now. Without MSG_NOSIGNAL the write
            // could raise SIGPIPE and end the whole test program.
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    int status_, delay_ms_, fd_, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};

TEST(EnvironmentReady, AnswersBetween200And399InTime) {
    struct Case {
        int status;
        int delay_ms;
        bool ready;
    };
    // 302 counts as ready by itself. The last case has a good status but answers after 700 ms,
    // beyond the 650 ms allowed below, so it is not ready.
    for (Case c : {Case{200, 0, true}, Case{302, 0, true}, Case{404, 0, false}, Case{500, 0, false},
                   Case{200, 700, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.delay_ms) + " ms");
        HttpServer server(c.status, c.delay_ms);
        LocalEnvironment environment;
        environment.hostname = "shop-main-" + std::to_string(server.port()) + ".localhost";
        environment.port = server.port();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(EnvironmentService::Ready(environment), c.ready);
        // Holds for the slow server as well: Ready must give up by itself and not wait for the
        // reply.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
        // The .localhost name reached the server without any resolver.
        EXPECT_EQ(server.LastRequest().rfind("GET / HTTP/1.1\r\n", 0), 0u) << server.LastRequest();
        EXPECT_NE(server.LastRequest().find("Host: " + environment.hostname + ":" + std::to_string(server.port())),
                  std::string::npos);
    }
}

TEST(EnvironmentReady, RefusedConnectionIsNotReady) {
    // The server lives only in the inner block. Once it is destroyed its port has no listener,
    // which gives a port number that was valid a moment ago and now refuses connections.
    int port;
    {
        HttpServer server(200, 0);
        port = server.port();
    }
    LocalEnvironment environment;
    environment.hostname = "gone.localhost";
    environment.port = port;
    EXPECT_FALSE(EnvironmentService::Ready(environment));
}

}  // namespace
