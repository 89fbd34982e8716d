#include "terminal/application/session_folder.h"

#include "shared/core/private_files.h"
#include "terminal/domain/session_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace terminal::application {
namespace {

// A session's socket is the folder, '/' and 32 hex digits; the Codex
// bridge's socket beside it adds ".agents.rpc".
constexpr std::size_t kSocketName = 1 + 32;
constexpr std::size_t kLongestSideSocket = std::char_traits<char>::length(".agents.rpc");

bool Fits(const std::string& folder) {
    return !folder.empty() && folder.size() + kSocketName + kLongestSideSocket <= domain::kMaxSessionSocketPath;
}

// Makes `folder` (0700) when it is missing; the fault that is left.
FolderFault Prepare(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FolderFault::Missing;
    return SocketFolderFault(folder);
}

}  // namespace

std::string UsualSessionFolder() { return "/tmp/brisquel-sessions-" + std::to_string(::getuid()); }

SessionFolderChoice ChooseSessionFolder(const std::string& usual) {
    SessionFolderChoice choice;
    choice.fault = Prepare(usual);
    if (choice.fault == FolderFault::None) {
        choice.folder = usual;
        return choice;
    }
    choice.refused = usual;
    // Only this user (and root) can make anything in either place.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && IsPrivateSocketFolder(runtime)) {
        const std::string folder = std::string(runtime) + "/brisquel-sessions";
        if (Fits(folder) && Prepare(folder) == FolderFault::None) {
            choice.folder = folder;
            return choice;
        }
    }
    const std::string own = (shared::core::UserDataDir() / "sessions").string();
    if (Fits(own) && shared::core::EnsurePrivateDir(own) && IsPrivateSocketFolder(own)) choice.folder = own;
    return choice;
}

}  // namespace terminal::application
