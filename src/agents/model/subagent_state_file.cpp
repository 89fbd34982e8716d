/*
 * Saves and loads the state file as a whole. A save writes the full JSON text to a temporary
 * sibling and renames it over the target, so a reader finds either the old content or the new; a
 * load reads up to a size limit and leaves the decoding to ParseSubagentState.
 */
#include "agents/model/subagent_state_file.h"

#include "shared/core/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace agents::application {

namespace {
// A state file holds at most 512 small records; anything near this size is not ours.
constexpr std::size_t kMaxStateFileBytes = 64u * 1024 * 1024;
}  // namespace

void SaveSubagentState(std::string const& path, agents::model::SubagentState const& state) {
    std::string const text = agents::model::SubagentStateText(state);
    // The process id keeps two processes off the same temporary file, and the shared folder keeps
    // the rename within one directory.
    std::string const temp = path + "." + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char const* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A write that stopped early leaves `left` above 0, which skips the rename.
    if (left != 0 || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

bool LoadSubagentStateFile(std::string const& path, agents::model::SubagentState& state) {
    state = agents::model::SubagentState{};
    std::string text;
    if (path.empty() || !shared::core::ReadSmallFile(path, text, kMaxStateFileBytes)) return false;
    return agents::model::ParseSubagentState(text, state);
}

}  // namespace agents::application
