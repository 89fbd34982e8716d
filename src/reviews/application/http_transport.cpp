#include "reviews/application/review_endpoints.h"
#include "reviews/application/review_service.h"
#include "reviews/application/service_helpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace reviews::application {
namespace {

// libcurl is initialised once per process and never cleaned up: review
// workers are detached threads that may still be inside a transfer at exit.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
    CURL* curl = nullptr;
    std::string body;
    bool sized = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxResponseBytes) return 0;  // aborts with a write error
    if (!sink->sized) {
        // Large diffs arrive with their length: make room once.
        sink->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            sink->body.reserve(static_cast<size_t>(std::min<curl_off_t>(length, kMaxResponseBytes)));
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Header lists are freed, and the header texts wiped, on every path.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        for (curl_slist* item = list; item; item = item->next) {
            if (item->data) explicit_bzero(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list);
    }
};

}  // namespace

HttpResponse SendHttp(HttpRequest const& request) {
    InitCurlOnce();
    HttpResponse response;
    if (!CredentialsAllowed(request.url, request.headers)) {
        response.error = "Refusing to send credentials over plain HTTP to a host other than this computer";
        return response;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "Unable to initialize HTTP transport";
        return response;
    }
    HeaderList headers;
    for (auto const& line : request.headers) {
        curl_slist* next = curl_slist_append(headers.list, line.c_str());
        if (!next) {
            curl_easy_cleanup(curl);
            response.error = "Unable to initialize HTTP transport";
            return response;
        }
        headers.list = next;
    }
    bool post = request.method == "POST";
    if (post) {
        // Send the body at once instead of waiting for a "100 Continue".
        curl_slist* next = curl_slist_append(headers.list, "Expect:");
        if (next) headers.list = next;
    }
    std::string caFile = CurrentReviewEndpoints().caFile;
    BodySink sink;
    sink.curl = curl;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Brisquel-Review/1.0");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (!post && request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // This computer is never reached through a proxy (the local model server,
    // stand-ins): a proxy elsewhere would see its own loopback instead.
    if (IsLoopbackUrl(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) response.error = curl_easy_strerror(result);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    response.status = code;
    response.body = std::move(sink.body);
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace reviews::application
