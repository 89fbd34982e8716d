// Timings of a large tree: 200 projects with 20 agents each and 10,000
// files. Prints how long rebuilding the rows and painting one frame take.
// Run by hand under a display: build/tests/ui_tree_benchmark

#include "support/gui/gui_test.h"
#include "ui/tree/modern_tree.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace testsupport::gui;
using projects::model::ItemKind;
using projects::model::TreeNode;
using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. For the 15
// samples used here it returns index 7, the middle one; an even count gives the upper of the two
// middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(TreeBenchmark, RebuildAndPaint) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(340, 1000));
    auto* tree = new ui::ModernTree(frame);
    frame->Show();
    PumpEvents();
    tree->Clear();
    TreeNode* ws = tree->AddRoot("Workspace", ItemKind::Workspace, "");
    // The batch spans 14,400 AddChild calls: 200 projects, 4,000 agents, 200 folders and 10,000
    // files.
    tree->BeginBatch();
    for (int p = 0; p < 200; ++p) {
        TreeNode* project = tree->AddChild(ws, "project " + std::to_string(p), ItemKind::Project, "/tmp/p");
        project->expanded = true;
        for (int a = 0; a < 20; ++a) {
            TreeNode* agent = tree->AddChild(project, "agent " + std::to_string(a), ItemKind::Agent, "");
            // Agents 0, 5, 10 and 15 of a project run, so both running and idle agents are
            // present.
            if (a % 5 == 0) tree->MarkAgentRunning(agent, true);
        }
        TreeNode* folder = tree->AddChild(project, "src", ItemKind::Folder, "/tmp/p/src");
        folder->expanded = true;
        for (int f = 0; f < 50; ++f)
            tree->AddChild(folder, "file" + std::to_string(f) + ".cpp", ItemKind::File, "/tmp/p/src/f.cpp");
        // Expanded nodes and open agent sections put the agents and files into the row list, so
        // they count in the timings.
        tree->OpenAgentSections().insert(project);
    }
    tree->EndBatch();
    tree->SetDisplayContext(ui::NavKind::ProjectFiles, nullptr);
    std::printf("rows: %zu\n", tree->Rows().size());

    std::vector<double> rebuild, paint;
    for (int i = 0; i < 15; ++i) {
        auto t0 = Clock::now();
        tree->RebuildFlatList();
        rebuild.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    int painted = 0;
    // Counts real paints, so the printout shows whether the timed calls painted at all.
    tree->on_painted = [&] { ++painted; };
    tree->Scroll(0, tree->GetVirtualSize().y / 8);  // somewhere in the middle
    for (int i = 0; i < 15; ++i) {
        // Pumping first clears pending work. Refresh only marks the window as dirty and Update
        // paints at once, so the clock covers the painting alone.
        PumpEvents(5ms);
        tree->Refresh();
        auto t0 = Clock::now();
        tree->Update();
        paint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("rebuild rows: median %.2f ms\npaint one frame: median %.2f ms (%d paints)\n", Median(rebuild),
                Median(paint), painted);
    frame->Destroy();
    PumpEvents();
}

}  // namespace
