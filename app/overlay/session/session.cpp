// The session record: construction from an OverlayStart, cancelling, the timed notice, the base
// image with image shapes, the unsaved-changes test, and the write-back of styles to settings.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"
#include "core/annotate/render.hpp"
#include "core/base/log.hpp"
#include "core/base/num.hpp"
#include "core/base/thread.hpp"

namespace qm::overlay {

// Only queues the command; nothing is carried out during the call.
void BasicShell::push(ShellCommand command) { outbox.push_back(std::move(command)); }

namespace {

// The order must follow the values of `Tool`, because the array is indexed by them in both
// directions. The names are also written to the settings, so a changed name would no longer match
// what users have stored.
constexpr std::array<std::string_view, kToolCount> kToolNames = {
    "select", "arrow", "line", "rect", "ellipse", "pen", "highlighter", "text", "step", "blur", "pixelate",
    "redact", "magnifier", "callout", "spotlight", "measure", "select_text"};

constexpr Color kOrange{255, 138, 61, 255};

std::optional<Color> parse_colour(std::string_view text) {
    const auto c = config::parse_hex_color(text);
    if (!c) return std::nullopt;
    return Color{c->r, c->g, c->b, c->a};
}

// The position lives outside any `Overlay`, so a later session can start with the toolbar where an
// earlier one left it. Both variables are touched only through the two functions below, which take
// the lock.
std::mutex g_toolbar_mu;
std::optional<std::array<int32_t, 2>> g_toolbar;

}  // namespace

std::string_view tool_name(Tool t) { return kToolNames[std::size_t(t)]; }

// Needs an exact match. A name in the settings that no tool has gives nothing, and the constructor
// then skips that entry.
std::optional<Tool> tool_from_name(std::string_view name) {
    for (int i = 0; i < kToolCount; ++i)
        if (kToolNames[i] == name) return Tool(i);
    return std::nullopt;
}

// A tool added to the enum without a case here counts as having its own style.
bool tool_has_own_style(Tool t) {
    switch (t) {
        case Tool::Select: case Tool::Blur: case Tool::Pixelate: case Tool::Magnifier: case Tool::Spotlight:
        case Tool::Measure: case Tool::SelectText:
            return false;
        default:
            return true;
    }
}

// Halves round away from zero (2.5 gives 3, -2.5 gives -3), and values beyond the range of int32_t
// stop at its ends instead of overflowing.
int32_t round_i(float v) { return saturating_cast<int32_t>(std::round(v)); }

// Opaque colours get the short form: {255, 138, 61, 255} gives "#ff8a3d", and with an alpha of 128
// it is "#ff8a3d80".
std::string colour_text(Color c) {
    if (c[3] < 255) return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c[0], c[1], c[2], c[3]);
    return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]);
}

void remember_toolbar_position(std::optional<std::array<int32_t, 2>> p) {
    std::lock_guard lock(g_toolbar_mu);
    g_toolbar = p;
}

std::optional<std::array<int32_t, 2>> remembered_toolbar_position() {
    std::lock_guard lock(g_toolbar_mu);
    return g_toolbar;
}

// The thread is detached, so nobody can wait for it, and whatever `body` refers to must outlive
// it. A thread that cannot be started comes back as an error instead of an exception.
Status Ports::spawn(std::string name, std::function<void()> body) {
    try {
        spawn_named(std::move(name), std::move(body)).detach();
        return ok();
    } catch (const std::system_error& e) {
        return Error::from_code(e.code());
    }
}

Status Ports::copy_text(std::string_view) { return Error("no clipboard"); }
std::optional<std::string> Ports::read_text() { return std::nullopt; }
std::optional<Rgba> Ports::read_image() { return std::nullopt; }

// Turns the start record and the settings into session state. Settings are checked on the way in,
// so unreadable colours and names are skipped and sizes are brought into range. Rectangles are
// converted from desktop coordinates to ones relative to the grab's corner. Parts of `start` are
// moved out as it goes, so each must be read before its move, and the start kind is handled last
// because the edit branch uses the fonts, styles and last tool set earlier.
Overlay::Overlay(OverlayStart start, ShellPort& shell_, Ports& ports_) : shell(shell_), ports(ports_) {
    const config::Config& cfg = shell.config();
    const config::Editor& ed = cfg.editor;
    fonts = shell.fonts();
    color = kOrange;
    if (const auto c = parse_colour(ed.color)) color = Color{(*c)[0], (*c)[1], (*c)[2], 255};
    for (const auto& p : ed.palette)
        if (const auto c = parse_colour(p)) palette.push_back(*c);
    // Keeps the palette from being empty when the settings list no readable colour.
    if (palette.empty()) palette.push_back(kOrange);
    for (const auto& r : ed.recent_colors) {
        // Counts the colours accepted so far, so an unreadable entry does not use up one of the
        // six places.
        if (recent_colors.size() == 6) break;
        if (const auto c = parse_colour(r)) recent_colors.push_back(Color{(*c)[0], (*c)[1], (*c)[2], 255});
    }
    const Grab& grab = start.grab;
    bool have_primary = false;
    for (const MonitorInfo& m : ports.monitors()) {
        monitors.push_back({m.rect.x - grab.rect.x, m.rect.y - grab.rect.y, m.rect.w, m.rect.h, m.scale});
        if (m.primary && !have_primary) {
            // The first monitor marked primary decides the scale, and the lower bound of 0.1 keeps
            // it from being zero or negative.
            have_primary = true;
            primary_scale = std::max(m.scale, 0.1f);
        }
    }
    if (grab.cursor && !grab.cursor_drawn && cfg.capture.cursor_object) {
        const Rgba& ci = grab.cursor->image;
        cursor_rect = PxRect{grab.cursor->x - grab.rect.x, grab.cursor->y - grab.rect.y, int32_t(ci.width()), int32_t(ci.height())};
        captured_cursor = annotate::shared_image(ci);
        cursor_pending = true;
    }
    // Moves only the image out of the grab; its rectangle and mouse position are still read below
    // through `grab`.
    frozen = std::make_shared<const Rgba>(std::move(start.grab.image));
    desktop = grab.rect;
    capture_cursor[0] = grab.mouse[0] - grab.rect.x;
    capture_cursor[1] = grab.mouse[1] - grab.rect.y;
    windows = std::move(start.windows);
    zorder = std::move(start.zorder);
    // Without a stacking list the window list stands in for it, in its own order. This must come
    // after `windows` has been filled.
    if (zorder.empty())
        for (const WindowEntry& w : windows) zorder.push_back({w.handle, w.rect, false});
    for (const auto& [name, style] : ed.tool_styles) {
        const auto t = tool_from_name(name);
        const auto c = parse_colour(style.color);
        if (t && c) tool_styles[*t] = {Color{(*c)[0], (*c)[1], (*c)[2], 255}, std::clamp(style.width, 1.0f, 64.0f)};
    }
    // The position is remembered in desktop coordinates: a toolbar at x = -1800 on a desktop
    // starting at -1920 lands at 120.
    if (const auto p = remembered_toolbar_position()) toolbar_pos = PtF{float((*p)[0] - desktop.x), float((*p)[1] - desktop.y)};
    // The comparison follows the enum order, so the tools after Spotlight, Measure and SelectText,
    // are not restored.
    if (const auto t = tool_from_name(ed.last_tool); t && *t <= Tool::Spotlight) last_tool = *t;
    beautify = ed.beautify;
    if (start.notice) notice = std::pair{*start.notice, std::nullopt};
    // NaN needs its own test, since std::clamp compares and would hand it back unchanged.
    stroke_width = std::isnan(ed.stroke_width) ? 1.0f : std::clamp(ed.stroke_width, 1.0f, 64.0f);
    font_size = std::isnan(ed.font_size) ? 8.0f : std::clamp(ed.font_size, 8.0f, 200.0f);
    blur_radius = ed.blur_radius;
    pixelate_block = ed.pixelate_block;
    highlighter_box = ed.highlighter_box;
    snap_to_elements = cfg.capture.snap_to_elements;
    after_region = cfg.capture.after_region;
    opened_by_tray_click = start.opened_by_tray_click;
    started_at = ports.now();
    doc.base_width = doc.base_height = 1;
    // Snapping is optional: if the worker does not start, the session goes on without it and only
    // the log tells. `element_worker` records success, so the destructor stops just what was
    // started.
    if (snap_to_elements && !std::holds_alternative<OverlayStart::Edit>(start.kind)) {
        const Status st = ports.start_element_worker();
        if (st) {
            element_worker = true;
        } else {
            const std::string e = st.error().to_string();
            log::log(e.find("is not supported on this OS yet") != std::string::npos ? log::Level::Info : log::Level::Warn,
                     "quillmark::overlay", "overlay: element snapping unavailable: {}", e);
        }
    }
    if (std::holds_alternative<OverlayStart::Purpose>(start.kind)) {
        // Capped at 4 because modes from 5 up are treated as capture and edit elsewhere, and a
        // purpose must not reach them.
        mode = OverlayMode(std::min<uint8_t>(std::get<OverlayStart::Purpose>(start.kind).mode, 4));
        cursor_pending = false;
    } else if (auto* e = std::get_if<OverlayStart::Edit>(&start.kind)) {
        mode = OverlayMode::Edit;
        cursor_pending = false;
        edit_source = EditSource{e->editing, e->mode, e->source};
        doc = std::move(e->doc);
        // Set after the document is moved in, which would otherwise overwrite these sizes with its
        // own.
        doc.base_width = e->base.width();
        doc.base_height = e->base.height();
        window_image = std::make_shared<const Rgba>(std::move(e->base));
        composed_cache = window_image;
        fit_view(window_image->width(), window_image->height());
        // A document holding nothing but a captured cursor gets the cursor note, and the last tool
        // is not selected in that case.
        if (!e->editing && doc.shapes.size() == 1 && doc.shapes[0].kind.is<ShapeKind::Cursor>())
            note_cursor_kept(doc.shapes[0].id);
        else if (last_tool != Tool::Select)
            select_tool(last_tool);
    }
}

Overlay::~Overlay() {
    if (element_worker) ports.stop_element_worker();
}

void Overlay::cancel() {
    store_beautify();
    store_last_tool(last_tool, shell);
    shell.push(cmd::Cancelled{});
    close = true;
}

// Shown for two and a half seconds from now. A notice passed in at the start carries no end time
// instead.
void Overlay::show_notice(std::string text) { notice = std::pair{std::move(text), ports.now() + std::chrono::milliseconds(2500)}; }

// Returns the cached picture only if it would come out the same now: same base by pointer, and the
// same image shapes in the same order with equal kinds and compared style fields. Other shapes are
// skipped, so drawing an arrow keeps the cache valid.
SharedImage Overlay::cached_base() const {
    if (!base_cache || base_cache->composed != composed_cache || !composed_cache) return nullptr;
    std::size_t i = 0;
    for (const Shape& s : doc.shapes) {
        if (!s.kind.is<ShapeKind::Image>()) continue;
        if (i >= base_cache->images.size()) return nullptr;
        const Shape& c = base_cache->images[i++];
        if (c.id != s.id || !(c.kind == s.kind) || c.style.width != s.style.width || c.style.shadow != s.style.shadow ||
            c.style.color != s.style.color || c.style.fill != s.style.fill)
            return nullptr;
    }
    // Catches images removed from the end: with two cached and one left, the loop finds no
    // difference but stops at 1.
    return i == base_cache->images.size() ? base_cache->result : nullptr;
}

// The base with the pasted images drawn in. Without image shapes it is the composed base itself,
// with no copy made, and the cache is released. Otherwise the images are rendered on it once and
// reused until `cached_base` finds a difference.
SharedImage Overlay::base_image() {
    SharedImage b = composed_base();
    std::vector<Shape> images;
    for (const Shape& s : doc.shapes)
        if (s.kind.is<ShapeKind::Image>()) images.push_back(s);
    if (images.empty()) {
        base_cache.reset();
        return b;
    }
    if (SharedImage c = cached_base()) return c;
    Doc only = doc;
    only.shapes = images;
    only.baked.clear();
    SharedImage result = std::make_shared<const Rgba>(annotate::render(*b, only, *fonts));
    // Keeps `b` next to the result, so the base stays alive and comparing its pointer later cannot
    // match a new picture at a reused address.
    base_cache = BaseCache{std::move(images), b, result};
    return result;
}

bool Overlay::has_unsaved_changes() const {
    if (uint8_t(mode) < 5) return false;
    // A saved snapshot decides first: undoing back past a save, or emptying a saved document,
    // is a change against what was saved.
    if (saved_doc) return !(doc == *saved_doc);
    if (doc.shapes.empty()) return false;
    // Reached only before a first save. A document opened with shapes already in it does not count
    // as changed until there is something to undo or it is marked dirty.
    if (undo.undo.empty() && !doc_dirty) return false;
    return true;
}

// Called once for each save that answers; the outcome is settled when the last one is in. With two
// in flight, a failure followed by a success counts down 2, 1, 0 and leaves `saved_doc` as it was,
// so the document still counts as unsaved.
void Overlay::note_saved(bool ok) {
    // An answer with no save in flight is ignored; counting down from zero would go wrong.
    if (saves_in_flight == 0) return;
    save_failed = save_failed || !ok;
    if (--saves_in_flight > 0) return;
    // The saves ran side by side and may have answered in any order: the file holds the latest
    // document only when none of them failed.
    if (!save_failed && saving_doc) {
        saved_doc = std::move(saving_doc);
        doc_dirty = false;
    }
    saving_doc.reset();
    save_failed = false;
}

// ---- Write-back ----

void store_last_tool(Tool t, ShellPort& shell) {
    // Select is stored as an empty text, not by its name. Equal values return early, so the
    // settings are not marked as changed for nothing.
    const std::string text = t == Tool::Select ? std::string() : std::string(tool_name(t));
    auto& ed = shell.config().editor;
    if (ed.last_tool == text) return;
    ed.last_tool = text;
    shell.mark_settings_changed();
}

// Copies the session's styles into the settings and marks them changed at most once for all of
// them. Colour, widths and the highlighter choice are written only when `style_dirty` is set,
// while recent colours and tool styles are compared each time.
void Overlay::store_tool_style() {
    auto& ed = shell.config().editor;
    bool changed = false;
    if (style_dirty) {
        const std::string c = colour_text(color);
        if (ed.color != c) {
            ed.color = c;
            changed = true;
        }
        // The tolerance keeps tiny float differences from counting as a change.
        if (std::fabs(ed.stroke_width - stroke_width) > 0.01f) {
            ed.stroke_width = stroke_width;
            changed = true;
        }
        if (std::fabs(ed.font_size - font_size) > 0.01f) {
            ed.font_size = font_size;
            changed = true;
        }
        if (ed.highlighter_box != highlighter_box) {
            ed.highlighter_box = highlighter_box;
            changed = true;
        }
    }
    std::vector<std::string> recent;
    for (const Color& c : recent_colors) recent.push_back(colour_text(c));
    if (recent != ed.recent_colors) {
        ed.recent_colors = std::move(recent);
        changed = true;
    }
    std::map<std::string, config::ToolStyle> styles;
    // Keyed by tool name, the form the constructor reads back through `tool_from_name`.
    for (const auto& [t, s] : tool_styles) styles[std::string(tool_name(t))] = config::ToolStyle{colour_text(s.first), s.second};
    if (styles != ed.tool_styles) {
        ed.tool_styles = std::move(styles);
        changed = true;
    }
    if (changed) shell.mark_settings_changed();
    store_last_tool(last_tool, shell);
}

void Overlay::store_beautify() {
    auto& ed = shell.config().editor;
    if (ed.beautify == beautify) return;
    ed.beautify = beautify;
    shell.mark_settings_changed();
}

// Frees the preview and saves the options, so changes made in the panel are kept however the
// session ends later.
void Overlay::close_beautify() {
    beautify_panel_open = false;
    drop_beautify_preview();
    store_beautify();
}

// Closes the panel if it is open. Opening needs a region and a mode from 5 up; it first commits a
// running text edit and closes the other panels, and it switches the frame on even if it was off
// in the settings.
void Overlay::toggle_beautify() {
    if (beautify_panel_open) {
        close_beautify();
        return;
    }
    if (uint8_t(mode) < 5 || !region) return;
    commit_text_edit();
    open_panel = kNoPanel;
    // The smart-redaction and scan panels close with any job of theirs.
    while (close_tool_states()) {
    }
    beautify_panel_open = true;
    beautify.enabled = true;
}

}  // namespace qm::overlay
