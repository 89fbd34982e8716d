#pragma once

#include "reviews/application/review_endpoints.h"
#include "reviews/support/loopback_server.h"
#include "reviews/support/test_certificates.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace reviewtest {

// A loopback HTTPS stand-in for the review hosts' and AI providers' APIs:
// answers are looked up by method, target and (when a route names one) the
// Accept header; anything else is a 404.
class FakeReviewHost {
public:
    FakeReviewHost()
        : server_(std::make_unique<LoopbackServer>([this](ReceivedRequest const& request) { return Answer(request); })) {
        reviews::application::ReviewEndpoints endpoints;
        std::string host = server_->HostPort();
        endpoints.gitHubApi = endpoints.gitLabApi = endpoints.bitbucketApi = host;
        endpoints.openAiApi = endpoints.anthropicApi = endpoints.deepSeekApi = endpoints.miniMaxApi = host;
        endpoints.caFile = LoopbackCertificates().caFile;
        reviews::application::SetReviewEndpoints(endpoints);
    }

    void Route(std::string method, std::string target, CannedResponse response, std::string accept = "") {
        std::lock_guard lock(mutex_);
        routes_[{std::move(method), std::move(target), std::move(accept)}] = std::move(response);
    }
    void Get(std::string target, int status, std::string body) {
        Route("GET", std::move(target), CannedResponse{status, std::move(body)});
    }
    void Post(std::string target, int status, std::string body = "{}") {
        Route("POST", std::move(target), CannedResponse{status, std::move(body)});
    }

    ~FakeReviewHost() { ReleaseAnswers(); }

    // Requests wait for their answer until ReleaseAnswers: what a client
    // shows while its request is out can be looked at however fast the
    // answer would come.
    void HoldAnswers() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void ReleaseAnswers() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    std::vector<ReceivedRequest> Requests() const { return server_->Requests(); }
    std::string Origin() const { return server_->Origin(); }
    LoopbackServer& server() { return *server_; }

private:
    CannedResponse Answer(ReceivedRequest const& request) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
        auto found = routes_.find({request.method, request.target, request.Header("Accept")});
        if (found == routes_.end()) found = routes_.find({request.method, request.target, ""});
        if (found == routes_.end()) return CannedResponse{404, "{\"message\":\"Not Found\"}"};
        return found->second;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::tuple<std::string, std::string, std::string>, CannedResponse> routes_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace reviewtest
