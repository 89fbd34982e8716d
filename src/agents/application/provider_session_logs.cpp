/*
 * Follows session logs on disk: it reads appended lines as JSON records, waits for changes through
 * inotify and finds the logs that belong to one Muse process. FindProviderSessionFiles checks
 * session folders by their lock file and feeds each followed log through Read into Muse, whose
 * bindings then reveal child logs to follow. Watches are set before the reading, so a change in
 * between wakes the next WaitProviderEvents. Cursors, watches and the followed and rejected logs
 * persist between calls, so each pass resumes where the last one stopped.
 */
#include "agents/application/provider_session_logs.h"

#include "agents/application/provider_log_parsers.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace agents::application {

namespace json = boost::json;

namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxChildSessionIdBytes = 128;
constexpr int kMaxEventsPerWake = 64;

// "/a" gives "/", while "/" and a name without a slash give an empty string, which ends the climb
// in WatchPath.
std::string Parent(std::string const& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return path == "/" ? std::string() : "/";
    return path.substr(0, slash);
}

std::string FolderOf(std::string const& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The id is read from a log and becomes a folder name in a path, so dots and slashes are refused:
// "../x" must not lead out of the session's folder.
bool PlainChildSessionId(std::string const& id) {
    if (id.empty() || id.size() > kMaxChildSessionIdBytes) return false;
    for (unsigned char c : id) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// lstat looks at the entry itself, so a symbolic link is refused even when it points to a regular
// file.
bool IsRegularNotLink(std::string const& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Paths naming the same inode share one watch descriptor, so the whole map is searched but the
// kernel is asked only once.
void Forget(ProviderFileWatch& watch, int wd, bool removeFromKernel) {
    bool removed = false;
    for (auto it = watch.watches.begin(); it != watch.watches.end();) {
        if (it->second == wd) {
            if (removeFromKernel && !removed && watch.queue >= 0) ::inotify_rm_watch(watch.queue, wd);
            removed = true;
            it = watch.watches.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

ProviderFileWatch::~ProviderFileWatch() {
    watches.clear();
    if (queue >= 0) ::close(queue);  // closing the queue drops every watch with it
}

// Non-blocking, so that reading an empty queue returns at once in WaitProviderEvents. A failure
// gives -1, which the functions here treat as having no queue.
int CreateProviderWatchQueue() { return ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK); }

// Calls the handler for each complete line that holds a JSON object. An unfinished last line waits
// in the cursor: one full line followed by `{"b"` makes one call and keeps `{"b"` for the next
// read. If the file cannot be opened, the cursor is unchanged.
void Read(ProviderLogCursor& cursor, std::string const& path, [[maybe_unused]] agents::model::ProviderSubagentState& state,
          ProviderRecordHandler const& handler) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link. The fstat
    // below then judges the file actually opened, not whatever the path names by then.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // Another inode means the file was replaced, and a size below the offset means it was cut
    // short, such as offset 500 with size 200. Either way reading restarts at the beginning.
    if (static_cast<std::uint64_t>(st.st_ino) != cursor.inode || static_cast<std::uint64_t>(st.st_size) < cursor.offset) {
        cursor.offset = 0;
        cursor.partialLine.clear();
        cursor.overflow = false;
        cursor.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(cursor.offset));
        if (n < 0 && errno == EINTR) continue;
        // End of file and read errors both stop here. The offset counts only bytes already
        // consumed, so the next call loses and repeats nothing.
        if (n <= 0) break;
        cursor.offset += static_cast<std::uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            char const c = chunk[static_cast<std::size_t>(i)];
            if (c == '\n') {
                if (!cursor.overflow && !cursor.partialLine.empty()) {
                    boost::system::error_code ec;
                    json::value value = json::parse(
                        json::string_view(cursor.partialLine.data(), cursor.partialLine.size()), ec);
                    if (!ec && value.is_object()) handler(value.get_object());
                }
                cursor.partialLine.clear();
                cursor.overflow = false;
            } else if (cursor.overflow) {
                continue;
            } else if (cursor.partialLine.size() >= kMaxProviderLogLineBytes) {
                // An overlong line is discarded and its memory released. The overflow flag stays
                // set, across calls too, until the newline, so the line's tail is not parsed as a
                // record.
                cursor.partialLine.clear();
                cursor.partialLine.shrink_to_fit();
                cursor.overflow = true;
            } else {
                cursor.partialLine.push_back(c);
            }
        }
    }
    ::close(fd);
}

// Watches the nearest existing ancestor when the path is missing: for "/s/a/b" with only "/s"
// present it watches "/s". Creating "a" then wakes the waiter, and calling this again moves the
// watch further down.
void WatchPath(ProviderFileWatch& watch, std::string path) {
    struct stat st {};
    while (!path.empty() && ::stat(path.c_str(), &st) != 0) path = Parent(path);
    if (watch.queue < 0 || path.empty() || watch.watches.count(path)) return;
    uint32_t const mask = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                          IN_MOVE_SELF | IN_ATTRIB | IN_DONT_FOLLOW;
    int wd = ::inotify_add_watch(watch.queue, path.c_str(), mask);
    if (wd >= 0) watch.watches[path] = wd;
}

// Returns after a signal, a file change or the timeout without saying which, so the caller has to
// look again itself. Waiting without limit needs a queue; without one, only the regular timeout
// would reveal file changes.
void WaitProviderEvents(ProviderFileWatch& watch, int signalPipe, bool unbounded) {
    pollfd fds[2];
    int count = 0;
    fds[count++] = {signalPipe, POLLIN, 0};
    if (watch.queue >= 0) fds[count++] = {watch.queue, POLLIN, 0};
    int const timeout = unbounded && watch.queue >= 0 ? -1 : kProviderPollMillis;
    ::poll(fds, static_cast<nfds_t>(count), timeout);

    char drain[8192];
    // Empties the pipe so that old signals do not wake the next poll. The pipe must be
    // non-blocking, or the read after the last byte would hang.
    while (signalPipe >= 0 && ::read(signalPipe, drain, sizeof drain) > 0) {
    }
    if (watch.queue < 0) return;
    // Room for 64 events with short names; the rest stays queued for the next wake.
    alignas(inotify_event) char buffer[kMaxEventsPerWake * (sizeof(inotify_event) + 16)];
    ssize_t const n = ::read(watch.queue, buffer, sizeof buffer);
    for (ssize_t at = 0; n > 0 && at < n;) {
        auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
        // A watch that is gone must leave the map, or WatchPath would take the path as still
        // covered. After a move the kernel's watch still follows the inode, so only that case
        // removes it explicitly.
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
            Forget(watch, event->wd, (event->mask & IN_MOVE_SELF) != 0);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
}

// Returns 1 when the lock names this process, -1 when it belongs to another run and 0 when that
// cannot be told yet. The caller rejects -1 for good and asks again after 0.
int MuseSessionOwnedBy(std::string const& sessionFolder, int childPid, std::time_t startTime) {
    std::string const lock = sessionFolder + "/.session.lock";
    int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat st {};
    char text[127];
    ssize_t n = 0;
    bool const regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        do n = ::read(fd, text, sizeof text);
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    // Text without a final newline may be half written, so the answer stays open.
    if (n <= 0 || text[n - 1] != '\n') return 0;
    // Process ids are reused, so a lock last written before the start time is foreign even if its
    // number matches.
    if (st.st_mtime < startTime) return -1;
    std::string const expected = "pid=" + std::to_string(childPid) + "\n";
    return std::string(text, static_cast<std::size_t>(n)) == expected ? 1 : -1;
}

void FindProviderSessionFiles(MuseSessionFiles& files, std::string const& sessionsRoot, int childPid,
                              ProviderFileWatch& watch, agents::model::ProviderSubagentState& state) {
    std::time_t const now = std::time(nullptr);
    std::set<std::string> folders;
    // Yesterday, today and tomorrow are tried in both local time and UTC, so a session dated in
    // either zone or begun around midnight is found. The set merges equal dates.
    for (int offset : {-1, 0, 1}) {
        std::time_t const when = now + offset * 86400;
        for (bool utc : {false, true}) {
            std::tm parts{};
            if (utc) ::gmtime_r(&when, &parts);
            else ::localtime_r(&when, &parts);
            char date[32];
            std::strftime(date, sizeof date, "%Y/%m/%d", &parts);
            folders.insert(sessionsRoot + "/" + date);
        }
    }
    for (auto const& folder : folders) {
        WatchPath(watch, folder);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back(std::move(name));
        }
        ::closedir(dir);
        for (auto const& name : names) {
            std::string const sessionFolder = folder + "/" + name;
            struct stat st {};
            if (::lstat(sessionFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            std::string const log = sessionFolder + "/session.jsonl";
            if (files.followed.count(log) || files.rejected.count(log)) continue;
            int const owned = MuseSessionOwnedBy(sessionFolder, childPid, files.startTime);
            // An undecided session (0) gets its watches but is not followed, so the next pass
            // checks its lock again.
            if (owned < 0) {
                files.rejected.insert(log);
                continue;
            }
            WatchPath(watch, sessionFolder);
            WatchPath(watch, sessionFolder + "/.session.lock");
            WatchPath(watch, log);
            if (owned > 0) files.followed[log] = MuseSessionFile{name, name, {}};
        }
    }

    // Each round reads every followed log and then adds the child logs it revealed, until none is
    // new. A root with child c1 that has its own child c2 takes three rounds. New logs wait in
    // `found` so that the map does not change while it is walked.
    for (;;) {
        files.pending = false;
        std::vector<std::pair<std::string, MuseSessionFile>> found;
        for (auto& [log, file] : files.followed) {
            WatchPath(watch, log);
            WatchPath(watch, FolderOf(log));
            std::string const sessionId = file.sessionId, rootId = file.rootSessionId;
            Read(file.cursor, log, state, [&](json::object const& record) { Muse(state, record, sessionId, rootId, 0); });
            // Inode 0 means the log has not been opened yet, so another pass is needed.
            if (file.cursor.inode == 0) files.pending = true;
            // A child's log lies under the folder of the session that spawned it. Only agents
            // whose parent is this log's owner, a bound subagent or the root, are therefore
            // searched for here.
            auto owner = state.childSessions.find(sessionId);
            std::string const ownerId = owner != state.childSessions.end() ? owner->second : rootId;
            for (auto const& [child, agentId] : state.childSessions) {
                if (!PlainChildSessionId(child)) continue;
                agents::model::Subagent* agent = agents::model::FindSubagent(state, agentId);
                if (!agent || agent->parentId != ownerId) continue;
                std::string const childLog = FolderOf(log) + "/subagent/" + child + "/session.jsonl";
                if (files.followed.count(childLog)) continue;
                WatchPath(watch, FolderOf(childLog));
                // A missing log is worth another pass only while its agent is active or waiting.
                if (IsRegularNotLink(childLog)) found.emplace_back(childLog, MuseSessionFile{rootId, child, {}});
                else if (agent->status == "active" || agent->status == "waiting") files.pending = true;
            }
        }
        bool added = false;
        for (auto& [log, file] : found)
            if (files.followed.emplace(log, std::move(file)).second) added = true;
        if (!added) break;
    }
}

}  // namespace agents::application
