#pragma once

#include <cstdint>
#include <string>

namespace projects::model {

// Kind of a project-tree node. Stored in every node; values are fixed.
enum class ItemKind : std::int32_t {
    Workspace = 0,
    Project = 1,
    Agent = 2,
    Folder = 3,
    File = 4,
    Pipeline = 5,
};

// "Workspace", "Project", ... (plain English); empty for any other value.
std::string ItemKindLabel(ItemKind kind);

}  // namespace projects::model
