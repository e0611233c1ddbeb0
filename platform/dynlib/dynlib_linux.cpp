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
    std::call_once(once_, [this] {
        for (const std::string& soname : sonames_) {
            auto lib = Library::open(soname);
            if (!lib) {
                libs_.clear();
                loaded_ = Error("could not load " + what_ + " (" + lib.error().message() + ")");
                return;
            }
            libs_.push_back(*lib);
        }
    });
    return loaded_;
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
