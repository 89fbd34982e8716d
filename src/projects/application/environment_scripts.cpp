// Export lines and the runner script run.sh of a local environment.
#include "projects/application/environment_service.h"

#include "shared/core/private_files.h"
#include "shared/shell_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace projects::application {
namespace {

namespace fs = std::filesystem;

void ExportLine(std::string& out, const char* name, const std::string& value) {
    out += "export ";
    out += name;
    out += "=";
    out += EnvironmentService::Quote(value);
    out += "\n";
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Creates the runtime folder too, since the database, the Compose files and run.sh live in it.
std::string EnvironmentService::Exports(const projects::model::LocalEnvironment& environment) const {
    const std::string dir = RuntimeDir(environment);
    std::string error;
    if (!shared::core::EnsurePrivateDir(dir, &error))
        throw fs::filesystem_error(error, dir, std::make_error_code(std::errc::io_error));

    const std::string url = EnvironmentUrl(environment);
    const int port = environment.port;
    std::string out;
    ExportLine(out, "BRISQUEL_COMPOSE_HELPER", helper_);
    ExportLine(out, "PORT", std::to_string(port));
    ExportLine(out, "HOST", "127.0.0.1");
    ExportLine(out, "APP_URL", url);
    ExportLine(out, "BRISQUEL_ENV_URL", url);
    ExportLine(out, "BRISQUEL_ENV_HOST", environment.hostname);
    ExportLine(out, "BRISQUEL_ENV_DIR", dir);
    ExportLine(out, "BRISQUEL_CHECKOUT", environment.checkout);
    ExportLine(out, "COMPOSE_PROJECT_NAME", "brisquel-" + std::to_string(port));
    ExportLine(out, "BRISQUEL_ENV_RUN", dir + "/run.sh");
    ExportLine(out, "VITE_PORT", std::to_string(port + 1));
    // Ten ports in a row belong to an environment: with port 4100, PORT and BRISQUEL_PORT_0 are
    // 4100, VITE_PORT and BRISQUEL_PORT_1 are 4101, and BRISQUEL_PORT_9 is 4109.
    for (int i = 0; i <= 9; ++i) {
        std::string name = "BRISQUEL_PORT_" + std::to_string(i);
        ExportLine(out, name.c_str(), std::to_string(port + i));
    }
    std::error_code ec;
    // Laravel lets real environment variables win over .env, so these give each checkout its own
    // database and session cookie without editing its files. CACHE_STORE and CACHE_DRIVER are the
    // newer and older names of one setting.
    if (fs::exists(fs::path(environment.checkout) / "artisan", ec)) {
        ExportLine(out, "DB_CONNECTION", "sqlite");
        ExportLine(out, "DB_DATABASE", dir + "/database.sqlite");
        ExportLine(out, "SESSION_DRIVER", "file");
        ExportLine(out, "CACHE_STORE", "file");
        ExportLine(out, "CACHE_DRIVER", "file");
        ExportLine(out, "QUEUE_CONNECTION", "sync");
        ExportLine(out, "SESSION_COOKIE", "brisquel_" + std::to_string(port));
        ExportLine(out, "SESSION_DOMAIN", environment.hostname);
    }
    return out;
}

std::string EnvironmentService::Runner(const projects::model::LocalEnvironment& environment) const {
    // With set -e a failing setup ends the script, so the command is not started on a
    // half-prepared checkout; umask 077 keeps new files private to the user.
    std::string text = "#!/bin/sh\numask 077\nset -eu\n";
    text += Exports(environment);
    text += "cd " + Quote(environment.checkout) + "\n";
    text += "export BRISQUEL_ENV_CLEANUP=" + Quote(environment.cleanup) + "\n";
    // Without --inside the script hands its own path to the helper and ends there; only with it
    // does the script go on to setup and command. The cleanup text must be exported before this
    // exec for the helper to inherit it. The form ${1-} avoids the error that set -u raises for a
    // missing argument.
    text += "if [ \"${1-}\" != --inside ]; then exec \"$BRISQUEL_COMPOSE_HELPER\" run \"$0\"; fi\n";
    // What the script says goes to the environment's terminal, in the
    // interface language of whoever runs it.
    if (!environment.setup.empty()) {
        text += shared::ShellPrintfInLanguage("Preparing local environment\u2026", "\\n", "") + "\n";
        text += "/bin/sh -ec " + Quote(environment.setup) + "\n";
    }
    text += shared::ShellPrintfInLanguage("Starting %s", "\\n", Quote(EnvironmentUrl(environment))) + "\n";
    text += "/bin/sh -ec " + Quote(environment.command) + "\n";

    const std::string path = RuntimeDir(environment) + "/run.sh";
    // Written beside the target and renamed over it, so a reader finds either the old script or
    // the whole new one. The fsync comes before the rename so that the final name does not point
    // to unwritten data after a crash.
    const std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) throw std::runtime_error("Cannot write environment runner.");
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        ::close(fd);
        throw std::runtime_error("Cannot write environment runner.");
    }
    // The mode given to open applies only to a new file and is reduced by the umask; a leftover
    // temporary file keeps its old mode until here.
    if (::fchmod(fd, 0700) != 0) {
        ::close(fd);
        throw std::runtime_error("Cannot protect environment runner.");
    }
    if (::close(fd) != 0) throw std::runtime_error("Cannot write environment runner.");
    fs::rename(temporary, path);
    return path;
}

}  // namespace projects::application
