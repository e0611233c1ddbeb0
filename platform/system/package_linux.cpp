// Whether this copy was installed by the distribution's package manager: the running executable
// is one of the files the package database lists.
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system/system.hpp"

namespace qm::system {

namespace fs = std::filesystem;

namespace {

// The package of a ".list" file name ("quillmark.list", "libfoo1:amd64.list").
std::string package_of_list(const fs::path& list) {
    std::string name = list.stem().string();
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    return name;
}

bool lists_file(const fs::path& list, const std::string& file) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line))
        if (line == file) return true;
    return false;
}

}  // namespace

std::optional<std::string> package_listing(const fs::path& executable, const fs::path& info_dir) {
    // The package manager installs below /usr and /opt only; /usr/local is the administrator's.
    const std::string file = executable.lexically_normal().string();
    const bool system_place = (file.starts_with("/usr/") && !file.starts_with("/usr/local/")) || file.starts_with("/opt/");
    if (!system_place) return std::nullopt;
    // This program's own package first, so that the usual installation is found at once.
    std::vector<fs::path> own, others;
    std::error_code ec;
    for (fs::directory_iterator it(info_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".list") continue;
        (package_of_list(p) == "quillmark" ? own : others).push_back(p);
    }
    for (const auto* set : {&own, &others})
        for (const fs::path& list : *set)
            if (lists_file(list, file)) return package_of_list(list);
    return std::nullopt;
}

std::optional<std::string> package_family() {
    static const std::optional<std::string> family = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::nullopt : package_listing(exe, "/var/lib/dpkg/info");
    }();
    return family;
}

}  // namespace qm::system
