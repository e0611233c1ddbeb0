// Libraries through the dynamic loader (dlopen, dlsym).
#include "platform/dynlib/dynlib.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qm::dynlib {

Result<Library> Library::open(const std::string& name) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope: only `symbol` reaches them.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return Error(why ? why : name + ": cannot be loaded");
    }
    return Library(handle);
}

void* Library::symbol(const char* symbol) const { return dlsym(handle_, symbol); }

LazyLibraries::LazyLibraries(std::string what, std::vector<std::string> sonames)
    : what_(std::move(what)), sonames_(std::move(sonames)) {}

Status LazyLibraries::load() {
    if (loaded_.load()) return ok();
    std::lock_guard lock(mu_);
    if (loaded_.load()) return ok();
    // A failure is not kept: what stopped the loading may pass (a process out of file
    // descriptors for the moment), and the next call tries again.
    std::vector<Library> libs;
    for (const std::string& soname : sonames_) {
        auto lib = Library::open(soname);
        if (!lib) return Error("could not load " + what_ + " (" + lib.error().message() + ")");
        libs.push_back(*lib);
    }
    libs_ = std::move(libs);
    loaded_.store(true);
    return ok();
}

void* LazyLibraries::resolve(std::size_t index, const char* name) {
    const Status st = load();
    if (!st) {
        std::fprintf(stderr, "%s called without %s: %s\n", name, what_.c_str(), st.error().message().c_str());
        std::abort();
    }
    void* real = index < libs_.size() ? libs_[index].symbol(name) : nullptr;
    if (!real) {
        std::fprintf(stderr, "%s is missing from %s\n", name, index < sonames_.size() ? sonames_[index].c_str() : "?");
        std::abort();
    }
    return real;
}

}  // namespace qm::dynlib
