/*
 * Gives small configurations to IsolateCompose and checks the JSON that comes back. Names of the
 * project, built images, volumes and networks must derive from the port, published ports must move
 * to loopback in a block starting at that port, and bind sources must stay inside the checkout.
 * Refused input has to end in an exception. The fixture's temporary folder serves as the checkout,
 * and its helpers parse the result and pick out single port entries.
 */
#include "projects/application/compose_environment/compose_isolation.h"

#include "support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>

using projects::application::IsolateCompose;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

class ComposeIsolationTest : public ::testing::Test {
protected:
    testsupport::TempDir checkout;

    // Lets exceptions from the isolation or the parser pass through, which the tests for refused
    // input depend on.
    json::object Isolate(const std::string& text, int port = 18000) {
        return json::parse(IsolateCompose(text, checkout.str(), port)).as_object();
    }
    // Returns a reference into `doc`, so the document has to outlive it. A missing service or
    // entry throws and fails the test.
    static const json::object& Port(const json::object& doc, const char* service, std::size_t i) {
        return doc.at("services").at(service).at("ports").as_array().at(i).as_object();
    }
    // Checks the loopback address on every lookup, so tests that only compare numbers cover it
    // too. as_string also insists that the port is a string, not a number.
    static std::string Published(const json::object& doc, const char* service, std::size_t i) {
        const json::object& port = Port(doc, service, i);
        EXPECT_EQ(port.at("host_ip"), "127.0.0.1");
        return std::string(port.at("published").as_string());
    }
};

TEST_F(ComposeIsolationTest, NamesTheProjectAndPublishesTheUrlPort) {
    json::object doc = Isolate(
        R"({"name":"shop","services":{"web":{"container_name":"shop_web","ports":[{"target":80,"published":"80","host_ip":"0.0.0.0"}]}}})");
    EXPECT_EQ(doc.at("name"), "brisquel-18000");
    EXPECT_EQ(Published(doc, "web", 0), "18000");
    EXPECT_FALSE(doc.at("services").at("web").as_object().contains("container_name"));
}

TEST_F(ComposeIsolationTest, ChoosesTheUrlPortAndNumbersTheRest) {
    struct Case {
        const char* what;
        const char* services;
        std::vector<std::tuple<const char*, int, const char*>> expected;  // service, entry, published
    };
    // One entry is chosen for the URL and gets the base port; the rest follow in document order.
    // In the first case db comes first, but 5432 isn't taken for HTTP and 8080 is, so web gets
    // 18000 and db 18001. The cases also show 3000 and 5173 counting as HTTP targets, and 9000
    // not.
    const Case cases[] = {
        {"HTTP target wins over document order",
         R"({"db":{"ports":[{"target":5432}]},"web":{"ports":[{"target":8080}]}})",
         {{"web", 0, "18000"}, {"db", 0, "18001"}}},
        {"no HTTP target: the first TCP entry",
         R"({"dns":{"ports":[{"target":53,"protocol":"udp"},{"target":5432}]}})",
         {{"dns", 1, "18000"}, {"dns", 0, "18001"}}},
        {"the first HTTP target in document order",
         R"({"a":{"ports":[{"target":3000}]},"b":{"ports":[{"target":8080}]}})",
         {{"a", 0, "18000"}, {"b", 0, "18001"}}},
        {"a UDP entry is never the URL entry",
         R"({"a":{"ports":[{"target":80,"protocol":"udp"},{"target":9000,"protocol":"tcp"}]}})",
         {{"a", 1, "18000"}, {"a", 0, "18001"}}},
        {"an integral floating-point target counts",
         R"({"a":{"ports":[{"target":9000},{"target":5173.0}]}})",
         {{"a", 1, "18000"}, {"a", 0, "18001"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json::object doc = Isolate(std::string(R"({"services":)") + c.services + "}");
        for (const auto& [service, index, published] : c.expected)
            EXPECT_EQ(Published(doc, service, static_cast<std::size_t>(index)), published);
    }
}

TEST_F(ComposeIsolationTest, TenPortsStayInsideTheBlock) {
    std::string ports;
    // Makes targets 9000 to 9009. None is preferred as the URL entry, so the first takes the base
    // port and entry i gets 30000 + i, up to 30009.
    for (int i = 0; i < 10; ++i) ports += std::string(i ? "," : "") + R"({"target":)" + std::to_string(9000 + i) + "}";
    json::object doc = Isolate(R"({"services":{"a":{"ports":[)" + ports + "]}}}", 30000);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Published(doc, "a", i), std::to_string(30000 + i));
}

TEST_F(ComposeIsolationTest, ResourcesAndImagesGetCheckoutNames) {
    // Covers forms that must be accepted: build as an object and as a string, a null volume, a
    // volume with its own fixed name, relative secret and include files, and absolute or relative
    // binds within the checkout. "/etc" passes because its type is volume, not bind, so it isn't
    // held to the checkout.
    json::object doc = Isolate(R"({
        "services":{
          "web":{"build":{"context":"."},"image":"shop:latest","ports":[{"target":80}]},
          "worker":{"build":"src","network_mode":"none","pid":"service:web","privileged":false,
                    "volumes":[{"type":"volume","source":"/etc"},{"type":"bind","source":")" +
                                 checkout.str() + R"("},{"type":"bind","source":"./data"}]}},
        "volumes":{"data":null,"cache":{"external":false,"driver":"local","name":"shared"}},
        "networks":{"front":{"driver":"bridge"}},
        "secrets":{"key":{"file":"./secret.txt"}},
        "include":["other.yml",{"path":"sub/more.yml"}]})");
    const json::object& services = doc.at("services").as_object();
    // An image that is built gets a name for this checkout, whether it had one (web) or not
    // (worker), so checkouts don't overwrite each other's builds.
    EXPECT_EQ(services.at("web").at("image"), "brisquel-18000-web:local");
    EXPECT_EQ(services.at("worker").at("image"), "brisquel-18000-worker:local");
    EXPECT_EQ(services.at("worker").at("network_mode"), "none");
    // A volume declared as null becomes an object that holds only the new name.
    EXPECT_EQ(doc.at("volumes").at("data"), (json::object{{"name", "brisquel-18000-data"}}));
    EXPECT_EQ(doc.at("volumes").at("cache").at("name"), "brisquel-18000-cache");
    EXPECT_EQ(doc.at("networks").at("front").at("name"), "brisquel-18000-front");
}

TEST_F(ComposeIsolationTest, PathsAreResolvedBeforeTheyAreCompared) {
    testsupport::TempDir outside;
    fs::create_directories(checkout / "inner");
    // One link leads out of the checkout and one stays within it, so comparing the written paths
    // alone would give the wrong answer for "escape".
    fs::create_symlink(outside.path(), checkout / "escape");
    fs::create_symlink(checkout / "inner", checkout / "stay");
    auto with_bind = [](const std::string& source) {
        return R"({"services":{"a":{"ports":[{"target":80}],"volumes":[{"type":"bind","source":")" + source +
               R"("}]}}})";
    };
    // The folders below the link don't exist yet; a bind source may be missing as long as the
    // place it resolves to is inside.
    EXPECT_NO_THROW(Isolate(with_bind("./stay/new/deeper")));
    EXPECT_NO_THROW(Isolate(with_bind("inner/../inner")));
    // "./escape/data" looks local but goes through the link to the outside, and "inner/../../x"
    // climbs one level above the checkout.
    for (std::string source : {std::string("./escape/data"), std::string("escape"), std::string("inner/../../x"),
                               outside.str(), checkout.str() + "/../x"}) {
        SCOPED_TRACE(source);
        try {
            Isolate(with_bind(source));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            // The message quotes the source as it was written, not the resolved path, so users can
            // find it in their file.
            EXPECT_EQ(std::string(error.what()), "Compose uses a path outside this checkout: " + source +
                                                     ". Use a checkout-relative path or a named volume.");
        }
    }
}

TEST_F(ComposeIsolationTest, MalformedValuesEndWithTheLibraryError) {
    // Wrong types, missing fields and broken JSON all have to throw. A target of 80.5 is refused
    // although 5173.0 is accepted elsewhere, and 4294967296 is 2^32, one more than 32 bits can
    // hold.
    for (const char* text : {R"({"services":{"a":{"ports":[{"target":"80"}]}}})",
                             R"({"services":{"a":{"ports":[{"target":80.5}]}}})",
                             R"({"services":{"a":{"ports":[{"target":4294967296}]}}})",
                             R"({"services":{"a":{"ports":[{"published":80}]}}})",
                             R"({"services":{"a":{"ports":"80:80"}}})",
                             R"({"services":{"a":{"volumes":[{"source":"x"}]}}})",
                             R"({"services":{"a":{"volumes":[{"type":"bind","source":5}]}}})",
                             R"({"services":{"a":[]}})",
                             R"({"services":{"a":{}}, "volumes":{"v":5}})",
                             "{\"services\":{\"a\":{}},}", ""}) {
        SCOPED_TRACE(text);
        // Only std::exception is asked for, since parse errors and wrong values need not share a
        // narrower type.
        EXPECT_THROW(Isolate(text), std::exception);
    }
}

}  // namespace
