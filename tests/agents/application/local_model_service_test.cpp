#include "agents/application/local_model_service.h"
#include "agents/model/model_catalog.h"

#include "model_server_stand_in.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <system_error>

using agents::application::LocalModelService;
using agents::model::LocalModel;
using agents::model::LocalModels;
using Reply = ModelServerStandIn::Reply;

namespace {

// Builds the body of a GET /api/tags reply. Nothing is escaped, so names and digests must not hold
// quotes or backslashes. An empty list gives {"models":[]}.
std::string Tags(const std::vector<std::pair<std::string, std::string>>& models) {
    std::string out = "{\"models\":[";
    for (std::size_t i = 0; i < models.size(); ++i)
        out += (i ? "," : "") + std::string("{\"name\":\"") + models[i].first + "\",\"digest\":\"" +
               models[i].second + "\",\"size\":1}";
    return out + "]}";
}

// Runs the service's queued calls on the test's own thread and checks the condition after each
// round, so the condition sees their effects. Returns false when the time runs out, so callers
// assert on the result instead of hanging.
template <typename Pred>
bool PollUntil(LocalModelService& service, Pred pred, int seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        service.Poll();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool Idle(LocalModelService& service) {
    return PollUntil(service, [&] { return !service.busy; });
}

// A server that behaves like the real one: a pull installs the tag with the
// digest it is told, a copy installs the destination with the source's digest.
struct Library {
    // Held for the whole of a request, so a listing does not show a half-made change. Tests set
    // the fields below without it, and so only while no request runs.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> installed;
    // Given to the pulled tag and to the copy alike, so another value here makes the check right
    // after the pull fail.
    std::string pulled_digest;
    std::vector<std::string> pull_chunks = {"{\"status\":\"pulling manifest\"}\n", "{\"status\":\"success\"}\n"};
    // Keeps the next pull's reply open once its chunks are sent, so that a test can act in the
    // middle of a download.
    bool hold_pull = false;
    // When false, a copy still answers 200 but installs nothing, so the service can notice only by
    // listing the models again.
    bool copy_works = true;

    Reply Handle(const std::string& method, const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex);
        if (path == "/api/tags") return {200, {Tags(installed)}};
        if (path == "/api/pull") {
            // 9 is the length of "model":" with its quotes and colon. In
            // {"model":"gemma4:e2b-it-qat","stream":true} the key is found at 1, the tag starts at
            // 10 and its closing quote is at 27, which gives 17 characters.
            auto tag_start = body.find("\"model\":\"") + 9;
            installed.emplace_back(body.substr(tag_start, body.find('"', tag_start) - tag_start), pulled_digest);
            // Takes the flag before the next line clears it; the other way round no pull would be
            // held. Clearing it lets a second pull run through.
            Reply reply{200, pull_chunks, hold_pull};
            hold_pull = false;
            return reply;
        }
        if (path == "/api/copy") {
            auto destination = body.find("\"destination\":\"") + 15;
            // Ollama gives a name without a tag the tag "latest" and lists it in full, hence the
            // suffix.
            if (copy_works)
                installed.emplace_back(body.substr(destination, body.find('"', destination) - destination) + ":latest",
                                       pulled_digest);
            return {200, {}};
        }
        return {404, {"{\"error\":\"not found\"}"}};
    }
};

// A catalogue row as it is once its published digest is filled in (the
// shipped catalogue holds stand-ins: tests verify against the row they give).
LocalModel Published(LocalModel row) {
    row.digest_published = true;
    return row;
}

// Gives each test its own store and server. Members are destroyed in reverse order, so server_ has
// to stay declared after library_: its handler then cannot outlive the store it calls into.
class LocalModelServiceTest : public ::testing::Test {
protected:
    LocalModelServiceTest()
        : server_([this](const std::string& m, const std::string& p, const std::string& b) {
              return library_.Handle(m, p, b);
          }) {
        library_.pulled_digest = model_.digest;
    }

    const LocalModel model_ = Published(LocalModels()[0]);
    Library library_;
    ModelServerStandIn server_;
};

}  // namespace

TEST(PullProgressText, ReadsStatusAndPercentage) {
    struct Case {
        std::string line;
        std::string text;
        std::string error;
    };
    // The percentage is rounded down and capped: 2 of 3 gives 66, and 250 of 200 gives 100 instead
    // of 125. A zero total, a negative count or a total given as a string leaves it out. Without a
    // status the text keeps its leading space. A non-empty error replaces the text, an empty one
    // is ignored, and a blank line gives neither.
    const Case cases[] = {
        {R"({"status":"pulling","total":200,"completed":50})", "pulling 25%", ""},
        {R"({"status":"pulling","total":200,"completed":250})", "pulling 100%", ""},
        {R"({"status":"pulling","total":3,"completed":2})", "pulling 66%", ""},
        {R"({"status":"pulling","completed":50})", "pulling", ""},
        {R"({"status":"pulling","total":0,"completed":0})", "pulling", ""},
        {R"({"status":"pulling","total":10,"completed":-1})", "pulling", ""},
        {R"({"status":"pulling","total":"10","completed":1})", "pulling", ""},
        {R"({"total":10,"completed":5})", " 50%", ""},
        {"  \t\r", "", ""},
        {"", "", ""},
        {R"({"status":"pulling","error":"disk full"})", "", "disk full"},
        {R"({"status":"pulling","error":""})", "pulling", ""},
        {"not json", "", "Invalid download response from Ollama."},
        {"[1]", "", "Invalid download response from Ollama."},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(agents::application::PullProgressText(c.line, error), c.text) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

TEST_F(LocalModelServiceTest, RefreshReadsTheInstalledModels) {
    library_.installed = {{agents::model::InstalledName(model_), model_.digest},
                          {agents::model::InstalledName(LocalModels()[1]), model_.digest}};
    LocalModelService service(server_.Url());
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    service.Refresh();
    // Nothing has been polled yet: Refresh() itself sets busy and the status and gives the first
    // notice; the end of the job gives the second.
    EXPECT_TRUE(service.busy);
    EXPECT_EQ(service.status, "Checking local Ollama\u2026");
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(Idle(service));
    EXPECT_EQ(service.status, "Local Ollama is ready. Download a model to get started.");
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(service.Installed(model_));
    EXPECT_FALSE(service.Installed(LocalModels()[1]));  // listed with another digest
    EXPECT_FALSE(service.Installed(LocalModels()[2]));
    // The log joins method, path and body with spaces, so the empty body of a GET leaves a space
    // at the end.
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{"GET /api/tags "});
}

TEST_F(LocalModelServiceTest, RefreshFailuresEndWithTheirTexts) {
    struct Case {
        Reply reply;
        std::string status;
    };
    // An error text in the reply is shown as it is, even with status 200 and a model list beside
    // it. With status 500, an empty error or a body that is not JSON gives the general text. The
    // last body is one byte over 4 MiB (4 * 1,048,576 + 1 = 4,194,305) and ends like an
    // unreachable server.
    const Case cases[] = {
        {{200, {"{\"other\":[]}"}}, "Invalid installed-model list from Ollama."},
        {{200, {"{\"models\":{}}"}}, "Invalid installed-model list from Ollama."},
        {{500, {"<html>oops</html>"}}, "Ollama rejected the request. Check the installed runtime version."},
        {{500, {"{\"error\":\"\"}"}}, "Ollama rejected the request. Check the installed runtime version."},
        {{404, {"{\"error\":\"model runner stopped\"}"}}, "model runner stopped"},
        {{200, {"{\"models\": ["}}, "Invalid response from local Ollama."},
        {{200, {"{\"error\":\"busy\",\"models\":[]}"}}, "busy"},
        {{200, {std::string(4194305, ' ')}}, agents::application::kCannotReachText},
    };
    for (const Case& c : cases) {
        ModelServerStandIn server([&](const std::string&, const std::string&, const std::string&) { return c.reply; });
        LocalModelService service(server.Url());
        service.Refresh();
        ASSERT_TRUE(Idle(service));
        EXPECT_EQ(service.status, c.status);
    }
    LocalModelService unreachable(ModelServerStandIn::ClosedUrl());
    unreachable.Refresh();
    ASSERT_TRUE(Idle(unreachable));
    EXPECT_EQ(unreachable.status,
              "Cannot reach local Ollama. Install it from https://ollama.com/download and start Ollama, then refresh.");
}

TEST_F(LocalModelServiceTest, DownloadPullsVerifiesAndPins) {
    library_.pull_chunks = {"{\"status\":\"pulling manifest\"}\n{\"status\":\"pulling\",\"total\":200,",
                            "\"completed\":50}\n{\"status\":\"success\"}"};  // last line without a line feed
    LocalModelService service(server_.Url());
    std::vector<std::string> seen;
    service.on_changed = [&] { seen.push_back(service.status); };
    service.Download(model_);
    ASSERT_TRUE(Idle(service));
    EXPECT_EQ(service.status, "Download complete. Model version verified and pinned locally.");
    EXPECT_TRUE(service.Installed(model_));
    const std::string pinned = agents::model::PinnedName(model_);
    // The order matters: the list after the pull comes before the copy, so a wrong digest is never
    // pinned, and the list after the copy confirms the pinned name. The fifth request follows only
    // on success; the failures below stop at four or earlier.
    EXPECT_EQ(server_.Requests(),
              (std::vector<std::string>{
                  "POST /api/pull {\"model\":\"gemma4:e2b-it-qat\",\"stream\":true}",
                  "GET /api/tags ",
                  "POST /api/copy {\"source\":\"gemma4:e2b-it-qat\",\"destination\":\"" + pinned + "\"}",
                  "GET /api/tags ",
                  "GET /api/tags ",
              }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), service.status);
}

TEST_F(LocalModelServiceTest, AModelWithoutItsPublishedDigestIsNeverDownloaded) {
    LocalModelService service(server_.Url());
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    for (const LocalModel& row : LocalModels()) {
        ASSERT_FALSE(row.digest_published) << row.tag << ": the shipped digests are stand-ins";
        // Refused inside the call: busy, status and the notice are all in place without a Poll(),
        // as no worker is needed to decide.
        service.Download(row);
        EXPECT_FALSE(service.busy);
        EXPECT_EQ(service.status,
                  "Download refused: Brisquel's model catalog does not have this model's published digest yet, so "
                  "the download could not be verified. Nothing was downloaded.");
    }
    EXPECT_EQ(changes, static_cast<int>(LocalModels().size()));
    service.Poll();
    EXPECT_TRUE(server_.Requests().empty()) << "nothing is pulled for nothing";

    // While a job runs, a refused download leaves its status alone.
    library_.hold_pull = true;
    service.Download(model_);
    ASSERT_TRUE(PollUntil(service, [&] { return server_.Holding(); }));
    const std::string running = service.status;
    service.Download(LocalModels()[1]);
    EXPECT_EQ(service.status, running);
    // Cancel comes before Release(), otherwise the freed pull could go on to be checked and
    // copied.
    service.Cancel();
    server_.Release();
    ASSERT_TRUE(Idle(service));
}

TEST_F(LocalModelServiceTest, DownloadFailuresLeaveNothingPinned) {
    struct Case {
        std::string pulled_digest;
        bool copy_works;
        std::vector<std::string> pull_chunks;
        std::string status;
        std::size_t requests;
    };
    const std::string other = "sha256:" + std::string(64, 'f');
    // The request count shows where each job stops: another digest after pull and list (2), a
    // missing copy after pull, list, copy and list (4), an error or an unreadable line during the
    // pull itself (1). Lines after an error must not replace its text.
    const Case cases[] = {
        {other, true, {"{\"status\":\"success\"}\n"},
         "Downloaded version differs from the pinned catalog. It will not be launched. Update Brisquel's model "
         "catalog before retrying.",
         2},
        {model_.digest, false, {"{\"status\":\"success\"}\n"},
         "The pinned local copy could not be verified. Refresh and download again.", 4},
        {model_.digest, true, {"{\"status\":\"pulling\"}\n{\"error\":\"manifest unknown\"}\n{\"status\":\"x\"}\n"},
         "manifest unknown", 1},
        {model_.digest, true, {"{\"status\":\"pulling\"}\ngarbage\n"}, "Invalid download response from Ollama.", 1},
    };
    for (const Case& c : cases) {
        Library library;
        library.pulled_digest = c.pulled_digest;
        library.copy_works = c.copy_works;
        library.pull_chunks = c.pull_chunks;
        ModelServerStandIn server([&](const std::string& m, const std::string& p, const std::string& b) {
            return library.Handle(m, p, b);
        });
        LocalModelService service(server.Url());
        service.Download(model_);
        ASSERT_TRUE(Idle(service));
        EXPECT_EQ(service.status, c.status);
        EXPECT_EQ(server.Requests().size(), c.requests) << c.status;
        EXPECT_FALSE(service.Installed(model_));
    }
}

TEST_F(LocalModelServiceTest, CancelStopsAPullAndTheNextDownloadStartsAgain) {
    library_.pull_chunks = {"{\"status\":\"pulling\",\"total\":200,\"completed\":50}\n"};
    library_.hold_pull = true;
    LocalModelService service(server_.Url());
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    service.Download(model_);
    ASSERT_TRUE(PollUntil(service, [&] { return service.status == "pulling 25%"; }));

    int before = changes;
    service.Refresh();  // a job runs: dropped without a word
    EXPECT_EQ(changes, before);
    EXPECT_EQ(service.status, "pulling 25%");

    // The reply is still held and this test never releases it, so the job can end only through the
    // cancel.
    service.Cancel();
    ASSERT_TRUE(Idle(service));
    EXPECT_EQ(service.status, "Download cancelled. Refresh before retrying.");
    EXPECT_FALSE(service.Installed(model_));

    // The first pull used up hold_pull, so this one runs to its end. Its reply has no "success"
    // line, and the download completes all the same.
    service.Download(model_);
    ASSERT_TRUE(Idle(service));
    EXPECT_EQ(service.status, "Download complete. Model version verified and pinned locally.");
    EXPECT_EQ(server_.Requests()[0].rfind("POST /api/pull", 0), 0u);
    EXPECT_EQ(server_.Requests()[1].rfind("POST /api/pull", 0), 0u);
}

TEST_F(LocalModelServiceTest, AFloodOfProgressLinesKeepsOneStatusCallInFlight) {
    std::string flood;
    for (int i = 1; i <= 20000; ++i)
        flood += "{\"status\":\"pulling\",\"total\":20000,\"completed\":" + std::to_string(i) + "}\n";
    library_.pull_chunks = {flood};
    // Keeps the job from ending, since its final call could otherwise join the queue and change
    // the counts checked below.
    library_.hold_pull = true;
    LocalModelService service(server_.Url());
    service.Download(model_);
    // Nobody polls while the lines arrive: every text joins the one queued call.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.PendingStatus() != "pulling 100%" && std::chrono::steady_clock::now() < deadline) {
        EXPECT_LE(service.QueuedCalls(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(service.PendingStatus(), "pulling 100%");
    EXPECT_EQ(service.StatusCallsPosted(), 1u);
    EXPECT_EQ(service.QueuedCalls(), 1u);
    service.Poll();
    EXPECT_EQ(service.status, "pulling 100%");
    EXPECT_TRUE(service.busy);
    server_.Release();
    ASSERT_TRUE(Idle(service));
    EXPECT_EQ(service.status, "Download complete. Model version verified and pinned locally.");
}

TEST_F(LocalModelServiceTest, DestroyingMidPullJoinsTheWorkerSilently) {
    library_.hold_pull = true;
    int changes = 0;
    {
        LocalModelService service(server_.Url());
        service.Download(model_);
        // Set after Download(), so the notice given when the job starts is not counted.
        service.on_changed = [&] { ++changes; };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.Holding() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(server_.Holding());
    }
    EXPECT_EQ(changes, 0);
}

TEST_F(LocalModelServiceTest, ARefusedThreadLeavesTheServiceIdle) {
    LocalModelService service(server_.Url());
    service.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    int changes = 0;
    service.on_changed = [&] { ++changes; };
    service.Download(model_);
    // Checked without a Poll(): no worker exists to report back, so Download() has to reset busy
    // itself.
    EXPECT_FALSE(service.busy);
    EXPECT_EQ(service.status, "Could not start the local model task. Try again.");
    EXPECT_EQ(changes, 1);
    service.start_thread = [](std::function<void()> run) { return std::thread(std::move(run)); };
    service.Refresh();
    EXPECT_TRUE(service.busy);
    ASSERT_TRUE(Idle(service));
}

TEST(LocalModelLaunchRequest, BuildsTheRunModelBody) {
    const LocalModel& model = LocalModels()[0];
    agents::domain::Agent agent;
    agent.provider = agents::domain::Provider::ollama;
    agent.model = model.tag;
    agent.local_model_digest = model.digest;
    agent.system_prompt = "Be brief \xE2\x80\x94 \"always\"";
    std::string run_model = "unchanged";
    std::string body = LocalModelService::LaunchRequest(agent, run_model);

    // The run name is a hash of the body, which cannot contain its own hash, so the expected body
    // is first written without the "model" key.
    const std::string without_name =
        "{\"from\":\"" + agents::model::PinnedName(model) +
        "\",\"stream\":false,\"system\":\"Be brief \xE2\x80\x94 \\\"always\\\"\",\"parameters\":{\"num_ctx\":8192,"
        "\"temperature\":7E-1,\"top_p\":9E-1,\"top_k\":40,\"num_predict\":2048,\"seed\":0}}";
    char expected_name[64];
    std::snprintf(expected_name, sizeof expected_name, "brisquel/run-%" PRIx64,
                  agents::model::Fnv1a64(without_name));
    EXPECT_EQ(run_model, expected_name);
    EXPECT_EQ(body, without_name.substr(0, without_name.size() - 1) + ",\"model\":\"" + expected_name + "\"}");

    // Same options, same name; any change, another name.
    agents::domain::Agent twin = agent;
    // The agent's name is not in the body, so it must not change the hash; the seed is, so it
    // must.
    twin.name = "twin";
    std::string twin_name;
    LocalModelService::LaunchRequest(twin, twin_name);
    EXPECT_EQ(twin_name, run_model);
    twin.local_inference.seed = 1;
    LocalModelService::LaunchRequest(twin, twin_name);
    EXPECT_NE(twin_name, run_model);

    // Takes a copy, so the caller's agent stays as it is. Refused means both an empty body and an
    // untouched name.
    auto refused = [](agents::domain::Agent changed) {
        std::string name = "unchanged";
        return LocalModelService::LaunchRequest(changed, name).empty() && name == "unchanged";
    };
    agents::domain::Agent other = agent;
    other.model = "llama3";
    EXPECT_TRUE(refused(other));
    other = agent;
    other.local_model_digest = LocalModels()[1].digest;
    EXPECT_TRUE(refused(other));
    other = agent;
    other.local_inference.num_ctx = 262144;  // beyond this model's 131072
    EXPECT_TRUE(refused(other));
    other = agent;
    other.local_inference.temperature = 3;
    EXPECT_TRUE(refused(other));
    // The agent is not reset here and still has temperature 3, so that is set back too. The 262144
    // refused above is accepted for this row, as the limit depends on the model.
    other.model = LocalModels()[2].tag;
    other.local_model_digest = LocalModels()[2].digest;
    other.local_inference.temperature = 0.5;
    other.local_inference.num_ctx = 262144;
    EXPECT_FALSE(refused(other));
}
