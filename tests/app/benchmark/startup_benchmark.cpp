// How long the real Brisquel takes to show its window with a fresh home and
// with saved agents to attach again, started in turns in every round, and how
// long until every saved agent is attached.
//
//   xvfb-run -n <display> build/benchmarks/startup_benchmark [rounds] [agents] [busy] [hold]
//
// rounds (default 5), agents (default 7): saved agent sessions, each a live
// session host daemon whose command sleeps; busy (default 0): processes that
// spin on the processor for the whole run, for a loaded machine; hold
// (default 0): seconds the window stays open once every agent is attached,
// after which they must all still be (a terminal page that did not start in
// time must not have cost its tab the session). Each figure
// is printed as minimum, median and maximum; the ratio is the restoring
// start's time over the fresh one's in the same round. BRISQUEL_BENCHMARK_BIN
// names another build's program folder to measure.

#include "projects/model/project_repository.h"
#include "support/bench_goals.h"
#include "terminal/application/agent_command_line.h"
#include "terminal/application/session_folder.h"
#include "terminal/application/session_socket.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int g_hold = 0;
const std::string kBin =
    std::getenv("BRISQUEL_BENCHMARK_BIN") ? std::getenv("BRISQUEL_BENCHMARK_BIN") : BRISQUEL_BIN_DIR;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!std::getenv("STARTUP_BENCHMARK_STDERR")) ::dup2(null, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(126);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// The environment with HOME replaced.
std::vector<std::string> WithHome(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0) env.push_back(*e);
    env.push_back("HOME=" + home.string());
    return env;
}

// A top-level window of `pid` named "Brisquel" that the X server shows.
bool WindowShown(Display* display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (!XFetchName(display, children[i], &name) || !name) continue;
        const bool ours = std::string(name) == "Brisquel";
        XFree(name);
        if (!ours || pidAtom == None) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            found = items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    std::vector<double> Sorted() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v;
    }
    double Median() const { return values.empty() ? 0 : Sorted()[values.size() / 2]; }
    std::string Text() const {
        if (values.empty()) return "-";
        const std::vector<double> v = Sorted();
        char text[128];
        std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f", v.front(), v[v.size() / 2], v.back());
        return text;
    }
};

// One start: seconds until the window shows, and (with sockets) until every
// session has a client attached; -1 when it did not happen within 60 s.
std::pair<double, double> Start(Display* display, const fs::path& home, const std::vector<std::string>& sockets) {
    const auto begin = Clock::now();
    const pid_t app = Spawn({kBin + "/Brisquel"}, WithHome(home));
    double shown = -1, attached = sockets.empty() ? 0 : -1;
    while (Clock::now() - begin < std::chrono::seconds(60) && (shown < 0 || attached < 0)) {
        const double now = std::chrono::duration<double>(Clock::now() - begin).count();
        if (shown < 0 && WindowShown(display, app)) shown = now;
        if (attached < 0 && shown >= 0) {
            bool all = true;
            for (const auto& socket : sockets)
                all = all && terminal::application::ProbeSession(socket).state ==
                                 terminal::application::SessionState::HeldElsewhere;
            if (all) attached = std::chrono::duration<double>(Clock::now() - begin).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (attached >= 0 && g_hold > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(g_hold));
        for (const auto& socket : sockets)
            if (terminal::application::ProbeSession(socket).state !=
                terminal::application::SessionState::HeldElsewhere) {
                std::printf("  %s lost its client after %d s\n", socket.c_str(), g_hold);
                attached = -1;
            }
    }
    ::kill(app, SIGTERM);
    Wait(app);
    // Its clients go with it (their terminals hang up); the daemons stay.
    for (int i = 0; i < 200; ++i) {
        bool free = true;
        for (const auto& socket : sockets)
            free = free &&
                   terminal::application::ProbeSession(socket).state == terminal::application::SessionState::Running;
        if (free) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {shown, attached};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int agents = argc > 2 ? std::atoi(argv[2]) : 7;
    const int busy = argc > 3 ? std::atoi(argv[3]) : 0;
    g_hold = argc > 4 ? std::atoi(argv[4]) : 0;
    Display* display = XOpenDisplay(nullptr);
    // Windows come and go while they are looked at.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!display) {
        std::fprintf(stderr, "no X display: run under xvfb-run\n");
        return 2;
    }
    char pattern[] = "/tmp/brisquel-startup-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path fresh = root / "fresh", restoring = root / "restoring", project = root / "project";
    fs::create_directories(fresh);
    fs::create_directories(restoring / ".tamberlode");
    fs::create_directories(project);
    // A project that is a git repository, as most are: its agents' rows
    // show their branch.
    Wait(Spawn({"/usr/bin/git", "init", "-q", project.string()}, WithHome(root)));

    std::vector<std::string> sockets;
    std::vector<pid_t> spinners;
    {
        projects::model::ProjectRepository repository((restoring / ".tamberlode" / "state.db").string());
        repository.AddProject("project", project.string());
        agents::domain::Agent config;
        config.provider = agents::domain::Provider::anthropic;
        config.configured = true;
        for (int i = 1; i <= agents; ++i) {
            const std::string name = "Agent " + std::to_string(i);
            repository.SaveAgent(project.string(), name);
            repository.SaveAgentConfig(project.string(), name, config, std::nullopt);
            const std::string socket =
                terminal::application::NewSessionSocketPath(terminal::application::UsualSessionFolder());
            // A session whose command printed a screenful and waits.
            Wait(Spawn({kBin + "/brisquel_session_host", "start", socket, "/bin/sh", "-c",
                        "seq 1 200; echo agent-" + std::to_string(i) + "-ready; exec sleep 100000"},
                       WithHome(root), project.string()));
            repository.SaveOpenSession({project.string(), name, socket});
            sockets.push_back(socket);
        }
    }
    for (int i = 0; i < busy; ++i) spinners.push_back(Spawn({"/bin/sh", "-c", "while :; do :; done"}, WithHome(root)));

    Figures freshShown, restoringShown, ratio, attachedAll;
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0, all = 0;
        if (round % 2 == 0) {
            a = Start(display, fresh, {}).first;
            std::tie(b, all) = Start(display, restoring, sockets);
        } else {
            std::tie(b, all) = Start(display, restoring, sockets);
            a = Start(display, fresh, {}).first;
        }
        freshShown.Add(a);
        restoringShown.Add(b);
        if (a > 0 && b > 0) ratio.Add(b / a);
        if (all >= 0)
            attachedAll.Add(all);
        else
            ++missed;
        std::printf("round %d: fresh %.3f s, %d agents %.3f s (all attached %.3f s)\n", round + 1, a, agents, b, all);
        std::fflush(stdout);
    }
    std::printf("\nwindow shown, s (min / median / max over %d rounds)\n", rounds);
    std::printf("  fresh home             %s\n", freshShown.Text().c_str());
    std::printf("  %2d agents to restore   %s\n", agents, restoringShown.Text().c_str());
    std::printf("  ratio                  %s   %s\n", ratio.Text().c_str(),
                ratio.values.empty() ? "goal <= 1.3: no figure"
                                     : testsupport::GoalReport::Get()
                                           .Judge("window shown, restoring / fresh home (median)", ratio.Median(), "",
                                                  testsupport::Goal::AtMost(1.3))
                                           .c_str());
    std::printf("every agent attached, s  %s   (rounds where some never did: %d)\n", attachedAll.Text().c_str(),
                missed);
    std::printf("busy processes: %d\n", busy);

    for (pid_t pid : spinners) {
        ::kill(pid, SIGKILL);
        Wait(pid);
    }
    for (const auto& socket : sockets) terminal::application::SendStopFrame(socket);
    XCloseDisplay(display);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    testsupport::GoalReport::Get().PrintSummary(stdout);
    return 0;
}
