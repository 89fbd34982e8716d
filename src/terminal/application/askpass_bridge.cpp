#include "terminal/application/askpass_bridge.h"

namespace terminal::application {

// The askpass server is not part of this build yet: a password handed to an
// ssh terminal cannot be served, so such a start is refused rather than left
// waiting for an answer that never comes.
bool PrepareAskpass(SshPassword&, std::vector<std::string>&) { return false; }

void ServeAskpass(SshPassword&, int) {}

}  // namespace terminal::application
