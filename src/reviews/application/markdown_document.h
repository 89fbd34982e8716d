#pragma once

#include "reviews/domain/review.h"

#include <string>
#include <string_view>

namespace reviews::application {

// The review document with `decisionLine` as its decision line (without the
// line end). The export and the published review text differ only there.
std::string RenderReviewMarkdown(reviews::domain::Review const& review, std::string_view decisionLine);

}  // namespace reviews::application
