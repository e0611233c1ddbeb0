// qmtool update verify|newer|check|download|install: the update check's pieces driven from a
// shell, against any site, keys and roots the caller names.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/update/check.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;

constexpr const char* kUsage =
    "update verify MANIFEST SIG --keys A.pub[,B.pub]   check a signed release manifest\n"
    "update newer A B                                  whether version A is newer than B\n"
    "update check --site URL --keys A.pub[,B.pub] [--ca PEM] [--today YYYY-MM-DD]\n"
    "update download NAME SIZE SHA256 --site URL [--ca PEM]\n"
    "update install PATH SIZE SHA256                   second check, run and wait";

// Binary mode keeps the bytes exactly as stored, which matters because the signature is checked
// over them. A file that cannot be opened gives no value, whereas an empty file gives an empty
// string.
std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Comma-separated key files.
std::optional<std::vector<std::string>> read_keys(const std::string& list) {
    std::vector<std::string> keys;
    size_t at = 0;
    // The <= makes an empty part count: "A.pub," has length 6, so after the comma at 5 the loop
    // runs once more at 6 with an empty file name. That cannot be opened and fails the whole list,
    // as does any other unreadable file.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string file = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        auto text = slurp(file);
        if (!text) return std::nullopt;
        keys.push_back(*text);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return keys;
}

bool parse_u64(const std::string& s, uint64_t& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Goes to standard output like the results, so a script reading it finds either a result line or
// one starting with "error", along with status 1.
int fail(const std::string& text) {
    std::printf("error %s\n", text.c_str());
    return 1;
}

int run_update(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string keys_opt, site, ca, today_opt;
    bool has_keys = a.option("--keys", keys_opt);
    bool has_site = a.option("--site", site);
    bool has_ca = a.option("--ca", ca);
    bool has_today = a.option("--today", today_opt);
    if (a.missing_value) return qmtool::usage_error("an option lacks its value");
    const auto& p = a.positional();
    if (p.empty()) return qmtool::usage_error(kUsage);

    update::Endpoint endpoint;
    if (has_site) endpoint.site = site;
    if (has_ca) endpoint.ca_file = ca;
    // The keys are loaded before the command is chosen, so an unreadable key file is reported
    // whichever command was named.
    if (has_keys) {
        auto keys = read_keys(keys_opt);
        if (!keys) return qmtool::usage_error("a key file could not be read");
        endpoint.keys = *keys;
    }

    if (p[0] == "newer" && p.size() == 3) {
        std::printf("%s\n", update::is_newer_version(p[1], p[2]) ? "true" : "false");
        return 0;
    }
    // Without --keys this branch is not taken and the usage text is shown, so a manifest is not
    // verified against an empty key list.
    if (p[0] == "verify" && p.size() == 3 && has_keys) {
        auto manifest = slurp(p[1]);
        auto sig = slurp(p[2]);
        if (!manifest || !sig) return qmtool::usage_error("the manifest or signature could not be read");
        // These are views into endpoint.keys, which must stay unchanged until verify_manifest
        // returns.
        std::vector<std::string_view> keys(endpoint.keys.begin(), endpoint.keys.end());
        auto r = update::verify_manifest({reinterpret_cast<const uint8_t*>(manifest->data()), manifest->size()}, *sig,
                                         keys);
        if (!r) return fail(r.error().to_string());
        std::printf("ok %s %s\n", r->version.c_str(), r->tag.c_str());
        return 0;
    }
    if (p[0] == "check" && p.size() == 1 && has_site && has_keys) {
        // --today replaces the current UTC date, so a check can be repeated as of a chosen day.
        // Leading zeros are not needed: "2030-5-7" reads as 7 May 2030.
        auto today = update::utc_today();
        if (has_today) {
            int y = 0;
            unsigned m = 0, d = 0;
            if (std::sscanf(today_opt.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return qmtool::usage_error("bad --today");
            today = std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
        }
        auto r = update::check_now(endpoint, today);
        if (!r) return fail(r.error().to_string());
        // The result has two layers: the outer one carries an error, the inner one is empty when
        // there is nothing to offer. The latter is a normal outcome with status 0.
        if (!*r) {
            std::printf("none\n");
            return 0;
        }
        const auto& o = **r;
        // An offer may lack an installer, so readers of this line must expect either five fields
        // after "offer" or just the tag and the page.
        if (o.installer)
            std::printf("offer %s %s %s %llu %s\n", o.tag.c_str(), o.page.c_str(), o.installer->name.c_str(),
                        static_cast<unsigned long long>(o.installer->size), o.installer->sha256.c_str());
        else
            std::printf("offer %s %s\n", o.tag.c_str(), o.page.c_str());
        return 0;
    }
    if (p[0] == "download" && p.size() == 4 && has_site) {
        // The size starts as 0 and is filled in by parse_u64 on the next line, before the entry is
        // used.
        update::ManifestFile entry{p[1], 0, p[3]};
        if (!parse_u64(p[2], entry.size)) return qmtool::usage_error("bad SIZE");
        // Each line is flushed because output to a pipe is otherwise held back in blocks, and a
        // caller would see the progress late.
        auto r = update::download_to(endpoint, entry, update::download_folder(), [](int percent) {
            std::printf("progress %d\n", percent);
            std::fflush(stdout);
        });
        if (!r) return fail(r.error().to_string());
        std::printf("downloaded %s\n", r->c_str());
        return 0;
    }
    if (p[0] == "install" && p.size() == 4) {
        // The entry takes only the last part of the path as its name, so "/tmp/a/setup.bin" gives
        // "setup.bin", while the full path is what gets started. Size and hash come from the
        // command line.
        update::ManifestFile entry{std::filesystem::path(p[1]).filename().string(), 0, p[3]};
        if (!parse_u64(p[2], entry.size)) return qmtool::usage_error("bad SIZE");
        auto pid = update::start_verified_installer(p[1], entry);
        if (!pid) return fail(pid.error().to_string());
        // The installer's exit code is printed but not passed on: this command returns 0 even if
        // the installer ended with another code or with none.
        auto code = update::wait_installer(*pid);
        if (code)
            std::printf("exited %d\n", *code);
        else
            std::printf("exited none\n");
        return 0;
    }
    return qmtool::usage_error(kUsage);
}

const qmtool::Command cmd{"update", kUsage, run_update};

}  // namespace
