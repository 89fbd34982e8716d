// HTTP readiness probe of a local environment: does its URL answer with a
// status from 200 to 399 within 400 ms?
#include "projects/application/environment_service.h"

#include <curl/curl.h>

namespace projects::application {
namespace {

bool CurlUsable() {
    static const bool usable = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return usable;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool EnvironmentService::Ready(const projects::model::LocalEnvironment& environment) {
    if (!CurlUsable()) return false;
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = EnvironmentUrl(environment);
    // The .localhost name never reaches the system resolver.
    const std::string resolve = environment.hostname + ":" + std::to_string(environment.port) + ":127.0.0.1";
    curl_slist* resolve_list = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 200L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 400L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    CURLcode result = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve_list);
    return result == CURLE_OK && code >= 200 && code <= 399;
}

}  // namespace projects::application
