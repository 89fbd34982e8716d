/*
 * Checks the shell text EnvironmentService produces, first as exact strings and then by running
 * it. Exports gives the variable lines, and Runner writes them into run.sh together with the
 * setup, command and cleanup texts. CommonExports holds the expected lines shared by the string
 * tests. RunScriptTest puts recording scripts in place of npm, composer and the helper, so the
 * order, folder and variables of each call can be read back from one log file.
 */
#include "projects/application/environment_service.h"

#include "environment_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

using environment_test::ThrownBy;
using projects::application::EnvironmentService;
using projects::model::LocalEnvironment;
namespace fs = std::filesystem;

namespace {

// The members depend on their order: work must exist before root and helper are built from its
// path, and service takes both.
class EnvironmentScriptsTest : public ::testing::Test {
protected:
    testsupport::TempDir work;
    std::string root = work.str() + "/environments";
    std::string helper = work.str() + "/bin/brisquel_environment_helper";
    EnvironmentService service{root, helper};

    // Leaves setup, command and cleanup unset, so each test fills in just the parts it is about.
    LocalEnvironment Environment(const std::string& checkout) {
        LocalEnvironment environment;
        environment.checkout = checkout;
        environment.hostname = "shop-main-18000.localhost";
        environment.port = 18000;
        return environment;
    }

    // The runtime folder is named after the port, which keeps environments with different ports
    // apart.
    std::string Dir() const { return root + "/runtime/18000"; }

    // Takes the checkout already quoted, because its path may hold a quote character and the tests
    // spell out the expected escaping themselves. The other values contain none and are simply
    // wrapped in quotes.
    std::string CommonExports(const std::string& quoted_checkout) const {
        return "export BRISQUEL_COMPOSE_HELPER='" + helper + "'\n"
               "export PORT='18000'\n"
               "export HOST='127.0.0.1'\n"
               "export APP_URL='http://shop-main-18000.localhost:18000'\n"
               "export BRISQUEL_ENV_URL='http://shop-main-18000.localhost:18000'\n"
               "export BRISQUEL_ENV_HOST='shop-main-18000.localhost'\n"
               "export BRISQUEL_ENV_DIR='" + Dir() + "'\n"
               "export BRISQUEL_CHECKOUT=" + quoted_checkout + "\n"
               "export COMPOSE_PROJECT_NAME='brisquel-18000'\n"
               "export BRISQUEL_ENV_RUN='" + Dir() + "/run.sh'\n"
               "export VITE_PORT='18001'\n"
               "export BRISQUEL_PORT_0='18000'\n"
               "export BRISQUEL_PORT_1='18001'\n"
               "export BRISQUEL_PORT_2='18002'\n"
               "export BRISQUEL_PORT_3='18003'\n"
               "export BRISQUEL_PORT_4='18004'\n"
               "export BRISQUEL_PORT_5='18005'\n"
               "export BRISQUEL_PORT_6='18006'\n"
               "export BRISQUEL_PORT_7='18007'\n"
               "export BRISQUEL_PORT_8='18008'\n"
               "export BRISQUEL_PORT_9='18009'\n";
    }
};

TEST_F(EnvironmentScriptsTest, ExportLines) {
    fs::path plain = work / "it's shop";
    fs::create_directories(plain);
    // Inside single quotes a quote cannot be escaped, so it becomes '\'': close the string, add an
    // escaped quote, open it again. The path it's shop thus turns into 'it'\''s shop'.
    std::string quoted = "'" + work.str() + "/it'\\''s shop'";
    std::string exports = service.Exports(Environment(plain.string()));
    EXPECT_EQ(exports, CommonExports(quoted));
    // Eleven named variables plus BRISQUEL_PORT_0 to BRISQUEL_PORT_9 make 21 lines.
    EXPECT_EQ(std::count(exports.begin(), exports.end(), '\n'), 21);
    struct stat st {};
    // The test never creates this folder itself; it has to be there, open to its owner alone, once
    // the exports have been made.
    ASSERT_EQ(stat(Dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path laravel = work / "laravel";
    // An empty artisan file is enough to mark the checkout as Laravel; its content plays no part.
    testsupport::WriteFile(laravel / "artisan", "");
    exports = service.Exports(Environment(laravel.string()));
    EXPECT_EQ(exports, CommonExports("'" + laravel.string() + "'") +
                           "export DB_CONNECTION='sqlite'\n"
                           "export DB_DATABASE='" + Dir() + "/database.sqlite'\n"
                           "export SESSION_DRIVER='file'\n"
                           "export CACHE_STORE='file'\n"
                           "export CACHE_DRIVER='file'\n"
                           "export QUEUE_CONNECTION='sync'\n"
                           "export SESSION_COOKIE='brisquel_18000'\n"
                           "export SESSION_DOMAIN='shop-main-18000.localhost'\n");
    // The 21 common lines plus 8 for Laravel, which point the database at a file in the runtime
    // folder and scope the session cookie and domain to this environment.
    EXPECT_EQ(std::count(exports.begin(), exports.end(), '\n'), 29);
}

TEST_F(EnvironmentScriptsTest, RunnerScript) {
    fs::path checkout = work / "it's shop";
    fs::create_directories(checkout);
    LocalEnvironment environment = Environment(checkout.string());
    // Has both a line break and quotes, to show that the whole setup reaches /bin/sh -ec as one
    // argument with its lines intact.
    environment.setup = "npm ci\necho 'set up'";
    environment.command = "npm run dev";
    std::string quoted = "'" + work.str() + "/it'\\''s shop'";

    std::string path = service.Runner(environment);
    EXPECT_EQ(path, Dir() + "/run.sh");
    // The order matters: the exports and the cd come before the --inside test, so the helper
    // started by exec inherits the variables and the folder. Setup and command come after it and
    // run only in the inner call.
    EXPECT_EQ(testsupport::ReadFile(path),
              "#!/bin/sh\numask 077\nset -eu\n" + CommonExports(quoted) + "cd " + quoted + "\n" +
                  "export BRISQUEL_ENV_CLEANUP=''\n"
                  "if [ \"${1-}\" != --inside ]; then exec \"$BRISQUEL_COMPOSE_HELPER\" run \"$0\"; fi\n"
                  "if [ \"${BRISQUEL_LANGUAGE-}\" = es ]; then printf 'Preparando el entorno local\xe2\x80\xa6\\n'; "
                  "else printf 'Preparing local environment\xe2\x80\xa6\\n'; fi\n"
                  "/bin/sh -ec 'npm ci\necho '\\''set up'\\'''\n"
                  "if [ \"${BRISQUEL_LANGUAGE-}\" = es ]; then printf 'Iniciando %s\\n' "
                  "'http://shop-main-18000.localhost:18000'; else printf 'Starting %s\\n' "
                  "'http://shop-main-18000.localhost:18000'; fi\n"
                  "/bin/sh -ec 'npm run dev'\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The script is written under a .tmp name first; nothing of that may remain after success.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // An empty setup drops the whole preparing step, message included, while the cleanup text
    // travels to the helper in a variable.
    environment.setup = "";
    environment.cleanup = "docker compose down";
    std::string text = testsupport::ReadFile(service.Runner(environment));
    EXPECT_EQ(text.find("Preparing"), std::string::npos);
    EXPECT_NE(text.find("\nexport BRISQUEL_ENV_CLEANUP='docker compose down'\n"), std::string::npos);
}

TEST_F(EnvironmentScriptsTest, FailedRunnerWriteKeepsThePreviousScript) {
    fs::create_directories(work / "c");
    LocalEnvironment environment = Environment((work / "c").string());
    environment.command = "first";
    std::string path = service.Runner(environment);
    std::string before = testsupport::ReadFile(path);
    // A folder at the temporary path makes opening it for writing fail. Since run.sh itself is not
    // touched before that step succeeds, the script saying "first" must survive byte for byte.
    fs::create_directories(path + ".tmp");  // cannot be opened for writing
    environment.command = "second";
    EXPECT_EQ(ThrownBy([&] { service.Runner(environment); }), "Cannot write environment runner.");
    EXPECT_EQ(testsupport::ReadFile(path), before);
}

// A stand-in for each tool, first on PATH, that records how it was called.
class RunScriptTest : public EnvironmentScriptsTest {
protected:
    fs::path tools = work / "tools";
    fs::path log = work / "calls.log";

    void SetUp() override {
        for (const char* tool : {"npm", "composer"}) {
            // Appends one line per call, so the log keeps the order of calls. The last line sets
            // the exit status: a first argument of "fail" makes the tool exit with 1, anything
            // else with 0.
            testsupport::WriteFile(tools / tool,
                                   "#!/bin/sh\nprintf '%s %s in %s port %s\\n' \"$(basename \"$0\")\" \"$*\" \"$PWD\" "
                                   "\"$PORT\" >> \"$CALL_LOG\"\n[ \"$1\" != fail ]\n");
            fs::permissions(tools / tool, fs::perms::owner_all);
        }
        // The helper stand-in shows that run.sh hands itself to the helper.
        testsupport::WriteFile(helper, "#!/bin/sh\nprintf 'helper %s %s cleanup=%s in %s\\n' \"$1\" \"$2\" "
                                       "\"$BRISQUEL_ENV_CLEANUP\" \"$PWD\" >> \"$CALL_LOG\"\n");
        fs::permissions(helper, fs::perms::owner_all);
    }

    // Runs the script through /bin/sh with the given arguments after its path, so {"--inside"}
    // arrives as $1 and an empty list leaves $1 unset.
    shared::core::ProcessResult RunScript(const std::string& script, std::vector<std::string> args) {
        std::vector<std::string> argv{"/bin/sh", script};
        argv.insert(argv.end(), args.begin(), args.end());
        shared::core::ProcessOptions options;
        // The tools folder comes first so the recording npm and composer win, and the real PATH
        // follows because the scripts still need commands such as basename.
        options.env = {{"PATH", tools.string() + ":" + std::getenv("PATH")}, {"CALL_LOG", log.string()}};
        // Shell errors then show up in result.out, which the assertions print on failure.
        options.merge_stderr = true;
        return shared::core::RunProcess(argv, options);
    }
};

TEST_F(RunScriptTest, InsideRunsSetupThenCommandInTheCheckout) {
    fs::path checkout = work / "it's shop";
    fs::create_directories(checkout);
    LocalEnvironment environment = Environment(checkout.string());
    environment.setup = "npm ci\ncomposer install";
    // $PORT is stored unexpanded and replaced only when the inner shell runs the command, hence
    // 18000 in the log below.
    environment.command = "npm run dev -- --port \"$PORT\"";
    environment.cleanup = "echo bye";
    std::string script = service.Runner(environment);

    shared::core::ProcessResult result = RunScript(script, {"--inside"});
    EXPECT_TRUE(result.Succeeded()) << result.out;
    EXPECT_EQ(result.out, "Preparing local environment\xe2\x80\xa6\nStarting http://shop-main-18000.localhost:18000\n");
    std::string in = " in " + fs::canonical(checkout).string() + " port 18000\n";
    // Comparing the whole log proves the order as well: both setup lines, then the command.
    EXPECT_EQ(testsupport::ReadFile(log), "npm ci" + in + "composer install" + in + "npm run dev -- --port 18000" + in);

    // Without --inside the script goes through the helper, with the
    // variables, the checkout folder and the cleanup text already set.
    fs::remove(log);
    result = RunScript(script, {});
    EXPECT_TRUE(result.Succeeded()) << result.out;
    // The helper's line is the entire log, so neither setup nor command ran in the outer call. The
    // recording helper does not call the script back.
    EXPECT_EQ(testsupport::ReadFile(log),
              "helper run " + script + " cleanup=echo bye in " + fs::canonical(checkout).string() + "\n");
}

TEST_F(RunScriptTest, FailingSetupStopsBeforeTheServer) {
    fs::create_directories(work / "c");
    LocalEnvironment environment = Environment((work / "c").string());
    // The npm script exits with 1 for "fail"; sh -e ends the setup there, and set -e in run.sh
    // ends the script before the command.
    environment.setup = "npm fail";
    environment.command = "npm run dev";
    shared::core::ProcessResult result = RunScript(service.Runner(environment), {"--inside"});
    // Checked apart from the code, since a script killed by a signal would not show that the
    // failure was passed on.
    EXPECT_EQ(result.outcome, shared::core::ProcessResult::Outcome::Exited);
    EXPECT_NE(result.exit_code, 0);
    std::string calls = testsupport::ReadFile(log);
    EXPECT_NE(calls.find("npm fail"), std::string::npos);
    EXPECT_EQ(calls.find("npm run dev"), std::string::npos);
}

TEST_F(RunScriptTest, QuotedValuesCannotRunCommands) {
    // A checkout path and commands full of shell syntax stay plain text.
    fs::path checkout = work / "x'; touch pwned; '$(touch pwned2)`touch pwned3`";
    fs::create_directories(checkout);
    LocalEnvironment environment = Environment(checkout.string());
    environment.hostname = "h'$(touch pwned4)'-18000.localhost";
    // Prints the two values from inside the inner shell. Double quotes expand the variables once,
    // and the result is not evaluated again.
    environment.command = "printf '%s\\n' \"$BRISQUEL_CHECKOUT\" \"$BRISQUEL_ENV_HOST\"";
    environment.cleanup = "'$(touch pwned5)";
    shared::core::ProcessResult result = RunScript(service.Runner(environment), {"--inside"});
    EXPECT_TRUE(result.Succeeded()) << result.out;
    EXPECT_NE(result.out.find(checkout.string() + "\nh'$(touch pwned4)'-18000.localhost\n"), std::string::npos)
        << result.out;
    // A touch that ran would leave its file in the shell's current folder, which is the checkout
    // after the cd; the work and runtime folders are searched too.
    for (const fs::path& where : {work.path(), checkout, fs::path(Dir())})
        for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4", "pwned5"})
            EXPECT_FALSE(fs::exists(where / name)) << (where / name);
}

}  // namespace
