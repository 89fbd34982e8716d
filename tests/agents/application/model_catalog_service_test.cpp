/*
 * Runs a ModelCatalogService against shell scripts placed first on PATH and checks the model
 * lists, statuses, notifications, processes and files that result. A test writes its scripts and
 * cache files, constructs a service, calls Refresh and then drives the query by calling Poll in a
 * loop, because an answer is picked up only while polling. Scripts leave what they received in a
 * record folder, which the test reads back once the service has settled. Environment variables
 * steer the service into a temporary folder, so they must be set before the service is
 * constructed.
 */
#include "agents/application/model_catalog_service.h"
#include "agents/model/local_model.h"
#include "agents/model/provider_model_listing.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using agents::application::ModelCatalogService;
using agents::domain::Provider;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the lifetime of the object and then puts back what was there.
// Scopes can nest: a test that overrides CODEX_HOME or TMPDIR again returns to the fixture's value
// first, and the fixture later restores the outer one.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied into a string at once, because the pointer from getenv may become invalid with
        // the setenv that follows.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed instead of being set to an empty string,
    // since code can tell the two apart.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Stand-in provider tools first on PATH. Each records its arguments, its
// standard input, NO_COLOR and its working folder under rec/, then answers.
class ModelCatalogServiceTest : public ::testing::Test {
protected:
    // The initialisers use dir_, which works because dir_ is declared before the ScopedEnv
    // members. Destruction runs in reverse, so the environment is restored before dir_ is
    // destroyed.
    ModelCatalogServiceTest()
        : path_("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")),
          tmp_("TMPDIR", (dir_ / "tmp").string()),
          codex_("CODEX_HOME", (dir_ / "codex").string()) {
        fs::create_directories(dir_ / "tmp");
        // The scripts write here through shell redirection, which creates files but not folders,
        // so the folder has to exist before a tool starts.
        fs::create_directories(dir_ / "rec");
        fs::create_directories(dir_ / "w\xC3\xB6rk");
    }

    // Builds an executable script from a fixed recording header followed by the given body. The
    // header runs first, so the records exist even when the body blocks or is killed. Arguments
    // are stored one per line, and the environment as two values joined by a bar: "1|" means
    // NO_COLOR is 1 and the other variable is unset or empty.
    void Tool(const std::string& name, const std::string& body) {
        fs::path path = dir_ / "bin" / name;
        WriteFile(path, "#!/bin/sh\nREC='" + (dir_ / "rec").string() + "'\n" +
                            "printf '%s\\n' \"$@\" > \"$REC/" + name + ".args\"\n" +
                            "printf '%s|%s' \"$NO_COLOR\" \"$MUSE_NO_AUTO_UPDATE\" > \"$REC/" + name + ".env\"\n" +
                            "pwd > \"$REC/" + name + ".pwd\"\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string Rec(const std::string& name) { return ReadFile(dir_ / "rec" / name); }

    ModelCatalogService::Options Options() {
        ModelCatalogService::Options options;
        // The folder name holds a two-byte UTF-8 character, so a path that gets mangled on the way
        // to the tool shows up in the .pwd record.
        options.working_directory = (dir_ / "w\xC3\xB6rk").string();
        return options;
    }

    // Calls Poll before each look at the predicate, so a change made by that very Poll is seen at
    // once. It returns false when the time runs out, and callers assert on that so a hang becomes
    // a failure.
    template <typename Pred>
    bool PollUntil(ModelCatalogService& service, Pred pred, int seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            service.Poll();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits until no query is left, which can be later than the moment a status leaves Loading.
    // Checks for leftover files or extra notifications belong after this wait.
    bool Settled(ModelCatalogService& service) {
        return PollUntil(service, [&] { return !service.Querying(); });
    }

    // Counts names that begin with the prefix: rfind with position 0 can match only at the start,
    // so other files in the folder are ignored.
    int TempFiles() {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / "tmp"))
            count += entry.path().filename().string().rfind("brisquel-models-", 0) == 0;
        return count;
    }

    // Waits (bounded) for a recorded child of a stand-in, which this test
    // process reaps as a subreaper once its group has been killed.
    static bool Reaped(pid_t pid) {
        // At most 1000 rounds of 5 ms, about 5 seconds. With WNOHANG, waitpid returns 0 while the
        // child is still running, and the loop goes on.
        for (int i = 0; i < 1000; ++i) {
            int status;
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid) return true;
            // ECHILD alone is not enough: it also occurs while the process still belongs to
            // another parent. Signal 0 delivers nothing and only tests for existence, so the
            // process counts as gone when that call fails too.
            if (got < 0 && errno == ECHILD && kill(pid, 0) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Rebuilds the path that the service should derive from HOME and the working folder. Tests use
    // it both to plant a cache before construction and to inspect the file afterwards, so it must
    // agree with options().cache_path.
    std::string CachePath() {
        return (fs::path(std::getenv("HOME")) / ".tamberlode" /
                agents::model::ModelCacheFileName((dir_ / "w\xC3\xB6rk").string()))
            .string();
    }

    // Must stay the first data member, because the ones below are initialised from paths inside
    // it.
    testsupport::TempDir dir_;
    ScopedEnv path_, tmp_, codex_;
};

// Two lines of output: an unrelated event that has to be skipped, then the answer carrying the
// request id. The last two literals join into one JSON line, and "value" and "displayName" come
// out as the model's id and name.
const char kClaudeAnswer[] =
    R"({"type":"system","subtype":"init"})" "\n"
    R"({"type":"control_response","response":{"request_id":"brisquel-models","subtype":"success",)"
    R"("response":{"models":[{"value":"opus","displayName":"Opus","description":"Big"}]}}})" "\n";

}  // namespace

TEST_F(ModelCatalogServiceTest, ReadsTheCacheAndTheListsThatNeedNoQuery) {
    // This file competes with the "stale" openai entry planted in the catalog cache below. The
    // tool's own file wins, which is why openai is Ready with gpt-5 while anthropic, known only
    // from the catalog cache, is Cached.
    WriteFile(dir_ / "codex" / "models_cache.json",
              R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})");
    WriteFile(CachePath(), R"({"schema":"brisquel-cli-models-v1","providers":{"anthropic":[{"id":"sonnet"}],)"
                           R"("openai":[{"id":"stale"}],"ollama":[{"id":"stale"}]}})");
    ModelCatalogService service(Options());
    EXPECT_EQ(service.options().cache_path, CachePath());
    EXPECT_EQ(service.Models(Provider::anthropic), std::vector<std::string>{"sonnet"});
    EXPECT_EQ(service.GetStatus(Provider::anthropic), ModelCatalogService::Cached);
    EXPECT_EQ(service.Models(Provider::openai), std::vector<std::string>{"gpt-5"});
    EXPECT_EQ(service.GetStatus(Provider::openai), ModelCatalogService::Ready);
    EXPECT_EQ(service.GetStatus(Provider::copilot), ModelCatalogService::Unavailable);
    // No entry was planted for meta, so these three come from a built-in list, which is reported
    // as Cached and not as Ready.
    EXPECT_EQ(service.Models(Provider::meta),
              (std::vector<std::string>{"muse-wonder-1.0", "muse-spark-1.3", "muse-spark-1.2"}));
    EXPECT_EQ(service.GetStatus(Provider::meta), ModelCatalogService::Cached);
    // The "stale" ollama entry in the cache is ignored in favour of a fixed set of five choices.
    ASSERT_EQ(service.Choices(Provider::ollama).size(), 5u);
    EXPECT_EQ(service.Choices(Provider::ollama)[0].id, "gemma4:e2b-it-qat");
    EXPECT_EQ(service.Choices(Provider::ollama)[0].description,
              "4.34 GB download \xC2\xB7 128K max context \xC2\xB7 gemma4:e2b-it-qat");
    EXPECT_EQ(service.GetStatus(Provider::ollama), ModelCatalogService::Ready);
    // Values outside the enum must be answered without indexing past a table, on both the high and
    // the negative side.
    EXPECT_EQ(service.GetStatus(static_cast<Provider>(11)), ModelCatalogService::Unavailable);
    EXPECT_EQ(service.GetStatus(static_cast<Provider>(-1)), ModelCatalogService::Unavailable);
    EXPECT_TRUE(service.Choices(static_cast<Provider>(12)).empty());

    // Codex's cache moves under ~/.codex when CODEX_HOME is empty.
    ScopedEnv empty("CODEX_HOME", "");
    WriteFile(fs::path(std::getenv("HOME")) / ".codex" / "models_cache.json",
              R"({"models":[{"slug":"home","visibility":"list"}]})");
    ModelCatalogService home(Options());
    EXPECT_EQ(home.Models(Provider::openai), std::vector<std::string>{"home"});

    // Refreshing openai re-reads the file at once; ollama only reports.
    int changes = 0;
    home.on_changed = [&] { ++changes; };
    // Here "models" is an object where a list is expected, so the file is present but unusable.
    // The earlier "home" entry is dropped, and the "stale" openai entry in the catalog cache is
    // not used in its place.
    WriteFile(fs::path(std::getenv("HOME")) / ".codex" / "models_cache.json", R"({"models":{}})");
    home.Refresh(Provider::openai);
    EXPECT_EQ(home.GetStatus(Provider::openai), ModelCatalogService::Unavailable);
    home.Refresh(Provider::ollama);
    // One notification for each Refresh, both delivered without a Poll because neither provider
    // started a process.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(home.Querying());
}

TEST_F(ModelCatalogServiceTest, CodexAppServerIsAskedWhenItsCacheFileIsAbsent) {
    // Answers like the real `codex app-server`: the initialize answer first,
    // the model/list answer once asked (both recorded from the real tool).
    const fs::path recorded = testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools" /
                              "codex-model-list.jsonl";
    // Each read blocks until the service has sent that line, so the script enforces the order:
    // initialize request, its answer, then two more lines, then the list. IFS= and -r keep blanks
    // and backslashes intact for the exact comparison below. The final sleep outlasts the 10
    // seconds Settled allows, so the test passes only if the service stops the tool itself.
    Tool("codex", "IFS= read -r init; printf '%s\\n' \"$init\" > \"$REC/codex.stdin\"\n"
                  "grep '\"brisquel-init\"' '" + recorded.string() + "'\n"
                  "IFS= read -r a; IFS= read -r b; printf '%s\\n%s\\n' \"$a\" \"$b\" >> \"$REC/codex.stdin\"\n"
                  "grep '\"brisquel-models\"' '" + recorded.string() + "'\nsleep 30\n");
    ModelCatalogService service(Options());
    EXPECT_EQ(service.GetStatus(Provider::openai), ModelCatalogService::Unavailable);
    std::vector<int> seen;
    service.on_changed = [&] { seen.push_back(service.GetStatus(Provider::openai)); };
    service.Refresh(Provider::openai);
    service.Refresh(Provider::openai);  // already running: nothing
    // The second Refresh adds no entry, and Loading is reported from within Refresh, before the
    // first Poll.
    EXPECT_EQ(seen, std::vector<int>{ModelCatalogService::Loading});
    ASSERT_TRUE(Settled(service));
    EXPECT_EQ(seen.back(), ModelCatalogService::Ready);
    ASSERT_FALSE(service.Models(Provider::openai).empty());
    EXPECT_EQ(Rec("codex.args"), "app-server\n--stdio\n");
    EXPECT_EQ(Rec("codex.stdin"), std::string(agents::model::kMuseInitializeRequest) + agents::model::kMuseListingRequest);

    // The list is kept in the catalog cache and offered, as cached, by the
    // next service while Codex's own file is still absent.
    ModelCatalogService next(Options());
    EXPECT_EQ(next.Models(Provider::openai), service.Models(Provider::openai));
    EXPECT_EQ(next.GetStatus(Provider::openai), ModelCatalogService::Cached);

    // No codex at all: the query fails, the cached list stays.
    fs::remove(dir_ / "bin" / "codex");
    next.Refresh(Provider::openai);
    ASSERT_TRUE(Settled(next));
    EXPECT_EQ(next.GetStatus(Provider::openai), ModelCatalogService::Cached);
    EXPECT_FALSE(next.Models(Provider::openai).empty());
}

TEST_F(ModelCatalogServiceTest, ClaudeListingFeedsItsRequestAndSavesTheCache) {
    WriteFile(dir_ / "answer", kClaudeAnswer);
    // The first cat returns only at end of input, so this tool answers only if the service ends
    // its standard input after the request.
    Tool("claude", "cat > \"$REC/claude.stdin\"\ncat '" + (dir_ / "answer").string() + "'\n");
    ModelCatalogService service(Options());
    std::vector<int> seen;
    service.on_changed = [&] { seen.push_back(service.GetStatus(Provider::anthropic)); };
    service.Refresh(Provider::anthropic);
    service.Refresh(Provider::anthropic);  // already running: nothing
    EXPECT_EQ(seen, std::vector<int>{ModelCatalogService::Loading});
    ASSERT_TRUE(Settled(service));

    EXPECT_EQ(seen, (std::vector<int>{ModelCatalogService::Loading, ModelCatalogService::Ready}));
    EXPECT_EQ(service.Models(Provider::anthropic), std::vector<std::string>{"opus"});
    EXPECT_EQ(Rec("claude.args"),
              "--print\n--input-format\nstream-json\n--output-format\nstream-json\n--verbose\n"
              "--no-session-persistence\n");
    EXPECT_EQ(Rec("claude.stdin"), agents::model::kClaudeListingRequest);
    EXPECT_EQ(Rec("claude.env"), "1|");
    EXPECT_EQ(Rec("claude.pwd"), (dir_ / "w\xC3\xB6rk").string() + "\n");
    EXPECT_EQ(TempFiles(), 0);

    std::string cache = ReadFile(CachePath());
    // The parsed model is written back under its own keys in alphabetical order: value "opus"
    // became "id" and displayName "Opus" became "name".
    EXPECT_NE(cache.find(R"("anthropic":[{"description":"Big","id":"opus","name":"Opus"}])"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(CachePath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: owner only for the file, and
    // likewise for its folder below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(CachePath()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second service of the folder starts from that cache.
    ModelCatalogService again(Options());
    EXPECT_EQ(again.GetStatus(Provider::anthropic), ModelCatalogService::Cached);
    EXPECT_EQ(again.Models(Provider::anthropic), std::vector<std::string>{"opus"});
}

TEST_F(ModelCatalogServiceTest, FailedListingsKeepTheirListsAndTheCacheFile) {
    WriteFile(dir_ / "answer", kClaudeAnswer);
    // A valid answer with exit status 1 is not usable.
    Tool("claude", "cat > /dev/null\ncat '" + (dir_ / "answer").string() + "'\nexit 1\n");
    {
        ModelCatalogService service(Options());
        service.Refresh(Provider::anthropic);
        ASSERT_TRUE(Settled(service));
        EXPECT_EQ(service.GetStatus(Provider::anthropic), ModelCatalogService::Unavailable);
        EXPECT_FALSE(fs::exists(CachePath()));
    }
    // Planted after the first service is gone, so the next one has a list to fall back on. The
    // same failure then ends in Cached instead of Unavailable, and the file must stay byte for
    // byte as it was.
    const std::string cached = R"({"schema":"brisquel-cli-models-v1","providers":{"anthropic":[{"id":"kept"}]}})";
    WriteFile(CachePath(), cached);
    ModelCatalogService service(Options());
    service.Refresh(Provider::anthropic);
    ASSERT_TRUE(Settled(service));
    EXPECT_EQ(service.GetStatus(Provider::anthropic), ModelCatalogService::Cached);
    EXPECT_EQ(service.Models(Provider::anthropic), std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFile(CachePath()), cached);

    // A missing tool fails the same way.
    fs::remove(dir_ / "bin" / "claude");
    ModelCatalogService missing(Options());
    missing.Refresh(Provider::copilot);
    ASSERT_TRUE(Settled(missing));
    EXPECT_EQ(missing.GetStatus(Provider::copilot), ModelCatalogService::Unavailable);
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(ModelCatalogServiceTest, OpenCodeListingAnswersForItsWholeGroup) {
    // The cat returns at end of input, so a tool that is sent no request still needs its input
    // closed. The answer is a model name line followed by a JSON block describing that model.
    Tool("opencode", "cat > \"$REC/opencode.stdin\"\n"
                     "printf 'deepseek/chat\\n{\\n\"providerID\": \"deepseek\",\\n\"id\": \"chat\",\\n"
                     "\"capabilities\": {\"toolcall\": true, \"output\": {\"text\": true}}\\n}\\n'\n");
    ModelCatalogService service(Options());
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    service.Refresh(Provider::local);
    for (Provider p : {Provider::deepseek, Provider::minimax, Provider::google, Provider::opencode})
        EXPECT_EQ(service.GetStatus(p), ModelCatalogService::Loading);
    // Google belongs to the group already being queried, and 42 falls into it as well, so neither
    // starts a second process or sends a notification.
    service.Refresh(Provider::google);
    service.Refresh(static_cast<Provider>(42));
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(Settled(service));
    // Completion is reported once for the whole group, not once per provider: one Loading plus one
    // result makes 2.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Rec("opencode.args"), "models\n--verbose\n");
    EXPECT_EQ(Rec("opencode.stdin"), "");
    EXPECT_EQ(service.Models(Provider::deepseek), std::vector<std::string>{"deepseek/chat"});
    EXPECT_EQ(service.Models(Provider::opencode), std::vector<std::string>{"deepseek/chat"});
    // A successful answer without models for this provider still counts as Ready, with an empty
    // list.
    EXPECT_EQ(service.GetStatus(Provider::minimax), ModelCatalogService::Ready);
    EXPECT_TRUE(service.Models(Provider::minimax).empty());

    service.Refresh(static_cast<Provider>(42));  // values above 10 list OpenCode too
    EXPECT_EQ(service.GetStatus(Provider::opencode), ModelCatalogService::Loading);
    ASSERT_TRUE(Settled(service));
}

// Server-mode tools answer and keep running with a child of their own; the
// answer is read while they run and then the whole group is killed.
TEST_F(ModelCatalogServiceTest, ServerModeToolsAreReadWhileRunningThenStopped) {
    // Makes this process the new parent of orphaned descendants. Without it, the grandchildren
    // left by a killed tool would go to another process and Reaped could not collect them through
    // waitpid.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The child is started before the answer: the tool is killed right after it.
    const std::string child = "sleep 300 &\necho $! > \"$REC/$TOOL.child\"\n";
    // exec replaces the shell, so the sleeper keeps the pid the service started and no extra shell
    // is left in between.
    const std::string keep_running = "exec sleep 300\n";
    // This protocol has no line end to read up to, so the script takes exactly 97 bytes, which
    // must match the length of kCopilotListingRequest. A larger count would block waiting for more
    // input, and a smaller one would fail the comparison below. ${#body} gives the byte length
    // because the body is plain ASCII.
    Tool("copilot",
         "TOOL=copilot\n" + child + "head -c 97 > \"$REC/copilot.stdin\"\n"
         "body='{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-models\",\"result\":{\"models\":[{\"id\":\"gpt-5\",\"name\":\"GPT-5\"}]}}'\n"
         "printf 'Content-Length: %d\\r\\n\\r\\n%s' ${#body} \"$body\"\n" + keep_running);
    // One request line and one answer line, with no handshake. Provider "a" and id "b" are joined
    // to the model name "a/b".
    Tool("pi", "TOOL=pi\n" + child + "IFS= read -r line\nprintf '%s\\n' \"$line\" > \"$REC/pi.stdin\"\n"
               "echo '{\"id\":\"brisquel-models\",\"type\":\"response\",\"command\":\"get_available_models\","
               "\"success\":true,\"data\":{\"models\":[{\"provider\":\"a\",\"id\":\"b\"}]}}'\n" + keep_running);
    // Needs two rounds: the second and third reads block until the service has seen the initialize
    // answer and written again. A service that sent only the first request would leave this tool
    // waiting.
    Tool("muse", "TOOL=muse\n" + child + "IFS= read -r first\nprintf '%s\\n' \"$first\" > \"$REC/muse.stdin\"\n"
                 "echo '{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-init\",\"result\":{}}'\n"
                 "IFS= read -r second\nIFS= read -r third\n"
                 "printf '%s\\n%s\\n' \"$second\" \"$third\" >> \"$REC/muse.stdin\"\n"
                 "echo '{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-models\",\"result\":{\"models\":["
                 "{\"modelId\":\"muse-next\",\"providerId\":\"meta\"}]}}'\n"
                 + keep_running);
    ModelCatalogService service(Options());
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    service.Refresh(Provider::copilot);
    service.Refresh(Provider::pi);
    service.Refresh(Provider::meta);
    // Waits on the statuses and not on Querying, since the lists must be usable as soon as they
    // are read, whether or not the processes have ended.
    ASSERT_TRUE(PollUntil(service, [&] {
        return service.GetStatus(Provider::copilot) != ModelCatalogService::Loading &&
               service.GetStatus(Provider::pi) != ModelCatalogService::Loading &&
               service.GetStatus(Provider::meta) != ModelCatalogService::Loading;
    }));
    EXPECT_EQ(service.Models(Provider::copilot), std::vector<std::string>{"gpt-5"});
    EXPECT_EQ(service.Models(Provider::pi), std::vector<std::string>{"a/b"});
    EXPECT_EQ(service.Models(Provider::meta), std::vector<std::string>{"muse-next"});
    EXPECT_EQ(service.GetStatus(Provider::meta), ModelCatalogService::Ready);
    // Three queries with two notifications each, Loading and then the result.
    EXPECT_EQ(changes, 6);

    ASSERT_TRUE(Settled(service));
    EXPECT_EQ(changes, 6);  // the ends of the killed processes call nothing
    EXPECT_EQ(Rec("copilot.stdin"), agents::model::kCopilotListingRequest);
    EXPECT_EQ(Rec("copilot.args"), "--server\n--stdio\n--no-auto-update\n--log-level\nnone\n");
    EXPECT_EQ(Rec("pi.stdin"), agents::model::kPiListingRequest);
    EXPECT_EQ(Rec("muse.stdin"),
              std::string(agents::model::kMuseInitializeRequest) + agents::model::kMuseListingRequest);
    EXPECT_EQ(Rec("muse.env"), "1|1");
    EXPECT_EQ(Rec("muse.args"), "serve\n--no-session-log\n");
    for (const char* tool : {"copilot.child", "pi.child", "muse.child"}) {
        auto pid = static_cast<pid_t>(std::atoi(Rec(tool).c_str()));
        // atoi yields 0 for an empty record, and pid 0 would make waitpid and kill address the
        // whole process group, so the test stops here first.
        ASSERT_GT(pid, 1) << tool;
        EXPECT_TRUE(Reaped(pid)) << tool;
    }
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(ModelCatalogServiceTest, MuseRefusalsAndEmptyAnswersKeepTheBuiltInList) {
    // The first case refuses at the handshake; the second completes it but lists only a model of
    // another provider, which is filtered out and leaves nothing.
    struct Case {
        const char* init_reply;
        const char* models_reply;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"brisquel-init","error":{"code":-1}})", ""},
        {R"({"jsonrpc":"2.0","id":"brisquel-init","result":{}})",
         R"({"jsonrpc":"2.0","id":"brisquel-models","result":{"models":[{"modelId":"x","providerId":"other"}]}})"},
    };
    for (const Case& c : cases) {
        Tool("muse", std::string("IFS= read -r first\necho '") + c.init_reply + "'\n" +
                         "IFS= read -r a\nIFS= read -r b\necho '" + c.models_reply + "'\nexec sleep 300\n");
        ModelCatalogService service(Options());
        service.Refresh(Provider::meta);
        // The script would sleep for 300 seconds, so a change within 5 has to come from its answer
        // and not from its exit.
        ASSERT_TRUE(PollUntil(service, [&] { return service.GetStatus(Provider::meta) != ModelCatalogService::Loading; }, 5));
        // An empty result counts as a failure here, unlike in the OpenCode group: the built-in
        // three models stay and the status is Cached.
        EXPECT_EQ(service.GetStatus(Provider::meta), ModelCatalogService::Cached);
        EXPECT_EQ(service.Models(Provider::meta).size(), 3u);
        ASSERT_TRUE(Settled(service));
    }
}

// The output grows several times before and after the list request: the
// request still goes out once.
TEST_F(ModelCatalogServiceTest, MuseGetsItsListRequestOnce) {
    // Three extra lines about 50 ms apart make the output grow in steps, so the service meets the
    // same initialize answer on several polls.
    const std::string events = "for i in 1 2 3; do sleep 0.05; echo '{\"event\":1}'; done\n";
    // After the expected three lines, cat keeps collecting input for up to 0.3 seconds. A repeated
    // list request would land in the record and break the exact comparison at the end. The answer
    // is sent only after that window, so the service cannot stop the tool before it closes.
    Tool("muse", "IFS= read -r first\nprintf '%s\\n' \"$first\" > \"$REC/muse.stdin\"\n"
                 "echo '{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-init\",\"result\":{}}'\n" + events +
                 "IFS= read -r a\nIFS= read -r b\nprintf '%s\\n%s\\n' \"$a\" \"$b\" >> \"$REC/muse.stdin\"\n" +
                 events + "timeout 0.3 cat >> \"$REC/muse.stdin\"\n"
                 "echo '{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-models\",\"result\":{\"models\":["
                 "{\"modelId\":\"muse-next\",\"providerId\":\"meta\"}]}}'\nexec sleep 300\n");
    ModelCatalogService service(Options());
    service.Refresh(Provider::meta);
    ASSERT_TRUE(Settled(service));
    EXPECT_EQ(service.Models(Provider::meta), std::vector<std::string>{"muse-next"});
    EXPECT_EQ(Rec("muse.stdin"),
              std::string(agents::model::kMuseInitializeRequest) + agents::model::kMuseListingRequest);
}

TEST_F(ModelCatalogServiceTest, LimitsEndHangsAndFloods) {
    Tool("opencode", "exec sleep 300\n");
    // 16777217 is 16 * 1024 * 1024 + 1, one byte more than 16 MiB. The sleep afterwards keeps the
    // tool alive, so its exit cannot be what ends the query.
    Tool("claude", "head -c 16777217 /dev/zero\nexec sleep 300\n");
    ModelCatalogService service(Options());
    service.SetQueryTimeLimit(std::chrono::milliseconds(300));
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    // Taken before Refresh, so the measured time covers the whole limit and can be compared with
    // 300 ms exactly.
    auto start = std::chrono::steady_clock::now();
    service.Refresh(Provider::opencode);
    ASSERT_TRUE(PollUntil(service, [&] { return service.GetStatus(Provider::opencode) != ModelCatalogService::Loading; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(service.GetStatus(Provider::opencode), ModelCatalogService::Unavailable);
    ASSERT_TRUE(Settled(service));
    EXPECT_EQ(changes, 2);

    // Longer than the 10 seconds PollUntil waits, so the second query can pass only by being ended
    // for its output size and not for its duration.
    service.SetQueryTimeLimit(std::chrono::seconds(20));
    service.Refresh(Provider::anthropic);
    ASSERT_TRUE(PollUntil(service, [&] { return service.GetStatus(Provider::anthropic) != ModelCatalogService::Loading; }));
    EXPECT_EQ(service.GetStatus(Provider::anthropic), ModelCatalogService::Unavailable);
    ASSERT_TRUE(Settled(service));
    // The earlier 2 plus Loading and Unavailable for this query; stopping the tool adds nothing.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(ModelCatalogServiceTest, NoTemporaryFileMeansNoQuery) {
    Tool("claude", "exec sleep 300\n");
    // This folder is not created, so no temporary file can be opened in it. The scope ends before
    // the fixture's own TMPDIR scope, which then restores the outer value.
    ScopedEnv missing("TMPDIR", (dir_ / "missing").string());
    ModelCatalogService service(Options());
    std::vector<int> seen;
    service.on_changed = [&] { seen.push_back(service.GetStatus(Provider::anthropic)); };
    service.Refresh(Provider::anthropic);
    // Both statuses arrive within Refresh, with no Poll in between, and the absent .args record
    // below shows that the tool was not started.
    EXPECT_EQ(seen, (std::vector<int>{ModelCatalogService::Loading, ModelCatalogService::Unavailable}));
    EXPECT_FALSE(service.Querying());
    EXPECT_FALSE(fs::exists(dir_ / "rec" / "claude.args"));
}

TEST_F(ModelCatalogServiceTest, DestroyingTheServiceMidQueryStopsEverythingSilently) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // $$ is the shell's pid and stays valid after exec, so it names the very process the service
    // started; $! names that process's own child.
    Tool("copilot", "sleep 300 &\necho $! > \"$REC/child\"\necho $$ > \"$REC/tool\"\nexec sleep 300\n");
    int changes = 0;
    {
        ModelCatalogService service(Options());
        service.Refresh(Provider::copilot);
        // Attached after Refresh so that the Loading notification is not counted; whatever is
        // counted comes from polling or from the destructor.
        service.on_changed = [&] { ++changes; };
        // The shell creates each file before writing to it, so the test waits for content.
        // Destroying the service earlier could leave a pid unrecorded.
        ASSERT_TRUE(PollUntil(service, [&] { return !Rec("child").empty() && !Rec("tool").empty(); }));
        // Confirms that a temporary file exists during the query, which gives the zero after
        // destruction its meaning.
        EXPECT_EQ(TempFiles(), 1);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(TempFiles(), 0);
    pid_t tool = static_cast<pid_t>(std::atoi(Rec("tool").c_str()));
    // Signal 0 still succeeds for a killed process that nobody has waited for, so a failure here
    // shows that it was reaped as well.
    EXPECT_NE(kill(tool, 0), 0);  // killed and reaped by the service
    EXPECT_TRUE(Reaped(static_cast<pid_t>(std::atoi(Rec("child").c_str()))));
}

TEST_F(ModelCatalogServiceTest, FinishMovesStatusesAndTwoServicesShareTheFile) {
    // Both services are constructed before either saves, so neither starts with the other's list.
    // Finish is called directly with a success flag and the tool's output, so no process is
    // needed.
    ModelCatalogService first(Options());
    ModelCatalogService second(Options());
    first.Finish(Provider::pi, true,
                 R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"p","id":"one"}]}})" "\n");
    EXPECT_EQ(first.GetStatus(Provider::pi), ModelCatalogService::Ready);
    second.Finish(Provider::pi, true,
                  R"({"id":"brisquel-models","type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"p","id":"two"}]}})" "\n");
    ModelCatalogService reader(Options());
    // The later save replaces the provider's list instead of merging with it, so "p/one" is gone.
    EXPECT_EQ(reader.Models(Provider::pi), std::vector<std::string>{"p/two"});

    second.Finish(Provider::pi, false, "");
    // A failed query moves Ready back to Cached, because the list is kept but no longer comes from
    // the latest query.
    EXPECT_EQ(second.GetStatus(Provider::pi), ModelCatalogService::Cached);
    EXPECT_EQ(second.Models(Provider::pi), std::vector<std::string>{"p/two"});
    // The success flag alone is not enough: this text has the blank line that ends a header but no
    // length or body, and with no earlier list the status is Unavailable.
    second.Finish(Provider::copilot, true, "garbage\r\n\r\n");
    EXPECT_EQ(second.GetStatus(Provider::copilot), ModelCatalogService::Unavailable);
}
