// Launching, from the agent's tree row, the providers whose command needs
// more than the agent's record: a local model (its launch script, a stand-in
// model server on the server's own port in the test's network namespace and
// a stand-in `ollama`), and an OpenCode agent without a model (the project
// folder's catalog, listed by a stand-in `opencode`).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agents/application/local_model_service.h"
#include "agents/application/model_catalog_service.h"
#include "agents/application/model_server_stand_in.h"
#include "agents/model/local_model.h"
#include "support/gui/gui_test.h"
#include "support/gui/looks.h"
#include "support/gui/tree_rows.h"
#include "support/gui/window_fixture.h"
#include "support/private_network.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::chrono_literals;
using agents::domain::Agent;
using agents::domain::Provider;
using testsupport::gui::PumpEvents;
using testsupport::gui::PumpUntil;

class ProviderLaunch : public testsupport::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        network_ = std::make_unique<testsupport::PrivateNetwork>();
        if (!network_->Ready()) GTEST_SKIP() << "no private network namespace here";
    }
    void TearDown() override {
        WindowFixture::TearDown();
        network_.reset();
    }

    void Tool(const std::string& name, const std::string& body) {
        testsupport::WriteFile(dir_ / "bin" / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(dir_ / "bin" / name, std::filesystem::perms::owner_all);
    }

    // The opencode stand-in first on PATH, keeping its sessions in the
    // test's folder.
    void OpenCodeStandIn() {
        testsupport::WriteFile(dir_ / "bin" / "opencode", testsupport::ReadFile(testsupport::SourceDir() / "tests" /
                                                                                "support" / "stand_in_opencode.py"));
        std::filesystem::permissions(dir_ / "bin" / "opencode", std::filesystem::perms::owner_all);
        ::setenv("STAND_IN_DIR", dir_.str().c_str(), 1);
    }

    // Launches agent `label` from its row; its row and its terminal (null
    // when none opened).
    std::pair<projects::model::TreeNode*, ui::TerminalPane*> Launched(ui::MainFrame* frame, const std::string& label) {
        LaunchFromTree(frame, label);
        projects::model::TreeNode* node = FindAgent(frame, label);
        return {node, frame->PaneForAgent(node)};
    }

    // Presses the launch button of the agent's row, as the user does.
    void LaunchFromTree(ui::MainFrame* frame, const std::string& label) {
        EXPECT_TRUE(testsupport::gui::PressLaunchButton(frame->GetSidebar()->tree, label)) << "no row for " << label;
    }

    std::unique_ptr<testsupport::PrivateNetwork> network_;
};

TEST_F(ProviderLaunch, LocalModelAgentLaunchesOnItsVerifiedCopyAndOthersAreRefused) {
    const agents::model::LocalModel& model = agents::model::LocalModels().front();
    Tool("ollama", "printf '%s\\n' \"$@\" > '" + (dir_ / "ollama.args").string() +
                       "'\necho 'local chat ready'\nwhile read -r line; do echo \"GOT:$line\"; done\n");
    const std::string tags =
        "{\"models\":[{\"name\":\"" + agents::model::InstalledName(model) + "\",\"digest\":\"" + model.digest + "\"}]}";
    ModelServerStandIn server(
        [&](const std::string& method, const std::string&, const std::string&) {
            return ModelServerStandIn::Reply{200, {method == "GET" ? tags : "{\"status\":\"success\"}"}};
        },
        11434);
    ASSERT_TRUE(server.Bound());

    Agent gemma{.provider = Provider::ollama,
                .model = model.tag,
                .system_prompt = "Review \"carefully\".",
                .local_model_digest = model.digest};
    gemma.local_inference = {.num_ctx = 32768,
                             .temperature = 0.25,
                             .top_p = 0.5,
                             .top_k = 20,
                             .num_predict = 512,
                             .seed = 7,
                             .think = false};
    SaveConfiguredAgent("Gemma", gemma);
    Agent tampered = gemma;
    tampered.local_model_digest = "sha256:" + std::string(64, 'f');
    SaveConfiguredAgent("Tampered", tampered);
    // Options the model cannot take: a context beyond the model's largest.
    Agent unbounded = gemma;
    unbounded.local_inference.num_ctx = 262144;
    ASSERT_LT(model.context_tokens, unbounded.local_inference.num_ctx) << "the table's first model takes any context";
    SaveConfiguredAgent("Unbounded", unbounded);
    ui::MainFrame* frame = OpenWindow();

    LaunchFromTree(frame, "Gemma");
    projects::model::TreeNode* node = FindAgent(frame, "Gemma");
    ui::TerminalPane* pane = frame->PaneForAgent(node);
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("local chat ready") != std::string::npos; }, 15s))
        << pane->TailLines(200);
    EXPECT_TRUE(published_.empty());
    EXPECT_TRUE(frame->GetSidebar()->tree->IsRunning(node));

    gemma.name = "Gemma";
    std::string runModel;
    const std::string body = agents::application::LocalModelService::LaunchRequest(gemma, runModel);
    ASSERT_EQ(server.Requests(), (std::vector<std::string>{"GET /api/tags ", "POST /api/create " + body}));
    // The agent's own options and prompt reach the server.
    const boost::json::object sent = boost::json::parse(body).as_object();
    EXPECT_EQ(sent.at("from"), boost::json::value(agents::model::PinnedName(model)));
    EXPECT_EQ(sent.at("system"), "Review \"carefully\".");
    EXPECT_EQ(sent.at("model"), boost::json::value(runModel));
    const boost::json::object& options = sent.at("parameters").as_object();
    EXPECT_EQ(options.at("num_ctx").to_number<int>(), 32768);
    EXPECT_EQ(options.at("temperature").to_number<double>(), 0.25);
    EXPECT_EQ(options.at("top_p").to_number<double>(), 0.5);
    EXPECT_EQ(options.at("top_k").to_number<int>(), 20);
    EXPECT_EQ(options.at("num_predict").to_number<int>(), 512);
    EXPECT_EQ(options.at("seed").to_number<int>(), 7);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "ollama.args"), "run\n--think=false\n" + runModel + "\n");
    ASSERT_TRUE(pane->Write("hello\r"));
    EXPECT_TRUE(PumpUntil([&] { return pane->TailLines(200).find("GOT:hello") != std::string::npos; }, 30s));
    PumpEvents(300ms);
    EXPECT_TRUE(testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "local-model-agent.png"));

    for (const char* refused : {"Tampered", "Unbounded"}) {
        published_.clear();
        LaunchFromTree(frame, refused);
        EXPECT_EQ(published_, std::vector<std::string>{"Agent launch failed: Choose and download a local model in "
                                                       "agent settings, then launch again."})
            << refused;
        EXPECT_EQ(frame->PaneForAgent(FindAgent(frame, refused)), nullptr) << refused;
    }
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ProviderLaunch, OpenCodeAgentWithoutAModelRunsTheFirstModelItsProjectLists) {
    std::string listing;
    for (const char* id : {"deepseek/deepseek-v4", "deepseek/deepseek-chat", "minimax/abab"}) {
        const std::string text = id;
        listing += text + "\n{\n\"providerID\": \"" + text.substr(0, text.find('/')) + "\",\n\"id\": \"" +
                   text.substr(text.find('/') + 1) +
                   "\",\n\"capabilities\": {\"toolcall\": true, \"output\": {\"text\": true}}\n}\n";
    }
    testsupport::WriteFile(dir_ / "listing.txt", listing);
    Tool("opencode", "if [ \"$1\" = models ]; then cat '" + (dir_ / "listing.txt").string() +
                         "'; exit 0; fi\nprintf 'ARGS:'; printf '%s|' \"$@\"; echo ':END'\n"
                         "while read -r line; do echo \"GOT:$line\"; done\n");
    {
        // The project's catalog as an agent's settings list it.
        agents::application::ModelCatalogService::Options options;
        options.working_directory = project_;
        agents::application::ModelCatalogService catalog(options);
        catalog.Refresh(Provider::deepseek);
        ASSERT_TRUE(PumpUntil(
            [&] {
                catalog.Poll();
                return !catalog.Querying();
            },
            10s));
        ASSERT_EQ(catalog.Models(Provider::deepseek),
                  (std::vector<std::string>{"deepseek/deepseek-v4", "deepseek/deepseek-chat"}));
    }
    SaveConfiguredAgent("Deep", Agent{.provider = Provider::deepseek});
    SaveConfiguredAgent("Gem", Agent{.provider = Provider::google});
    ui::MainFrame* frame = OpenWindow();

    LaunchFromTree(frame, "Deep");
    ui::TerminalPane* pane = frame->PaneForAgent(FindAgent(frame, "Deep"));
    ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
    // The stand-in prints "ARGS:", its arguments and ":END" in writes of
    // their own: the line is read once it has ended.
    std::string args;
    ASSERT_TRUE(PumpUntil(
        [&] { return !(args = testsupport::gui::EndedLine(pane->TailLines(200), "ARGS:", ":END")).empty(); }, 15s))
        << pane->TailLines(200);
    EXPECT_EQ(args, "ARGS:--model|deepseek/deepseek-v4|");
    EXPECT_TRUE(published_.empty());
    PumpEvents(1500ms);
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "opencode-catalog-model.png"));

    // The catalog lists no Google model.
    LaunchFromTree(frame, "Gem");
    EXPECT_EQ(published_,
              std::vector<std::string>{"Agent launch failed: Choose a model in agent settings, then launch again."});
    EXPECT_EQ(frame->PaneForAgent(FindAgent(frame, "Gem")), nullptr);
    EXPECT_EQ(frame->Tabs()->TabCount(), 1u);
}

// A resumed OpenCode agent with instructions sends them to its session with
// opencode's run before its interface opens. With the model service down the
// run fails: the interface opens all the same, on the session, below the
// run's error; the session keeps the instructions as written, and a second
// launch, which finds them in the session, does not send them again.
TEST_F(ProviderLaunch, ResumedOpenCodeAgentOpensWhileItsModelServiceIsDown) {
    OpenCodeStandIn();
    // Nothing listens in the test's own network namespace; the run gives up
    // at once.
    ::setenv("OPENCODE_STAND_IN_SERVICE", "127.0.0.1:4096", 1);
    ::setenv("OPENCODE_STAND_IN_RETRY", "1", 1);
    const std::filesystem::path session = dir_ / "sessions" / "ses_resume1.json";
    testsupport::WriteFile(session, R"([{"role":"user","text":"earlier question"},)"
                                    R"({"role":"assistant","text":"earlier answer"}])");
    const std::string instructions = "SYS marker: keep \"answers\" short";
    SaveConfiguredAgent(
        "Coder", Agent{.provider = Provider::opencode, .system_prompt = instructions, .session_id = "ses_resume1"});
    ui::MainFrame* frame = OpenWindow();
    projects::model::TreeNode* node = FindAgent(frame, "Coder");
    const std::string kept =
        "[{\"role\": \"user\", \"text\": \"earlier question\"}, "
        "{\"role\": \"assistant\", \"text\": \"earlier answer\"}, "
        "{\"role\": \"user\", \"text\": \"SYS marker: keep \\\"answers\\\" short\"}, "
        "{\"role\": \"assistant\", \"error\": \"Cannot connect to API: ECONNREFUSED: Unable to "
        "connect. Is the computer able to access the url?\"}]";

    struct Launch {
        const char* name;
        std::string said;  // what the launch script says before the interface
    };
    for (const Launch& launch :
         {Launch{"first",
                 "Brisquel: session ses_resume1 holds the agent's instructions, but opencode run ended with 1; "
                 "opening the session."},
          Launch{"second", "Brisquel: session ses_resume1 already holds the agent's instructions; opening it."}}) {
        SCOPED_TRACE(launch.name);
        LaunchFromTree(frame, "Coder");
        ui::TerminalPane* pane = frame->PaneForAgent(node);
        ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
        // The interface shows the session last, the failed answer inline.
        const std::string shownLast = "user: " + instructions + "\nError: Cannot connect to API";
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find(shownLast) != std::string::npos; }, 30s))
            << pane->TailLines(200);
        // Rows joined: an agent that started before its view had a size (a
        // loaded machine) runs at 80 columns, and the long line wraps.
        std::string shown = pane->TailLines(200);
        std::erase(shown, '\n');
        const std::size_t said = shown.find(launch.said);
        EXPECT_NE(said, std::string::npos) << shown;
        EXPECT_LT(said, shown.find("opencode interface \u00b7 ses_resume1")) << shown;
        EXPECT_EQ(testsupport::ReadFile(session), kept);
        EXPECT_TRUE(published_.empty()) << published_.front();
        PumpEvents(500ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame, testsupport::gui::ScreenshotDir() / ("opencode-service-down-" + std::string(launch.name) + ".png")));
        // The user leaves the interface; the agent ends.
        ASSERT_TRUE(pane->Write("q\r"));
        ASSERT_TRUE(PumpUntil([&] { return !frame->GetSidebar()->tree->IsRunning(node); }, 10s));
    }
    ::unsetenv("OPENCODE_STAND_IN_SERVICE");
    ::unsetenv("OPENCODE_STAND_IN_RETRY");
    ::unsetenv("STAND_IN_DIR");
}

// The instructions' run waits for a model service that is down: opencode
// retries it for a long time, saying nothing, and the tab says why it waits.
// The user stops the agent meanwhile; once the service is back, launching it
// again opens the session, which holds the instructions once.
TEST_F(ProviderLaunch, ResumedOpenCodeAgentStoppedWhileItsRunWaitsHoldsItsInstructionsOnce) {
    OpenCodeStandIn();
    // Nothing listens there yet; the run retries for longer than the test.
    ::setenv("OPENCODE_STAND_IN_SERVICE", "127.0.0.1:4096", 1);
    ::setenv("OPENCODE_STAND_IN_RETRY", "600", 1);
    const std::string instructions = "SYS marker: keep answers short";
    // One agent (and session) for each language.
    struct Case {
        testsupport::gui::Look look;
        const char* agent;
        const char* session;
        const char* waiting;  // what the tab says while the run waits
        const char* holds;    // what the next launch says
    } const cases[] = {
        {testsupport::gui::kLooks[0], "Coder", "ses_wait1",
         "Brisquel: opencode's run has not ended yet: it may be retrying its model service",
         "Brisquel: session ses_wait1 already holds the agent's instructions"},
        {testsupport::gui::kLooks[1], "Codificador", "ses_wait2",
         "Brisquel: la ejecuci\u00f3n de opencode a\u00fan no ha terminado: puede que est\u00e9 reintentando",
         "Brisquel: la sesi\u00f3n ses_wait2 ya tiene las instrucciones del agente"},
    };
    const auto held = [&](const Case& c) {
        const std::string text = testsupport::ReadFile(dir_ / "sessions" / (std::string(c.session) + ".json"));
        std::size_t count = 0;
        for (std::size_t at = text.find(instructions); at != std::string::npos; at = text.find(instructions, at + 1))
            ++count;
        return count;
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(dir_ / "sessions" / (std::string(c.session) + ".json"),
                               R"([{"role":"user","text":"earlier question"}])");
        SaveConfiguredAgent(
            c.agent, Agent{.provider = Provider::opencode, .system_prompt = instructions, .session_id = c.session});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.look.name);
        testsupport::gui::LookScope scope(c.look);
        ui::MainFrame* frame = OpenWindow();
        auto [node, pane] = Launched(frame, c.agent);
        ASSERT_NE(pane, nullptr) << (published_.empty() ? "" : published_[0]);
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find(c.waiting) != std::string::npos; }, 30s))
            << pane->TailLines(200);
        // The tab's line comes on a timer of its own; on a loaded machine the
        // run may still be starting then, before it keeps the instructions.
        EXPECT_TRUE(PumpUntil([&] { return held(c) == 1u; }, 30s)) << "held " << held(c) << " times";
        PumpEvents(300ms);
        EXPECT_TRUE(testsupport::gui::SaveScreenshot(
            frame, testsupport::gui::ScreenshotDir() / ("opencode-run-waits-" + std::string(c.look.name) + ".png")));
        {
            testsupport::gui::ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_YES); });
            frame->GetSidebar()->tree->on_stop(node);
            EXPECT_EQ(answer.Count(), 1);
        }
        ASSERT_TRUE(PumpUntil([&] { return frame->PaneForAgent(node) == nullptr; }, 20s)) << "the agent never stopped";
        EXPECT_EQ(held(c), 1u);
        frame->Destroy();
        PumpEvents(200ms);
    }

    // The model service is back: each agent's session opens, its
    // instructions not sent again.
    const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4096);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(service, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(service, 16), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look.name);
        testsupport::gui::LookScope scope(c.look);
        ui::MainFrame* frame = OpenWindow();
        auto [node, pane] = Launched(frame, c.agent);
        ASSERT_NE(pane, nullptr);
        const std::string opened = std::string("opencode interface \u00b7 ") + c.session;
        ASSERT_TRUE(PumpUntil([&] { return pane->TailLines(200).find(opened) != std::string::npos; }, 30s))
            << pane->TailLines(200);
        EXPECT_NE(pane->TailLines(200).find(c.holds), std::string::npos) << pane->TailLines(200);
        EXPECT_EQ(held(c), 1u) << "the session holds the instructions once";
        ASSERT_TRUE(pane->Write("q\r"));
        EXPECT_TRUE(PumpUntil([&] { return !frame->GetSidebar()->tree->IsRunning(node); }, 10s));
        frame->Destroy();
        PumpEvents(200ms);
    }
    ::close(service);
    ::unsetenv("OPENCODE_STAND_IN_SERVICE");
    ::unsetenv("OPENCODE_STAND_IN_RETRY");
    ::unsetenv("STAND_IN_DIR");
}

}  // namespace
