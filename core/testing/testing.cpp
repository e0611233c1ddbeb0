// Test helpers. Test-only code: it may use the C library's environment and temp-dir calls.
#include "core/testing/testing.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qm::testing {
namespace fs = std::filesystem;

// Draws up to 100 random names. create_directory gives false for a folder that already exists, so
// a name clash leads to another draw and two tests never share a folder.
TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("qm-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// Uses the error_code overloads throughout, because an exception leaving a destructor would end
// the test program.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again first, so tests that took rights away still clean up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// The old value is copied before the change, since setenv or unsetenv may invalidate the pointer
// that getenv returned.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// An unset old_ means the variable did not exist, so it is removed again rather than left behind
// as an empty one.
ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and replaces whatever the file held before.
void write_file(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A variable that is set but empty counts as unset and gives the fallback.
static fs::path env_path(const char* name, const fs::path& fallback) {
    if (const char* v = std::getenv(name); v && *v) return v;
    return fallback;
}

fs::path source_dir() { return env_path("QM_SOURCE_DIR", QM_SOURCE_DIR_DEFAULT); }
// Built on source_dir(), so setting QM_SOURCE_DIR moves the corpora too unless QM_CORPORA_DIR is
// set.
fs::path corpora_dir() { return env_path("QM_CORPORA_DIR", source_dir() / "testdata" / "corpora"); }
fs::path bin_dir() { return env_path("QM_BIN_DIR", QM_BIN_DIR_DEFAULT); }

}  // namespace qm::testing
