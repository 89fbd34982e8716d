/*
 * Supplies the tree tests with known nodes and a way to compare whole listings at once.
 * TreeFixture builds two projects with agents, a pipeline, a folder and files, keeps a pointer to
 * each node, and turns row indexes into client points for mouse events. Describe renders the
 * current rows as strings for comparison with an expected vector, and Sub makes subagent records
 * to hand to the tree. Indexes and points come from the rows of the moment, so take them again
 * after anything that changes the listing.
 */
#pragma once

// A tree in a shown frame, filled the way the services fill it, and a
// compact text form of its rows for table tests.

#include "support/gui/gui_test.h"
#include "ui/tree/modern_tree.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace treetest {

using projects::model::ItemKind;
using projects::model::TreeNode;
using ui::ModernTree;
using ui::NavKind;

// "H:Files" for headers (with "/n" for counts and "+g" for a gap), "name@depth"
// for node rows, "~id@depth" for subagent rows.
inline std::vector<std::string> Describe(const ModernTree& tree) {
    std::vector<std::string> out;
    for (const auto& row : tree.Rows()) {
        std::string text;
        // Headers are told apart first, then subagent rows, and what remains is a node row. A
        // count of zero is left out, so a header reads "H:Files" or, with both extras,
        // "H:Running/1+g".
        if (row.header) {
            text = "H:" + std::string(row.label.utf8_str());
            if (row.count) text += "/" + std::to_string(row.count);
            if (row.gapAbove) text += "+g";
        } else if (row.subagent) {
            text = "~" + row.subagent->id + "@" + std::to_string(row.depth);
        } else {
            text = row.node->label + "@" + std::to_string(row.depth);
        }
        out.push_back(text);
    }
    return out;
}

// An empty parent makes a top-level subagent; Sub("s2", "s1") hangs s2 below s1.
inline agents::model::Subagent Sub(std::string id, std::string parent, std::string status = "active") {
    agents::model::Subagent s;
    s.id = std::move(id);
    s.parentId = std::move(parent);
    // Reads s.id because the parameter has already been moved from.
    s.label = "Sub " + s.id;
    s.model = "model-x";
    s.detail = "reading files";
    s.status = std::move(status);
    return s;
}

class TreeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(30, 30), wxSize(360, 700));
        tree = new ModernTree(frame);
        frame->Show();
        testsupport::gui::PumpEvents();
        tree->Clear();
        workspace = tree->AddRoot("Workspace", ItemKind::Workspace, "");
        tree->BeginBatch();
        alpha = tree->AddChild(workspace, "alpha", ItemKind::Project, "/tmp/alpha");
        // Only alpha is opened; beta and src stay collapsed, so tests can watch them expand.
        alpha->expanded = true;
        a1 = tree->AddChild(alpha, "builder", ItemKind::Agent, "");
        a2 = tree->AddChild(alpha, "reviewer", ItemKind::Agent, "");
        pipe = tree->AddChild(alpha, "nightly", ItemKind::Pipeline, "");
        src = tree->AddChild(alpha, "src", ItemKind::Folder, "/tmp/alpha/src");
        main = tree->AddChild(src, "main.cpp", ItemKind::File, "/tmp/alpha/src/main.cpp");
        readme = tree->AddChild(alpha, "README.md", ItemKind::File, "/tmp/alpha/README.md");
        beta = tree->AddChild(workspace, "beta", ItemKind::Project, "/tmp/beta");
        b1 = tree->AddChild(beta, "fixer", ItemKind::Agent, "");
        tree->EndBatch();
    }
    void TearDown() override {
        frame->Destroy();
        testsupport::gui::PumpEvents();
    }
    // Client point inside row `index`, `dx` from its left edge and `dy` below its top.
    wxPoint RowPoint(int index, int dx = 100, int dy = 10) const {
        // at() throws for an index out of range, including the -1 that RowOf returns for a missing
        // node.
        const auto& row = tree->Rows().at(index);
        // Row tops count from the top of the whole scrolled content, while mouse events need
        // window coordinates.
        return tree->CalcScrolledPosition(wxPoint(dx, row.top + dy));
    }
    // Index of the node's own row, or -1 if it is not listed. Headers and subagent rows are
    // skipped, so a match is the row of the node itself.
    int RowOf(const TreeNode* node) const {
        const auto& rows = tree->Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].header && !rows[i].subagent && rows[i].node == node) return static_cast<int>(i);
        return -1;
    }

    wxFrame* frame = nullptr;
    ModernTree* tree = nullptr;
    TreeNode *workspace = nullptr, *alpha = nullptr, *a1 = nullptr, *a2 = nullptr, *pipe = nullptr, *src = nullptr,
             *main = nullptr, *readme = nullptr, *beta = nullptr, *b1 = nullptr;
};

}  // namespace treetest
