/*
 * Makes a throwaway certificate authority and a server certificate by running the openssl command
 * line tool, then hands out the paths of the PEM files. The authority comes first, then the
 * server's key and signing request, and last the signature that joins them; a step that fails
 * throws.
 */
#include "reviews/support/test_certificates.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace reviewtest {
namespace {

void Run(std::string const& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificates const& LoopbackCertificates() {
    // Static because the returned paths point into this folder, which has to outlive the lambda
    // that fills it.
    static std::unique_ptr<testsupport::TempDir> folder;
    // Runs on the first call only. If a step throws, the static stays uninitialised and the next
    // call starts again in a new folder.
    static TestCertificates certificates = [] {
        folder = std::make_unique<testsupport::TempDir>("brisquel-review-ca");
        std::string dir = folder->str();
        std::string quiet = " >/dev/null 2>&1";
        std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Run("cd '" + dir + "' && openssl req -x509" + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Brisquel Review Test CA'"
            " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
            quiet);
        Run("cd '" + dir + "' && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" +
            quiet);
        // Clients that connect by address check it against the IP entry in subjectAltName, not
        // against the CN.
        testsupport::WriteFile(folder->path() / "server.ext",
                               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        Run("cd '" + dir +
            "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile server.ext" +
            quiet);
        return TestCertificates{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    }();
    return certificates;
}

}  // namespace reviewtest
