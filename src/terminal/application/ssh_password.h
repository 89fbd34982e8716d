#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace terminal::application {

// A one-shot SSH password for one expected prompt. Held only through
// std::unique_ptr and moved, never copied. The bytes are kept locked in
// memory where the system allows it and are wiped when the password is
// answered, expires or is destroyed.
struct SshPassword {
    // Keeps a copy of the bytes only when there are 1 to 1023 of them and none
    // is NUL, LF or CR; otherwise the password stays empty.
    SshPassword(std::string prompt, unsigned char const* bytes, std::size_t length);
    ~SshPassword();
    SshPassword(const SshPassword&) = delete;
    SshPassword& operator=(const SshPassword&) = delete;

    std::string expectedPrompt;    // "user@host's password:"
    std::string askpassFolder;     // private folder of the askpass socket (set up for ssh)
    std::string askpassSocket;     // socket path inside it
    std::string askpassHelper;     // the askpass program ssh is told to run
    std::vector<unsigned char> bytes;
    bool locked = false;           // the bytes are locked in memory
    int listenSocket = -1;         // askpass listening socket
    int requestSocket = -1;        // an accepted askpass connection whose request is still coming
    std::string request;           // what it sent so far
    std::chrono::steady_clock::time_point requestSince;
    std::chrono::steady_clock::time_point created;
};

// Erases the secret and removes the askpass socket and folder. Idempotent.
void WipeSshPassword(SshPassword& password);

}  // namespace terminal::application
