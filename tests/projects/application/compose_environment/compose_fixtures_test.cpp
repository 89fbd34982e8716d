// Isolation of configurations as Compose itself prints them. The fixtures were
// captured from Compose v2 by scripts/capture-compose-fixtures.sh; their
// checkout folder is written as @CHECKOUT@.
#include "projects/application/compose_environment/compose_isolation.h"

#include "shared/core/process_runner.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using projects::application::IsolateCompose;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The folder comes from a build-time macro, so the fixtures are found from whatever directory the
// test is run in.
const fs::path kFixtures = fs::path(BRISQUEL_SOURCE_DIR) / "tests/projects/application/compose_environment/fixtures";

// The captured configuration of fixture `name`, copied into `checkout` with
// the checkout's own path in place of the placeholder.
std::string CapturedConfig(const std::string& name, const fs::path& checkout) {
    // Copies the fixture's whole tree, so files it refers to exist in the checkout. Only the
    // returned text has the placeholder replaced; the copied config.json keeps it.
    fs::copy(kFixtures / name, checkout, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string text = testsupport::ReadFile(kFixtures / name / "config.json");
    const std::string placeholder = "@CHECKOUT@";
    // Each search resumes where the last replacement was made. This ends as long as the checkout
    // path doesn't contain the placeholder itself.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), checkout.string());
    return text;
}

// A Compose v2 that can read a configuration back: the one BRISQUEL_COMPOSE
// names, else the one scripts/fetch-compose.sh keeps in the build folder, else
// an installed docker-compose. It runs without a network where it can.
std::vector<std::string> ComposeCommand() {
    std::string compose;
    // A command named this way is taken without checking its version, and an empty value counts as
    // unset.
    if (const char* named = std::getenv("BRISQUEL_COMPOSE"); named && *named) {
        compose = named;
    } else {
        for (std::string candidate : {(testsupport::BinDir().parent_path() / "tools" / "docker-compose").string(),
                                      std::string("docker-compose")}) {
            shared::core::ProcessResult probe = shared::core::RunProcess({candidate, "version", "--short"});
            // Looks only at the first character of the version: "2.24.0" passes, while "1.29.2"
            // does not.
            if (probe.Succeeded() && probe.out.rfind('2', 0) == 0) {
                compose = candidate;
                break;
            }
        }
    }
    // An empty command tells the caller that there is nothing to run, and the test is then
    // skipped.
    if (compose.empty()) return {};
    // Creating a network namespace may not be permitted, so it is tried with `true` first. If that
    // fails, Compose runs with the network as it is.
    if (shared::core::RunProcess({"unshare", "--net", "true"}).Succeeded()) return {"unshare", "--net", compose};
    return {compose};
}

class ComposeFixturesTest : public ::testing::Test {
protected:
    testsupport::TempDir checkout;
};

TEST_F(ComposeFixturesTest, WhatComposePrintsIsIsolated) {
    struct Case {
        const char* fixture;
        std::vector<const char*> networks;
        std::vector<const char*> volumes;
        std::vector<std::tuple<const char*, std::size_t, const char*>> published;  // service, entry, port
    };
    // In web_db the entry for the URL, web 0, gets the base port 18000. The others count up from
    // there in document order: db 0 gets 18001 and web 1 gets 18002.
    const Case cases[] = {
        {"minimal", {"default"}, {}, {{"app", 0, "18000"}}},
        {"web_db", {"front", "back"}, {"data"}, {{"web", 0, "18000"}, {"db", 0, "18001"}, {"web", 1, "18002"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // A new folder for each fixture, so that files of one are not left lying around for the
        // next.
        testsupport::TempDir folder;
        // The port has two uses: it is the first one published, and it is part of the project,
        // network and volume names, as in brisquel-18000-data.
        std::string isolated = IsolateCompose(CapturedConfig(c.fixture, folder.path()), folder.str(), 18000);
        json::object doc = json::parse(isolated).as_object();
        EXPECT_EQ(doc.at("name"), "brisquel-18000");
        for (const char* network : c.networks)
            EXPECT_EQ(doc.at("networks").at(network).at("name"), json::value(std::string("brisquel-18000-") + network));
        for (const char* volume : c.volumes)
            EXPECT_EQ(doc.at("volumes").at(volume).at("name"), json::value(std::string("brisquel-18000-") + volume));
        for (const auto& [service, entry, port] : c.published) {
            const json::object& ports =
                doc.at("services").at(service).at("ports").as_array().at(entry).as_object();
            EXPECT_EQ(ports.at("published"), port);
            EXPECT_EQ(ports.at("host_ip"), "127.0.0.1");
        }
    }
}

TEST_F(ComposeFixturesTest, AnAddressPlanOfItsOwnIsRefused) {
    try {
        IsolateCompose(CapturedConfig("ipam_subnet", checkout.path()), checkout.str(), 18000);
        // Without this line an accepted configuration would let the test pass, as the catch block
        // would never run.
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Compose resource driver_opts require a checkout-local configuration: pinned");
    }
    // Any content in ipam is refused, even the default driver or an empty config list, and so is a
    // value that isn't an object. Further down, an empty object and null pass, since they ask for
    // nothing.
    for (const char* ipam : {R"({"driver":"default"})", R"({"options":{"a":"b"}})", R"({"config":[]})", "5"}) {
        SCOPED_TRACE(ipam);
        std::string text = std::string(R"({"services":{"a":{"ports":[{"target":80}]}},"networks":{"n":{"ipam":)") +
                           ipam + "}}}";
        EXPECT_THROW(IsolateCompose(text, checkout.str(), 18000), std::runtime_error);
    }
    std::string empty = R"({"services":{"a":{"ports":[{"target":80}]}},"networks":{"n":{"ipam":{}},"m":{"ipam":null}}})";
    EXPECT_NO_THROW(IsolateCompose(empty, checkout.str(), 18000));
}

TEST_F(ComposeFixturesTest, ComposeReadsTheIsolatedConfigurationBack) {
    // The other tests look only at the JSON. This one hands the result to a real Compose, to show
    // that it still accepts the rewritten file and keeps the project name and loopback address.
    std::vector<std::string> compose = ComposeCommand();
    if (compose.empty())
        GTEST_SKIP() << "no Compose v2 here: scripts/fetch-compose.sh takes it from Debian's package "
                        "(scripts/test.sh runs it), or BRISQUEL_COMPOSE names one";
    for (const char* fixture : {"minimal", "web_db"}) {
        SCOPED_TRACE(fixture);
        testsupport::TempDir folder;
        std::string isolated = IsolateCompose(CapturedConfig(fixture, folder.path()), folder.str(), 18000);
        testsupport::WriteFile(folder / "compose.json", isolated);
        std::vector<std::string> argv = compose;
        // `config` only parses the file and prints it in normal form; it starts no containers. The
        // relative file name works because the process runs in the fixture's folder.
        for (const char* arg : {"-f", "compose.json", "config", "--format", "json"}) argv.push_back(arg);
        shared::core::ProcessOptions options;
        options.cwd = folder.str();
        shared::core::ProcessResult result = shared::core::RunProcess(argv, options);
        ASSERT_TRUE(result.Succeeded()) << result.err << result.error;
        json::object read = json::parse(result.out).as_object();
        EXPECT_EQ(read.at("name"), "brisquel-18000");
        // Boost.JSON keeps object members in the order they were read, so this is the first port
        // of the first service Compose printed. Only that entry is checked here.
        const json::object& first = read.at("services").as_object().begin()->value().at("ports").as_array()
                                        .at(0).as_object();
        EXPECT_EQ(first.at("host_ip"), "127.0.0.1");
    }
}

}  // namespace
