#pragma once

#include <string>

namespace projects::application {

// Rewrites the JSON form of a Compose configuration ("docker compose config
// --format json") so that the checkout runs beside the project's other
// checkouts: project, volume, network and built image names derived from
// `port`, every published port on 127.0.0.1 within port .. port + 9, and no
// setting that reaches outside `checkout` or shares host resources. Throws
// std::runtime_error with a user message on the first rule that fails (JSON
// and file-system errors keep their libraries' texts).
std::string IsolateCompose(const std::string& compose_json, const std::string& checkout, int port);

}  // namespace projects::application
