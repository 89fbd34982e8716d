#include "agents/model/local_model.h"

namespace agents::model {

// The catalogue is one table: replace a row (and its digest) to offer another
// build of a model.
//
// The digests below are placeholders, not the published digests of these
// models, and their rows say so (digest_published false): "Download model" is
// refused before anything is transferred, and no model is pinned or
// launched. Fill in a published digest and set its flag to offer the model.
// Each digest must stay distinct: the pinned copy is named after it.
const std::vector<LocalModel>& LocalModels() {
    static const std::vector<LocalModel> models = {
        {"gemma4:e2b-it-qat", "Gemma 4 E2B \u00b7 QAT",
         "sha256:0000000000000000000000000000000000000000000000000000000000000001", 4.34, 131072, false},
        {"gemma4:e4b-it-qat", "Gemma 4 E4B \u00b7 QAT",
         "sha256:0000000000000000000000000000000000000000000000000000000000000002", 6.15, 131072, false},
        {"gemma4:12b-it-qat", "Gemma 4 12B \u00b7 QAT",
         "sha256:0000000000000000000000000000000000000000000000000000000000000003", 7.15, 262144, false},
        {"gemma4:26b-a4b-it-qat", "Gemma 4 26B A4B \u00b7 QAT",
         "sha256:0000000000000000000000000000000000000000000000000000000000000004", 15.63, 262144, false},
        {"gemma4:31b-it-qat", "Gemma 4 31B \u00b7 QAT",
         "sha256:0000000000000000000000000000000000000000000000000000000000000005", 18.85, 262144, false},
    };
    return models;
}

std::string PinnedName(const LocalModel& model) {
    static const std::string kPrefix = "sha256:";
    std::string hex = model.digest.size() > kPrefix.size() ? model.digest.substr(kPrefix.size()) : "";
    return "brisquel/gemma4-" + hex;
}

std::string InstalledName(const LocalModel& model) { return PinnedName(model) + ":latest"; }

}  // namespace agents::model
