#pragma once

#include "agents/model/provider_subagent_state.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace agents::application {

// A log line longer than this is dropped.
inline constexpr std::size_t kMaxProviderLogLineBytes = 16u * 1024 * 1024;
// How long a wait lasts when file events cannot be relied on.
inline constexpr int kProviderPollMillis = 500;

// Read position in one session log.
struct ProviderLogCursor {
    std::uint64_t offset = 0;  // bytes consumed, an unfinished last line included
    std::uint64_t inode = 0;   // 0 until the file was opened once
    std::string partialLine;
    bool overflow = false;
};

// File watches on one inotify queue: a watched path wakes the wait when it
// is written, grows, or is deleted or moved (a deleted or moved path is
// forgotten, so a later pass watches whatever exists there then).
struct ProviderFileWatch {
    int queue = -1;
    std::map<std::string, int> watches;  // path -> watch descriptor

    ProviderFileWatch() = default;
    explicit ProviderFileWatch(int queueDescriptor) : queue(queueDescriptor) {}
    ~ProviderFileWatch();
    ProviderFileWatch(ProviderFileWatch const&) = delete;
    ProviderFileWatch& operator=(ProviderFileWatch const&) = delete;
};

// A new inotify queue (close-on-exec, non-blocking), or -1.
int CreateProviderWatchQueue();

struct MuseSessionFile {
    std::string rootSessionId;
    std::string sessionId;
    ProviderLogCursor cursor;
};

struct MuseSessionFiles {
    std::map<std::string, MuseSessionFile> followed;  // session log path -> file
    std::set<std::string> rejected;                   // session logs of other processes
    std::time_t startTime = 0;                        // just before the child started
    bool pending = false;                             // a log to wait for more actively
};

using ProviderRecordHandler = std::function<void(boost::json::object const&)>;

// Hands every new complete line of the log that is a JSON object to
// `handler`; starts over when the file was replaced or cut.
void Read(ProviderLogCursor& cursor, std::string const& path, agents::model::ProviderSubagentState& state,
          ProviderRecordHandler const& handler);

// Watches the path, or its nearest existing parent.
void WatchPath(ProviderFileWatch& watch, std::string path);

// Sleeps until the signal pipe or a watched path wakes it: without a limit
// when `unbounded` and the queue works, else at most 500 ms.
void WaitProviderEvents(ProviderFileWatch& watch, int signalPipe, bool unbounded);

// Finds, watches and reads the Muse session logs of the child `childPid`
// (today's, yesterday's and tomorrow's date folders in local time and UTC,
// and the nested logs of bound child sessions).
void FindProviderSessionFiles(MuseSessionFiles& files, std::string const& sessionsRoot, int childPid,
                              ProviderFileWatch& watch, agents::model::ProviderSubagentState& state);

// 1: the session folder's lock names `childPid` and is not older than
// `startTime`; 0: undecided (no lock yet, or unfinished); -1: not ours.
int MuseSessionOwnedBy(std::string const& sessionFolder, int childPid, std::time_t startTime);

}  // namespace agents::application
