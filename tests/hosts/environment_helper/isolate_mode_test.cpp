/*
 * Runs the helper as a separate process with an output path as its argument and a Compose
 * configuration in JSON on standard input, then checks the exit code, both output streams and the
 * file it leaves. Most tests go through the fixture's Run, which fills out and err; the one that
 * needs an input without an end uses Children directly. Success means code 0 and a rewritten
 * configuration in the output file. Failure means code 1, a message on standard error and an
 * output path left as it was.
 */
#include "helper_harness.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using helper_test::Children;
using helper_test::ExitCode;
using helper_test::HelperPath;
using helper_test::Launch;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "Run this helper from an Brisquel environment.\n";

class IsolateModeTest : public ::testing::Test {
protected:
    // Declared first because checkout and output are built from it.
    testsupport::TempDir work;
    fs::path checkout = work / "checkout";
    fs::path output = work / "compose.json";
    std::string out, err;

    void SetUp() override { fs::create_directories(checkout); }

    // Runs the helper to its end and returns its exit code, or -1 if a signal ended it or the wait
    // timed out. An empty env stands for the default checkout and port 18000; a non-empty one
    // replaces both, so a caller changing one must pass the other too. Each call overwrites out
    // and err.
    int Run(std::vector<std::string> args, const std::string& input,
            std::vector<std::pair<std::string, std::string>> env = {}, std::vector<std::string> unset = {}) {
        Launch launch;
        launch.argv = {HelperPath().string()};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = env.empty() ? std::vector<std::pair<std::string, std::string>>{{"BRISQUEL_CHECKOUT", checkout.string()},
                                                                                    {"PORT", "18000"}}
                                 : env;
        launch.unset = unset;
        launch.input = input;
        launch.out = work / "out";
        launch.err = work / "err";
        int code = ExitCode(Children::Wait(Children::Start(launch)));
        out = testsupport::ReadFile(launch.out);
        err = testsupport::ReadFile(launch.err);
        return code;
    }
};

TEST_F(IsolateModeTest, CommandLineAndEnvironmentAreChecked) {
    // No argument, too many, and two arguments whose first isn't exactly run: the word is
    // case-sensitive, so RUN is refused like start.
    const std::vector<std::vector<std::string>> command_lines = {{}, {"a", "b", "c"}, {"start", "x"}, {"RUN", "x"}};
    for (const auto& args : command_lines) {
        EXPECT_EQ(Run(args, "{}"), 1);
        EXPECT_EQ(err, kUsage);
        EXPECT_EQ(out, "");
    }
    for (const char* missing : {"PORT", "BRISQUEL_CHECKOUT"}) {
        SCOPED_TRACE(missing);
        std::vector<std::pair<std::string, std::string>> env = {{"BRISQUEL_CHECKOUT", checkout.string()},
                                                                {"PORT", "18000"}};
        std::erase_if(env, [&](const auto& entry) { return entry.first == missing; });
        // The name is also passed as unset, since Start would otherwise hand down a value from the
        // test's own environment.
        EXPECT_EQ(Run({output.string()}, "{}", env, {missing}), 1);
        EXPECT_EQ(err, kUsage);
    }
}

TEST_F(IsolateModeTest, MissingPortIsReportedBeforeReadingInput) {
    // Standard input that never ends: reading it would hang the helper.
    int fds[2];
    // The test keeps the write end open until the wait is over, so a read of the pipe would find
    // neither data nor end of file.
    ASSERT_EQ(pipe(fds), 0);
    Launch launch;
    launch.argv = {HelperPath().string(), output.string()};
    launch.env = {{"BRISQUEL_CHECKOUT", checkout.string()}};
    launch.unset = {"PORT"};
    launch.stdin_fd = fds[0];
    launch.out = work / "out";
    launch.err = work / "err";
    pid_t pid = Children::Start(launch);
    auto status = Children::Wait(pid, 5000);
    close(fds[0]);
    close(fds[1]);
    // A helper that hung is killed and reaped so it doesn't outlive the test; status stays empty
    // and ExitCode turns it into -1, which fails below.
    if (!status) {
        kill(pid, SIGKILL);
        Children::Wait(pid);
    }
    EXPECT_EQ(ExitCode(status), 1);
    EXPECT_EQ(testsupport::ReadFile(launch.err), kUsage);
}

TEST_F(IsolateModeTest, WritesAPrivateFileThroughATemporaryName) {
    testsupport::WriteFile(output, "old");
    // The old file starts as 0644, so 0600 afterwards can't be its former mode carried over.
    fs::permissions(output, fs::perms(0644));
    ASSERT_EQ(Run({output.string()}, R"({"services":{"web":{"ports":[{"target":80}]}}})"), 0) << err;
    EXPECT_EQ(out, "Compose ports, containers, networks and named volumes isolated for this checkout.\n");
    EXPECT_EQ(err, "");
    boost::json::value doc = boost::json::parse(testsupport::ReadFile(output));
    EXPECT_EQ(doc.at("name"), "brisquel-18000");
    // The first published port is PORT itself, written as a string and not as a number.
    EXPECT_EQ(doc.at("services").at("web").at("ports").at(0).at("published"), "18000");
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
}

// A failed run must leave an earlier output as it was, whether the fault lies in the input, the
// port, the target folder or the configuration.
TEST_F(IsolateModeTest, FailuresWriteNothing) {
    testsupport::WriteFile(output, "previous");
    struct Case {
        const char* what;
        std::string input;
        std::string port;
        fs::path target;
        std::string message;  // empty: any library text
    };
    const std::string valid = R"({"services":{"web":{"ports":[{"target":80}]}}})";
    const Case cases[] = {
        {"empty input", "", "18000", output, ""},
        {"bad JSON", "{\"services\":", "18000", output, ""},
        {"PORT not a number", valid, "80x", output, ""},
        {"folder missing", valid, "18000", work / "missing" / "compose.json",
         "Cannot save isolated Compose configuration.\n"},
        {"refused configuration", R"({"services":{"web":{"privileged":true,"ports":[{"target":80}]}}})", "18000",
         output,
         "Compose privileged containers can access host resources and are not supported in isolated checkouts.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run({c.target.string()}, c.input, {{"BRISQUEL_CHECKOUT", checkout.string()}, {"PORT", c.port}}), 1);
        EXPECT_EQ(out, "");
        if (c.message.empty()) EXPECT_FALSE(err.empty());
        else EXPECT_EQ(err, c.message);
        EXPECT_EQ(testsupport::ReadFile(output), "previous");
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
    }
}

struct Refusal {
    const char* json;
    std::string message;
};

// Feeds one faulty configuration at a time and expects its exact message. The cases share one
// output path, so a file wrongly written by one of them would fail the later ones as well.
TEST_F(IsolateModeTest, EveryRefusalHasItsMessage) {
    testsupport::TempDir outside;
    // A path such as ./linked/data looks local but leads out of the checkout, so it is refused
    // only if links are followed.
    fs::create_symlink(outside.path(), checkout / "linked");
    const std::string path_message_tail = ". Use a checkout-relative path or a named volume.\n";
    const std::string web = R"("web":{"ports":[{"target":80}]})";
    // Puts rest beside services, at the top level. The web service already publishes one TCP port
    // and so meets the port rules, which leaves rest as the cause of the refusal.
    auto with = [&](const std::string& rest) { return R"({"services":{)" + web + "}," + rest + "}"; };
    // Puts members inside the web service, after its port, so that the port rules are met here
    // too.
    auto service = [&](const std::string& members) {
        return R"({"services":{"web":{"ports":[{"target":80}],)" + members + "}}}";
    };
    // Empty values such as devices [] and driver_opts {} are refused like filled ones. Ports are
    // counted over all services: a with 6 and b with 5 make 11, over the limit of ten, though each
    // alone would fit. A single UDP port passes the count yet gives no URL, so it has a message of
    // its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "Compose configuration must be an object."},
        {"{}", "Compose must define at least one service."},
        {R"({"services":{}})", "Compose must define at least one service."},
        {R"({"services":[1]})", "Compose must define at least one service."},
        {with(R"("include":"x.yml")"), "Compose include must be a list of checkout-local files."},
        {with(R"("include":[5])"), "Compose include needs a checkout-local path."},
        {with(R"("include":[{"path":5}])"), "Compose include needs a checkout-local path."},
        {with(R"("include":["../x.yml"])"), "Compose uses a path outside this checkout: ../x.yml" + path_message_tail},
        {with(R"("volumes":{"data":{"external":true}})"), "Compose external resources must be made checkout-local: data"},
        {with(R"("networks":{"edge":{"external":{"name":"x"}}})"),
         "Compose external resources must be made checkout-local: edge"},
        {with(R"("networks":{"front":{"ipam":{"driver":"default"}}})"),
         "Compose resource driver_opts require a checkout-local configuration: front"},
        {with(R"("volumes":{"v":{"driver_opts":{}}})"),
         "Compose resource driver_opts require a checkout-local configuration: v"},
        {with(R"("networks":{"front":{"driver":"overlay"}})"),
         "Compose custom resource drivers need a checkout-local configuration."},
        {with(R"("secrets":{"key":{"file":"/etc/passwd"}})"),
         "Compose uses a path outside this checkout: /etc/passwd" + path_message_tail},
        {with(R"("configs":{"c":{"external":true}})"), "Compose external secrets/configs need a local configuration."},
        {service(R"("network_mode":"host")"), "Compose network_mode must be removed to use an isolated network."},
        {service(R"("userns_mode":"host")"),
         "Compose host namespace sharing must be removed for checkout isolation: userns_mode"},
        {service(R"("ipc":"host")"), "Compose host namespace sharing must be removed for checkout isolation: ipc"},
        {service(R"("privileged":true)"),
         "Compose privileged containers can access host resources and are not supported in isolated checkouts."},
        {service(R"("devices":[])"), "Compose host devices are not supported in isolated checkouts."},
        {service(R"("device_cgroup_rules":["c 1:3 mr"])"), "Compose host devices are not supported in isolated checkouts."},
        {service(R"("volumes_from":["db"])"),
         "Compose external_links and volumes_from can share state; use local services and volumes."},
        {service(R"("external_links":["db"])"),
         "Compose external_links and volumes_from can share state; use local services and volumes."},
        {service(R"("volumes":[{"type":"bind","source":"/tmp"}])"),
         "Compose uses a path outside this checkout: /tmp" + path_message_tail},
        {service(R"("volumes":[{"type":"bind","source":"./linked/data"}])"),
         "Compose uses a path outside this checkout: ./linked/data" + path_message_tail},
        {service(R"("build":"../shared")"), "Compose uses a path outside this checkout: ../shared" + path_message_tail},
        {service(R"("build":{"context":".","additional_contexts":{"x":"."}})"),
         "Compose additional build contexts need a checkout-local configuration."},
        {service(R"("build":5)"), "Compose build must use a checkout-local directory."},
        {service(R"("extends":{"file":"../base.yml","service":"x"})"),
         "Compose uses a path outside this checkout: ../base.yml" + path_message_tail},
        {R"({"services":{"web":{"ports":[{"target":80,"protocol":"sctp"}]}}})", "Compose port protocol must be tcp or udp."},
        {R"({"services":{"web":{"ports":[{"target":80,"protocol":6}]}}})", "Compose port protocol must be tcp or udp."},
        {R"({"services":{"web":{"image":"x"}}})",
         "Compose must publish between one and ten ports. The first HTTP port becomes the environment URL."},
        {R"({"services":{"a":{"ports":[{"target":1},{"target":2},{"target":3},{"target":4},{"target":5},{"target":6}]},)"
         R"("b":{"ports":[{"target":7},{"target":8},{"target":9},{"target":10},{"target":11}]}}})",
         "Compose must publish between one and ten ports. The first HTTP port becomes the environment URL."},
        {R"({"services":{"dns":{"ports":[{"target":53,"protocol":"udp"}]}}})",
         "Compose must publish at least one TCP port for the environment URL."},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Run({output.string()}, json), 1);
        // Messages built with path_message_tail already end in a newline; the others get theirs
        // here.
        EXPECT_EQ(err, message.ends_with("\n") ? message : message + "\n");
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists(output));
    }
}

// The configuration breaks a service rule as well, so the message tells which check came first: it
// names the gone folder and says nothing of privileged.
TEST_F(IsolateModeTest, MissingCheckoutFailsBeforeServiceRules) {
    EXPECT_EQ(Run({output.string()}, R"({"services":{"web":{"privileged":true}}})",
                  {{"BRISQUEL_CHECKOUT", (work / "gone").string()}, {"PORT", "18000"}}),
              1);
    EXPECT_NE(err.find("gone"), std::string::npos) << err;
    EXPECT_EQ(err.find("privileged"), std::string::npos) << err;
}

}  // namespace
