#pragma once

#include <string>

namespace reviews::application {

// Host names (optionally with ":port") of the review hosts and AI providers,
// and the trust store of the HTTPS transport. Defaults are the public
// services; the application may point them elsewhere (an on-site mirror, or a
// loopback stand-in in tests).
struct ReviewEndpoints {
    std::string gitHubWeb = "github.com";
    std::string gitHubApi = "api.github.com";
    std::string gitLabWeb = "gitlab.com";
    std::string gitLabApi = "gitlab.com";
    std::string bitbucketWeb = "bitbucket.org";
    std::string bitbucketApi = "api.bitbucket.org";
    std::string openAiApi = "api.openai.com";
    std::string anthropicApi = "api.anthropic.com";
    std::string deepSeekApi = "api.deepseek.com";
    std::string miniMaxApi = "api.minimax.io";
    // PEM file of certificate authorities trusted for HTTPS; empty means the
    // system's trust store.
    std::string caFile;
};

// The process-wide settings (a copy; safe from any thread).
ReviewEndpoints CurrentReviewEndpoints();
void SetReviewEndpoints(ReviewEndpoints endpoints);

}  // namespace reviews::application
