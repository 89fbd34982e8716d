#include "terminal/application/session_folder.h"

#include "shared/core/private_files.h"
#include "terminal/domain/session_frame.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The private folder beside `usual` under a name nobody can take first
// (mkdtemp makes it, mode 0700, or fails when the name is taken). One of
// ours made earlier is used again: only this user can have made a private
// folder of this user's.
std::string PrivateFolderBeside(const std::string& usual, std::vector<RefusedSessionFolder>& refused) {
    const std::string pattern = usual + "-XXXXXX";
    if (!Fits(pattern)) {
        refused.push_back({pattern, kSocketPathsTooLong});
        return {};
    }
    const std::filesystem::path parent = std::filesystem::path(usual).parent_path();
    const std::string prefix = std::filesystem::path(usual).filename().string() + "-";
    if (DIR* listing = ::opendir(parent.c_str())) {
        std::string found;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string candidate = (parent / name).string();
            if (IsPrivateSocketFolder(candidate)) {
                found = candidate;
                break;
            }
        }
        ::closedir(listing);
        if (!found.empty()) return found;
    }
    std::string made = pattern;
    if (!::mkdtemp(made.data())) {
        refused.push_back({pattern, FolderFaultText(FolderFault::Missing)});
        return {};
    }
    if (const FolderFault fault = SocketFolderFault(made); fault != FolderFault::None) {
        refused.push_back({made, FolderFaultText(fault)});
        return {};
    }
    return made;
}

}  // namespace

std::string UsualSessionFolder() { return "/tmp/brisquel-sessions-" + std::to_string(::getuid()); }

SessionFolderChoice ChooseSessionFolder(const std::string& usual) {
    SessionFolderChoice choice;
    if (const FolderFault fault = Prepare(usual); fault != FolderFault::None) {
        choice.refused.push_back({usual, FolderFaultText(fault)});
    } else {
        choice.folder = usual;
        return choice;
    }
    // Only this user (and root) can make anything in either place.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string folder = std::string(runtime) + "/brisquel-sessions";
        if (const FolderFault fault = SocketFolderFault(runtime); fault != FolderFault::None) {
            choice.refused.push_back({runtime, FolderFaultText(fault)});
        } else if (!Fits(folder)) {
            choice.refused.push_back({folder, kSocketPathsTooLong});
        } else if (const FolderFault made = Prepare(folder); made != FolderFault::None) {
            choice.refused.push_back({folder, FolderFaultText(made)});
        } else {
            choice.folder = folder;
            return choice;
        }
    }
    const std::string own = (shared::core::UserDataDir() / "sessions").string();
    if (!Fits(own)) {
        choice.refused.push_back({own, kSocketPathsTooLong});
    } else if (shared::core::EnsurePrivateDir(own) && IsPrivateSocketFolder(own)) {
        choice.folder = own;
        return choice;
    } else {
        choice.refused.push_back({own, FolderFaultText(SocketFolderFault(own))});
    }
    choice.folder = PrivateFolderBeside(usual, choice.refused);
    return choice;
}

}  // namespace terminal::application
