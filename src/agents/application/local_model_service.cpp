/*
 * Runs jobs against a local Ollama server over HTTP, away from the owner's thread. Start() lets
 * one job run at a time on a worker; the job calls Request(), which blocks in libcurl and throws
 * on failure, and Start() turns what is thrown into a final status. Results come back as closures
 * that Post() queues and Poll() runs on the owner's thread, so busy, status and installed_ need no
 * lock. LaunchRequest() stands apart: it builds a request body without touching the network.
 */
#include "agents/application/local_model_service.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <boost/json.hpp>
#include <curl/curl.h>

#include "agents/model/model_catalog.h"

namespace agents::application {
namespace {

namespace json = boost::json;

// For a streamed pull this bounds the unfinished line plus the new chunk, not the whole transfer,
// since completed lines are removed.
constexpr std::size_t kMaxReplyBytes = 4194304;
constexpr char kReadyText[] = "Local Ollama is ready. Download a model to get started.";
constexpr char kCheckingText[] = "Checking local Ollama\u2026";
constexpr char kCompleteText[] = "Download complete. Model version verified and pinned locally.";
constexpr char kDigestDiffersText[] =
    "Downloaded version differs from the pinned catalog. It will not be launched. Update Brisquel's "
    "model catalog before retrying.";
constexpr char kPinnedUnverifiedText[] = "The pinned local copy could not be verified. Refresh and download again.";
constexpr char kThreadRefusedText[] = "Could not start the local model task. Try again.";
constexpr char kUnpublishedDigestText[] =
    "Download refused: Brisquel's model catalog does not have this model's published digest yet, so the download "
    "could not be verified. Nothing was downloaded.";

void InitCurlOnce() {
    // The static is initialised once even with several threads, and the constructor gets here
    // before the service can start a worker.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_ALL);
        return true;
    }();
    (void)initialised;
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string StringOf(const json::object& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

// The "models" array of an installed-model list; the JSON library's errors
// are thrown as they come.
const json::array& ModelsOf(const json::value& reply) { return reply.as_object().at("models").as_array(); }

json::value ParseOrThrow(const std::string& text) {
    json::error_code error;
    json::value value = json::parse(text, error);
    if (error) throw std::runtime_error(error.message());
    return value;
}

bool Listed(const json::array& models, const std::string& name, const std::string& digest) {
    for (const json::value& element : models) {
        if (!element.is_object()) continue;
        const json::object& object = element.get_object();
        if (StringOf(object, "name") == name && StringOf(object, "digest") == digest) return true;
    }
    return false;
}

struct Transfer {
    std::function<void(const std::string&)> on_line;  // streamed transfers only
    std::string buffer;
    std::string error;  // set by the line handler
    const std::atomic<bool>* cancel = nullptr;
};

// Returning a count other than the bytes received makes libcurl abort with a write error; that is
// how an oversized reply or an error line stops the transfer.
std::size_t WriteReply(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->buffer.size() + bytes > kMaxReplyBytes) return 0;
    transfer->buffer.append(data, bytes);
    if (!transfer->on_line) return bytes;
    std::size_t end;
    // A chunk may hold several lines or end inside one. If ab is buffered and c, newline, d
    // arrives, the handler gets abc and d waits for more data.
    while ((end = transfer->buffer.find('\n')) != std::string::npos) {
        std::string line = transfer->buffer.substr(0, end);
        transfer->buffer.erase(0, end + 1);
        transfer->on_line(line);
        if (!transfer->error.empty()) return 0;
    }
    return bytes;
}

// libcurl calls this regularly during a transfer and aborts on a nonzero result, which is how
// Cancel() reaches a request that is already running.
int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

}  // namespace

std::string PullProgressText(const std::string& line, std::string& error) {
    if (Blank(line)) return {};
    json::error_code parse_error;
    json::value value = json::parse(line, parse_error);
    if (parse_error || !value.is_object()) {
        error = "Invalid download response from Ollama.";
        return {};
    }
    const json::object& object = value.get_object();
    if (std::string text = StringOf(object, "error"); !text.empty()) {
        error = text;
        return {};
    }
    std::string text = StringOf(object, "status");
    auto total = object.find("total");
    auto completed = object.find("completed");
    if (total != object.end() && completed != object.end() && total->value().is_number() &&
        completed->value().is_number()) {
        double t = total->value().to_number<double>();
        double c = completed->value().to_number<double>();
        if (std::isfinite(t) && std::isfinite(c) && t > 0 && c >= 0) {
            // Capped and truncated, not rounded: 512 of 2048 gives 25%, 999 of 1000 gives 99%, and
            // a completed count above the total gives 100%.
            double fraction = std::min(c / t, 1.0);
            text += " " + std::to_string(static_cast<int>(fraction * 100)) + "%";
        }
    }
    return text;
}

LocalModelService::LocalModelService(std::string base_url) : base_url_(std::move(base_url)) {
    InitCurlOnce();
    start_thread = [](std::function<void()> run) { return std::thread(std::move(run)); };
}

LocalModelService::~LocalModelService() {
    on_changed = nullptr;
    cancel_.store(true);
    // The worker uses the mutexes, the queue and cancel_, so it must end before the members are
    // destroyed. The flag set above aborts its transfer.
    if (worker_.joinable()) worker_.join();
}

void LocalModelService::Refresh() {
    if (!busy) status = kCheckingText;
    Start([this] {
        ReadInstalled();
        Publish(kReadyText, true);
    });
}

void LocalModelService::Download(const model::LocalModel& chosen) {
    if (!chosen.digest_published) {
        if (busy) return;
        status = kUnpublishedDigestText;
        if (on_changed) on_changed();
        return;
    }
    // The job holds its own copy, as the caller's reference may be gone by the time the worker
    // runs.
    Start([this, model = chosen] {
        Publish("Downloading " + model.tag + " from the official Ollama library\u2026", false);

        json::object pull;
        pull["model"] = model.tag;
        pull["stream"] = true;
        Request("/api/pull", json::serialize(pull), true);

        json::value pulled = ParseOrThrow(Request("/api/tags", "", false));
        // The digest is checked before the copy is made, so a download that differs from the
        // catalogue does not get the pinned name that LaunchRequest() builds on.
        if (!Listed(ModelsOf(pulled), model.tag, model.digest)) throw std::runtime_error(kDigestDiffersText);

        json::object copy;
        copy["source"] = model.tag;
        copy["destination"] = model::PinnedName(model);
        Request("/api/copy", json::serialize(copy), false);

        // Read again because the check above covered the tag, not the copy. InstalledName() is
        // also the key Installed() looks up.
        json::value pinned = ParseOrThrow(Request("/api/tags", "", false));
        if (!Listed(ModelsOf(pinned), model::InstalledName(model), model.digest))
            throw std::runtime_error(kPinnedUnverifiedText);

        ReadInstalled();
        Publish(kCompleteText, true);
    });
}

void LocalModelService::Cancel() { cancel_.store(true, std::memory_order_seq_cst); }

bool LocalModelService::Installed(const model::LocalModel& model) const {
    auto it = installed_.find(model::InstalledName(model));
    return it != installed_.end() && it->second == model.digest;
}

void LocalModelService::Start(std::function<void()> job) {
    if (busy) return;
    // Publishing the final status is the old worker's last step, so this join is short. Without
    // it, assigning to a joinable std::thread would terminate the program.
    if (worker_.joinable()) worker_.join();
    // An earlier Cancel() must not stop the new job, so the flag is cleared before its thread
    // exists.
    cancel_.store(false, std::memory_order_release);
    busy = true;
    auto run = [this, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& error) {
            // An aborted transfer throws the cannot-reach text, so the flag decides what is shown.
            // Passing true lets DeliverStatus() clear busy; otherwise later jobs would be ignored.
            Publish(cancel_.load() ? kCancelledText : error.what(), true);
        } catch (...) {
            Publish(cancel_.load() ? kCancelledText : "Local model task failed.", true);
        }
    };
    try {
        worker_ = start_thread(std::move(run));
    } catch (const std::system_error&) {
        busy = false;
        status = kThreadRefusedText;
        if (on_changed) on_changed();
        return;
    }
    if (on_changed) on_changed();
}

void LocalModelService::Publish(std::string text, bool done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_text_ = std::move(text);
        // Sticky until delivered, so merging texts cannot lose the end of the job.
        pending_done_ = pending_done_ || done;
        // The waiting status call will read the newest text. Three progress lines between two
        // polls post one call, which shows the third.
        if (queued_) return;
        queued_ = true;
    }
    Post([this] { DeliverStatus(); }, true);
}

void LocalModelService::DeliverStatus() {
    std::string text;
    bool done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = std::move(pending_text_);
        done = pending_done_;
        pending_text_.clear();
        pending_done_ = false;
        queued_ = false;
    }
    // Done outside the lock, because on_changed may call back into the service. busy is cleared
    // before it, so the callback can start the next job at once.
    status = std::move(text);
    if (done) busy = false;
    if (on_changed) on_changed();
}

void LocalModelService::Post(std::function<void()> call, bool status_call) {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    calls_.push_back(std::move(call));
    if (status_call) ++status_calls_posted_;
}

void LocalModelService::Poll() {
    std::deque<std::function<void()>> calls;
    {
        // Taking the whole queue lets the calls run unlocked; what the worker posts meanwhile
        // waits for the next Poll().
        std::lock_guard<std::mutex> lock(calls_mutex_);
        calls.swap(calls_);
    }
    for (auto& call : calls) call();
}

std::size_t LocalModelService::QueuedCalls() const {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    return calls_.size();
}

std::size_t LocalModelService::StatusCallsPosted() const {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    return status_calls_posted_;
}

std::string LocalModelService::PendingStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_text_;
}

std::string LocalModelService::Request(const char* path, const std::string& body, bool stream) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("Could not initialize the local model connection.");

    Transfer transfer;
    transfer.cancel = &cancel_;
    if (stream) {
        transfer.on_line = [&transfer, this](const std::string& line) {
            std::string text = PullProgressText(line, transfer.error);
            if (transfer.error.empty() && !text.empty()) Publish(text, false);
        };
    }

    std::string url = base_url_ + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
    // A pull has no overall limit. The low-speed pair below still ends a transfer that stays under
    // 1 byte per second for 60 seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, stream ? 0L : 60L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (!body.empty()) {
        // Setting a body makes the request a POST; without one it is a GET. libcurl keeps the
        // pointer without copying, so body must outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    CURLcode result = curl_easy_perform(curl);
    // The last line may come without a newline, in which case WriteReply left it in the buffer.
    if (stream && result == CURLE_OK && !transfer.buffer.empty()) {
        std::string rest = std::move(transfer.buffer);
        transfer.buffer.clear();
        transfer.on_line(rest);
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    // Checked first: an error line makes WriteReply abort, so result is then a write error too,
    // and the server's own text says more.
    if (!transfer.error.empty()) throw std::runtime_error(transfer.error);
    if (result != CURLE_OK) throw std::runtime_error(kCannotReachText);
    if (code < 200 || code > 299) {
        json::error_code error;
        json::value reply = json::parse(transfer.buffer, error);
        if (!error && reply.is_object()) {
            std::string text = StringOf(reply.get_object(), "error");
            if (!text.empty()) throw std::runtime_error(text);
        }
        throw std::runtime_error("Ollama rejected the request. Check the installed runtime version.");
    }
    // A 2xx reply can still carry an error text, which counts as a failure. An empty body is
    // accepted.
    if (!stream && !transfer.buffer.empty()) {
        json::error_code error;
        json::value reply = json::parse(transfer.buffer, error);
        if (error) throw std::runtime_error("Invalid response from local Ollama.");
        if (reply.is_object()) {
            std::string text = StringOf(reply.get_object(), "error");
            if (!text.empty()) throw std::runtime_error(text);
        }
    }
    return std::move(transfer.buffer);
}

void LocalModelService::ReadInstalled() {
    json::value reply = ParseOrThrow(Request("/api/tags", "", false));
    const json::object& object = reply.as_object();
    auto models = object.find("models");
    if (models == object.end() || !models->value().is_array())
        throw std::runtime_error("Invalid installed-model list from Ollama.");
    std::map<std::string, std::string> read;
    for (const json::value& element : models->value().get_array()) {
        if (!element.is_object()) continue;
        read[StringOf(element.get_object(), "name")] = StringOf(element.get_object(), "digest");
    }
    // Poll() moves the map in on the owner's thread, so Installed() reads it without a lock. A
    // failure before this point leaves the old list in place.
    Post([this, read = std::move(read)]() mutable { installed_ = std::move(read); }, false);
}

std::string LocalModelService::LaunchRequest(const domain::Agent& agent, std::string& run_model) {
    const model::LocalModel* row = nullptr;
    for (const model::LocalModel& candidate : model::LocalModels()) {
        if (candidate.tag == agent.model) {
            row = &candidate;
            break;
        }
    }
    if (!row) return {};
    const domain::LocalInference& options = agent.local_inference;
    // An agent whose stored digest differs from the catalogue row's gets no request, even if the
    // tag matches. num_ctx may equal the model's context size but not exceed it.
    if (agent.local_model_digest != row->digest || !options.Valid() || options.num_ctx > row->context_tokens)
        return {};

    json::object request;
    request["from"] = model::PinnedName(*row);
    request["stream"] = false;
    request["system"] = agent.system_prompt;
    json::object parameters;
    parameters["num_ctx"] = options.num_ctx;
    parameters["temperature"] = options.temperature;
    parameters["top_p"] = options.top_p;
    parameters["top_k"] = options.top_k;
    parameters["num_predict"] = options.num_predict;
    parameters["seed"] = options.seed;
    request["parameters"] = std::move(parameters);

    char name[64];
    // The hash covers the request before its model key is added, since the name cannot contain
    // itself. Equal settings give the same name. Keys are serialized in insertion order, so
    // reordering the lines above changes names too. A hash of 0x1a gives brisquel/run-1a, without
    // leading zeros.
    std::snprintf(name, sizeof name, "brisquel/run-%" PRIx64, model::Fnv1a64(json::serialize(request)));
    run_model = name;
    request["model"] = run_model;
    return json::serialize(request);
}

}  // namespace agents::application
