// The local-model launch script against a stand-in model server on the
// server's own loopback port (in a network namespace of the test), with a
// stand-in `ollama` on PATH: what it checks before the chat opens, the
// request it sends, and what it refuses.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/application/local_model_service.h"
#include "agents/application/model_server_stand_in.h"
#include "agents/model/local_model.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "terminal/application/agent_command_line.h"

namespace {

using agents::model::LocalModel;

constexpr int kServerPort = 11434;

// exitCode stays -1 when the pipe could not be made, and is also -1 when a signal ended the
// script, so neither passes for an exit code of the script.
struct Outcome {
    int exitCode = -1;
    std::string errors;
};

class OllamaLaunchScript : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test touches the port of
        // the real network.
        if (!network_.Ready()) GTEST_SKIP() << "no private network namespace here";
        model_ = agents::model::LocalModels().front();
        testsupport::WriteFile(dir_ / "bin" / "ollama", "#!/bin/sh\nprintf '%s\\n' \"$OLLAMA_HOST\" \"$@\" > \"" +
                                                            (dir_ / "ollama.args").string() + "\"\n");
        // The shell starts a program found on PATH only if it may be executed.
        std::filesystem::permissions(dir_ / "bin" / "ollama", std::filesystem::perms::owner_all);
    }

    // Runs the script with these arguments and extra environment entries.
    Outcome Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {}) {
        int errors[2];
        if (::pipe(errors) != 0) return {};
        const std::string script = (testsupport::SourceDir() / "resources/terminal/ollama-launch.sh").string();
        std::vector<std::string> env = {"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin", "HOME=" + dir_.str()};
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        const pid_t child = ::fork();
        // In the child, standard error becomes the pipe. execve returns only on failure, and
        // _exit(127) then leaves without running the exit handlers inherited from the test
        // program.
        if (child == 0) {
            ::dup2(errors[1], 2);
            ::close(errors[0]);
            // The array only points into `script` and `arguments`, which stay alive until execve.
            // Both it and envp must end with a null pointer.
            std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str())};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve("/bin/sh", argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(errors[1]);
        // By now the parent has closed its own write end; with that open, read would never see the
        // end of the output. Reading comes before waitpid, because a script that filled the pipe
        // would block and never exit.
        Outcome outcome;
        char buffer[512];
        for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) outcome.errors.append(buffer, n);
        ::close(errors[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // The arguments the launch gives the script for an agent on `model_`.
    std::vector<std::string> LaunchArguments(std::string& body) {
        // The prompt holds quotes, an apostrophe, a dollar sign and backticks, so a script that
        // let the shell interpret the request would change it. `body` goes back to the caller to
        // be compared with what the server received.
        agents::domain::Agent agent;
        agent.provider = agents::domain::Provider::ollama;
        agent.model = model_.tag;
        agent.local_model_digest = model_.digest;
        agent.system_prompt = "Answer \"briefly\"; it's $HOME `here`.";
        std::string runModel;
        body = agents::application::LocalModelService::LaunchRequest(agent, runModel);
        return {runModel, terminal::application::LocalModelAlias(model_.digest), body, "true"};
    }

    // Builds the server's model list from name and digest pairs. The text ends in '[' only before
    // the first entry, so a comma goes before each later one, and no models give {"models": []}.
    static std::string Tags(const std::vector<std::pair<std::string, std::string>>& models) {
        std::string text = "{\"models\": [";
        for (const auto& [name, digest] : models) {
            if (text.back() != '[') text += ", ";
            text += "{\"name\": \"" + name + "\", \"model\": \"" + name + "\", \"digest\": \"" + digest +
                    "\", \"details\": {\"format\": \"gguf\"}}";
        }
        return text + "]}";
    }

    // Returns the recorded lines, OLLAMA_HOST first, or nothing when `ollama` was not started.
    std::vector<std::string> OllamaArguments() {
        if (!std::filesystem::exists(dir_ / "ollama.args")) return {};
        std::vector<std::string> lines;
        std::string text = testsupport::ReadFile(dir_ / "ollama.args");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    testsupport::PrivateNetwork network_;
    testsupport::TempDir dir_;
    LocalModel model_;
};

TEST_F(OllamaLaunchScript, CreatesTheRunModelFromTheVerifiedCopyThenOpensItsChat) {
    std::string body;
    const std::vector<std::string> arguments = LaunchArguments(body);
    // With an empty request the comparison with the POST below would prove little.
    ASSERT_FALSE(body.empty());
    // The library tag and the verified copy carry the same digest, as after a finished download.
    // The refusal test shows that the first entry alone is not enough.
    const std::string tags = Tags({{model_.tag, model_.digest}, {agents::model::InstalledName(model_), model_.digest}});
    // The handler refers to `tags`, which is declared earlier and so outlives the server's thread.
    ModelServerStandIn server(
        [&](const std::string& method, const std::string&, const std::string&) {
            return ModelServerStandIn::Reply{200, {method == "GET" ? tags : "{\"status\":\"success\"}"}};
        },
        kServerPort);
    ASSERT_TRUE(server.Bound());

    // Neither the user's server address nor a proxy takes the launch elsewhere.
    const Outcome outcome = Run(arguments, {"OLLAMA_HOST=203.0.113.9:80", "http_proxy=http://127.0.0.1:9",
                                            "HTTP_PROXY=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9"});

    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    // The list is asked for first and the model created second, with nothing else sent. The GET
    // entry ends in a space because its body is empty.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /api/tags ", "POST /api/create " + body}));
    // The first line shows that the script replaced the user's OLLAMA_HOST for the program it
    // starts. The run model's name comes last.
    EXPECT_EQ(OllamaArguments(), (std::vector<std::string>{"127.0.0.1:11434", "run", "--think=true", arguments[0]}));
}

TEST_F(OllamaLaunchScript, RefusesWithoutTheVerifiedCopyOrWhenTheServerRefuses) {
    std::string body;
    const std::vector<std::string> good = LaunchArguments(body);
    const std::string pinned = agents::model::InstalledName(model_);
    // Has the form of a real digest but another value, so a refusal comes from the comparison and
    // not from a malformed entry.
    const std::string other = "sha256:" + std::string(64, 'e');
    const std::string notInstalled =
        "Brisquel: The verified copy of this agent's local model is not installed. Download the model in agent "
        "settings, then launch again.\n";
    // `created` answers the POST and so matters only in cases that expect two requests. Each case
    // names the full error text, so an extra line from the shell or a tool would fail it too.
    struct Case {
        const char* name;
        std::optional<std::string> tags;  // no server at all without
        ModelServerStandIn::Reply created;
        std::string errors;
        int requests;  // requests the server receives
    } cases[] = {
        {"copy with another digest", Tags({{model_.tag, model_.digest}, {pinned, other}}), {}, notInstalled, 1},
        {"only the library tag", Tags({{model_.tag, model_.digest}}), {}, notInstalled, 1},
        // The digest belongs to another entry than the copy's name.
        {"digest on another entry", Tags({{pinned, other}, {model_.tag, model_.digest}}), {}, notInstalled, 1},
        {"empty list", Tags({}), {}, notInstalled, 1},
        {"create refused with a reason",
         Tags({{pinned, model_.digest}}),
         {400, {"{\"error\": \"invalid model name\"}"}},
         "Brisquel: invalid model name\n",
         2},
        {"create refused without a reason",
         Tags({{pinned, model_.digest}}),
         {500, {"oops"}},
         "Brisquel: Ollama rejected the request. Check the installed runtime version.\n",
         2},
        {"no server",
         std::nullopt,
         {},
         "Brisquel: Cannot reach local Ollama. Install it from https://ollama.com/download and start Ollama, then "
         "launch again.\n",
         0},
    };
    for (const Case& c : cases) {
        // Made anew for each case and destroyed at the end of the round, which frees the fixed
        // port for the next server. Left empty, the port refuses connections.
        std::optional<ModelServerStandIn> server;
        if (c.tags) {
            server.emplace(
                [&](const std::string& method, const std::string&, const std::string&) {
                    return method == "GET" ? ModelServerStandIn::Reply{200, {*c.tags}} : c.created;
                },
                kServerPort);
            ASSERT_TRUE(server->Bound()) << c.name;
        }
        const Outcome outcome = Run(good);
        EXPECT_EQ(outcome.exitCode, 1) << c.name;
        EXPECT_EQ(outcome.errors, c.errors) << c.name;
        // The count tells where the script stopped: 1 means it gave up after the list, 2 that the
        // create request was sent and refused.
        if (server) {
            EXPECT_EQ(server->Requests().size(), static_cast<std::size_t>(c.requests)) << c.name;
        }
        EXPECT_TRUE(OllamaArguments().empty()) << c.name;
    }
}

TEST_F(OllamaLaunchScript, RefusesArgumentsItDidNotMakeBeforeAskingTheServer) {
    std::string body;
    const std::vector<std::string> good = LaunchArguments(body);
    ModelServerStandIn server(
        [](const std::string&, const std::string&, const std::string&) {
            return ModelServerStandIn::Reply{200, {"{\"models\": []}"}};
        },
        kServerPort);
    ASSERT_TRUE(server.Bound());
    // A digest has 64 hex digits. hex.substr(1) has 63 and is one too short; with "*" added the
    // length is 64 again, but the last character is no hex digit. So both length and characters
    // are tested.
    const std::string hex(64, 'a');
    // Each case departs from a good launch in one argument, so the error can only come from that
    // one. The first case leaves out the thinking choice.
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{good[0], good[1], good[2]},
         "Brisquel: ollama-launch needs the run model, the base model, the request and the thinking choice.\n"},
        {{"gemma4:e2b-it-qat", good[1], body, "true"},
         "Brisquel: \"gemma4:e2b-it-qat\" is not a run model name of this application.\n"},
        {{"brisquel/run-", good[1], body, "true"},
         "Brisquel: \"brisquel/run-\" is not a run model name of this application.\n"},
        {{"brisquel/run-1f;rm", good[1], body, "true"},
         "Brisquel: \"brisquel/run-1f;rm\" is not a run model name of this application.\n"},
        {{good[0], "gemma4:e2b-it-qat", body, "true"},
         "Brisquel: \"gemma4:e2b-it-qat\" is not a verified local model copy.\n"},
        {{good[0], "brisquel/gemma4-" + hex.substr(1), body, "true"},
         "Brisquel: \"brisquel/gemma4-" + hex.substr(1) + "\" is not a verified local model copy.\n"},
        {{good[0], "brisquel/gemma4-" + hex.substr(1) + "*", body, "true"},
         "Brisquel: \"brisquel/gemma4-" + hex.substr(1) + "*\" is not a verified local model copy.\n"},
        {{good[0], good[1], body, "maybe"}, "Brisquel: The thinking choice must be true or false, not \"maybe\".\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments[0];
        EXPECT_EQ(outcome.errors, c.errors);
    }
    // One check after the loop covers all the cases, since the server keeps every request it has
    // received. The server is up, so the silence is the script's doing.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(OllamaArguments().empty());
}

TEST_F(OllamaLaunchScript, WithoutOllamaInstalledSaysWhereToGetIt) {
    // No server runs here either, yet the expected error is about the missing program. The script
    // must therefore look for `ollama` before it contacts the server.
    std::filesystem::remove(dir_ / "bin" / "ollama");
    std::string body;
    const Outcome outcome = Run(LaunchArguments(body));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors,
              "Brisquel: Ollama is not installed. Install it from https://ollama.com/download, then launch again.\n");
}

}  // namespace
