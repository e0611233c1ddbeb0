// Shared libraries opened at run time, for the large libraries that only some jobs need: the
// program starts without them and loads them the first time such a job runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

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

// Libraries the program does not link but opens together the first time one of their jobs runs
// (`what` names them in the error: "could not load {what} ({the loader's text})"). Every way
// into them calls `load` first, so that libraries that cannot be loaded come out as that job's
// error before any of their functions runs; the functions themselves are defined with
// QM_DYNLIB_FORWARD.
class LazyLibraries {
public:
    LazyLibraries(std::string what, std::vector<std::string> sonames);

    // Opens the libraries in order on the first call that succeeds; a call after a failure tries
    // again (the failure may have passed, as a shortage of file descriptors does).
    Status load();

    // The function `name` of library number `index`. Reaching a library without `load` having
    // succeeded, or a function missing from the library built against, is a fault of the
    // program: it is named on stderr and the process aborts.
    void* resolve(std::size_t index, const char* name);

private:
    std::string what_;
    std::vector<std::string> sonames_;
    std::mutex mu_;
    std::vector<Library> libs_;  // written once, under `mu_`, before `loaded_` is set
    std::atomic<bool> loaded_{false};
};

}  // namespace qm::dynlib

// Defines the C function `name` of the libraries `set` (an expression giving a LazyLibraries),
// forwarding to the real one in library number `index`; its first call looks the real one up.
// The look-up goes to the library's handle, never to the global scope: where a program links the
// library as well (a test), calls to `name` land here and still reach the library's function.
// Repeat the declaration of the library's own header (included before the definition), so the
// compiler rejects a forwarding line that differs from it.
#define QM_DYNLIB_FORWARD(set, index, ret, name, params, args)                                  \
    extern "C" ret name params {                                                                \
        static const auto real = reinterpret_cast<decltype(&::name)>((set).resolve(index, #name)); \
        return real args;                                                                       \
    }
