#pragma once

#include <string>

namespace projects::model {

// The local environment of one checkout: its host name, its block of ten
// ports (port .. port + 9) and the three shell texts the user edits.
struct LocalEnvironment {
    std::string checkout;  // canonical absolute path; the key
    std::string hostname;  // <slug>-<port>.localhost
    int port = 0;          // first port of the block
    std::string setup;
    std::string command;
    std::string cleanup;
};

}  // namespace projects::model
