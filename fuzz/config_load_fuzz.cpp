// `config load` on any file: whatever it makes of the file, the settings file left behind reads
// cleanly, and the original bytes are kept, in place or in a backup beside it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/base/log.hpp"
#include "core/config/load.hpp"
#include "fuzz/fuzz.hpp"

namespace fs = std::filesystem;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string fixed_stamp() { return "20240501-102030"; }
void no_sleep(std::chrono::milliseconds) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qm::log::set_sink([](qm::log::Level, std::string_view, std::string_view) {});
    qm::config::detail::set_stamp_source(fixed_stamp);
    qm::config::detail::set_retry_sleep(no_sleep);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    // One folder for the run, removed when the fuzzer exits.
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("qm-fuzz-config-" + std::to_string(std::random_device{}()));
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Folder folder;
    const fs::path& dir = folder.path;
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    const fs::path path = dir / "config.toml";
    const std::string original(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(original.data(), std::streamsize(original.size()));
    }
    config::detail::set_unread_flag(false);
    (void)config::load_from(path);
    fuzz::check(fs::is_regular_file(path), "a settings file is left");
    fuzz::check(config::read_and_parse(path).ok(), "the settings file left reads cleanly");
    bool kept = slurp(path) == original;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("config.toml.bad-")) kept |= slurp(e.path()) == original;
    fuzz::check(kept, "the original bytes are kept");
    return 0;
}
