#pragma once

// Presses on the rows of the sidebar's tree as the user does.

#include "projects/model/tree_node.h"
#include "support/gui/gui_test.h"
#include "ui/tree/modern_tree.h"

#include <string>

namespace testsupport::gui {

// Clicks the launch (or stop) button of the first agent row labelled
// `label`; false when no such row is in the list.
inline bool PressLaunchButton(ui::ModernTree* tree, const std::string& label) {
    for (const auto& row : tree->Rows()) {
        if (row.header || row.subagent || !row.node || row.node->label != label) continue;
        const wxRect r = tree->LaunchRect(row);
        Click(tree, tree->CalcScrolledPosition(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        return true;
    }
    return false;
}

}  // namespace testsupport::gui
