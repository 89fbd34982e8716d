/*
 * Finds the resources folder beside the running executable unless the environment names another.
 */
#include "shared/resource_paths.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cstdlib>

namespace shared {

wxString ExecutableDir() {
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

wxString ResourcesDir() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("BRISQUEL_RESOURCES_DIR"); env && *env)
        return wxString::FromUTF8(env);
    return ExecutableDir() + "/resources";
}

}  // namespace shared
