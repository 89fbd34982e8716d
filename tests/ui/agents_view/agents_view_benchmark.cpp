// CPU use of the agents view with 50 cards, 10 of them working, over 10 s:
// the pane refreshes every 500 ms with an unchanged list, as the window does,
// and the working cards pulse. Prints the CPU time the process used and the
// number of paints. Run by hand under a display: build/tests/agents_view_benchmark

#include "support/gui/gui_test.h"
#include "ui/agents_view/orchestrator_pane.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace testsupport::gui;
using projects::model::ItemKind;
using projects::model::TreeNode;

double ProcessSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Measure(const char* what, bool subagents) {
    TreeNode project("bench", ItemKind::Project, nullptr, "/tmp/bench");
    std::vector<ui::FlowAgent> cards;
    // The card of a new agent row `i` of the project, as the window names it.
    auto agentCard = [&project](int i) {
        project.children.push_back(
            std::make_unique<TreeNode>("agent " + std::to_string(i), ItemKind::Agent, &project, ""));
        ui::FlowAgent a;
        a.node = project.children.back().get();
        a.id = wxString::Format("%p/", a.node);
        a.name = wxString::FromUTF8(a.node->label);
        return a;
    };
    if (!subagents) {
        for (int i = 0; i < 50; ++i) {
            ui::FlowAgent a = agentCard(i);
            a.description = "Implements the feature and its tests";
            a.model = "model";
            a.status = i % 5 == 0 ? "active" : "ready";
            a.provider = agents::domain::Provider::anthropic;
            cards.push_back(a);
        }
    } else {
        // Five agents with nine subagents each: a delegation tree.
        for (int i = 0; i < 5; ++i) {
            ui::FlowAgent a = agentCard(i);
            a.status = "active";
            a.subagents = 9;
            const int parent = static_cast<int>(cards.size());
            cards.push_back(a);
            for (int s = 0; s < 9; ++s) {
                ui::FlowAgent sub = a;
                sub.id += wxString::Format("sub%d", s);
                sub.parent = parent;
                sub.name = wxString::Format("subagent %d", s);
                sub.subagents = 0;
                sub.status = s == 0 ? "active" : "completed";
                sub.subagentId = std::string("sub") + std::to_string(s);
                cards.push_back(sub);
            }
        }
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1600, 1000));
    auto* pane = new ui::OrchestratorPane(frame, 0, true);
    int refreshes = 0;
    pane->onRefresh = [&] {
        ++refreshes;
        pane->SetAgents("bench", cards);
    };
    int paints = 0;
    pane->CardCanvas()->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    frame->Show();
    pane->Show();
    pane->SetAgents("bench", cards);
    PumpUntil([&] { return !pane->CardCanvas()->TransitionRunning(); });
    PumpEvents(std::chrono::milliseconds(300));
    paints = 0;
    refreshes = 0;
    const double cpu0 = ProcessSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    PumpEvents(std::chrono::seconds(10));
    const double cpu = ProcessSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("%s: %zu cards, 10 working: CPU %.2f s over %.2f s wall (%.1f %%), %d paints (%.1f ms CPU each), "
                "%d refreshes\n",
                what, cards.size(), cpu, wall, 100 * cpu / wall, paints, paints ? 1000 * cpu / paints : 0.0,
                refreshes);
    EXPECT_TRUE(SaveScreenshot(frame, ScreenshotDir() / (std::string("agents-view-benchmark-") +
                                                         (subagents ? "tree" : "grid") + ".png")));
    frame->Destroy();
    PumpEvents();
}

TEST(AgentsViewBenchmark, FiftyCardsTenWorking) {
    Measure("grid", false);
    Measure("tree", true);
}

}  // namespace
