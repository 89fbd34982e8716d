#pragma once

// Drafts: the decision, summary, reviewed marks and draft comments of one
// review revision, kept as one JSON file per address and head revision.

#include "reviews/domain/review.h"

#include <string>

namespace reviews::model {

// Writes the review's draft into `folder` (created with its parents),
// replacing an earlier draft of the same revision atomically.
bool SaveReview(reviews::domain::Review const& review, std::string const& folder, std::string& error);

// Applies the saved draft of the review's revision. True also when there is
// none; on failure the review is unchanged.
bool RestoreDraft(reviews::domain::Review& review, std::string const& folder, std::string& error);

// The draft file of a review revision: FNV-1a of url + "\n" + head, in hex.
std::string DraftPath(reviews::domain::Review const& review, std::string const& folder);

}  // namespace reviews::model
