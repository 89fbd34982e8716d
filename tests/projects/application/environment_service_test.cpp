/*
 * Tests EnvironmentService on real folders, git repositories and its database below a temporary
 * directory. Get is the centre: it turns a checkout path into an environment with a hostname, a
 * port and proposed commands, and returns saved commands once Save has stored them. Worktrees and
 * CreateWorktree are compared with what git itself reports. The port numbers expected in hostnames
 * depend on the order in which checkouts are first passed to Get.
 */
#include "projects/application/environment_service.h"

#include "environment_test_support.h"
#include "projects/application/environment_presets.h"
#include "support/loopback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

using environment_test::Git;
using environment_test::MakeRepository;
using environment_test::ThrownBy;
using projects::application::EnvironmentService;
using projects::application::EnvironmentSlug;
using projects::model::LocalEnvironment;
namespace fs = std::filesystem;

namespace {

class EnvironmentServiceTest : public ::testing::Test {
protected:
    testsupport::TempDir work;
    std::string root = (work / "data" / "environments").string();
    // The helper path only has to be a string here, because no test in this fixture runs the
    // scripts made from it.
    EnvironmentService service{root, "/opt/brisquel/brisquel_environment_helper"};
};

// Letters become lower case, each run of other bytes becomes one hyphen, and hyphens at the ends
// are dropped. If nothing is left, the result is "workspace". The two bytes of é and the space
// after it give a single hyphen. The cut to 38 characters comes after the trimming: 37 x, a hyphen
// and 22 y end as 37 x and a hyphen, which stays.
TEST(EnvironmentText, Slug) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"My Shop", "my-shop"},
        {"__init__", "init"},
        {"%%%", "workspace"},
        {"", "workspace"},
        {"caf\xc3\xa9 au lait", "caf-au-lait"},
        {"a--b  c", "a-b-c"},
        {std::string(37, 'x') + " " + std::string(22, 'y'), std::string(37, 'x') + "-"},
        {std::string(60, 'Q'), std::string(38, 'q')},
    };
    for (const Case& c : cases) EXPECT_EQ(EnvironmentSlug(c.in), c.out) << c.in;
}

TEST(EnvironmentText, QuoteAndUrl) {
    EXPECT_EQ(EnvironmentService::Quote("it's"), "'it'\\''s'");
    // An empty value must still give a pair of quotes, or the shell would see no argument at all.
    EXPECT_EQ(EnvironmentService::Quote(""), "''");
    LocalEnvironment environment;
    environment.hostname = "shop-main-18000.localhost";
    environment.port = 18000;
    EXPECT_EQ(projects::application::EnvironmentUrl(environment), "http://shop-main-18000.localhost:18000");
}

TEST_F(EnvironmentServiceTest, StorageIsPrivateAndCanonicalChecksFolders) {
    struct stat st {};
    // The fixture's constructor has already created the folder, with its missing parent "data",
    // and the database inside it.
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(root + "/environments.db"));

    fs::create_directories(work / "real");
    fs::create_symlink(work / "real", work / "link");
    // Symbolic links are resolved, so a checkout reached through a link and by its real path has
    // one name.
    EXPECT_EQ(EnvironmentService::Canonical((work / "link").string()), fs::canonical(work / "real").string());
    testsupport::WriteFile(work / "file", "x");
    // A missing path, a regular file and an empty string are refused alike, and the message ends
    // with the path as it was given.
    for (std::string path : {(work / "missing").string(), (work / "file").string(), std::string()})
        EXPECT_EQ(ThrownBy([&] { EnvironmentService::Canonical(path); }), "Checkout folder is unavailable: " + path);

    // A regular file where a parent folder is needed makes the storage impossible to create, and
    // the constructor has to report that by throwing.
    testsupport::WriteFile(work / "blocked", "x");
    EXPECT_THROW(EnvironmentService((work / "blocked" / "environments").string()), std::exception);
}

TEST_F(EnvironmentServiceTest, NamesFromFolderBranchWorktreeAndDetachedHead) {
    // Four blocks in a row, the first after an earlier environment's.
    const testsupport::PortBlock ports(4);
    // Has to come before the first Get, as the port blocks are handed out from here on.
    environment_test::NextEnvironmentPortsAt(root, ports.First());
    // Blocks are ten ports apart, so block 2 begins at the first port + 20.
    auto port = [&](int block) { return std::to_string(ports.First() + 10 * block); };

    fs::create_directories(work / "Plain Folder");
    // Outside a repository there is no branch part, just the folder's slug and the port.
    EXPECT_EQ(service.Get((work / "Plain Folder").string()).hostname, "plain-folder-" + port(0) + ".localhost");

    fs::path shop = work / "shop";
    MakeRepository(shop);
    LocalEnvironment main = service.Get(shop.string());
    // In a repository the branch follows the folder: "shop", "main", then the port.
    EXPECT_EQ(main.hostname, "shop-main-" + port(1) + ".localhost");
    EXPECT_EQ(main.checkout, fs::canonical(shop).string());

    projects::application::Worktree created = service.CreateWorktree(shop.string(), "Fix");
    EXPECT_EQ(created.branch, "codex/shop-fix-1");
    EXPECT_EQ(created.path, fs::canonical(root + "/worktrees/shop-fix-1").string());
    // The folder shop-fix-1 and the branch codex/shop-fix-1 are both turned into slugs and joined,
    // hence the repetition. The port is that of block 2, so creating the worktree did not use up a
    // block of its own.
    EXPECT_EQ(service.Get(created.path).hostname, "shop-fix-1-codex-shop-fix-1-" + port(2) + ".localhost");

    fs::path detached = work / "detached";
    Git(shop, {"worktree", "add", "-q", "--detach", detached.string()});
    // The first "detached" is the folder's name, the second stands in for the missing branch.
    EXPECT_EQ(service.Get(detached.string()).hostname, "detached-detached-" + port(3) + ".localhost");

    // Asking again changes nothing.
    EXPECT_EQ(service.Get(shop.string()).port, ports.First() + 10);
}

TEST_F(EnvironmentServiceTest, WorktreeListing) {
    fs::path repo = work / "repo";
    MakeRepository(repo);
    // The space in the folder name and the slash in the branch name show that both are read back
    // whole.
    Git(repo, {"worktree", "add", "-q", "-b", "feature/x", (work / "wt one").string()});
    Git(repo, {"worktree", "add", "-q", "--detach", (work / "wt-detached").string()});
    auto worktrees = service.Worktrees(repo.string());
    ASSERT_EQ(worktrees.size(), 3u);
    // The main checkout comes first. Both sides are made canonical because the temporary directory
    // may itself be reached through a link.
    EXPECT_EQ(fs::canonical(worktrees[0].path), fs::canonical(repo));
    EXPECT_EQ(worktrees[0].branch, "main");
    EXPECT_EQ(fs::canonical(worktrees[1].path), fs::canonical(work / "wt one"));
    EXPECT_EQ(worktrees[1].branch, "feature/x");
    EXPECT_EQ(worktrees[2].branch, "detached");

    fs::create_directories(work / "not-a-repo");
    // Git's own complaint has to reach the caller inside the exception's message.
    std::string message = ThrownBy([&] { service.Worktrees((work / "not-a-repo").string()); });
    EXPECT_NE(message.find("not a git repository"), std::string::npos) << message;
}

TEST_F(EnvironmentServiceTest, CreateWorktreeSkipsTakenBranchesAndFolders) {
    fs::path repo = work / "My Repo";
    MakeRepository(repo);
    // Number 1 is taken by a branch without a folder and number 2 by a folder without a branch.
    // Either one rules a number out, so the new worktree gets 3.
    Git(repo, {"branch", "codex/my-repo-api-1"});
    fs::create_directories(root + "/worktrees/my-repo-api-2");
    projects::application::Worktree created = service.CreateWorktree(repo.string(), "API");
    EXPECT_EQ(created.branch, "codex/my-repo-api-3");
    EXPECT_TRUE(fs::exists(fs::path(created.path) / "README"));
    // The new branch starts at the commit the repository has checked out.
    EXPECT_EQ(Git(repo, {"rev-parse", "HEAD"}), Git(created.path, {"rev-parse", "HEAD"}));

    fs::create_directories(work / "plain");
    // ThrownBy returns this text when nothing was thrown, so any other result means the call
    // failed as it must.
    EXPECT_NE(ThrownBy([&] { service.CreateWorktree((work / "plain").string(), "x"); }), "<no exception>");
}

struct PresetCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string setup, command, cleanup;
};

TEST_F(EnvironmentServiceTest, DefaultCommandsFromTheCheckout) {
    // The lone -- makes npm pass the rest on to the script. --strictPort makes Vite fail on a
    // taken port instead of moving to another, which would not match the environment's URL. $PORT
    // stays literal here and is expanded when the command runs.
    const std::string vite = " -- --host 127.0.0.1 --port \"$PORT\" --strictPort";
    const std::string compose_command = "docker compose -f \"$BRISQUEL_ENV_DIR/compose.json\" up --build --remove-orphans";
    // The cases fix the order of choice: a compose file beats package.json, and "dev" beats
    // "start" unless it is not a string. A lock file turns npm install into npm ci. Host and port
    // options are added for vite and next, while "node server.js" is started without them.
    // Unusable JSON or no suitable script gives empty commands instead of an error.
    const std::vector<PresetCase> cases = {
        {"nothing", {{"README", ""}}, "", "", ""},
        {"vite dev, no lock", {{"package.json", R"({"scripts":{"dev":"vite","start":"node server.js"}})"}},
         "npm install", "npm run dev" + vite, ""},
        {"lock file", {{"package.json", R"({"scripts":{"dev":"vite --open"}})"}, {"package-lock.json", "{}"}},
         "npm ci", "npm run dev" + vite, ""},
        {"next start", {{"package.json", R"({"scripts":{"start":"next start"}})"}}, "npm install",
         "npm start -- --hostname 127.0.0.1 --port \"$PORT\"", ""},
        {"dev not a string", {{"package.json", R"({"scripts":{"dev":5,"start":"node server.js"}})"}}, "npm install",
         "npm start", ""},
        {"only build", {{"package.json", R"({"scripts":{"build":"vite build"}})"}}, "", "", ""},
        {"invalid json", {{"package.json", R"({"scripts":)"}}, "", "", ""},
        {"top level array", {{"package.json", R"([1])"}}, "", "", ""},
        {"empty dev", {{"package.json", R"({"scripts":{"dev":""}})"}}, "", "", ""},
        {"compose", {{"docker-compose.yaml", ""}, {"package.json", R"({"scripts":{"dev":"vite"}})"}},
         "docker compose config --format json > \"$BRISQUEL_ENV_DIR/compose-source.json\"\n"
         "\"$BRISQUEL_COMPOSE_HELPER\" \"$BRISQUEL_ENV_DIR/compose.json\" < \"$BRISQUEL_ENV_DIR/compose-source.json\"",
         compose_command,
         "if [ -f \"$BRISQUEL_ENV_DIR/compose.json\" ]; then docker compose -f \"$BRISQUEL_ENV_DIR/compose.json\" down "
         "--remove-orphans; fi"},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so files of an earlier one cannot influence the choice.
        testsupport::TempDir checkout;
        for (const auto& [name, content] : c.files) testsupport::WriteFile(checkout / name, content);
        LocalEnvironment environment = service.Get(checkout.str());
        EXPECT_EQ(environment.setup, c.setup);
        EXPECT_EQ(environment.command, c.command);
        EXPECT_EQ(environment.cleanup, c.cleanup);
    }
}

TEST_F(EnvironmentServiceTest, ArtisanWinsAndSavedCommandsWin) {
    fs::path checkout = work / "app";
    testsupport::WriteFile(checkout / "artisan", "");
    // Present to show that artisan takes precedence: the cleanup stays empty, where a compose
    // checkout would get a docker command.
    testsupport::WriteFile(checkout / "compose.yaml", "");
    LocalEnvironment environment = service.Get(checkout.string());
    EXPECT_EQ(environment.command, "php artisan serve --host=127.0.0.1 --port=\"$PORT\"");
    // Ten line breaks and no final one, so the proposal has eleven lines, from composer install to
    // the closing fi.
    ASSERT_EQ(std::count(environment.setup.begin(), environment.setup.end(), '\n'), 10);
    EXPECT_TRUE(environment.setup.starts_with("composer install --no-interaction\n"));
    EXPECT_NE(environment.setup.find("\n  if [ -f package-lock.json ]; then npm ci; else npm install; fi\n"),
              std::string::npos);
    EXPECT_TRUE(environment.setup.ends_with("\nfi"));
    EXPECT_EQ(environment.cleanup, "");

    // Proposals are not stored; a saved command is returned as saved.
    environment.setup = "";
    environment.command = "./serve";
    environment.cleanup = "./stop";
    service.Save(environment);
    LocalEnvironment saved = service.Get(checkout.string());
    EXPECT_EQ(saved.setup, "");
    EXPECT_EQ(saved.command, "./serve");
    EXPECT_EQ(saved.cleanup, "./stop");
    EXPECT_TRUE(fs::exists(service.RuntimeDir(saved) + "/run.sh"));
}

TEST_F(EnvironmentServiceTest, PackageJsonMustBeASmallRegularFile) {
    testsupport::TempDir fifo_checkout;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(mkfifo((fifo_checkout / "package.json").c_str(), 0600), 0);
    LocalEnvironment environment = service.Get(fifo_checkout.str());  // must not block on the FIFO
    EXPECT_EQ(environment.command, "");

    testsupport::TempDir big_checkout;
    // Valid JSON with a usable vite script. The padding alone is as long as the limit, so the
    // whole file exceeds it, and size is the one reason left for an empty command.
    std::string big = R"({"scripts":{"dev":"vite"},"pad":")" +
                      std::string(projects::application::kPackageJsonLimit, 'x') + "\"}";
    testsupport::WriteFile(big_checkout / "package.json", big);
    EXPECT_EQ(service.Get(big_checkout.str()).command, "");

    testsupport::TempDir dir_checkout;
    // A folder of that name exists but is not a regular file, so it must count as no package.json.
    fs::create_directories(dir_checkout / "package.json");
    EXPECT_EQ(service.Get(dir_checkout.str()).command, "");
}

}  // namespace
