/*
 * Keeps a checked copy of a password in memory and tears it down, with its askpass sockets and
 * folder, in one routine that the destructor also runs.
 */
#include "terminal/application/ssh_password.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace terminal::application {

SshPassword::SshPassword(std::string prompt, unsigned char const* data, std::size_t length)
    : expectedPrompt(std::move(prompt)), created(std::chrono::steady_clock::now()) {
    if (!data || length < 1 || length > 1023) return;
    for (std::size_t i = 0; i < length; ++i)
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return;
    bytes.assign(data, data + length);
    // A refused lock is tolerated: the bytes stay usable, and the flag only decides whether they
    // are unlocked later.
    locked = ::mlock(bytes.data(), bytes.size()) == 0;
}

SshPassword::~SshPassword() { WipeSshPassword(*this); }

void WipeSshPassword(SshPassword& password) {
    // Zeroing comes before unlocking, so the secret cannot reach swap in between.
    if (!password.bytes.empty()) {
        ::explicit_bzero(password.bytes.data(), password.bytes.size());
        if (password.locked) ::munlock(password.bytes.data(), password.bytes.size());
    }
    password.locked = false;
    password.bytes.clear();
    // Resetting to -1 keeps a second call from closing a descriptor number that was reused
    // meanwhile.
    if (password.listenSocket >= 0) {
        ::close(password.listenSocket);
        password.listenSocket = -1;
    }
    if (password.requestSocket >= 0) {
        ::close(password.requestSocket);
        password.requestSocket = -1;
    }
    if (!password.request.empty()) ::explicit_bzero(password.request.data(), password.request.size());
    password.request.clear();
    // The socket goes first because rmdir only removes an empty folder.
    if (!password.askpassSocket.empty()) ::unlink(password.askpassSocket.c_str());
    if (!password.askpassFolder.empty()) ::rmdir(password.askpassFolder.c_str());
}

}  // namespace terminal::application
