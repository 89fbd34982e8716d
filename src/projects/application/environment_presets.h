#pragma once

#include "projects/model/environment_local.h"

#include <string>

namespace projects::application {

// Largest package.json read when proposing default commands.
constexpr std::size_t kPackageJsonLimit = 1024 * 1024;

// Fills setup, command and cleanup of `environment` with the defaults for the
// kind of project found directly in `checkout` (a PHP application with
// artisan, a Compose project, an npm project). Leaves the environment as it
// is when nothing is recognised.
void ProposeDefaultCommands(const std::string& checkout, projects::model::LocalEnvironment& environment);

}  // namespace projects::application
