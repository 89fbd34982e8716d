// The dialog over the real model catalog service (a cached catalog and a
// Codex model cache in a temporary folder) and the real local model service
// talking to a stand-in local model server on loopback.

#include "agents/model/local_model.h"
#include "agents/model/model_catalog.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/agent_config/choice_card.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

#include <wx/stattext.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// POSIX has a program declare this itself. Passing it on gives the spawned Python process the
// environment of the test.
extern char** environ;

namespace {

using namespace testsupport::gui;
using agents::domain::Agent;
using agents::domain::Provider;
using ui::AgentConfigDialog;

// The entry "hidden" has the lowest priority number but visibility "hide". The first test expects
// it to be left out and the other two to follow the empty default id.
const char kCodexCache[] = R"({"models":[
  {"slug":"gpt-5-codex","display_name":"GPT-5 Codex","description":"Tuned for coding","visibility":"list","priority":1},
  {"slug":"gpt-5","display_name":"GPT-5","description":"Broad knowledge","visibility":"list","priority":2},
  {"slug":"hidden","display_name":"Hidden","description":"","visibility":"hide","priority":0}]})";

// A local model server stand-in (a small script) on a loopback port.
class StandInServer {
public:
    // Builds one JSON argument for the script from the real model list, so tags and digests match
    // what the application looks for. With two models A and B it reads
    // {"digests":{"A":"...","B":"..."},"slow":["B"]}. Nothing is escaped, so tags and digests must
    // hold no quotes or backslashes, and the list needs at least two models.
    explicit StandInServer(const testsupport::TempDir& dir) {
        std::string digests = R"({"digests":{)";
        const auto& models = agents::model::LocalModels();
        for (std::size_t i = 0; i < models.size(); ++i)
            digests += (i ? "," : "") + ("\"" + models[i].tag + "\":\"" + models[i].digest + "\"");
        digests += R"(},"slow":[")" + models[1].tag + "\"]}";
        const std::string script = (std::filesystem::path(BRISQUEL_SOURCE_DIR) / "tests/ui/agent_config/stand_in_ollama.py").string();
        const std::string portFile = (dir / "port").string();
        log_ = (dir / "requests.log").string();
        // The array must end in a null pointer, and the strings it points to must live until the
        // spawn call returns, which is why script and portFile are named variables.
        const char* argv[] = {"python3", script.c_str(), portFile.c_str(), digests.c_str(), log_.c_str(), nullptr};
        // Looks for python3 on the PATH. The call returns an error number instead of setting
        // errno, so 0 is success.
        EXPECT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // The script picks the port and reports it through this file. Waiting here means url() is
        // usable once the constructor has returned, and pumping keeps the GUI alive meanwhile.
        EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(portFile); }, 10s)) << "stand-in server did not start";
        url_ = "http://127.0.0.1:" + testsupport::ReadFile(portFile);
    }
    ~StandInServer() {
        // The check matters because kill with -1 signals every process the user may signal.
        // waitpid then reaps the child so that it does not stay behind as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& url() const { return url_; }
    // "METHOD path" of every request so far, one a line.
    std::string Requests() const { return std::filesystem::exists(log_) ? testsupport::ReadFile(log_) : ""; }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::string log_;
};

// Gives each test its own folder with both model lists written before a dialog opens, since the
// dialog gets their paths through options_. The fixture keeps one dialog at a time in dialog_, and
// the helpers below work on that one.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        agents::model::ModelCatalog catalog;
        catalog.lists[static_cast<int>(Provider::anthropic)] = {{"opus", "Opus", "Most capable"},
                                                                {"sonnet", "Sonnet", "Balanced everyday model"}};
        catalog.present[static_cast<int>(Provider::anthropic)] = true;
        testsupport::WriteFile(dir_ / "cli-models.json", catalog.Serialize());
        testsupport::WriteFile(dir_ / "codex/models_cache.json", kCodexCache);
        options_.cache_path = (dir_ / "cli-models.json").string();
        options_.codex_cache_path = (dir_ / "codex/models_cache.json").string();
        options_.working_directory = dir_.str();
        // The path is in the new temporary folder, so the Claude query fails even on a machine
        // that has the tool. The first test relies on that failure for its last status line.
        options_.claude = (dir_ / "no-such-claude").string();  // no agent tool is needed
    }
    void TearDown() override {
        // The theme is global and both tests end on Latte, so without this a later test would
        // start with it.
        shared::currentTheme = shared::Theme::Dark();
        if (dialog_) dialog_->Destroy();
        // Destroy on a top-level window only queues the deletion. Pumping lets it happen while
        // dir_ still exists.
        PumpEvents();
    }
    // Replaces the dialog of an earlier pass. Callers set shared::currentTheme first, so the
    // dialog is built with the theme under test.
    AgentConfigDialog* Open(const Agent& agent, const std::string& url) {
        if (dialog_) dialog_->Destroy();
        dialog_ = new AgentConfigDialog(nullptr, agent, options_, wxString::FromUTF8(url), false);
        dialog_->Show();
        PumpEvents(50ms);
        return dialog_;
    }
    // The label is wrapped to its width, so a phrase may be split as "Local Ollama\nis ready".
    // Turning breaks into spaces lets Contains find it wherever the wrap falls.
    wxString LocalStatus() const {
        wxString text = dialog_->LocalStatus()->GetLabel();
        text.Replace("\n", " ");
        return text;
    }
    void Screenshot(const std::string& name) {
        PumpEvents(400ms);  // let the cards' animations end
        std::filesystem::create_directories(ScreenshotDir());
        EXPECT_TRUE(SaveScreenshot(dialog_, ScreenshotDir() / name));
    }

    testsupport::TempDir dir_;
    agents::application::ModelCatalogService::Options options_;
    AgentConfigDialog* dialog_ = nullptr;
};

TEST_F(ServicesTest, CachedCatalogAndCodexListInBothThemes) {
    // std::pair deduces suffix as const char*, so both elements have one type and can share an
    // initializer list. It also means that suffix must be turned into a std::string before it is
    // compared or joined.
    for (auto [theme, suffix] : {std::pair{shared::Theme::Dark(), "dark"}, std::pair{shared::Theme::Latte(), "latte"}}) {
        shared::currentTheme = theme;
        Agent agent;
        agent.name = "coder";
        agent.provider = Provider::openai;
        agent.model = "gpt-5-codex";
        agent.subtitle = "Implements the parser";
        // No local server runs in this test. Its checks concern the two catalog lists, so they do
        // not need this address to answer.
        Open(agent, "http://127.0.0.1:9");
        EXPECT_EQ(dialog_->ShownIds(), (std::vector<wxString>{"", "gpt-5-codex", "gpt-5"}));
        EXPECT_EQ(dialog_->StatusLine()->GetLabel(), "Models available in Codex");
        EXPECT_TRUE(dialog_->LaunchButton()->IsEnabled());
        Screenshot(std::string("agent-config-openai-") + suffix + ".png");
        // -1 keeps the horizontal position, and 1000 is meant to lie past the end, so the view
        // stops at the bottom.
        dialog_->ScrollContainer()->Scroll(-1, 1000);
        Screenshot(std::string("agent-config-openai-models-") + suffix + ".png");

        // The cached Claude list shows at once; the query for a fresh one
        // fails (no tool) and leaves the cached list in place.
        Click(dialog_->ProviderCard(1));
        // Read right after the click, without waiting for the query, so the ids must come from the
        // cache file written in SetUp.
        EXPECT_EQ(dialog_->ShownIds(), (std::vector<wxString>{"", "opus", "sonnet"}));
        EXPECT_TRUE(PumpUntil(
            [&] { return dialog_->StatusLine()->GetLabel() == "Using the last model list from this agent. Refresh to retry."; },
            20s))
            << dialog_->StatusLine()->GetLabel();
        EXPECT_TRUE(dialog_->RefreshButton()->IsEnabled());
    }
}

// The shipped catalogue's digests are stand-ins for the published ones: a
// download is refused before anything is transferred, and says why.
TEST_F(ServicesTest, LocalModelDownloadIsRefusedWithoutThePublishedDigest) {
    // One server serves both passes, so its request log grows across them. It is local to the test
    // body and therefore stops before the fixture removes the folder that holds its files.
    StandInServer server(dir_);
    const auto& models = agents::model::LocalModels();
    for (auto [theme, suffix] : {std::pair{shared::Theme::Dark(), "dark"}, std::pair{shared::Theme::Latte(), "latte"}}) {
        shared::currentTheme = theme;
        Agent agent;
        agent.name = "local";
        agent.provider = Provider::ollama;
        // The dark pass takes the first model and the latte pass the fifth, so the list must have
        // at least five. Comparing through std::string compares the text, not two pointers.
        agent.model = models[suffix == std::string("dark") ? 0 : 4].tag;
        Open(agent, server.url());
        // Everything below needs a dialog that has reached the server, so the test stops here if
        // that fails.
        ASSERT_TRUE(PumpUntil([&] { return LocalStatus().Contains("Local Ollama is ready"); }, 10s)) << LocalStatus();
        EXPECT_EQ(dialog_->DownloadButton()->GetLabel(), "Download model");
        EXPECT_TRUE(LocalStatus().Contains("Not installed"));
        EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());

        Click(dialog_->DownloadButton());
        EXPECT_TRUE(
            LocalStatus().Contains("Download refused: Brisquel's model catalog does not have this model's "
                                   "published digest yet, so the download could not be verified. Nothing "
                                   "was downloaded."))
            << LocalStatus();
        EXPECT_EQ(dialog_->DownloadButton()->GetLabel(), "Download model");
        EXPECT_TRUE(dialog_->RefreshButton()->IsEnabled());
        EXPECT_FALSE(dialog_->LaunchButton()->IsEnabled());
        // A transfer started by mistake would run in the background. The pause gives its request
        // time to reach the log before the next line checks that it is absent.
        PumpEvents(300ms);
        EXPECT_EQ(server.Requests().find("/api/pull"), std::string::npos) << server.Requests();
        // Clicked in one pass only, after the checks, so the two screenshots show the section in
        // both states.
        if (suffix == std::string("latte")) Click(dialog_->InferenceToggle());
        dialog_->ScrollContainer()->Scroll(-1, 1000);
        Screenshot(std::string("agent-config-ollama-") + suffix + ".png");
    }
}

}  // namespace
