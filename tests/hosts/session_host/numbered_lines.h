#pragma once

// A command that prints numbered lines as fast as it can, and how far it is
// ahead of what a reader of the session has received: shared by the tests
// and the benchmark of the session host.

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace session_host_testing {

// From here on seq prints 9 bytes a line ("10000000\n"), 10 through a
// terminal.
inline constexpr long long kFirstNumberedLine = 10000000;

// The shell command. cat writes to the terminal what seq gives it, 64 KiB
// at a time at most, so what it has written is known that closely; it
// writes its process id to `pidFile` first.
inline std::string NumberedLinesCommand(const std::string& pidFile) {
    return "seq " + std::to_string(kFirstNumberedLine) + " 99999999 | sh -c 'echo $$ > " + pidFile + ".tmp; mv " +
           pidFile + ".tmp " + pidFile + "; exec cat'";
}

// Bytes the process has written so far, or -1 when it is gone.
inline long long BytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// The number on the last whole line of `received` (eight digits and
// "\r\n"), or -1.
inline long long LastLine(const std::string& received) {
    const auto end = received.rfind("\r\n");
    if (end == std::string::npos || end < 8) return -1;
    const std::string digits = received.substr(end - 8, 8);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoll(digits.c_str());
}

// Bytes (as the reader receives them) that the command whose cat has written
// `written` bytes is ahead of a reader whose last whole line is `lastLine`.
inline long long BytesAhead(long long written, long long lastLine) {
    return (written / 9 - (lastLine - kFirstNumberedLine + 1)) * 10;
}

}  // namespace session_host_testing
