#pragma once

#include <wx/string.h>

namespace shared {

// Folder of the running executable.
wxString ExecutableDir();

// The application's resources folder: $BRISQUEL_RESOURCES_DIR when set,
// else "resources" beside the executable.
wxString ResourcesDir();

}  // namespace shared
