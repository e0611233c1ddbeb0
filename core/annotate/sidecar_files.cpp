// Editable sidecar files.
#include "core/annotate/sidecar_files.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/annotate/render.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"

namespace qm::annotate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmark_core::annotate";

// A path component as UTF-8 text, malformed bytes replaced by U+FFFD.
std::string lossy(const fs::path& p) {
    const std::string raw = p.string();
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t start = i;
        char32_t c = 0;
        if (utf8::decode(raw, i, c)) {
            out.append(raw, start, i - start);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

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

SidecarPair pair_named(const fs::path& image, const std::string& name) {
    const fs::path dir = sidecar_dir(image);
    return SidecarPair{dir / (name + ".json"), dir / (name + ".base.png")};
}

bool is_region_or_spotlight(const Shape& s) { return s.kind.is_region() || s.kind.is<ShapeKind::Spotlight>(); }

// The staged copy of a sidecar file: written whole beside it under this name, then moved in.
fs::path staged(const fs::path& p) {
    fs::path s = p;
    s += ".new";
    return s;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Moves the staged base and document in place of the pair. The previous base is kept beside it
// (a second link, else a copy) until the document is in place, so that a failed move puts it
// back: a new base must never pair with the previous document, nor the previous base with a new
// document, since either way regions would be applied twice or not at all.
Status move_pair_in(const SidecarPair& pair, const SidecarPair& next) {
    fs::path kept = pair.base;
    kept += ".old";
    remove_quietly(kept);
    std::error_code ec;
    const bool had_base = regular_file(pair.base);
    if (had_base) {
        fs::create_hard_link(pair.base, kept, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(pair.base, kept, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return Error::from_code(ec).context(fmt::format("keeping {}", pair.base.string()));
    }
    fs::rename(next.base, pair.base, ec);
    if (ec) {
        remove_quietly(kept);
        return Error::from_code(ec).context(fmt::format("renaming into {}", pair.base.string()));
    }
    fs::rename(next.document, pair.document, ec);
    if (ec) {
        std::error_code back;
        if (had_base) fs::rename(kept, pair.base, back);
        else fs::remove(pair.base, back);
        if (back) log::warn(kTarget, "could not put the previous base back at {}: {}", pair.base.string(), back.message());
        return Error::from_code(ec).context(fmt::format("renaming into {}", pair.document.string()));
    }
    remove_quietly(kept);
    return image::flush_folder_durably(pair.base.parent_path());
}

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
    return pair_named(image, lossy(image.filename()));
}

std::optional<SidecarPair> stem_sidecar_paths(const fs::path& image) {
    if (!image.has_stem()) return std::nullopt;
    return pair_named(image, lossy(image.stem()));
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
    if (auto p = sidecar_paths(image); p && sidecar_usable(image, *p)) return true;
    if (stem_is_shared(image)) return false;
    if (auto p = stem_sidecar_paths(image)) return sidecar_usable(image, *p);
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
    for (const fs::path& p : sidecar_files(image)) {
        std::error_code ec;
        if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return Error::from_code(ec).context(fmt::format("deleting {}", p.string()));
    }
    return ok();
}

Result<std::optional<std::pair<Rgba, Doc>>> load_sidecar(const fs::path& image) {
    auto pair = sidecar_paths(image);
    if (!pair) return std::optional<std::pair<Rgba, Doc>>{};
    if (!regular_file(pair->document) && !regular_file(pair->base) && !stem_is_shared(image))
        if (auto older = stem_sidecar_paths(image)) pair = older;
    const bool has_doc = regular_file(pair->document), has_base = regular_file(pair->base);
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
    // Both files are written whole under staged names first: a failure up to the move leaves the
    // previous pair as it was.
    const SidecarPair next{staged(pair->document), staged(pair->base)};
    Status written = image::write_atomic(next.base, bytes, image::FileAccess::Private);
    if (written) written = image::write_atomic(next.document, text, image::FileAccess::Private);
    if (written) written = move_pair_in(*pair, next);
    if (!written) {
        remove_quietly(next.base);
        remove_quietly(next.document);
    }
    return written;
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
