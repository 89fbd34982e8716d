#pragma once

#include <string>
#include <vector>

namespace agents::model {

// One model of the fixed local-model catalogue.
struct LocalModel {
    std::string tag;         // tag in the local model server's library
    std::string label;       // shown to the user
    std::string digest;      // expected digest: "sha256:" + 64 lower-case hex digits
    double download_gb = 0;  // download size, for display
    int context_tokens = 0;  // largest context size that may be asked of the model
    // `digest` is the published digest of the model, looked up at its source.
    // A row whose digest is a stand-in is offered but never downloaded: the
    // download could not be verified, so it would be pulled for nothing.
    bool digest_published = false;
};

// The local models offered, in display order.
const std::vector<LocalModel>& LocalModels();

// Name of the verified local copy: "brisquel/gemma4-" + the digest's hex digits.
std::string PinnedName(const LocalModel& model);
// The pinned name as the server lists it once installed (":latest" added).
std::string InstalledName(const LocalModel& model);

}  // namespace agents::model
