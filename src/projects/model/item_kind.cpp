/*
 * Maps a node kind to its label through a switch without a default, so a number outside the enum
 * falls through to the empty string.
 */
#include "projects/model/item_kind.h"

namespace projects::model {

std::string ItemKindLabel(ItemKind kind) {
    switch (kind) {
        case ItemKind::Workspace: return "Workspace";
        case ItemKind::Project: return "Project";
        case ItemKind::Agent: return "Agent";
        case ItemKind::Folder: return "Folder";
        case ItemKind::File: return "File";
        case ItemKind::Pipeline: return "Pipeline";
    }
    return {};
}

}  // namespace projects::model
