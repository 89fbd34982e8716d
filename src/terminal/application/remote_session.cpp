/*
 * Keeps a terminal's recent output and, while a connection is on, turns terminal events into JSON
 * texts in a bounded outbox, which the session's network thread empties; server messages come back
 * through HandleMessage on that thread. One mutex guards the state, history and outbox, while the
 * stop flag is atomic so that it can be read without the mutex. A connection goes from Connecting
 * to Connected when the server answers the registration, and to Ended on a failure or a server
 * error; only Disconnect returns it to Idle. The registration is queued under the same lock that
 * sets Connecting, so it is the first text sent.
 */
#include "terminal/application/remote_session.h"

#include "terminal/model/websocket_url.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

namespace terminal::application {

using terminal::model::RemoteConfig;
using terminal::model::RemoteConfigField;

namespace {

// A missing key and a value that is not a string both give an empty text, so callers cannot tell
// them apart.
std::string StringField(boost::json::object const& object, char const* key) {
    const boost::json::value* value = object.if_contains(key);
    if (!value || !value->is_string()) return {};
    return std::string(value->get_string());
}

}  // namespace

RemoteSession::RemoteSession(std::function<bool(std::string const&)> inject, RemoteTimeouts limits)
    : injectInput(std::move(inject)), sessionId(terminal::model::NewRemoteSessionId()), timeouts(limits) {}

RemoteSession::~RemoteSession() { Disconnect(); }

// Stops at the first problem and names the input field to blame. On success the error is empty and
// the field is None; a null field pointer is allowed.
bool RemoteSession::ValidateConfig(RemoteConfig const& config, std::string& error, RemoteConfigField* field) {
    error.clear();
    if (field) *field = RemoteConfigField::None;
    auto refuse = [&](char const* text, RemoteConfigField which) {
        error = text;
        if (field) *field = which;
        return false;
    };
    const std::string& url = config.serverUrl;
    // The bytes are taken as unsigned, since a signed char would make every byte above 127
    // negative and so count it as a control character.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 32 || c == 127; }))
        return refuse("Enter a WebSocket URL without spaces or control characters.", RemoteConfigField::ServerUrl);
    // Unlike the URL, the token may hold a space (32). Line breaks are refused because the token
    // becomes part of an HTTP header line.
    if (std::any_of(config.token.begin(), config.token.end(), [](unsigned char c) { return c < 32 || c == 127; }))
        return refuse("The access token must not contain control characters or line breaks.", RemoteConfigField::Token);

    terminal::model::WebSocketUrlProblem problem;
    const std::optional<terminal::model::WebSocketUrl> target = terminal::model::ParseWebSocketUrl(url, problem);
    // The particular problems are tested before the missing target, so that the user gets the
    // precise reason and not the general one.
    if (problem == terminal::model::WebSocketUrlProblem::Credentials)
        return refuse("Remove credentials from the URL; use the access token field instead.",
                      RemoteConfigField::ServerUrl);
    if (problem == terminal::model::WebSocketUrlProblem::Fragment)
        return refuse("Remove the URL fragment (# and the text after it); it is not sent to the server.",
                      RemoteConfigField::ServerUrl);
    if (!target) return refuse("Use a valid ws:// or wss:// server URL.", RemoteConfigField::ServerUrl);
    // A bearer token crosses an unencrypted link only to this computer.
    if (!config.token.empty() && !target->secure && !target->loopback)
        return refuse("Use wss:// to send an access token; ws:// would send it unencrypted.",
                      RemoteConfigField::ServerUrl);
    return true;
}

// A refused configuration returns before Disconnect, so a sharing already under way goes on
// undisturbed.
bool RemoteSession::Connect(RemoteConfig const& config, std::string& error) {
    if (!ValidateConfig(config, error, nullptr)) return false;
    Disconnect();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Disconnect left this set. It must be cleared before the thread starts, or the link would
        // finish at its first tick and FailLocked would ignore every failure.
        stopRequested = false;
        readOnly = config.readOnly;
        state = RemoteState::Connecting;
        message = "Connecting";
        registered = false;
        boost::json::object registration;
        registration["type"] = "register";
        registration["version"] = 1;
        registration["sessionId"] = sessionId;
        registration["agent"] = config.agent;
        registration["project"] = config.project;
        registration["provider"] = config.provider;
        registration["rows"] = rows;
        registration["cols"] = cols;
        // Tells the server which output the history reaches: after a registration with sequence 7,
        // the next output text carries 8.
        registration["sequence"] = sequence;
        registration["history"] = terminal::model::EncodeTerminalBytes(history);
        registration["historyTruncated"] = historyTruncated;
        // An exit that came while nothing was connected queued no text, so this is how a later
        // connection learns of it.
        registration["running"] = !exitCode.has_value();
        registration["readOnly"] = readOnly;
        QueueLocked(std::move(registration));
    }
    thread = std::thread([this, config] { Run(config); });
    return true;
}

// The flag is set first, so that the link sees it at its next tick. The join happens without the
// mutex because the network thread takes it too and could otherwise never end. The outbox is
// cleared only afterwards, when that thread can no longer use it. History, sequence and exit code
// stay for the next connection.
void RemoteSession::Disconnect() {
    stopRequested = true;
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    outbox.clear();
    outboxBytes = 0;
    remoteResize.reset();
    state = RemoteState::Idle;
    message.clear();
}

RemoteStatus RemoteSession::Status() const {
    std::lock_guard<std::mutex> lock(mutex);
    return RemoteStatus{state, message, sessionId, registered};
}

void RemoteSession::Output(char const* data, std::size_t size) {
    if (!data || size == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    history.append(data, size);
    // Only the newest bytes stay: 262000 held plus 500 new make 262500, so the oldest 356 go. The
    // truncation mark is never taken back.
    if (history.size() > kHistoryLimit) {
        history.erase(0, history.size() - kHistoryLimit);
        historyTruncated = true;
    }
    // Counts non-empty chunks even while nothing is connected, so that numbers stay in step with
    // the history.
    ++sequence;
    if (state != RemoteState::Connecting && state != RemoteState::Connected) return;
    boost::json::object output;
    output["type"] = "output";
    output["sequence"] = sequence;
    output["data"] = terminal::model::EncodeTerminalBytes(std::string(data, size));
    QueueLocked(std::move(output));
}

void RemoteSession::LocalInput(std::string const& bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    // A long paste is split: 150000 bytes become pieces of 65536, 65536 and 18928. If the outbox
    // overflows midway, the state is Ended and the remaining pieces are dropped by QueueLocked.
    for (std::size_t at = 0; at < bytes.size(); at += kInputPiece) {
        boost::json::object observed;
        observed["type"] = "input_observed";
        observed["data"] = terminal::model::EncodeTerminalBytes(bytes.substr(at, kInputPiece));
        QueueLocked(std::move(observed));
    }
}

void RemoteSession::Resize(int newRows, int newCols) {
    std::lock_guard<std::mutex> lock(mutex);
    // Kept even when no text can be queued, because the next registration reports the size.
    rows = newRows;
    cols = newCols;
    boost::json::object dimensions;
    dimensions["type"] = "dimensions";
    dimensions["rows"] = rows;
    dimensions["cols"] = cols;
    QueueLocked(std::move(dimensions));
}

void RemoteSession::Exit(int code) {
    std::lock_guard<std::mutex> lock(mutex);
    exitCode = code;
    // A size asked for before the exit has no program left to serve; later requests are refused in
    // HandleMessage.
    remoteResize.reset();
    boost::json::object exit;
    exit["type"] = "exit";
    exit["exitCode"] = code;
    QueueLocked(std::move(exit));
}

// Hands out a request once. Only the newest is kept, so of two that arrive between calls the first
// is lost.
std::optional<std::pair<int, int>> RemoteSession::TakeRemoteResize() {
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<std::pair<int, int>> taken = remoteResize;
    remoteResize.reset();
    return taken;
}

// The caller holds the mutex. Texts are accepted while still connecting and wait there behind the
// registration; in Idle and Ended they are dropped.
void RemoteSession::QueueLocked(boost::json::object object) {
    if (state != RemoteState::Connecting && state != RemoteState::Connected) return;
    object["sessionId"] = sessionId;
    std::string text = boost::json::serialize(object);
    // With 4194000 bytes waiting, a text of 304 still fits and one of 305 ends the sharing.
    // Skipping a single text instead would leave a gap in the stream.
    if (outboxBytes + text.size() > kOutboxLimit) {
        FailLocked("Remote server is too slow; reconnect to resume sharing");
        return;
    }
    outboxBytes += text.size();
    outbox.push_back(std::move(text));
}

std::optional<std::string> RemoteSession::TakeOutgoing() {
    std::lock_guard<std::mutex> lock(mutex);
    if (outbox.empty()) return std::nullopt;
    std::string text = std::move(outbox.front());
    outbox.pop_front();
    // The text now being sent no longer counts towards the limit.
    outboxBytes -= text.size();
    return text;
}

bool RemoteSession::StillConnecting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state == RemoteState::Connecting;
}

void RemoteSession::Fail(std::string const& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    FailLocked(reason);
}

// The first reason stands: once a stop was asked for or a failure recorded, later errors that
// follow from it change nothing. Setting the flag is also what makes the link close.
void RemoteSession::FailLocked(std::string const& reason) {
    if (stopRequested) return;
    state = RemoteState::Ended;
    message = reason;
    stopRequested = true;
}

void RemoteSession::HandleMessage(std::string const& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopRequested || (state != RemoteState::Connecting && state != RemoteState::Connected)) return;
    boost::system::error_code parseError;
    boost::json::value parsed = boost::json::parse(text, parseError);
    if (parseError || !parsed.is_object()) {
        FailLocked("Invalid server message");
        return;
    }
    boost::json::object const& object = parsed.get_object();
    const boost::json::value* id = object.if_contains("sessionId");
    // A well-formed message for another session is passed over without ending this one, unlike
    // text that does not parse.
    if (!id || !id->is_string() || id->get_string() != sessionId) return;
    const std::string type = StringField(object, "type");
    if (type == "registered") {
        if (state != RemoteState::Connecting) return;
        state = RemoteState::Connected;
        message = "Connected";
        registered = true;
    } else if (type == "error") {
        // A server's own words end the sharing; an empty text is still an end.
        state = RemoteState::Ended;
        message = StringField(object, "message");
        stopRequested = true;
    } else if (type == "input") {
        if (state != RemoteState::Connected) return;
        bool accepted = false;
        const boost::json::value* data = object.if_contains("data");
        std::string bytes;
        // Bytes reach the terminal only if sharing is not view-only, the program has not exited
        // and the data decodes. Every refusal still gets an acknowledgement, with accepted false.
        if (!readOnly && injectInput && data && data->is_string() && !exitCode &&
            terminal::model::DecodeTerminalBytes(std::string(data->get_string()), bytes))
            accepted = injectInput(bytes);
        boost::json::object ack;
        ack["type"] = "input_ack";
        ack["requestId"] = StringField(object, "requestId");
        ack["accepted"] = accepted;
        QueueLocked(std::move(ack));
    } else if (type == "resize") {
        if (state != RemoteState::Connected || readOnly || exitCode) return;
        const boost::json::value* r = object.if_contains("rows");
        const boost::json::value* c = object.if_contains("cols");
        if (!r || !c || !r->is_int64() || !c->is_int64()) return;
        // Tested in 64 bits before the narrowing to int; otherwise 4294967376 could wrap round to
        // 80 and pass.
        const auto inRange = [](std::int64_t v) { return v >= 2 && v <= 500; };
        if (!inRange(r->get_int64()) || !inRange(c->get_int64())) return;
        remoteResize = std::make_pair(static_cast<int>(r->get_int64()), static_cast<int>(c->get_int64()));
    }
}

}  // namespace terminal::application
