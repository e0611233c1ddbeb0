// Libraries through the dynamic loader (dlopen, dlsym).
#include "platform/dynlib/dynlib.hpp"

#include <dlfcn.h>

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

}  // namespace qm::dynlib
