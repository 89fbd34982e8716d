// The decisions of an agent launch as the window takes them: the folder check,
// then every further step up to the terminal.

#include "agents/application/agent_launch.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agents/application/local_model_service.h"
#include "agents/application/model_catalog_service.h"
#include "agents/model/local_model.h"
#include "notifications/application/notification_service.h"
#include "projects/model/project_repository.h"
#include "projects/application/environment_service.h"
#include "support/temp_dir.h"

// The agent records below name only the fields a case needs; the rest keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using agents::application::AgentLaunch;
using agents::application::LaunchPaths;
using agents::application::LaunchPlan;
using agents::application::LaunchRequest;
using agents::application::LaunchStep;
using agents::domain::Agent;
using agents::domain::Provider;
using notifications::model::Notification;
using notifications::model::NotificationKind;
using terminal::application::PlainTail;

// Gives each test its own temporary folders, an in-memory repository and a record of the published
// notifications. Tests build a request with Request, change what they need and pass it to Launch,
// then look at the plan, published_ and the saved sessions.
class AgentLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(project_);
        // An empty file will do, because the tests inspect the plan and do not start its program.
        // Without it a launch is refused, as the "no session host" case shows.
        testsupport::WriteFile(exe_ / "brisquel_session_host", "");
        // Keeps the notifications in order, so a test can check how many were published as well as
        // their text.
        notifications_.Subscribe([this](const Notification& n) { published_.push_back(n); });
        // The second path names a folder that is not created. The launches using these paths
        // therefore work without resource files; the local model test sets up its own.
        paths_ = {exe_.str(), (exe_ / "no-resources").string()};
    }

    // A request for an existing project folder that is valid unless the agent passed in makes it
    // otherwise. The agent's name is overwritten, so notifications and arguments can be compared
    // with "Builder".
    LaunchRequest Request(Agent agent) {
        agent.name = "Builder";
        LaunchRequest request;
        request.config = agent;
        request.label = "Builder";
        request.hasProject = true;
        request.projectPath = project_.string();
        return request;
    }

    // Has to be declared before project_, whose initialiser builds a path from it.
    testsupport::TempDir dir_;
    testsupport::TempDir exe_;
    std::filesystem::path project_ = dir_ / "project";
    // Held in memory, so each test starts without saved sessions and leaves none behind.
    projects::model::ProjectRepository repository_{":memory:"};
    notifications::application::NotificationService notifications_;
    std::vector<Notification> published_;
    LaunchPaths paths_;

    // The launch over `paths` with the given translation, as the window runs
    // it; a refused folder check decides nothing further.
    std::optional<LaunchPlan> Launch(const LaunchRequest& request, const LaunchPaths& paths,
                                     AgentLaunch::Translate translate = {}) {
        // Like the window's, the environment service is made on first use.
        AgentLaunch launch(&repository_, &notifications_, paths, std::move(translate), [this] {
            // The fixture keeps the service, so further launches in the same test get the same one
            // and the pointer stays valid after the AgentLaunch is gone.
            if (!environments_)
                environments_ = std::make_unique<projects::application::EnvironmentService>(
                    (dir_ / "environments").string());
            return environments_.get();
        });
        // CheckFolders runs before Decide. A missing plan thus tells a folder refusal apart from a
        // refusal that Decide reports as a step.
        if (!launch.CheckFolders(request)) return std::nullopt;
        return launch.Decide(request);
    }
    // False both for a missing plan and for a plan that stopped at another step.
    bool Ready(const std::optional<LaunchPlan>& plan) { return plan && plan->step == LaunchStep::Ready; }

    std::unique_ptr<projects::application::EnvironmentService> environments_;
};

TEST_F(AgentLaunchTest, EachRefusalPublishesItsErrorAndSavesNothing) {
    // A path inside the test's own folder that is not created, so it is certain not to exist.
    const std::string missing = (dir_ / "gone").string();
    // Each change spoils one thing in an otherwise valid request or its paths, so the error
    // published can be traced to that one change.
    struct Case {
        const char* what;
        std::function<void(LaunchRequest&, LaunchPaths&)> change;
        std::string title;
        std::string message;
    } cases[] = {
        {"project folder", [&](LaunchRequest& r, LaunchPaths&) { r.projectPath = missing; },
         "Project folder unavailable",
         "Restore the project folder at \"" + missing +
             "\", then launch the agent again. Previous terminal output was kept."},
        {"checkout", [&](LaunchRequest& r, LaunchPaths&) { r.config->checkout_path = missing; },
         "Workspace unavailable",
         "Restore the workspace at \"" + missing +
             "\", then launch the agent again. The project folder will not be used instead."},
        {"session id", [](LaunchRequest& r, LaunchPaths&) { r.config->session_id = "claude --resume x"; },
         "Agent launch failed", "Paste only a valid session ID for the selected provider, not a resume command."},
        {"local model", [](LaunchRequest& r, LaunchPaths&) { r.config->provider = Provider::ollama; },
         "Agent launch failed", "Choose and download a local model in agent settings, then launch again."},
        {"no model", [](LaunchRequest& r, LaunchPaths&) { r.config->provider = Provider::deepseek; },
         "Agent launch failed", "Choose a model in agent settings, then launch again."},
        {"no session host", [&](LaunchRequest&, LaunchPaths& p) { p.executableDir = missing; }, "Agent launch failed",
         "Could not save a restorable session or find the session host."},
    };
    for (const Case& c : cases) {
        // The list outlives an iteration; without clearing it, the count of one below would fail
        // from the second case on.
        published_.clear();
        LaunchRequest request = Request(Agent{.provider = Provider::anthropic});
        // A copy, because the "no session host" case replaces the executable folder and must not
        // affect other launches.
        LaunchPaths paths = paths_;
        c.change(request, paths);
        const std::optional<LaunchPlan> plan = Launch(request, paths);
        EXPECT_FALSE(Ready(plan)) << c.what;
        // A refusal by the folder check leaves no plan, while one by Decide leaves a plan marked
        // Refused. Either is fine here, as long as the error is published.
        if (plan) {
            EXPECT_EQ(plan->step, LaunchStep::Refused) << c.what;
        }
        // Asserted rather than expected, since the next lines read element 0.
        ASSERT_EQ(published_.size(), 1u) << c.what;
        EXPECT_EQ(published_[0].kind, NotificationKind::Error) << c.what;
        EXPECT_EQ(published_[0].title, c.title) << c.what;
        EXPECT_EQ(published_[0].message, c.message) << c.what;
        // The cases share one repository, so a session saved by an earlier case would show here
        // too.
        EXPECT_TRUE(repository_.LoadOpenSessions().empty()) << c.what;
    }
}

TEST_F(AgentLaunchTest, RefusalsAreTranslatedAndTheirValueFilledIn) {
    // The window translates through its text table; here a table of two.
    const std::map<std::string, std::string> table{
        {"Project folder unavailable", "Carpeta del proyecto no disponible"},
        {"Restore the project folder at \"%s\", then launch the agent again. Previous terminal output was kept.",
         "Restaura la carpeta \"%s\"."}};
    // Text without an entry stays English. The table's key still contains %s, so the lookup has to
    // happen before the path is filled in.
    auto translate = [&](const std::string& english) {
        const auto found = table.find(english);
        return found == table.end() ? english : found->second;
    };
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic});
    // The path itself contains %s. It must appear unchanged in the message, which would fail if
    // the filled-in text were treated as a format a second time.
    request.projectPath = (dir_ / "gone %s").string();
    EXPECT_FALSE(Ready(Launch(request, paths_, translate)));
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].title, "Carpeta del proyecto no disponible");
    EXPECT_EQ(published_[0].message, "Restaura la carpeta \"" + request.projectPath + "\".");
}

TEST_F(AgentLaunchTest, AnUnconfiguredAgentAsksForItsConfigurationAndSavesNothing) {
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic, .configured = false});
    std::optional<LaunchPlan> plan = Launch(request, paths_);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->step, LaunchStep::NeedsConfiguration);
    // No configuration at all has to lead to the same step as one that is marked unconfigured.
    request.config.reset();
    plan = Launch(request, paths_);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->step, LaunchStep::NeedsConfiguration);
    // Nothing was cleared between the two launches, so this covers both: asking for a
    // configuration is not published as an error.
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
}

TEST_F(AgentLaunchTest, UnusableEnvironmentStorageIsReportedAndSavesNothing) {
    // The checkout exists, so the folder check passes and the launch gets as far as preparing the
    // environment.
    const std::filesystem::path checkout = dir_ / "checkout";
    std::filesystem::create_directories(checkout);
    // A file where the environments folder belongs.
    testsupport::WriteFile(dir_ / "environments", "");
    const std::optional<LaunchPlan> plan =
        Launch(Request(Agent{.provider = Provider::openai, .checkout_path = checkout.string()}), paths_);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->step, LaunchStep::EnvironmentUnavailable);
    // The reason travels in the plan and not as a notification, so a caller that ignores this
    // field loses it.
    EXPECT_FALSE(plan->error.empty());
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
}

TEST_F(AgentLaunchTest, SshAgentNeedsNoProjectFolderAndSavesNoSession) {
    LaunchRequest request = Request(Agent{.provider = Provider::anthropic, .ssh_host = "pi.local", .ssh_user = "pi"});
    // The same missing folder refuses a local agent. With an SSH host set, the folder check lets
    // it pass.
    request.projectPath = (dir_ / "gone").string();
    auto prepared = Launch(request, paths_);
    ASSERT_TRUE(Ready(prepared));
    EXPECT_TRUE(prepared->remote);
    // A remote launch has no local socket, and so there is nothing that could be saved as an open
    // session.
    EXPECT_TRUE(prepared->socketPath.empty());
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
}

TEST_F(AgentLaunchTest, PreparedLaunchSavesItsSessionAndAFailedStartRemovesIt) {
    // With this file present, the expected arguments place the subagent host in front of "claude"
    // and hand it a trace path made from the socket path.
    testsupport::WriteFile(exe_ / "brisquel_subagent_host", "");
    // The session ID is padded with spaces on purpose; the plan and the --resume argument must
    // carry it trimmed.
    LaunchRequest request =
        Request(Agent{.provider = Provider::anthropic, .session_id = " 0123abcd-0123-4567-89ab-0123456789ab "});
    request.prompt = "Hello";
    auto prepared = Launch(request, paths_);
    ASSERT_TRUE(Ready(prepared));
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(prepared->agent.session_id, "0123abcd-0123-4567-89ab-0123456789ab");
    EXPECT_EQ(prepared->workingDirectory, project_.string());
    // The socket path is chosen during the launch, so it is taken from the plan and then required
    // to match in the saved session and in the arguments.
    const std::string socket = prepared->socketPath;
    // The session is already stored when the plan is ready, before anything is started. That is
    // why a failed start has to remove it again.
    EXPECT_EQ(repository_.LoadOpenSessions(),
              (std::vector<projects::model::ProjectRepository::OpenSession>{{project_.string(), "Builder", socket}}));
    EXPECT_EQ(prepared->start.program, exe_.str() + "/brisquel_session_host");
    // The session host takes "start" and the socket, and the rest is the command it runs. The
    // shell runs the PlainTail() text with "agent-runner" as $0 and the following words as its
    // positional parameters. The prompt stands after "--", so one beginning with a dash is not
    // read as an option.
    std::vector<std::string> expected{"start",
                                      socket,
                                      "/bin/zsh",
                                      "-lic",
                                      PlainTail(),
                                      "agent-runner",
                                      exe_.str() + "/brisquel_subagent_host",
                                      "claude",
                                      socket + ".agents",
                                      "--name",
                                      "Builder",
                                      "--resume",
                                      "0123abcd-0123-4567-89ab-0123456789ab",
                                      "--",
                                      "Hello"};
    EXPECT_EQ(prepared->start.arguments, expected);

    // Uses a new AgentLaunch, which shows that the cleanup needs nothing but the repository and
    // the socket path, and no state from the launch that made the plan.
    AgentLaunch(&repository_, &notifications_, paths_).StartFailed(prepared->socketPath, "Builder");
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].title, "Agent launch failed");
    EXPECT_EQ(published_[0].message, "Could not start \"Builder\".");
}

// Any local user can make the usual session folder before us. Then the
// session goes to a private folder of the user's own, and the plan names the
// folder that could not be used and why, for the tab to say; with no folder
// left that could hold it, the launch is refused naming the folder.
TEST_F(AgentLaunchTest, AnUnsafeSessionFolderIsNamedAndTheSessionGoesToAPrivateFolderOfTheUser) {
    testsupport::WriteFile(dir_ / "file", "");
    ASSERT_EQ(::mkdir((dir_ / "open").c_str(), 0777), 0);
    // mkdir applies the umask, which would commonly turn 0777 into 0755, so the mode is set again
    // explicitly.
    ASSERT_EQ(::chmod((dir_ / "open").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir_ / "theirs").c_str(), 0700), 0);
    // The target is a proper 0700 folder, so the link itself is what makes this path unusable.
    ASSERT_EQ(::symlink((dir_ / "theirs").c_str(), (dir_ / "link").c_str()), 0);
    // Giving a folder to another user takes root rights, so that case is added only when the tests
    // run as root. The link to the same folder must still be reported as a link then, not as
    // someone else's.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
    }
    testsupport::TempDir runtime;
    // The runtime folder must be closed to other users, or it would be passed over like the "open"
    // one.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    // Kept to be put back at the end, because the second half of the test points HOME at another
    // folder.
    const std::string home = std::getenv("HOME");
    const std::string ownFolder = home + "/.tamberlode/sessions";
    const char* previousRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = previousRuntime ? previousRuntime : "";
    struct Case {
        std::string usual;
        const char* fault;
        std::string runtime;         // XDG_RUNTIME_DIR; unset when empty
        std::string instead;         // where the session goes
        std::string alsoTried = "";  // what the notice says of the other folders tried
    };
    // The order tried is the usual folder, the runtime folder, then the one under the home. In the
    // "file" row the runtime folder is open to others, so the notice names it too and the session
    // ends up under the home. The path "m/d" cannot be created because its parent "m" does not
    // exist.
    std::vector<Case> cases = {
        {(dir_ / "link").string(), "it is a symbolic link", runtime.str(), runtime.str() + "/brisquel-sessions"},
        {(dir_ / "open").string(), "other users can open it", "", ownFolder},
        {(dir_ / "file").string(), "it is not a folder", (dir_ / "open").string(), ownFolder,
         "The session folder " + (dir_ / "open").string() + " cannot be used safely: other users can open it. "},
        {(dir_ / "m" / "d").string(), "it does not exist and cannot be created", "", ownFolder},
    };
    if (root) cases.push_back({(dir_ / "theirs").string(), "it belongs to another user", "", ownFolder});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usual);
        published_.clear();
        if (c.runtime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        LaunchPaths paths = paths_;
        paths.sessionFolder = c.usual;
        const LaunchRequest request = Request(Agent{.provider = Provider::anthropic});
        const std::optional<LaunchPlan> plan = Launch(request, paths);
        // Moving to another folder is not a refusal: the plan is ready, nothing is published, and
        // the explanation stands in the plan's notice.
        ASSERT_TRUE(Ready(plan));
        EXPECT_TRUE(published_.empty());
        // rfind with position 0 matches at the start only, so this asks whether the path begins
        // with the expected folder.
        EXPECT_EQ(plan->socketPath.rfind(c.instead + "/", 0), 0u) << plan->socketPath;
        // The 33 characters are the slash and a 32-character socket name.
        EXPECT_EQ(plan->socketPath.size(), c.instead.size() + 33);
        EXPECT_EQ(plan->notice, "The session folder " + c.usual + " cannot be used safely: " + c.fault + ". " +
                                    c.alsoTried + "This agent's session is kept in " + c.instead + " instead.");
        // Exactly 0700, so neither the group nor others can reach the sockets.
        EXPECT_EQ(std::filesystem::status(c.instead).permissions(), std::filesystem::perms::owner_all);
        EXPECT_EQ(repository_.LoadOpenSessions().back().socket_path, plan->socketPath);
        // Leaves the repository empty for the next case and for the check at the end of the test.
        repository_.DeleteOpenSession(plan->socketPath);
    }

    // Neither private folder fits an address (a runtime folder and a home
    // so deep that their sockets would not): a private folder of the user's
    // is made beside the usual one, under a name nobody can take first, and
    // every folder tried is named with why it was not taken.
    const std::string deep = (dir_ / std::string(60, 'h')).string();
    // The name is long enough whatever the temporary folder is called: 1 + 56 for this folder, 18
    // for "/brisquel-sessions" and 33 for the socket make 108 characters, while a Linux socket
    // address holds 108 bytes including the final null.
    const std::string deepRuntime = (dir_ / std::string(56, 'r')).string();
    std::filesystem::create_directories(deep);
    // Created with 0700, so the length of its paths is the one thing wrong with it.
    ASSERT_EQ(::mkdir(deepRuntime.c_str(), 0700), 0);
    ::setenv("HOME", deep.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", deepRuntime.c_str(), 1);
    LaunchPaths paths = paths_;
    paths.sessionFolder = (dir_ / "link").string();
    // The folders are listed in the order they were tried. One that fails the ownership or access
    // checks "cannot be used safely", while one whose paths are too long merely "cannot be used".
    const std::string tried = "The session folder " + paths.sessionFolder +
                              " cannot be used safely: it is a symbolic link. The session folder " + deepRuntime +
                              "/brisquel-sessions cannot be used: the paths of its sockets would not fit a socket "
                              "address. The session folder " +
                              deep +
                              "/.tamberlode/sessions cannot be used: the paths of its sockets would not fit a socket "
                              "address.";
    // Filled by the first launch and compared by the second.
    std::string fallback;
    for (const char* launch : {"first", "second"}) {
        SCOPED_TRACE(launch);
        const std::optional<LaunchPlan> plan = Launch(Request(Agent{.provider = Provider::anthropic}), paths);
        ASSERT_TRUE(Ready(plan)) << (published_.empty() ? "" : published_[0].message);
        // The folder is the socket path up to its last slash.
        const std::string folder = plan->socketPath.substr(0, plan->socketPath.rfind('/'));
        // The same folder for every session, not one more each time.
        if (fallback.empty()) fallback = folder;
        EXPECT_EQ(folder, fallback);
        EXPECT_EQ(folder.rfind(paths.sessionFolder + "-", 0), 0u) << folder;
        // The seven characters are the dash and the six that replace XXXXXX in the name's
        // template.
        EXPECT_EQ(folder.size(), paths.sessionFolder.size() + 7);
        struct stat st {};
        // lstat does not follow links, so the checks below are about the entry itself: a real
        // folder, closed to others and owned by this user.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(plan->notice, tried + " This agent's session is kept in " + fallback + " instead.");
        repository_.DeleteOpenSession(plan->socketPath);
    }
    EXPECT_TRUE(published_.empty());

    // Nowhere left: not even a folder beside the usual one can be made.
    paths.sessionFolder = (dir_ / "m" / "d").string();
    // HOME and the runtime folder are still the deep ones, and "m" is missing, so neither the
    // usual folder nor one beside it can be created.
    EXPECT_FALSE(Ready(Launch(Request(Agent{.provider = Provider::anthropic}), paths)));
    ::setenv("HOME", home.c_str(), 1);
    // The environment belongs to the whole process, so it is restored before the assertions below:
    // a failing ASSERT leaves the test at once, and later tests would see the changed values.
    if (keptRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].title, "Agent launch failed");
    EXPECT_EQ(published_[0].message,
              "The session folder " + paths.sessionFolder +
                  " cannot be used safely: it does not exist and cannot be created. The session folder " + deepRuntime +
                  "/brisquel-sessions cannot be used: the paths of its sockets would not fit a socket address. The "
                  "session folder " +
                  deep +
                  "/.tamberlode/sessions cannot be used: the paths of its sockets would not fit a socket address. The "
                  "session folder " +
                  paths.sessionFolder + "-XXXXXX cannot be used safely: it does not exist and cannot be created.");
    EXPECT_TRUE(repository_.LoadOpenSessions().empty());
}

TEST_F(AgentLaunchTest, ClosedRepositoryCannotSaveTheSession) {
    // The folders above the database file do not exist, so it cannot be opened.
    projects::model::ProjectRepository closed((dir_ / "no/such/folder/state.db").string());
    ASSERT_FALSE(closed.IsOpen());
    // Made directly, because the fixture's Launch is tied to repository_, which is open.
    AgentLaunch launch(&closed, &notifications_, paths_);
    const LaunchRequest request = Request(Agent{.provider = Provider::openai});
    ASSERT_TRUE(launch.CheckFolders(request));
    // SetUp has put the session host in place, so of the two causes the shared message names,
    // saving the session is the one that applies.
    EXPECT_EQ(launch.Decide(request).step, LaunchStep::Refused);
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].message, "Could not save a restorable session or find the session host.");
}

// A local model runs through its launch script with the request the local
// model service builds for the agent and the pinned copy's alias.
TEST_F(AgentLaunchTest, LocalModelAgentRunsItsLaunchScriptWithItsRequestAndPinnedCopy) {
    // Present on purpose: the expected arguments must leave the subagent host out even though it
    // could be found.
    testsupport::WriteFile(exe_ / "brisquel_subagent_host", "");
    const std::string script = (exe_ / "resources/terminal/ollama-launch.sh").string();
    testsupport::WriteFile(script, "");
    LaunchPaths paths{exe_.str(), (exe_ / "resources").string()};
    const agents::model::LocalModel& model = agents::model::LocalModels().at(2);
    Agent agent{.provider = Provider::ollama,
                .model = model.tag,
                .system_prompt = "Be brief.",
                .local_model_digest = model.digest};
    // Exactly the model's own context size is accepted; the "context beyond the model" case below
    // asks for twice the size and is refused.
    agent.local_inference.num_ctx = model.context_tokens;
    agent.local_inference.think = false;
    LaunchRequest request = Request(agent);
    request.prompt = "Hi";

    const std::optional<LaunchPlan> plan = Launch(request, paths);
    ASSERT_TRUE(Ready(plan));
    EXPECT_TRUE(published_.empty());
    std::string runModel;
    // Fills runModel as well as returning the body, so it has to run before the expected arguments
    // are put together. It is given the plan's agent, the one the launch settled on.
    const std::string body = agents::application::LocalModelService::LaunchRequest(plan->agent, runModel);
    ASSERT_FALSE(body.empty());
    // Never observed: the subagent host does not stand in front of it.
    const std::vector<std::string> expected{
        "start",        plan->socketPath, "/bin/zsh", "-lic",   PlainTail(),
        "agent-runner", "/bin/sh",        script,     runModel, "brisquel/gemma4-" + model.digest.substr(7),
        body,           "false",          "--",       "Hi"};
    EXPECT_EQ(plan->start.arguments, expected);

    // Has the usual form of a digest, a prefix and 64 hex digits, so it is refused for not
    // matching the model and not for its shape. The seven characters of "sha256:" are what
    // substr(7) cuts off for the alias above.
    const std::string otherDigest = "sha256:" + std::string(64, 'f');
    struct Case {
        const char* what;
        std::function<void(Agent&)> change;
    } refused[] = {
        {"digest of another download", [&](Agent& a) { a.local_model_digest = otherDigest; }},
        {"no download recorded", [](Agent& a) { a.local_model_digest.clear(); }},
        {"context beyond the model",
         [](Agent& a) {
             const agents::model::LocalModel& small = agents::model::LocalModels().at(0);
             a.model = small.tag;
             a.local_model_digest = small.digest;
             a.local_inference.num_ctx = small.context_tokens * 2;
         }},
        {"invalid option", [](Agent& a) { a.local_inference.temperature = 3; }},
        {"model not in the catalogue", [](Agent& a) { a.model = "llama3:8b"; }},
        {"no launch script", [&](Agent&) { std::filesystem::remove(script); }},
    };
    // Each row starts from the agent that has just launched successfully. The row that deletes the
    // script has to stay last, because the file is not written again and any row after it would be
    // refused for that reason.
    for (const Case& c : refused) {
        published_.clear();
        LaunchRequest changed = Request(agent);
        c.change(*changed.config);
        EXPECT_FALSE(Ready(Launch(changed, paths))) << c.what;
        ASSERT_EQ(published_.size(), 1u) << c.what;
        EXPECT_EQ(published_[0].message, "Choose and download a local model in agent settings, then launch again.")
            << c.what;
    }
    EXPECT_EQ(repository_.LoadOpenSessions().size(), 1u);  // the first launch's only
}

// An OpenCode-family agent without a model runs the first model that the
// project folder's catalog lists for its provider.
TEST_F(AgentLaunchTest, OpenCodeFamilyWithoutAModelTakesTheFirstModelOfTheProjectFoldersCatalog) {
    {
        // The service lives in its own block and is gone before the first launch. AgentLaunch is
        // not given a catalog, so the cache saved for the project folder is what connects the two.
        agents::application::ModelCatalogService::Options options;
        options.working_directory = project_.string();
        agents::application::ModelCatalogService catalog(options);
        std::string listing;
        // The order matters: "deepseek-chat" is listed before "deepseek-reasoner" and is therefore
        // the model expected for DeepSeek.
        for (const char* id : {"deepseek/deepseek-chat", "deepseek/deepseek-reasoner", "minimax/abab"}) {
            const std::string text = id;
            const std::size_t slash = text.find('/');
            // Each entry is the full id on a line of its own, followed by a JSON object with the
            // id split at the slash: "minimax/abab" gives provider "minimax" and id "abab".
            listing += text + "\n{\n\"providerID\": \"" + text.substr(0, slash) + "\",\n\"id\": \"" +
                       text.substr(slash + 1) +
                       "\",\n\"capabilities\": {\"toolcall\": true, \"output\": {\"text\": true}}\n}\n";
        }
        catalog.Finish(Provider::opencode, true, listing);  // saves the folder's cache
    }
    // A checkout of its own does not change whose catalog is read.
    const std::string checkout = (dir_ / "checkout").string();
    std::filesystem::create_directories(checkout);

    // A chosen model without a slash gets the provider put in front, so "abab-7" becomes
    // "minimax/abab-7", while "openrouter/gemini" is passed on as it is. OpenCode itself may start
    // without a model. Google has no entry in the listing and is refused, as is the local provider
    // without a model.
    struct Case {
        Agent agent;
        std::vector<std::string> model;  // the --model pair; empty: none
        bool refused;
    } cases[] = {
        {{.provider = Provider::deepseek}, {"--model", "deepseek/deepseek-chat"}, false},
        {{.provider = Provider::deepseek, .checkout_path = checkout}, {"--model", "deepseek/deepseek-chat"}, false},
        {{.provider = Provider::minimax}, {"--model", "minimax/abab"}, false},
        {{.provider = Provider::minimax, .model = "abab-7"}, {"--model", "minimax/abab-7"}, false},
        {{.provider = Provider::google, .model = "openrouter/gemini"}, {"--model", "openrouter/gemini"}, false},
        {{.provider = Provider::opencode}, {}, false},
        {{.provider = Provider::google}, {}, true},
        {{.provider = Provider::local}, {}, true},
    };
    for (const Case& c : cases) {
        published_.clear();
        const std::optional<LaunchPlan> plan = Launch(Request(c.agent), paths_);
        const std::string what = agents::domain::ProviderId(c.agent.provider) + " " + c.agent.model;
        if (c.refused) {
            EXPECT_FALSE(Ready(plan)) << what;
            ASSERT_EQ(published_.size(), 1u) << what;
            EXPECT_EQ(published_[0].message, "Choose a model in agent settings, then launch again.") << what;
            continue;
        }
        ASSERT_TRUE(Ready(plan)) << what;
        const std::vector<std::string>& arguments = plan->start.arguments;
        // The search for --model begins at the tool's name, so the shell and runner words before
        // it cannot be mistaken for the tool's own option.
        const auto tool = std::find(arguments.begin(), arguments.end(), "opencode");
        ASSERT_NE(tool, arguments.end()) << what;
        const auto modelFlag = std::find(tool, arguments.end(), "--model");
        EXPECT_EQ(modelFlag == arguments.end() ? std::vector<std::string>{}
                                               : std::vector<std::string>(modelFlag, modelFlag + 2),
                  c.model)
            << what;
    }
}

}  // namespace
