#pragma once

// The review service: every operation on a review that is not drawing it.
// All of it may run on a worker thread; the host and AI operations talk to
// the network only through the transport they are given.

#include "reviews/application/http_types.h"
#include "reviews/domain/review.h"

#include <string>
#include <vector>

namespace reviews::application {

// Recognises a GitHub pull request, GitLab merge request or Bitbucket Cloud
// pull request HTTPS address. On success fills every field of `ref`; on
// failure leaves `ref` alone and sets `error`.
bool ParseReviewUrl(std::string const& text, reviews::domain::ReviewRef& ref, std::string& error);

// The production transport over libcurl: one synchronous request, never
// throws for network failures (they arrive in `error`).
HttpResponse SendHttp(HttpRequest const& request);

// The changed files of a unified diff (plain or git form). Empty for a text
// without file headers and for any inconsistent hunk. The lines' texts are
// offsets into `text` (read them with LineText), which must be kept.
std::vector<reviews::domain::ReviewFile> ParseUnifiedDiff(std::string const& text);

enum class ImportRead { Ok, Unreadable, TooLarge, Incomplete };

// Reads the regular file at `path` whole into `text` (untouched unless Ok):
// Unreadable when it cannot be opened or is not a regular file, TooLarge
// above `limit` bytes, Incomplete when fewer bytes than its size came.
ImportRead ReadImportFile(std::string const& path, std::size_t limit, std::string& text);

// Loads a hosted review from its pasted address. On success `review` is
// replaced whole; on failure it is untouched and `error` says why.
bool LoadRemote(std::string const& address, reviews::domain::Review& review, std::string& error,
                HttpTransport const& transport);

// Writes the LCOV execution counts of changed new-side lines into `hits`.
// All or nothing: the review changes only when at least one line matched.
bool ApplyLcov(reviews::domain::Review& review, std::string const& tracefile, std::string& error);

// The instruction and untrusted patch sent to the AI provider.
std::string FocusPrompt(reviews::domain::Review const& review);

// Validates a provider's answer and applies its findings, all or nothing.
bool ParseFocusResponse(std::string const& answer, reviews::domain::Review& review, std::string& error);

// Asks the configured provider for focus findings on the review's diff.
bool AnalyzeFocus(reviews::domain::Review& review, reviews::domain::AiConfig const& config,
                  std::string& error, HttpTransport const& transport);

// Posts the review text, the draft comments and the decision to the host,
// after checking that the host's head is still the reviewed one.
bool PublishReview(reviews::domain::Review const& review, std::string& error,
                   HttpTransport const& transport);

// The review as a Markdown document ("\n" line ends).
std::string ExportMarkdown(reviews::domain::Review const& review);

}  // namespace reviews::application
