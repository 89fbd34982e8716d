#pragma once

#include <string>

namespace reviewtest {

// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, made with the openssl tool once per test process in a temporary folder.
struct TestCertificates {
    std::string caFile;    // PEM of the authority (what a client trusts)
    std::string certFile;  // PEM of the server certificate
    std::string keyFile;   // PEM of the server key
};

TestCertificates const& LoopbackCertificates();

}  // namespace reviewtest
