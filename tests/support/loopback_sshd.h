#pragma once

#include "support/temp_dir.h"

#include <string>
#include <sys/types.h>

namespace testsupport {

// An sshd on 127.0.0.1 that lets root in with `password` (password sign-in
// only). It runs in a mount namespace of its own where a copy of the shadow
// file gives root that password; nothing on the machine is changed. Needs
// root, /usr/sbin/sshd and unshare: check Usable() first.
class LoopbackSshd {
public:
    explicit LoopbackSshd(const std::string& password);
    ~LoopbackSshd();
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    static bool Usable();
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

private:
    TempDir dir_{"sshd"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

}  // namespace testsupport
