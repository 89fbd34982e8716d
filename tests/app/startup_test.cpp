// Starts the real Brisquel program on the test display and looks at what it
// shows and what it leaves on disk.

#include "support/gui/gui_test.h"
#include "support/leftover_signals.h"
#include "support/temp_dir.h"

#include <wx/image.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Output of a short command (xdotool, import), or empty.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buf;
        while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class RunningApp {
public:
    RunningApp(const fs::path& home, const fs::path& cwd, const std::vector<std::string>& extraEnv)
        : log_(home / "brisquel.log") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("BRISQUEL_RESOURCES_DIR=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        for (const auto& e : extraEnv) env.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program = (testsupport::BinDir() / "Brisquel").string();
        std::vector<char*> argv{program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningApp() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    pid_t pid() const { return pid_; }
    std::string Log() const { return testsupport::ReadFile(log_); }

    // The exit code once the program has ended within `timeout`, else -1.
    int WaitForExit(std::chrono::milliseconds timeout) {
        int status = 0;
        pid_t rc = 0;
        testsupport::gui::PumpUntil([&] { return (rc = waitpid(pid_, &status, WNOHANG)) != 0; }, timeout);
        if (rc != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The X window id of its "Brisquel" window once it is mapped.
    std::string WaitForWindow() {
        std::string id;
        testsupport::gui::PumpUntil(
            [&] {
                id = Capture("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                             " --name '^Brisquel$' 2>/dev/null | head -n1");
                return !id.empty();
            },
            20s);
        return id;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

wxColour PixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// A screenshot of the window once its corner shows `expected` (the first
// paint may take a moment on a busy machine), or the last one taken.
wxImage Shot(const std::string& windowId, const fs::path& png, const wxColour& expected) {
    wxImage image;
    testsupport::gui::PumpUntil(
        [&] {
            std::system(("import -window " + windowId + " '" + png.string() + "' 2>/dev/null").c_str());
            wxLogNull quiet;
            image = wxImage();
            image.LoadFile(wxString::FromUTF8(png.string()), wxBITMAP_TYPE_PNG);
            return image.IsOk() && image.GetWidth() > 4 && image.GetHeight() > 4 &&
                   PixelAt(image, image.GetWidth() - 5, image.GetHeight() - 5) == expected;
        },
        10s);
    return image;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        home_ = std::getenv("HOME");
    }
    fs::path home_;
    testsupport::TempDir cwd_;
};

TEST_F(StartUp, FreshUserGetsSpanishDarkAndNoSettingsFile) {
    RunningApp app(home_, cwd_.path(), {});
    ASSERT_GT(app.pid(), 0);
    std::string id = app.WaitForWindow();
    ASSERT_FALSE(id.empty()) << app.Log();
    wxImage image = Shot(id, testsupport::gui::ScreenshotDir() / "startup-dark.png", wxColour(0x16, 0x19, 0x1E));
    ASSERT_TRUE(image.IsOk());
    // Bottom right, below the menu bar and right of the sidebar: the content surface.
    EXPECT_EQ(PixelAt(image, image.GetWidth() - 5, image.GetHeight() - 5), wxColour(0x16, 0x19, 0x1E));
    EXPECT_NE(app.Log().find("[font] Phosphor loaded from "), std::string::npos) << app.Log();
    EXPECT_FALSE(fs::exists(home_ / ".tamberlode" / "settings.ini"));
}

// Whatever started the program may leave SIGCHLD ignored (the kernel would
// then reap git, the session host and every other child before the window
// could wait for it) and signals blocked: the running window keeps neither.
TEST_F(StartUp, WhatTheCallerLeftIsNotKept) {
    std::optional<testsupport::LeftoverSignals> leftover(std::in_place);
    RunningApp app(home_, cwd_.path(), {});
    leftover.reset();
    ASSERT_FALSE(app.WaitForWindow().empty()) << app.Log();
    std::string status = testsupport::ReadFile("/proc/" + std::to_string(app.pid()) + "/status");
    EXPECT_EQ(testsupport::IgnoredSignals(status) & (1ull << (SIGCHLD - 1)), 0u) << status;
    // The main thread blocks every signal for a moment whenever it starts a
    // program (posix_spawn does): a mask kept from the caller stays, that
    // one comes and goes.
    for (int look = 0; look < 100 && testsupport::BlockedSignals(status) != 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = testsupport::ReadFile("/proc/" + std::to_string(app.pid()) + "/status");
    }
    EXPECT_EQ(testsupport::BlockedSignals(status), 0u) << status;
}

TEST_F(StartUp, StoredThemeIsUsedFromTheFirstPaint) {
    testsupport::WriteFile(home_ / ".tamberlode" / "settings.ini",
                           "[Interface]\nLanguage=en\nTheme=catppuccin-latte\n");
    RunningApp app(home_, cwd_.path(), {});
    std::string id = app.WaitForWindow();
    ASSERT_FALSE(id.empty()) << app.Log();
    wxImage image = Shot(id, testsupport::gui::ScreenshotDir() / "startup-latte.png", wxColour(0xEF, 0xF1, 0xF5));
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(PixelAt(image, image.GetWidth() - 5, image.GetHeight() - 5), wxColour(0xEF, 0xF1, 0xF5));
    EXPECT_EQ(testsupport::ReadFile(home_ / ".tamberlode" / "settings.ini"),
              "[Interface]\nLanguage=en\nTheme=catppuccin-latte\n");
}

TEST_F(StartUp, MissingIconFontStillShowsTheWindow) {
    testsupport::TempDir emptyResources;
    RunningApp app(home_, cwd_.path(), {"BRISQUEL_RESOURCES_DIR=" + emptyResources.str()});
    std::string id = app.WaitForWindow();
    ASSERT_FALSE(id.empty()) << app.Log();
    EXPECT_NE(app.Log().find("[font] Phosphor.ttf not found in any candidate path\n"), std::string::npos) << app.Log();
}

// Settings files damaged or written by something else: the window still opens
// with defaults, no dialog comes first, and the file is left exactly as it was.
TEST_F(StartUp, DamagedSettingsFilesOpenTheWindowWithDefaults) {
    std::string random(4096, '\0');
    unsigned seed = 12345;
    for (char& c : random) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::string huge = "[Interface]\nLanguage=en\n" + std::string(1024 * 1024, '#') + "\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool oversized = false;
    };
    const Case cases[] = {
        {"empty key", "[Interface]\n=x\nTheme=catppuccin-latte\n"},
        {"random bytes", random},
        {"NUL bytes", "[Interface]\nLan\0guage=en\n\0\0\0"s},
        {"invalid UTF-8", "[Interface]\nTheme=\xff\xfe\xc0\xaf\n[\xed\xa0\x80]\nx=\xe2\x82\n"},
        {"over 1 MiB", huge, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir home;
        const fs::path settings = home.path() / ".tamberlode" / "settings.ini";
        testsupport::WriteFile(settings, c.bytes);
        RunningApp app(home.path(), cwd_.path(), {});
        std::string id = app.WaitForWindow();
        ASSERT_FALSE(id.empty()) << app.Log();
        // Nothing of ours but the main window is on screen (an assertion box
        // would come before it and stay).
        const std::string names =
            Capture("for w in $(xdotool search --onlyvisible --pid " + std::to_string(app.pid()) +
                    " '' 2>/dev/null); do xdotool getwindowname $w; done | grep -v '^$' | sort -u");
        EXPECT_EQ(names, "Brisquel");
        EXPECT_EQ(app.Log().find("assert"), std::string::npos) << app.Log();
        const std::string told = "settings file " + settings.string() + " is larger than 1 MiB";
        EXPECT_EQ(app.Log().find(told) != std::string::npos, c.oversized) << app.Log();
        EXPECT_EQ(testsupport::ReadFile(settings), c.bytes);
    }
}

// A light window manager on the test display for as long as it lives (bare
// Xvfb has none: nothing is minimised, raised or focused without one).
class WindowManager {
public:
    WindowManager() {
        if (Capture("command -v openbox").empty()) return;
        std::vector<char*> argv{const_cast<char*>("openbox"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Running once it owns the screen's window manager selection.
        testsupport::gui::PumpUntil(
            [] { return !Capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 'window id'").empty(); },
            10s);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST_F(StartUp, SecondStartBringsTheRunningWindowBackAndLeaves) {
    WindowManager manager;
    if (!manager.Running()) GTEST_SKIP() << "openbox is not installed";
    testsupport::TempDir home;
    RunningApp first(home.path(), cwd_.path(), {});
    const std::string id = first.WaitForWindow();
    ASSERT_FALSE(id.empty()) << first.Log();
    std::system(("xdotool windowminimize " + id).c_str());
    ASSERT_TRUE(testsupport::gui::PumpUntil(
        [&] {
            return Capture("xdotool search --onlyvisible --pid " + std::to_string(first.pid()) + " --name '^Brisquel$'")
                .empty();
        },
        10s));

    RunningApp second(home.path(), cwd_.path(), {});
    EXPECT_EQ(second.WaitForExit(20s), 0) << second.Log();
    EXPECT_NE(second.Log().find("already running"), std::string::npos) << second.Log();
    // The first window is back in front; it is the only one.
    EXPECT_EQ(first.WaitForWindow(), id);
    EXPECT_TRUE(testsupport::gui::PumpUntil([&] { return Capture("xdotool getactivewindow") == id; }, 10s));
    EXPECT_EQ(kill(first.pid(), 0), 0);
    EXPECT_EQ(Capture("xdotool search --onlyvisible --name '^Brisquel$' | wc -l"), "1");
    // The first one never saw the second touch its data.
    EXPECT_EQ(first.Log().find("database"), std::string::npos) << first.Log();
}

}  // namespace
