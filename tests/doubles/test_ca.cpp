/*
 * Makes the test certificates once by running openssl: a self-signed P-256 CA, then a server key
 * and request, then a server certificate signed by that CA for two days, with the extensions
 * written to server.ext.
 */
#include "doubles/test_ca.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/test_support.hpp"

namespace korvala::testing {
namespace {

void run(const std::string& command) {
    // The output is discarded, and any nonzero exit status throws with the failing command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

}  // namespace

const TestCa& test_ca() {
    // A function-level static, so the temporary folder and its files live until the process ends.
    static std::unique_ptr<TempDir> folder;
    // Static local initialisation runs once and is thread-safe; if it throws, the next call tries
    // again.
    static const TestCa ca = [] {
        folder = std::make_unique<TempDir>();
        auto at = [&](const char* name) { return (folder->path() / name).string(); };
        TestCa made{at("ca.pem"), at("server.pem"), at("server.key")};
        {
            std::ofstream ext(at("server.ext"));
            ext << "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        }
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The CA comes first because signing the server request needs ca.key and ca.pem. Paths are
        // single-quoted so spaces in the temporary path survive the shell.
        run("openssl req -x509 " + ec + " -keyout '" + at("ca.key") + "' -out '" + made.ca_file +
            "' -days 2 -subj '/CN=Korvala Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign");
        run("openssl req " + ec + " -keyout '" + made.key_file + "' -out '" + at("server.csr") +
            "' -subj '/CN=127.0.0.1'");
        run("openssl x509 -req -in '" + at("server.csr") + "' -CA '" + made.ca_file + "' -CAkey '" + at("ca.key") +
            "' -CAcreateserial -out '" + made.cert_file + "' -days 2 -extfile '" + at("server.ext") + "'");
        return made;
    }();
    return ca;
}

}  // namespace korvala::testing
