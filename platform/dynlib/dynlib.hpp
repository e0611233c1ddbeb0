// Shared libraries opened at run time, for the large libraries that only some jobs need: the
// program starts without them and loads them the first time such a job runs.
#pragma once

#include <string>

#include "core/base/result.hpp"

namespace qm::dynlib {

// An open shared library. It stays loaded until the process ends, so the addresses taken from it
// stay valid and a copy is only another name for it.
class Library {
public:
    // Opens the library `name` (a soname such as "libz.so.1", looked for where the dynamic loader
    // looks, or a path) with every symbol bound at once; the error is the loader's own text, which
    // names the library and the cause.
    static Result<Library> open(const std::string& name);

    // The address of `symbol` in the library or in the libraries it depends on (never in the
    // program itself); null when none of them defines it.
    void* symbol(const char* symbol) const;

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace qm::dynlib
