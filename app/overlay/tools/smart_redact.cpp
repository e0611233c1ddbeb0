// Smart redaction: sensitive text found on "smart-redact" (recognition, then the detector), the
// findings padded, and the chosen ones covered in one undo step.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/log.hpp"
#include "core/base/num.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::overlay::smart_redact {

namespace {
constexpr std::string_view kLog = "quillmark::overlay::smart_redact";
}

RedactStyle parse_style(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r"), last = text.find_last_not_of(" \t\n\r");
    if (first == std::string_view::npos) return RedactStyle::Box;
    std::string w(text.substr(first, last - first + 1));
    for (char& c : w) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (w == "pixelate") return RedactStyle::Pixelate;
    if (w == "blur") return RedactStyle::Blur;
    return RedactStyle::Box;
}

std::string_view style_word(RedactStyle style) {
    switch (style) {
        case RedactStyle::Blur: return "blur";
        case RedactStyle::Pixelate: return "pixelate";
        case RedactStyle::Box: break;
    }
    return "box";
}

std::string_view kind_key(sensitive::SensitiveKind kind) {
    using K = sensitive::SensitiveKind;
    switch (kind) {
        case K::Email: return "overlay.redact.kind.email";
        case K::Phone: return "overlay.redact.kind.phone";
        case K::Card: return "overlay.redact.kind.card";
        case K::Ssn: return "overlay.redact.kind.ssn";
        case K::Ip: return "overlay.redact.kind.ip";
        case K::Secret: return "overlay.redact.kind.secret";
        case K::Password: break;
    }
    return "overlay.redact.kind.password";
}

std::vector<sensitive::SensitiveHit> pad_findings(std::vector<sensitive::SensitiveHit> hits, uint32_t width, uint32_t height) {
    std::vector<sensitive::SensitiveHit> out;
    for (sensitive::SensitiveHit& h : hits) {
        const double pr = std::round(0.15 * double(h.rect.h));
        int64_t p = pr >= 2147483647.0 ? 2147483647 : pr <= 0 ? 0 : int64_t(pr);
        if (p < 3) p = 2;
        const int64_t x0 = std::clamp<int64_t>(int64_t(h.rect.x) - p, 0, width);
        const int64_t y0 = std::clamp<int64_t>(int64_t(h.rect.y) - p, 0, height);
        const int64_t x1 = std::clamp<int64_t>(h.rect.right() + p, 0, width);
        const int64_t y1 = std::clamp<int64_t>(h.rect.bottom() + p, 0, height);
        if (x1 <= x0 || y1 <= y0) continue;
        h.rect = PxRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
        out.push_back(std::move(h));
    }
    return out;
}

SmartRedactResult worker(OcrBackend& backend, const Rgba& image) {
    auto out = backend.recognize(image);
    if (!out) {
        log::warn(kLog, "smart redact: {}", out.error().to_string());
        return out.error().to_string();
    }
    return pad_findings(sensitive::find_sensitive(tools::ocr_lines(*out)), image.width(), image.height());
}

void apply(Overlay& ov) {
    SmartRedactState st = std::exchange(tools::states(ov).smart_redact, SmartRedactState{});
    if (st.kind != SmartRedactState::Kind::Found) return;
    std::string& setting = ov.shell.config().editor.smart_redact_style;
    if (setting != style_word(st.style)) {
        setting = std::string(style_word(st.style));
        ov.shell.mark_settings_changed();
    }
    const Doc before = ov.doc;
    const std::size_t n = std::min(st.hits.size(), st.chosen.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!st.chosen[i]) continue;
        const PxRect& r = st.hits[i].rect;
        const RectF box{float(r.x), float(r.y), float(r.w), float(r.h)};
        switch (st.style) {
            case RedactStyle::Box:
                ov.doc.push(ShapeKind::Redact{box}, Style{Color{0, 0, 0, 255}, ov.stroke_width, std::nullopt, false});
                break;
            case RedactStyle::Blur: {
                const float third = box.h / 3;
                const float radius = std::isnan(ov.blur_radius) ? third : std::max(third, ov.blur_radius);
                ov.doc.push(ShapeKind::Blur{box, std::max(radius, 1.0f)}, Style{ov.color, ov.stroke_width, std::nullopt, false});
                break;
            }
            case RedactStyle::Pixelate: {
                const double half = std::ceil(double(box.h) * 0.5);
                const uint32_t h = half >= 4294967295.0 ? 4294967295u : half <= 0 ? 0u : uint32_t(half);
                uint32_t block = std::max(h, ov.pixelate_block);
                if (block < 3) block = 2;
                ov.doc.push(ShapeKind::Pixelate{box, block}, Style{ov.color, ov.stroke_width, std::nullopt, false});
                break;
            }
        }
    }
    if (!(ov.doc == before)) {
        ov.undo.push(before);
        ov.selection.clear();
        ov.tool = Tool::Select;
    }
}

}  // namespace qm::overlay::smart_redact

namespace qm::overlay {

void Overlay::start_smart_redact() {
    ToolStates& st = tools::states(*this);
    if (std::exchange(st.smart_redact, SmartRedactState{}).kind != SmartRedactState::Kind::Idle) return;
    if (uint8_t(mode) < 5 || !region) return;
    commit_text_edit();
    open_panel = kNoPanel;
    st.scan.reset();  // the findings take the scan panel's place
    const std::shared_ptr<OcrBackend> backend = shell.ocr();
    if (!backend) {
        st.smart_redact.kind = SmartRedactState::Kind::NoOcr;
        st.smart_redact.image = composed_base();
        return;
    }
    auto [tx, rx] = channel<SmartRedactResult>();
    SharedImage picture = base_image();
    Ports* host = &ports;
    Status started = ports.spawn("smart-redact", [tx = std::move(tx), picture, backend, host]() mutable {
        tx.send(smart_redact::worker(*backend, *picture));
        host->repaint();
    });
    if (!started) {
        log::error("quillmark::overlay::smart_redact", "smart redact thread: {}", started.error().to_string());
        show_notice(std::string(l10n::tr("overlay.redact.start_failed")));
        return;
    }
    st.smart_redact.kind = SmartRedactState::Kind::Reading;
    st.smart_redact.rx = std::move(rx);
    st.smart_redact.image = composed_base();
}

bool Overlay::confirm_smart_redact(bool enter) {
    SmartRedactState& st = tools::states(*this).smart_redact;
    switch (st.kind) {
        case SmartRedactState::Kind::Reading: return true;
        case SmartRedactState::Kind::Found:
            if (enter && std::find(st.chosen.begin(), st.chosen.end(), true) != st.chosen.end()) smart_redact::apply(*this);
            return true;
        default: return false;
    }
}

}  // namespace qm::overlay
