#pragma once

#include "reviews/application/review_endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace reviewtest {

// Every test starts from the public defaults with no tokens or keys in the
// environment, and leaves them that way.
class ReviewEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        reviews::application::SetReviewEndpoints({});
        for (char const* name : {"GITHUB_TOKEN", "GITLAB_TOKEN", "BITBUCKET_TOKEN", "OPENAI_API_KEY",
                                 "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "MINIMAX_API_KEY", "http_proxy",
                                 "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
};

}  // namespace reviewtest
