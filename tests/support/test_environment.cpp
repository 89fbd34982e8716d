/*
 * Brings a test process into a known state, gives each test its own HOME, and can run one test
 * again in a new process. InitTestProcess belongs at the start of main, since it changes signals,
 * environment and locale for the whole process. RunTestAlone builds the child's arguments and
 * environment before forking, then collects its output through a pipe while polling for its end.
 */
#include "support/test_environment.h"

#include "support/session_bus.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

extern char** environ;

namespace testsupport {
namespace {

// gtest calls OnTestStart before it builds the fixture and OnTestEnd after it has destroyed it, so
// SetUp and TearDown see the private folder. SetUpTestSuite runs outside that span.
class PrivateHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        home_ = std::make_unique<TempDir>("brisquel-home");
        setenv("HOME", home_->str().c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        home_.reset();
        if (!original_.empty()) setenv("HOME", original_.c_str(), 1);
    }
    std::string original_ = std::getenv("HOME") ? std::getenv("HOME") : "";

private:
    std::unique_ptr<TempDir> home_;
};

}  // namespace

void InitTestProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    // Waits for children and signals sent to them must work whatever the
    // runner left behind.
    std::signal(SIGCHLD, SIG_DFL);
    // A blocked signal mask survives exec, so the runner's could otherwise hold up signals here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    IsolateFromTheDesktop();
    const char* loc = std::setlocale(LC_CTYPE, "");
    // A locale such as "C", or one the system lacks (null), is replaced; "en_US.UTF-8" and
    // "en_US.utf8" stay.
    if (!loc || (!std::strstr(loc, "UTF-8") && !std::strstr(loc, "utf8"))) std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

// The listener list takes ownership of the object.
void InstallPrivateHomePerTest(::testing::TestEventListeners& listeners) { listeners.Append(new PrivateHome); }

TestRun RunTestAlone(const std::vector<std::string>& changes, const std::string& test) {
    TestRun run;
    std::string name = test;
    if (name.empty()) {
        const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test there is no name to fall back on, so the status stays -1.
        if (!current) return run;
        name = std::string(current->test_suite_name()) + "." + current->name();
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        // Changed names are dropped from the inherited entries first, so none appears twice. With
        // {"A=1", "B"} both A and B are dropped here, and only A=1 is added below.
        for (const std::string& change : changes) changed = changed || change.substr(0, change.find('=')) == name;
        if (!changed) environment.push_back(text);
    }
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos) environment.push_back(change);
    std::vector<std::string> arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                          "--gtest_filter=" + name};
    // These hold pointers into the strings of the two vectors above, which must not change until
    // execve.
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // Read until the child has ended (what it started may hold the pipe
    // open much longer), or stop it when its time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = child < 0;
    bool open = true;
    while (!ended) {
        // The child is checked before the pipe is read, so once it has ended the last pass still
        // drains what it wrote, without waiting for more.
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        pollfd p{output[0], POLLIN, 0};
        // At end of file poll would return at once, so a short sleep keeps this from spinning
        // until the child exits.
        if (!open) ::usleep(10000);
        while (open && ::poll(&p, 1, ended ? 0 : 100) > 0) {
            char chunk[4096];
            const ssize_t n = ::read(output[0], chunk, sizeof chunk);
            open = n > 0;
            if (open) run.output.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(output[0]);
    // A child killed by a signal or by the deadline keeps -1; one whose execve failed gives 127.
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace testsupport
