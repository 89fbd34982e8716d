/*
 * Recognises a project by marker files and proposes shell text for it. ProposeDefaultCommands
 * tests for artisan, then a Compose file, then package.json, and the first match decides, so an
 * artisan project with a package.json is not taken for an npm one. The texts run later in the
 * script that EnvironmentService::Runner writes, with the variables that Exports sets.
 */
#include "projects/application/environment_presets.h"

#include "shared/core/private_files.h"

#include <boost/json.hpp>

#include <filesystem>

namespace projects::application {
namespace {

namespace fs = std::filesystem;

// Can be run again over a prepared checkout: .env and its key are created only when missing. The
// cached configuration is cleared before the migration because Laravel would otherwise use cached
// values instead of the exported variables, and touch creates the SQLite file that the migration
// opens.
constexpr const char* kArtisanSetup =
    "composer install --no-interaction\n"
    "[ -f .env ] || cp .env.example .env\n"
    "php artisan config:clear\n"
    "grep -q '^APP_KEY=base64:' .env || php artisan key:generate --force\n"
    "mkdir -p storage/framework/cache storage/framework/sessions storage/framework/views\n"
    "touch \"$DB_DATABASE\"\n"
    "php artisan migrate --force\n"
    "if [ -f package.json ]; then\n"
    "  if [ -f package-lock.json ]; then npm ci; else npm install; fi\n"
    "  npm run build --if-present\n"
    "fi";

constexpr const char* kArtisanCommand = "php artisan serve --host=127.0.0.1 --port=\"$PORT\"";

// The resolved configuration goes through a file, not a pipe: under sh -e a pipeline counts only
// its last command, so a failing docker compose config would go unnoticed.
constexpr const char* kComposeSetup =
    "docker compose config --format json > \"$BRISQUEL_ENV_DIR/compose-source.json\"\n"
    "\"$BRISQUEL_COMPOSE_HELPER\" \"$BRISQUEL_ENV_DIR/compose.json\" < \"$BRISQUEL_ENV_DIR/compose-source.json\"";
constexpr const char* kComposeCommand =
    "docker compose -f \"$BRISQUEL_ENV_DIR/compose.json\" up --build --remove-orphans";
// Setup can fail before compose.json exists, hence the test. Named volumes are kept, as down
// removes them only with --volumes.
constexpr const char* kComposeCleanup =
    "if [ -f \"$BRISQUEL_ENV_DIR/compose.json\" ]; then docker compose -f \"$BRISQUEL_ENV_DIR/compose.json\" "
    "down --remove-orphans; fi";

bool Present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void ProposeNpm(const fs::path& dir, projects::model::LocalEnvironment& environment) {
    std::string text;
    // Only a regular file of sensible size: a FIFO or a huge file must not
    // block or exhaust the caller.
    if (!shared::core::ReadSmallFile(dir / "package.json", text, kPackageJsonLimit)) return;
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(text, ec);
    if (ec || !document.is_object()) return;
    const boost::json::value* scripts = document.as_object().if_contains("scripts");
    if (!scripts || !scripts->is_object()) return;
    std::string script;
    bool from_dev = false;
    const boost::json::value* dev = scripts->as_object().if_contains("dev");
    const boost::json::value* start = scripts->as_object().if_contains("start");
    if (dev && dev->is_string()) {
        script.assign(dev->as_string().data(), dev->as_string().size());
        from_dev = true;
    } else if (start && start->is_string()) {
        script.assign(start->as_string().data(), start->as_string().size());
    }
    if (script.empty()) return;
    // npm ci refuses to run without a lock file.
    environment.setup = Present(dir / "package-lock.json") ? "npm ci" : "npm install";
    environment.command = from_dev ? "npm run dev" : "npm start";
    // The environment's URL has a fixed port, so the server has to use it: npm passes what follows
    // -- to the script, and --strictPort makes Vite fail rather than move to another port. Other
    // scripts have only the exported PORT to go by.
    if (script.find("vite") != std::string::npos)
        environment.command += " -- --host 127.0.0.1 --port \"$PORT\" --strictPort";
    else if (script.find("next") != std::string::npos)
        environment.command += " -- --hostname 127.0.0.1 --port \"$PORT\"";
}

}  // namespace

void ProposeDefaultCommands(const std::string& checkout, projects::model::LocalEnvironment& environment) {
    fs::path dir(checkout);
    if (Present(dir / "artisan")) {
        environment.setup = kArtisanSetup;
        environment.command = kArtisanCommand;
        return;
    }
    for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"}) {
        if (Present(dir / name)) {
            environment.setup = kComposeSetup;
            environment.command = kComposeCommand;
            environment.cleanup = kComposeCleanup;
            return;
        }
    }
    if (Present(dir / "package.json")) ProposeNpm(dir, environment);
}

}  // namespace projects::application
