/*
 * Filesystem and environment helpers for tests. TempDir makes a unique folder with mkdtemp and
 * removes it in its destructor, read_file and write_file move whole files in binary mode, and
 * ScopedEnv records a variable's prior state at construction and restores it at destruction.
 */
#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvala::testing {

// mkdtemp rewrites the trailing XXXXXX in place, so the template must sit in a writable buffer;
// failure throws.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvala-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so remove_all can enter folders a test made
    // unreadable. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A null value unsets the variable for the scope.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_value_ = true;
        old_value_ = old;
    }
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
}

// A variable that did not exist before is unset again rather than left empty.
ScopedEnv::~ScopedEnv() {
    if (had_value_) setenv(name_.c_str(), old_value_.c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace korvala::testing
