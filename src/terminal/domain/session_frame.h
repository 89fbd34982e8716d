#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Framing of the session socket: one type letter, a 32-bit big-endian payload
// length, then the payload. Shared by the session host, its daemon and the
// application (which only sends the stop request).
namespace terminal::domain {

inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kMaxFramePayload = 0x800000;  // 8 MiB
inline constexpr std::size_t kSessionReadSize = 32768;     // every socket read
inline constexpr std::size_t kMaxSessionSocketPath = 103;  // bytes, without the NUL

inline constexpr char kFrameOutput = 'D';  // daemon -> client: terminal output
inline constexpr char kFrameExit = 'X';    // daemon -> client: exit code as decimal text
inline constexpr char kFrameInput = 'I';   // client -> daemon: typed input
inline constexpr char kFrameResize = 'R';  // client -> daemon: 8-byte window size record
inline constexpr char kFrameStop = 'S';    // anyone -> daemon: stop the session
// As the first frame of a connection: asks what became of the command
// without attaching (no replay, the attached client undisturbed). The daemon
// answers with one frame of the same type holding a session status, and
// closes.
inline constexpr char kFrameQuery = 'Q';
// daemon -> client: another client is attached; the connection closes next.
inline constexpr char kFrameBusy = 'B';

// What a query finds. On the wire: "running <attached>" or
// "ended <code> <attached>", where attached is 0 or 1.
struct SessionStatus {
    bool ended = false;
    int exitCode = 0;       // the command's code once ended
    bool attached = false;  // a client is attached
};
std::string EncodeSessionStatus(const SessionStatus& status);
std::optional<SessionStatus> ParseSessionStatus(std::string_view text);

// Appends one frame to an outgoing queue.
void AppendFrame(std::string& queue, char type, std::string_view payload);
std::string EncodeFrame(char type, std::string_view payload);

// Collects received bytes and hands out complete frames in order.
class FrameReader {
public:
    void Append(const char* data, std::size_t length);
    void Append(std::string_view data) { Append(data.data(), data.size()); }

    // Takes the next complete frame; the payload view stays valid until the
    // next Append or Clear. False when no complete frame is buffered. A length
    // above kMaxFramePayload discards everything buffered (complete frames
    // behind it included) and returns false.
    bool Next(char& type, std::string_view& payload);

    std::size_t Buffered() const { return buffer_.size() - offset_; }
    void Clear();

private:
    std::string buffer_;
    std::size_t offset_ = 0;  // bytes at the front already handed out
};

}  // namespace terminal::domain
