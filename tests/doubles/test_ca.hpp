#pragma once

#include <string>

namespace korvala::testing {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made once per test process with the openssl command into a
// temporary folder. Clients under test trust `ca_file` only.
struct TestCa {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

// Throws std::runtime_error when openssl fails.
const TestCa& test_ca();

}  // namespace korvala::testing
