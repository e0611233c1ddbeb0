/*
 * Derives from a toast's content what its window needs: the buttons and their texts, the command
 * behind each, the lifetime, and the size and place on screen. The content is a variant, and the
 * kind it holds, together with whether it has an item, decides most answers. Sizes are worked out
 * in points and turned into pixels by `to_px`, which `place` uses for every length. The functions
 * keep no state, so the same input gives the same layout.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/l10n/l10n.hpp"
#include "app/toast/toast.hpp"
#include "core/naming/utf8.hpp"

namespace qm {

// Every alternative of the variant must have a `title` member for this to compile. The reference
// points into the content and lasts no longer than it does.
const std::string& ToastContent::title() const {
    return std::visit([](const auto& c) -> const std::string& { return c.title; }, v);
}
const std::string& ToastContent::body() const {
    return std::visit([](const auto& c) -> const std::string& { return c.body; }, v);
}
std::optional<ItemId> ToastContent::item() const {
    if (auto* c = std::get_if<CaptureResult>(&v)) return c->item;
    if (auto* r = std::get_if<RecordingResult>(&v)) return r->item;
    return std::nullopt;
}
// Borrowed from the content, so the pointer must not outlive it. A recording without a thumbnail
// gives null, like the kinds that have no picture.
const Rgba* ToastContent::picture() const {
    if (auto* c = std::get_if<CaptureResult>(&v)) return &c->image;
    if (auto* r = std::get_if<RecordingResult>(&v)) return r->thumbnail ? &*r->thumbnail : nullptr;
    return nullptr;
}

namespace toast {

using A = ToastAction;

// A capture or recording without an item gets no buttons, since `command` could do nothing for
// them. `height_points` relies on the empty list to pick the lower window.
std::vector<ToastAction> actions(const ToastContent& content) {
    using C = ToastContent;
    if (auto* c = std::get_if<C::CaptureResult>(&content.v)) {
        if (!c->item) return {};
        if (c->editable) return {A::Edit, A::Copy, A::Pin, A::CopyText};
        return {A::Copy, A::Pin, A::CopyText};
    }
    if (auto* r = std::get_if<C::RecordingResult>(&content.v)) {
        if (!r->item) return {};
        return {A::Play, A::Copy};
    }
    if (auto* u = std::get_if<C::UpdateAvailable>(&content.v)) return {u->can_install ? A::UpdateNow : A::Download, A::WhatsNew};
    if (std::holds_alternative<C::Updated>(content.v)) return {A::WhatsNew};
    return {};
}

std::vector<ToastAction> header_actions(const ToastContent& content) {
    if (is_item_bound(content)) return {A::Delete, A::Folder};
    return {};
}

// The table is indexed by the enum's value, so its order must follow `ToastAction`; the same holds
// for `tooltip`.
std::string_view label(ToastAction action) {
    static constexpr std::string_view keys[] = {
        "shell.toast.edit",   "shell.toast.copy",   "shell.toast.pin",        "shell.toast.copy_text",
        "shell.toast.folder", "shell.toast.delete", "shell.toast.play",       "shell.toast.update_now",
        "shell.toast.download", "shell.toast.whats_new"};
    return l10n::tr(keys[size_t(action)]);
}

std::string_view tooltip(ToastAction action, bool recording) {
    static constexpr std::string_view keys[] = {
        "shell.toast.edit.tip",       "shell.toast.copy_image.tip", "shell.toast.pin.tip",
        "shell.toast.copy_text.tip",  "shell.toast.folder.tip",     "shell.toast.delete.tip",
        "shell.toast.play",           "shell.toast.update_now.tip", "shell.toast.download.tip",
        "shell.toast.whats_new.tip"};
    if (action == A::Copy && recording) return l10n::tr("shell.toast.copy_file.tip");
    return l10n::tr(keys[size_t(action)]);
}

std::optional<ShellCommand> command(ToastAction action, std::optional<ItemId> item) {
    // The update actions need no item, so they are settled before the item check that would
    // otherwise turn them away.
    switch (action) {
        case A::UpdateNow:
        case A::Download: return cmd::InstallUpdate{};
        case A::WhatsNew: return cmd::OpenReleasePage{};
        default: break;
    }
    if (!item) return std::nullopt;
    switch (action) {
        case A::Edit: return cmd::EditItem{*item};
        case A::Copy: return cmd::CopyItemImage{*item};
        case A::Pin: return cmd::PinItem{*item};
        case A::CopyText: return cmd::CopyItemText{*item};
        case A::Folder: return cmd::RevealItem{*item};
        case A::Delete: return cmd::DeleteItem{*item};
        case A::Play: return cmd::OpenItem{*item};
        default: return std::nullopt;
    }
}

// Estimates the wrapped rows at 46 characters each, rounding up: 46 characters give (46 + 45) / 46
// = 1 row, 47 give 2. An empty line counts as one row, but a final newline adds none. The result
// stays within 2 to 4, so an empty body still gets 2.
uint32_t body_lines(std::string_view body) {
    uint64_t rows = 0;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (end < body.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint64_t chars = 0;
        for (std::size_t i = 0; i < line.size(); ++chars) {
            char32_t c;
            // `decode` advances `i`; the loop itself only counts, so characters and not bytes are
            // measured.
            utf8::decode(line, i, c);
        }
        rows += std::max<uint64_t>(1, (chars + 45) / 46);
        start = next;
    }
    return uint32_t(std::clamp<uint64_t>(rows, 2, 4));
}

// The setting is raised to at least 1, and some kinds have a higher floor: with 5, an error notice
// or `Updated` gets 8, `UpdateAvailable` 15 and the rest 5.
uint32_t lifetime(const ToastContent& content, uint32_t toast_seconds) {
    const uint32_t t = std::max<uint32_t>(toast_seconds, 1);
    switch (content.kind()) {
        case ToastKind::Updated: return std::max<uint32_t>(t, 8);
        case ToastKind::UpdateAvailable: return std::max<uint32_t>(t, 15);
        case ToastKind::Notice:
            return std::get<ToastContent::Notice>(content.v).error ? std::max<uint32_t>(t, 8) : t;
        default: return t;
    }
}

float height_points(const ToastContent& content) {
    // With 2 to 4 body lines a notice is 96 to 126 high, which stays under the 130 that `place`
    // reserves for a slot.
    if (auto* n = std::get_if<ToastContent::Notice>(&content.v)) return 66.0f + 15.0f * float(body_lines(n->body));
    return actions(content).empty() ? 84.0f : 130.0f;
}

bool is_item_bound(const ToastContent& content) {
    const auto k = content.kind();
    return (k == ToastKind::CaptureResult || k == ToastKind::RecordingResult) && content.item().has_value();
}

int32_t to_px(double points, float scale) {
    const double v = std::round(points * double(scale));
    // NaN fails both comparisons below and would reach the cast, where converting it, like any
    // out-of-range value, is undefined.
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// Stacks upward from the bottom right corner of the work area. The pitch is that of the tallest
// toast plus a gap of 10, whatever this one's height, so toasts of mixed heights keep their slots.
// At scale 1, slot 1, height 84 and a work area 1040 high from 0, y = 1040 - (16 + 140 + 84) =
// 800. Sums are 64-bit to avoid overflow, and the left and top edges win when there is too little
// room.
PxRect place(uint64_t slot, float height, const PxRect& work, float scale) {
    const int64_t w = to_px(kWidthPoints, scale), h = to_px(height, scale), m = to_px(16, scale);
    const int64_t pitch = int64_t(to_px(130, scale)) + to_px(10, scale);
    int64_t x = int64_t(work.x) + work.w - m - w;
    int64_t y = int64_t(work.y) + work.h - (m + int64_t(slot) * pitch + h);
    x = std::max<int64_t>(x, work.x);
    y = std::max<int64_t>(y, work.y);
    return {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
}

// Gives the lowest gap: {0, 2} yields 1. The loop ends because `used` is finite.
uint64_t free_slot(std::span<const uint64_t> used) {
    for (uint64_t s = 0;; ++s)
        if (std::find(used.begin(), used.end(), s) == used.end()) return s;
}

std::vector<float> button_widths(std::span<const float> natural) {
    const std::size_t n = natural.size();
    std::vector<float> out(n);
    if (n == 0) return out;
    // Four buttons leave 356 - 18 = 338, a share of 84.5. If none needs more, all are equal.
    // Natural widths 100, 60, 60, 60 sum to 280, so each gains 58 / 4 = 14.5. A sum of 400 scales
    // each by 338 / 400.
    const float available = 356.0f - 6.0f * float(n - 1);
    const float share = available / float(n);
    float sum = 0;
    bool over = false;
    for (float w : natural) {
        sum += w;
        over |= w > share;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!over) out[i] = share;
        else if (available >= sum) out[i] = natural[i] + (available - sum) / float(n);
        else out[i] = natural[i] * available / sum;
    }
    return out;
}

std::array<float, 4> thumb_uv(float tw, float th) {
    const float a = th > 0 ? tw / th : 1.0f;
    if (a > 1.6f) {
        const float part = 1.6f / a;
        return {(1 - part) / 2, 0, (1 + part) / 2, 1};
    }
    return {0, 0, 1, a / 1.6f};
}

}  // namespace toast
}  // namespace qm
