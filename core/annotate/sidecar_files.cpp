// Editable sidecar files.
#include "core/annotate/sidecar_files.hpp"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "core/annotate/render.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/annotate/sidecar_replace.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"

namespace qm::annotate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmark_core::annotate";

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    char32_t c = 0;
    while (i < s.size())
        if (!utf8::decode(s, i, c)) return false;
    return true;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The longest file name the folder takes, and the longest ending a pair's files get (the base,
// and the ".new" and ".old" names of its replacement; the journal's is as long).
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kLongestEnding = ".base.png.new";

// FNV-1a over the bytes: stable from one version to the next, as stored names must be.
uint64_t name_hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// What the pair's files are named after. A name too long for them (a file name may have 255
// bytes, and the pair adds up to 13) is cut at a character and ends in "~" and 16 hexadecimal
// digits of a hash of the whole name, so that two long names sharing their start keep two pairs.
// No pair of such a name could exist under its full name, so none is lost by the change.
std::string pair_stem(const std::string& name) {
    if (name.size() + kLongestEnding.size() <= kNameMax) return name;
    const std::string tag = fmt::format("~{:016x}", name_hash(name));
    std::size_t keep = kNameMax - kLongestEnding.size() - tag.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + tag;
}

SidecarPair pair_named(const fs::path& image, const std::string& name) {
    const fs::path dir = sidecar_dir(image);
    const std::string stem = pair_stem(name);
    return SidecarPair{dir / (stem + ".json"), dir / (stem + ".base.png")};
}

bool is_region_or_spotlight(const Shape& s) { return s.kind.is_region() || s.kind.is<ShapeKind::Spotlight>(); }

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Saves, deletions and the settling of interrupted saves of this process go one at a time, so
// that none settles or removes the staged files of another.
std::mutex g_pair_mu;

Result<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return Error::from_errno(errno).context(fmt::format("reading {}", p.string()));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return Error("read failed").context(fmt::format("reading {}", p.string()));
    std::string text = s.str();
    if (!valid_utf8(text))
        return Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", p.string()));
    return text;
}

}  // namespace

fs::path sidecar_dir(const fs::path& image) { return image.parent_path() / ".quillmark" / "edit"; }

std::optional<SidecarPair> sidecar_paths(const fs::path& image) {
    if (!image.has_filename()) return std::nullopt;
    // The image's own bytes: names that differ only in malformed bytes display alike but are
    // two images, and each keeps its own pair.
    return pair_named(image, image.filename().native());
}

std::optional<SidecarPair> stem_sidecar_paths(const fs::path& image) {
    if (!image.has_stem()) return std::nullopt;
    return pair_named(image, image.stem().native());
}

bool stem_is_shared(const fs::path& image) {
    if (!image.has_stem() || !image.has_filename()) return false;
    const std::string stem = image.stem().string(), name = image.filename().string();
    for (const char* ext : {"png", "jpg", "jpeg", "webp"}) {
        const std::string candidate = stem + "." + ext;
        if (candidate == name) continue;
        if (path_exists(image.parent_path() / candidate)) return true;
    }
    return false;
}

bool sidecar_is_stale(const fs::path& image, const fs::path& document) {
    std::error_code e1, e2;
    const auto ti = fs::last_write_time(image, e1);
    const auto td = fs::last_write_time(document, e2);
    if (e1 || e2) return false;
    return ti - td > std::chrono::seconds(2);
}

bool sidecar_usable(const fs::path& image, const SidecarPair& pair) {
    return regular_file(pair.document) && regular_file(pair.base) && !sidecar_is_stale(image, pair.document);
}

bool has_sidecar(const fs::path& image) {
    if (auto p = sidecar_paths(image); p && sidecar_usable(image, pair_view(*p))) return true;
    if (stem_is_shared(image)) return false;
    if (auto p = stem_sidecar_paths(image)) return sidecar_usable(image, pair_view(*p));
    return false;
}

std::vector<fs::path> sidecar_files(const fs::path& image) {
    std::vector<fs::path> out;
    auto add = [&](const std::optional<SidecarPair>& p) {
        if (!p) return;
        if (regular_file(p->document)) out.push_back(p->document);
        if (regular_file(p->base)) out.push_back(p->base);
    };
    add(sidecar_paths(image));
    if (!stem_is_shared(image)) add(stem_sidecar_paths(image));
    return out;
}

Status delete_sidecar(const fs::path& image) {
    std::lock_guard lock(g_pair_mu);
    for (const auto& pair : {sidecar_paths(image), stem_sidecar_paths(image)})
        if (pair) remove_pair_leftovers(*pair);
    for (const fs::path& p : sidecar_files(image)) {
        std::error_code ec;
        if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return Error::from_code(ec).context(fmt::format("deleting {}", p.string()));
    }
    return ok();
}

Result<std::optional<std::pair<Rgba, Doc>>> load_sidecar(const fs::path& image) {
    auto named = sidecar_paths(image);
    if (!named) return std::optional<std::pair<Rgba, Doc>>{};
    // A save interrupted by a crash is read as the pair it stands for, old or new, until it is
    // settled.
    auto pair = std::optional<SidecarPair>(pair_view(*named));
    if (!regular_file(pair->document) && !regular_file(pair->base) && !stem_is_shared(image))
        if (auto older = stem_sidecar_paths(image)) pair = pair_view(*older);
    const bool has_doc = regular_file(pair->document), has_base = !pair->base.empty() && regular_file(pair->base);
    if (has_doc && has_base) {
        if (sidecar_is_stale(image, pair->document)) {
            log::warn(kTarget, "edit sidecar for {} is older than the file, ignoring it", image.string());
            return std::optional<std::pair<Rgba, Doc>>{};
        }
        const std::string text = QM_TRY(read_text(pair->document));
        Doc doc = QM_TRY_CTX(doc_from_json(text), fmt::format("parsing {}", pair->document.string()));
        if (doc.version > Doc::kCurrentVersion)
            log::warn(kTarget, "annotation doc version {} is newer than supported {}", doc.version, Doc::kCurrentVersion);
        Rgba base = QM_TRY(image::load_file(pair->base));
        return std::optional<std::pair<Rgba, Doc>>(std::pair{std::move(base), std::move(doc)});
    }
    if (has_doc || has_base) log::warn(kTarget, "incomplete edit sidecar for {}", image.string());
    return std::optional<std::pair<Rgba, Doc>>{};
}

Status save_sidecar(const fs::path& image, const Rgba& base, const Doc& doc) {
    return save_sidecar_with(image, base, doc, shared_fonts);
}

Status save_sidecar_with(const fs::path& image, const Rgba& base, const Doc& doc,
                         const std::function<const fonts::Fonts*()>& get_fonts) {
    const auto pair = sidecar_paths(image);
    if (!pair) return Error(fmt::format("bad capture path {}", image.string()));

    std::vector<const Shape*> refs;
    for (const Shape& s : doc.shapes) refs.push_back(&s);
    bool consider = false, drawn_before = false;
    for (const Shape* s : refs) {
        if (s->kind.is_region() && drawn_before) consider = true;
        if (!is_region_or_spotlight(*s)) drawn_before = true;
    }

    Rgba new_base;
    std::vector<Shape> stored;
    bool baked = false;
    if (consider) {
        const fonts::Fonts* fonts = get_fonts();
        if (!fonts) {
            (void)delete_sidecar(image);  // no stale sidecar outlives the failed save
            return Error("no fonts to flatten covered shapes with");
        }
        for (std::size_t l = refs.size(); l-- > 0;) {
            if (!region_covers_earlier(refs, l, *fonts)) continue;
            std::vector<const Shape*> draw(refs.begin(), refs.begin() + std::ptrdiff_t(l) + 1);
            for (std::size_t j = l + 1; j < refs.size(); ++j)
                if (is_region_or_spotlight(*refs[j])) draw.push_back(refs[j]);
            new_base = draw_shapes(base, draw, doc.baked, *fonts);
            // The covering region itself stays editable (listed as baked below), so the user can
            // still see and remove it; the shapes it covered are in the base now.
            for (std::size_t j = l; j < refs.size(); ++j)
                if (!refs[j]->kind.is<ShapeKind::Spotlight>()) stored.push_back(*refs[j]);
            baked = true;
            break;
        }
    }
    if (!baked) {
        new_base = apply_regions(base, doc);
        stored = doc.shapes;
    }

    Doc out;
    out.version = doc.version;
    out.base_width = doc.base_width;
    out.base_height = doc.base_height;
    out.next_id = doc.next_id;
    out.shapes = std::move(stored);
    for (const Shape& s : out.shapes)
        if (s.kind.is_region()) out.baked.push_back(s);

    const auto bytes = QM_TRY_CTX(image::encode(new_base, ImageFormat::Png, 90), "encoding base image");
    const auto text = QM_TRY_CTX(doc_to_json(out), "serializing annotations");
    // The edit folder and its parent ".quillmark" hold the user's unredacted pictures: theirs alone,
    // unless the history folder is shared and they were made by another account (the history
    // store uses such a folder as it is, and so do the edits).
    const fs::path edit_dir = pair->base.parent_path();
    QM_TRY(image::make_private_folder_unless_shared(edit_dir.parent_path()));
    QM_TRY(image::make_private_folder_unless_shared(edit_dir));
    // Both files are written whole under staged names first, then moved in together: a failure
    // or a kill at any step leaves the previous pair or the new one, never a mix.
    std::lock_guard lock(g_pair_mu);
    if (Status settled = settle_pair(*pair); !settled)
        log::warn(kTarget, "could not settle the edit sidecar {}: {}", pair->document.string(), settled.error().to_string());
    const PairNames next = pair_names(*pair);
    const auto drop_staged = [&] {
        remove_quietly(next.staged_document);
        remove_quietly(next.staged_base);
    };
    if (detail::pair_step("stage base") == detail::StepOutcome::Stop) return Error("stopped before stage base");
    if (Status st = image::write_atomic(next.staged_base, bytes, image::FileAccess::Private); !st) {
        drop_staged();
        return st;
    }
    if (detail::pair_step("stage document") == detail::StepOutcome::Stop) return Error("stopped before stage document");
    if (Status st = image::write_atomic(next.staged_document, text, image::FileAccess::Private); !st) {
        drop_staged();
        return st;
    }
    return commit_pair(*pair);
}

Status repair_sidecars(const fs::path& image_folder) {
    const fs::path dir = image_folder / ".quillmark" / "edit";
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        for (std::string_view suffix : {".json.journal", ".json.new", ".base.png.new", ".base.png.old"})
            if (file.size() > suffix.size() && file.ends_with(suffix)) names.insert(file.substr(0, file.size() - suffix.size()));
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Error::from_code(ec).context(fmt::format("reading {}", dir.string()));
    Status result = ok();
    std::lock_guard lock(g_pair_mu);
    for (const std::string& name : names) {
        const SidecarPair pair{dir / (name + ".json"), dir / (name + ".base.png")};
        if (Status st = settle_pair(pair); !st) {
            log::warn(kTarget, "could not settle the edit sidecar {}: {}", pair.document.string(), st.error().to_string());
            if (result) result = std::move(st);
        }
    }
    return result;
}

const fonts::Fonts* shared_fonts() {
    static const std::optional<fonts::Fonts> set = []() -> std::optional<fonts::Fonts> {
        auto f = fonts::Fonts::load();
        if (!f) {
            log::warn(kTarget, "no fonts for edit sidecars: {}", f.error().to_string());
            return std::nullopt;
        }
        return std::move(f).value();
    }();
    return set ? &*set : nullptr;
}

}  // namespace qm::annotate
