// Finding and reading font files: the pinned folder and fontconfig, the reading of a file whose
// face parses, and the process-wide cache of fallback files.
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::fonts {

namespace {

constexpr std::string_view kTarget = "quillmark_core::fonts";

// Font bytes live until the process ends: faces, the GUI toolkit and fallback answers hold
// spans into them. Entries are never removed (a deque keeps their addresses).
std::span<const uint8_t> keep_forever(std::vector<uint8_t> bytes) {
    static std::mutex mu;
    static std::deque<std::vector<uint8_t>> kept;
    std::lock_guard lock(mu);
    kept.push_back(std::move(bytes));
    return kept.back();
}

std::mutex& fontconfig_mutex() {
    static std::mutex mu;
    return mu;
}

// The file fontconfig matches for a family and style, only when the match is that family.
std::optional<std::pair<std::filesystem::path, uint32_t>> fontconfig_match(const FontFileSpec& want) {
    std::lock_guard lock(fontconfig_mutex());
    static const bool ready = [] {
        if (FcInit() != FcTrue) return false;
        // Releases fontconfig's configuration at exit, so leak checkers see a clean process.
        std::atexit([] { FcFini(); });
        return true;
    }();
    if (!ready) return std::nullopt;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(want.family.c_str()));
    if (!want.style.empty())
        FcPatternAddString(pat, FC_STYLE, reinterpret_cast<const FcChar8*>(want.style.c_str()));
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!match) return std::nullopt;
    std::optional<std::pair<std::filesystem::path, uint32_t>> out;
    bool family_ok = false;
    FcChar8* fam = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
        if (want.family == reinterpret_cast<const char*>(fam)) family_ok = true;
    FcChar8* file = nullptr;
    int index = 0;
    if (family_ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        out = std::pair{std::filesystem::path(reinterpret_cast<const char*>(file)),
                        uint32_t(std::max(index, 0) & 0xFFFF)};
    }
    FcPatternDestroy(match);
    return out;
}

std::optional<std::vector<uint8_t>> read_whole(const std::filesystem::path& path, std::string& why) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        why = std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
    }
    // One read of the whole file: a CJK collection is some 20 MB, which a character at a time
    // takes a good part of a second to read.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        why = "read failed";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        why = "read failed";
        return std::nullopt;
    }
    return bytes;
}

// The kept bytes of the files whose faces parsed, by path: the faces of one collection (the
// Chinese, Japanese and Korean families share one file) share one reading of it.
struct KeptFiles {
    std::mutex mu;
    std::map<std::filesystem::path, std::span<const uint8_t>> by_path;
};
KeptFiles& kept_files() {
    static KeptFiles k;
    return k;
}

std::optional<std::span<const uint8_t>> find_kept(const std::filesystem::path& path) {
    KeptFiles& k = kept_files();
    std::lock_guard lock(k.mu);
    auto it = k.by_path.find(path);
    if (it == k.by_path.end()) return std::nullopt;
    return it->second;
}

std::span<const uint8_t> keep_file(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
    KeptFiles& k = kept_files();
    std::lock_guard lock(k.mu);
    auto [it, added] = k.by_path.emplace(path, std::span<const uint8_t>{});
    if (added) it->second = keep_forever(std::move(bytes));
    return it->second;
}

}  // namespace

FontPlaces FontPlaces::from_env() {
    FontPlaces p;
    if (const char* dir = std::getenv("QUILLMARK_FONT_DIR"); dir && *dir) p.folder = dir;
    return p;
}

std::string FontPlaces::describe() const {
    if (folder && system) return folder->string() + " or the system fonts";
    if (folder) return folder->string();
    return system ? "the system fonts" : "nowhere";
}

std::vector<std::pair<std::filesystem::path, uint32_t>> candidates(std::span<const FontFileSpec> specs,
                                                                   const FontPlaces& places) {
    std::vector<std::pair<std::filesystem::path, uint32_t>> out;
    auto add = [&](std::filesystem::path p, uint32_t index) {
        for (const auto& [q, i] : out)
            if (q == p && i == index) return;
        out.emplace_back(std::move(p), index);
    };
    if (places.folder)
        for (const auto& s : specs) {
            std::error_code ec;
            const auto p = *places.folder / s.file;
            if (std::filesystem::exists(p, ec)) add(p, s.index);
        }
    if (places.system)
        for (const auto& s : specs)
            if (auto m = fontconfig_match(s)) add(m->first, m->second);
    return out;
}

std::optional<std::span<const uint8_t>> map_file(const std::filesystem::path& path, uint32_t index) {
    if (auto kept = find_kept(path)) {
        if (Face::parse(*kept, index)) return kept;
        log::warn(kTarget, "font {} could not be parsed", path.string());
        return std::nullopt;
    }
    std::string why;
    auto bytes = read_whole(path, why);
    if (!bytes) {
        log::debug(kTarget, "font {} not available: {}", path.string(), why);
        return std::nullopt;
    }
    if (bytes->empty() || !Face::parse(*bytes, index)) {
        log::warn(kTarget, "font {} could not be parsed", path.string());
        return std::nullopt;
    }
    return keep_file(path, std::move(*bytes));
}

const LoadedFace* colour_emoji_face() {
    static const std::optional<LoadedFace> found = []() -> std::optional<LoadedFace> {
        const FontFileSpec emoji_files[] = {{"NotoColorEmoji.ttf", "Noto Color Emoji", "Regular", 0}};
        for (const auto& [path, index] : candidates(emoji_files, FontPlaces::from_env())) {
            std::string why;
            auto bytes = read_whole(path, why);
            if (!bytes) {
                log::debug(kTarget, "font {} not available: {}", path.string(), why);
                continue;
            }
            const auto kept = keep_forever(std::move(*bytes));
            if (auto face = Face::parse_bitmaps(kept, index)) {
                log::info(kTarget, "colour emoji font loaded: {}", path.string());
                return LoadedFace{std::move(face), FontFile{kept, index, path}};
            }
            log::warn(kTarget, "font {} could not be parsed", path.string());
        }
        return std::nullopt;
    }();
    return found ? &*found : nullptr;
}

std::optional<LoadedFace> fallback_face(std::span<const FontFileSpec> files, const FontPlaces& places) {
    static std::mutex cache_mu;
    // Full path and face index to the file's bytes, or none when the file proved unusable.
    static std::map<std::pair<std::filesystem::path, uint32_t>, std::optional<std::span<const uint8_t>>> cache;
    for (const auto& [path, index] : candidates(files, places)) {
        std::optional<std::span<const uint8_t>> bytes;
        {
            std::lock_guard lock(cache_mu);
            auto it = cache.find({path, index});
            if (it == cache.end()) {
                // A collection holds several faces in one file, each a slot of its own here: the
                // file is read, and its loading logged, once.
                const bool read_before = find_kept(path).has_value();
                auto loaded = map_file(path, index);
                if (loaded && !read_before) log::info(kTarget, "fallback font loaded: {}", path.string());
                it = cache.emplace(std::pair{path, index}, loaded).first;
            }
            bytes = it->second;
        }
        if (!bytes) continue;
        if (auto face = Face::parse(*bytes, index))
            return LoadedFace{std::move(face), FontFile{*bytes, index, path}};
    }
    return std::nullopt;
}

}  // namespace qm::fonts
