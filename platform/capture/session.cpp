// The capture session: build, staleness, shadows, the output refresh step, reads, warm-up, idle
// release, the recorder's lease and the display power state.
#include "platform/capture/session.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/capture/hdr.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/process/process.hpp"

namespace qm::capture {
namespace {
// Serves screen rectangles from per-output shadow copies refreshed out of shared memory, and uses
// a plain grab wherever a shadow cannot answer. A read takes slot_mu_, has session_check decide
// whether slot_ must be rebuilt, cuts the rectangle into one piece per output and lets serve_piece
// refresh and convert each. Warm-up fills the shadows ahead of a read, and the idle release frees
// their pixels without ending the session. slot_ is touched only under slot_mu_, while the lease
// count and the warm-up flag are atomics, so they can be tested before the lock is held. A
// lost-access error drops the session, and a read or warm-up then rebuilds it once.
constexpr const char* kTarget = "quillmark_platform::capture";

class CaptureCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "capture"; }
    std::string message(int) const override { return "shared-memory access lost"; }
};
// Error codes compare their category by address, so access_lost and is_access_lost must both use
// this single instance.
const CaptureCategory& capture_category() {
    static CaptureCategory c;
    return c;
}

double ms_since(TimePoint start, TimePoint now) {
    return std::chrono::duration<double, std::milli>(now - start).count();
}

std::string format_name(uint32_t f) { return "pixel format (" + std::to_string(f) + ")"; }
}  // namespace

Error access_lost() { return Error("shared-memory access lost", std::error_code(1, capture_category())); }
bool is_access_lost(const Error& e) { return e.code() == std::error_code(1, capture_category()); }

CaptureService::CaptureService(std::shared_ptr<CaptureBackend> backend) : backend_(std::move(backend)) {}

// An installed spawner takes the function over entirely. Otherwise the thread is detached and
// nobody joins it, so whatever `fn` captures has to outlive it.
void CaptureService::spawn(const char* name, std::function<void()> fn) {
    if (spawner_) {
        spawner_(name, std::move(fn));
        return;
    }
    try {
        spawn_named(name, std::move(fn)).detach();
    } catch (...) {
        // A thread that cannot start is skipped: the next capture rebuilds what it would have.
    }
}

bool CaptureService::has_session() {
    std::lock_guard lock(slot_mu_);
    return slot_.has_value();
}

// Gives none when the outputs cannot be listed or there are none. An output whose duplication
// fails still joins the session without one, and serve_piece then grabs it directly.
std::optional<CaptureSession> CaptureService::build_session(const char* label) {
    // The destructor pairs the build with end_build on every way out, the early returns included.
    struct EndBuild {
        CaptureBackend* b;
        ~EndBuild() { b->end_build(); }
    } end_build{backend_.get()};
    const TimePoint start = backend_->now();
    auto outs = backend_->outputs();
    if (!outs) {
        log::debug(kTarget, "{}: shared memory session unavailable: {}", label, outs.error().to_string());
        return std::nullopt;
    }
    const auto states = backend_->hdr_states();
    CaptureSession s;
    for (const auto& o : *outs) {
        const auto st = monitors::find_hdr_state(states, o.name);
        OutputState out;
        // session_check later finds this output's HDR state by name, so the name kept is the one
        // the state carries.
        out.name = st.name;
        out.sdr_white_nits = st.sdr_white_nits;
        out.hdr = st.hdr;
        // A negative size is clamped to 0, so the output meets no rectangle in read_locked and its
        // size stays valid when cast to unsigned.
        out.rect = PxRect{o.rect.x, o.rect.y, std::max(o.rect.w, 0), std::max(o.rect.h, 0)};
        if (out.hdr)
            log::debug(kTarget, "output {} is HDR (SDR white {} nits); duplicating as FP16", out.name, out.sdr_white_nits);
        // lend_to_recorder raises the count before it takes slot_mu_. A build that misses the new
        // count is therefore still dropped by the lender once the lock is free.
        if (lease_count_.load() != 0) {
            log::debug(kTarget, "shared memory lent to the recorder; using direct grab for this output");
        } else if (auto dup = backend_->duplicate(o, out.hdr); dup) {
            out.duplication = std::move(*dup);
        } else {
            log::debug(kTarget, "shared-memory reader failed ({}); using direct grab for this output", dup.error().to_string());
        }
        s.outputs.push_back(std::move(out));
    }
    for (const auto& o : s.outputs)
        log::debug(kTarget, "capture session: {} {}x{} at ({}, {}), {}, {}", o.name, o.rect.w, o.rect.h, o.rect.x,
                   o.rect.y, o.duplication ? "shared memory" : "direct grab only", o.hdr ? "HDR" : "SDR");
    s.layout = backend_->layout();
    s.hdr_checked_at = s.last_used = backend_->now();
    if (s.outputs.empty()) return std::nullopt;
    log::debug(kTarget, "{}: shared memory session created in {:.1f} ms", label, ms_since(start, backend_->now()));
    return s;
}

// Returns the reason the session must be rebuilt, or none while it still holds. The caller must
// hold slot_mu_. The layout is compared on each call, the HDR states at most once a second.
std::optional<std::string> CaptureService::session_check() {
    if (!slot_) return "no session";
    const auto layout = backend_->layout();
    if (layout != slot_->layout) return "monitor layout changed";
    const TimePoint now = backend_->now();
    // With the last check at 0 s, calls at 0.4 s and 0.9 s skip the query and one at 1.0 s makes
    // it. The first test treats a clock that has not moved on as no time passed.
    if (now > slot_->hdr_checked_at && now - slot_->hdr_checked_at >= std::chrono::seconds(1)) {
        slot_->hdr_checked_at = now;
        const auto states = backend_->hdr_states();
        for (auto& out : slot_->outputs) {
            for (const auto& st : states) {
                if (st.name != out.name) continue;
                if (st.hdr != out.hdr) return "HDR state changed";
                // A new white level needs no rebuild: it is stored here and used from the next
                // conversion on. Only a switch between HDR and SDR changes how the output has to
                // be duplicated.
                out.sdr_white_nits = st.sdr_white_nits;
                break;
            }
        }
    }
    return std::nullopt;
}

// Moves at most one frame into the shadow. An empty inner result means no frame came in time, and
// false inside it means a frame without a new picture. With `discard` the frame is taken and
// released unread.
Result<RefreshOutcome> CaptureService::refresh_shadow(OutputState& out, uint32_t timeout_ms, bool discard) {
    if (!out.duplication) return RefreshOutcome::NoFrame;
    auto frame = out.duplication->acquire_next_frame(timeout_ms);
    if (!frame) return std::move(frame).error();
    if (!*frame) return RefreshOutcome::NoFrame;
    // From here on a frame is held, so each outcome is stored in `result` and runs down to
    // release_frame. A return in between would leave the frame acquired.
    Result<RefreshOutcome> result = RefreshOutcome::Discarded;
    if (!discard) {
        if (!**frame) {
            result = RefreshOutcome::Unchanged;
        } else {
            const ShadowDesc desc = out.duplication->frame_desc();
            if (out.hdr && desc.format != kFormatRgba16Float) {
                result = Error("HDR output delivered " + format_name(desc.format) + " frames");
            } else {
                // The buffer is reused while size and format stay the same. On a change the old
                // one is freed first, so both are not held at once: 1920x1080 takes 8,294,400
                // bytes at 4 bytes per pixel and twice that as FP16.
                if (!out.shadow || out.shadow_desc != desc) {
                    log::debug(kTarget, "shared memory shadow for {}: {}x{} {}", out.name, desc.width, desc.height,
                               format_name(desc.format));
                    out.shadow.reset();
                    out.shadow_desc.reset();
                    out.shadow.emplace(std::size_t(desc.width) * desc.height * bytes_per_pixel(desc.format));
                    out.shadow_desc = desc;
                }
                if (auto st = out.duplication->copy_frame(*out.shadow); !st) {
                    result = std::move(st).error();
                } else {
                    // Only a copy or a seed renews this time. An unchanged screen lets it age,
                    // which matters to the age limit for live reads in serve_piece.
                    out.picture_at = backend_->now();
                    result = RefreshOutcome::Copied;
                }
            }
        }
    }
    out.duplication->release_frame();
    return result;
}

// Fills the shadow from a plain grab, so that a picture exists without waiting for the screen to
// change. False means that the shadow has an empty side or a format not handled here; an error
// comes from the grab.
Result<bool> CaptureService::seed_shadow(OutputState& out) {
    if (!out.shadow) {
        const ShadowDesc desc{uint32_t(out.rect.w), uint32_t(out.rect.h), out.hdr ? kFormatRgba16Float : kFormatBgra8};
        log::debug(kTarget, "shared memory shadow for {}: {}x{} {}", out.name, desc.width, desc.height, format_name(desc.format));
        out.shadow.emplace(std::size_t(desc.width) * desc.height * bytes_per_pixel(desc.format));
        out.shadow_desc = desc;
    }
    if (!out.shadow_desc || out.shadow_desc->width == 0 || out.shadow_desc->height == 0) return false;
    const ShadowDesc d = *out.shadow_desc;
    // The grab takes its size from the shadow's description, not from the output's rectangle,
    // because the loops below index both buffers with the same pixel count.
    auto grab = backend_->grab_gdi(PxRect{out.rect.x, out.rect.y, int32_t(d.width), int32_t(d.height)});
    if (!grab) return std::move(grab).error();
    const auto& px = grab->data();
    auto& sh = *out.shadow;
    switch (d.format) {
        case kFormatRgba16Float: {
            // The grab holds 8-bit SDR levels, so each channel goes through a table built for this
            // output's white level. 0x3C00 is 1.0 as a half float, giving opaque alpha.
            const auto table = hdr::srgb8_to_fp16_table(out.sdr_white_nits);
            for (std::size_t i = 0, n = std::size_t(d.width) * d.height; i < n; ++i) {
                const uint16_t v[4] = {table[px[i * 4]], table[px[i * 4 + 1]], table[px[i * 4 + 2]], 0x3C00};
                std::memcpy(sh.data() + i * 8, v, 8);
            }
            break;
        }
        case kFormatBgra8:
        case kFormatBgra8Srgb:
            // Red and blue trade places: a grabbed pixel 10, 20, 30, 255 is stored as 30, 20, 10,
            // 255.
            for (std::size_t i = 0, n = std::size_t(d.width) * d.height; i < n; ++i) {
                sh[i * 4] = px[i * 4 + 2];
                sh[i * 4 + 1] = px[i * 4 + 1];
                sh[i * 4 + 2] = px[i * 4];
                sh[i * 4 + 3] = px[i * 4 + 3];
            }
            break;
        case kFormatBgrx8:
            for (std::size_t i = 0, n = std::size_t(d.width) * d.height; i < n; ++i) {
                sh[i * 4] = px[i * 4 + 2];
                sh[i * 4 + 1] = px[i * 4 + 1];
                sh[i * 4 + 2] = px[i * 4];
                sh[i * 4 + 3] = 255;
            }
            break;
        default: return false;
    }
    out.picture_at = backend_->now();
    return true;
}

// The first value tells whether the shadow now shows the current screen, the second carries a
// refresh error. Until an output is primed its first frame is discarded and a seed takes its
// place; later frames are copied.
std::pair<bool, std::optional<Error>> CaptureService::refresh_output(OutputState& out, uint32_t timeout_ms) {
    std::pair<bool, std::optional<Error>> res{false, std::nullopt};
    auto current = [&] { return out.has_picture && !out.stale; };
    bool seed = false;
    auto r = refresh_shadow(out, timeout_ms, !out.primed);
    if (!r) {
        res.second = std::move(r).error();
    } else {
        switch (*r) {
            case RefreshOutcome::Discarded:
                out.primed = true;
                // The discarded frame may have held a change the shadow lacks, so the shadow
                // counts as stale until a seed or a copied frame replaces it.
                out.stale = true;
                seed = true;
                break;
            case RefreshOutcome::Copied:
                out.primed = true;
                out.has_picture = true;
                out.stale = false;
                res.first = true;
                break;
            case RefreshOutcome::NoFrame:
            case RefreshOutcome::Unchanged:
                // Without a new picture the shadow still matches the screen, provided it had a
                // current one. Otherwise no frame may come for a long time on a still screen, so
                // it is seeded.
                if (current())
                    res.first = true;
                else
                    seed = true;
                break;
        }
    }
    if (seed) {
        auto s = seed_shadow(out);
        if (!s) {
            // A failed seed is only logged, not returned as an error. The first value stays false,
            // and serve_piece then makes its own grab.
            log::debug(kTarget, "seeding failed: {}", s.error().to_string());
        } else if (*s) {
            out.has_picture = true;
            out.stale = false;
            res.first = true;
        } else {
            res.first = current();
        }
    }
    if (!out.shadow) out.has_picture = false;
    return res;
}

// ---- Reading a rectangle ----------------------------------------------------------------------

Result<Rgba> CaptureService::read_screen_rect(PxRect rect, bool live, uint32_t wait_ms) {
    // A read does not wait behind a warm-up, which may spend its timeout on each output; it is
    // served by a direct grab. Any other holder of the lock is waited for.
    std::unique_lock lock(slot_mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (warming_up_.load()) {
            log::debug(kTarget, "capture: warm-up in progress; direct grab serves this capture");
            if (rect.w <= 0 || rect.h <= 0) return Rgba::new_(uint32_t(std::max(rect.w, 0)), uint32_t(std::max(rect.h, 0)));
            return backend_->grab_gdi(rect);
        }
        lock.lock();
    }
    auto result = read_locked(rect, live, wait_ms);
    // A failed read counts as use too. The slot can be empty here, since read_locked drops the
    // session when it falls back.
    if (slot_) slot_->last_used = backend_->now();
    return result;
}

// Writes one output's piece into `dst`, which is laid out as the whole `rect` in RGBA. Once
// `reason` is set the piece comes from a direct grab, and `label` reports the source. An error is
// either lost access or a failed grab.
Status CaptureService::serve_piece(OutputState& out, PxRect piece, PxRect rect, bool live, uint32_t wait,
                                   std::vector<uint8_t>& dst, std::string& label) {
    const std::size_t stride = std::size_t(rect.w) * 4;
    // For a rect at (100, 100) that is 200 wide, a piece at (150, 110) starts at (10 * 200 + 50) *
    // 4 = 8200 bytes.
    const std::size_t offset = (std::size_t(piece.y - rect.y) * rect.w + std::size_t(piece.x - rect.x)) * 4;
    std::optional<std::string> reason;
    if (!out.duplication) {
        reason = "no shared memory";
    } else {
        auto [fresh, err] = refresh_output(out, wait);
        if (err) {
            // Lost access goes up to read_locked, which must rebuild the whole session. Other
            // refresh errors cost only this piece its shared memory.
            if (is_access_lost(*err)) return std::move(*err);
            log::debug(kTarget, "shared memory refresh failed: {}", err->to_string());
            reason = "shared memory refresh failed";
        } else if (!fresh) {
            reason = "shared memory has no current picture";
        } else if (live && (!out.picture_at || backend_->now() - *out.picture_at > std::chrono::milliseconds(20))) {
            // A picture copied 35 ms ago is refused for a live read even if the screen has not
            // changed since, because the age counts from the last copy or seed.
            reason = "live capture, frame too old";
        }
    }
    if (!reason) {
        // Read the piece from the shadow.
        const int64_t left = int64_t(piece.x) - out.rect.x, top = int64_t(piece.y) - out.rect.y;
        // The shadow has the size of the delivered frames, which can differ from the output's
        // rectangle. If frames are 1280 wide, a piece at left 1000 and 500 wide would end at 1500,
        // past the row, so it is grabbed instead.
        if (!out.shadow || !out.shadow_desc || left < 0 || top < 0 || left + piece.w > out.shadow_desc->width ||
            top + piece.h > out.shadow_desc->height) {
            reason = "shared memory surface size changing";
        } else {
            const ShadowDesc d = *out.shadow_desc;
            const uint32_t bpp = bytes_per_pixel(d.format);
            if (bpp == 0) {
                log::debug(kTarget, "shared memory read-back failed: {}", "unsupported format " + format_name(d.format));
                reason = "shared memory read-back failed";
            } else {
                const std::size_t pitch = std::size_t(d.width) * bpp;
                const std::size_t src_off = std::size_t(top) * pitch + std::size_t(left) * bpp;
                const auto& sh = *out.shadow;
                bgra_to_rgba_parallel(d.format, sh.data() + src_off, sh.size() - src_off, pitch, uint32_t(piece.w),
                                      uint32_t(piece.h), false, out.sdr_white_nits, dst.data() + offset,
                                      dst.size() - offset, stride);
                // Black may be the true content, so a grab decides. If the grab is black too,
                // shared memory is kept.
                if (is_all_black(dst.data() + offset, dst.size() - offset, stride, uint32_t(piece.w), uint32_t(piece.h))) {
                    auto g = backend_->grab_gdi(piece);
                    if (!g) return std::move(g).error();
                    if (!is_all_black(g->data().data(), g->data().size(), std::size_t(piece.w) * 4, uint32_t(piece.w),
                                      uint32_t(piece.h))) {
                        log::warn(kTarget,
                                  "shared memory of {} delivered a black frame while direct grab sees content; using direct grab for this output",
                                  out.name);
                        // Without its duplication the output is served by direct grabs until the
                        // session is next rebuilt.
                        out.duplication.reset();
                        out.shadow.reset();
                        out.shadow_desc.reset();
                    }
                    for (int32_t y = 0; y < piece.h; ++y)
                        std::memcpy(dst.data() + offset + std::size_t(y) * stride, g->row(uint32_t(y)), std::size_t(piece.w) * 4);
                    label = "direct grab, shared memory frame was black";
                } else {
                    label = "shared memory";
                }
                return {};
            }
        }
    }
    auto g = backend_->grab_gdi(piece);
    if (!g) return std::move(g).error();
    for (int32_t y = 0; y < piece.h; ++y)
        std::memcpy(dst.data() + offset + std::size_t(y) * stride, g->row(uint32_t(y)), std::size_t(piece.w) * 4);
    label = reason->rfind("direct grab", 0) == 0 ? *reason : "direct grab, " + *reason;
    return {};
}

namespace {
// True when the pieces cover every cell of `rect`'s grid.
bool covered(const PxRect& rect, const std::vector<PxRect>& pieces) {
    // Every piece edge becomes a grid line, so a cell lies wholly inside or outside each piece. In
    // a 100x100 rect with pieces 60x100 at (0, 0) and 40x50 at (60, 0), the cell from (60, 50) to
    // (100, 100) is in neither, and the result is false.
    std::set<int64_t> xs{rect.x, rect.right()}, ys{rect.y, rect.bottom()};
    std::vector<PxRect> clipped;
    for (const auto& p : pieces) {
        const int64_t l = std::max<int64_t>(p.x, rect.x), t = std::max<int64_t>(p.y, rect.y);
        const int64_t r = std::min(p.right(), rect.right()), b = std::min(p.bottom(), rect.bottom());
        if (l >= r || t >= b) continue;
        clipped.push_back(PxRect{int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)});
        xs.insert({l, r});
        ys.insert({t, b});
    }
    std::vector<int64_t> vx(xs.begin(), xs.end()), vy(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < vx.size(); ++i)
        for (std::size_t j = 0; j + 1 < vy.size(); ++j) {
            bool in = false;
            for (const auto& c : clipped)
                if (vx[i] >= c.x && vx[i + 1] <= c.right() && vy[j] >= c.y && vy[j + 1] <= c.bottom()) {
                    in = true;
                    break;
                }
            if (!in) return false;
        }
    return true;
}
}  // namespace

// The caller must hold slot_mu_. The loop runs at most twice, as lost access earns one rebuild;
// after that, a grab of the whole rectangle answers.
Result<Rgba> CaptureService::read_locked(PxRect rect, bool live, uint32_t wait_ms) {
    bool retry = true;
    for (;;) {
        uint32_t wait = wait_ms;
        if (auto reason = session_check()) {
            log::debug(kTarget, "capture: building a shared memory session ({})", *reason);
            auto fresh = build_session("capture");
            slot_ = std::move(fresh);
            // A new session has no pictures yet, so its outputs get up to 300 ms for a frame,
            // whatever the caller asked for.
            wait = 300;
        }
        if (!slot_) return rect.w <= 0 || rect.h <= 0 ? Result<Rgba>(Rgba::new_(0, 0)) : backend_->grab_gdi(rect);
        auto gdi_whole = [&]() -> Result<Rgba> {
            if (rect.w <= 0 || rect.h <= 0) return Rgba::new_(uint32_t(std::max(rect.w, 0)), uint32_t(std::max(rect.h, 0)));
            return backend_->grab_gdi(rect);
        };
        std::optional<Error> failure;
        const uint32_t w = uint32_t(std::max(rect.w, 0)), h = uint32_t(std::max(rect.h, 0));
        // The zero fill leaves alpha 0 wherever no piece is written, which is how the gaps are
        // found below.
        std::vector<uint8_t> dst(std::size_t(w) * h * 4, 0);
        std::vector<PxRect> pieces;
        for (auto& out : slot_->outputs) {
            // Edges are half open and computed in 64 bits. A rect from x 1800 to 2100 over outputs
            // meeting at 1920 gives pieces 120 and 180 wide.
            const int64_t l = std::max<int64_t>(rect.x, out.rect.x), t = std::max<int64_t>(rect.y, out.rect.y);
            const int64_t r = std::min(rect.right(), out.rect.right()), b = std::min(rect.bottom(), out.rect.bottom());
            if (r <= l || b <= t) continue;
            const PxRect piece{int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
            std::string label;
            auto st = serve_piece(out, piece, rect, live, wait, dst, label);
            if (!st) {
                failure = std::move(st).error();
                break;
            }
            if (!out.last_capture || *out.last_capture != label) {
                log::debug(kTarget, "capture {}: {}", out.name, label);
                out.last_capture = label;
            }
            if (log::enabled(log::Level::Debug)) {
                double sum = 0;
                uint64_t n = 0;
                for (int32_t y = 0; y < piece.h; y += 8)
                    for (int32_t x = 0; x < piece.w; x += 8) {
                        const uint8_t* p = dst.data() + ((std::size_t(piece.y - rect.y + y) * w) + (piece.x - rect.x + x)) * 4;
                        sum += (p[0] + p[1] + p[2]) / 3;
                        ++n;
                    }
                log::debug(kTarget, "capture {} {}x{}: mean level {:.0f}/255", out.name, piece.w, piece.h, n ? sum / n : 0.0);
            }
            pieces.push_back(piece);
        }
        if (!failure) {
            // Areas that no output covers become opaque black. The coverage test spares a fully
            // covered rectangle the pass over all its pixels.
            if (w > 0 && h > 0 && !covered(rect, pieces))
                for (std::size_t i = 3; i < dst.size(); i += 4)
                    if (dst[i] == 0) dst[i] = 255;
            return Rgba::from_raw(w, h, std::move(dst));
        }
        if (is_access_lost(*failure) && retry) {
            log::debug(kTarget, "capture: shared memory access lost; rebuilding the session");
            // The empty slot makes session_check ask for a rebuild on the next pass. Pieces
            // already read are thrown away, so one image never mixes two sessions.
            slot_.reset();
            retry = false;
            continue;
        }
        log::debug(kTarget, "shared memory capture failed ({}); direct grab fallback", failure->to_string());
        slot_.reset();
        return gdi_whole();
    }
}

// ---- Warm-up, idle release, lease, status -------------------------------------------------------

void CaptureService::warm_up(uint32_t timeout_ms) {
    if (lease_count_.load() != 0) {
        log::debug(kTarget, "capture warm-up skipped: shared memory lent to the recorder");
        return;
    }
    const TimePoint start = backend_->now();
    std::lock_guard lock(slot_mu_);
    // Set and cleared while the lock is held, so a read that fails to get the lock can tell a
    // warm-up from another holder.
    warming_up_.store(true);
    // The second attempt is only for a session lost during the first. Other refresh errors are
    // logged and do not stop the warm-up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto reason = session_check()) {
            log::debug(kTarget, "capture warm-up: building a shared memory session ({})", *reason);
            auto fresh = build_session("capture warm-up");
            slot_ = std::move(fresh);
        }
        if (!slot_) break;
        bool lost = false;
        for (auto& out : slot_->outputs) {
            if (!out.duplication) continue;
            auto [fresh, err] = refresh_output(out, timeout_ms);
            if (!err) continue;
            if (is_access_lost(*err))
                lost = true;
            else
                log::debug(kTarget, "capture warm-up: {} refresh failed: {}", out.name, err->to_string());
        }
        if (!lost) {
            slot_->last_used = backend_->now();
            log::debug(kTarget, "capture warm-up: shared memory session ready in {:.1f} ms", ms_since(start, backend_->now()));
            break;
        }
        slot_.reset();
        if (attempt == 1) log::debug(kTarget, "capture warm-up: session lost again, left for the next capture");
    }
    warming_up_.store(false);
}

// Returns the time until shadows could next be due. With `idle` at 60 s and the last use 45 s ago
// that is 15 s; with nothing to free it is at least an hour. A busy lock means the session is in
// use, so the full idle time is returned.
std::chrono::nanoseconds CaptureService::release_idle_shadows(std::chrono::nanoseconds idle) {
    std::unique_lock lock(slot_mu_, std::try_to_lock);
    if (!lock.owns_lock()) return idle;
    const std::chrono::nanoseconds fallback = std::max<std::chrono::nanoseconds>(idle, std::chrono::seconds(3600));
    if (!slot_ || std::none_of(slot_->outputs.begin(), slot_->outputs.end(), [](const OutputState& o) { return o.shadow.has_value(); }))
        return fallback;
    const TimePoint now = backend_->now();
    const auto elapsed = now > slot_->last_used ? now - slot_->last_used : std::chrono::nanoseconds(0);
    if (elapsed < idle) return idle - elapsed;
    for (auto& out : slot_->outputs) {
        out.shadow.reset();
        out.shadow_desc.reset();
        // The outputs stay primed, so the next new frame is copied at once, and if none comes the
        // cleared flag makes refresh_output seed the shadow again.
        out.has_picture = false;
        out.picture_at.reset();
        if (out.duplication) out.duplication->trim();
    }
    backend_->trim_devices();
    log::debug(kTarget, "capture: shadows released after {:.0f} s idle ({:.1f} MB private)",
               std::chrono::duration<double>(elapsed).count(), double(process::private_memory_bytes()) / (1024.0 * 1024.0));
    return fallback;
}

void CaptureService::lend_to_recorder() {
    // The count goes up before the lock is taken: later builds then leave shared memory alone, and
    // a build already running is waited for and dropped below.
    lease_count_.fetch_add(1);
    std::lock_guard lock(slot_mu_);
    if (slot_ && std::any_of(slot_->outputs.begin(), slot_->outputs.end(),
                             [](const OutputState& o) { return o.duplication != nullptr; }))
        rewarm_pending_.store(true);
    slot_.reset();
}

void CaptureService::return_from_recorder() {
    // fetch_sub gives the count before the decrement, so with two leases out the first return sees
    // 2 and stops, and the second sees 1 and goes on.
    if (lease_count_.fetch_sub(1) != 1) return;
    // A session built during the lease has direct grabs only and would still pass session_check,
    // so it has to go before shared memory is used again.
    drop_session();
    // The warm-up runs through spawn, sparing the caller the wait for frames. The exchange clears
    // the request, so one lease period leads to at most one rewarm.
    if (rewarm_pending_.exchange(false)) spawn("capture-rewarm-after-lease", [this] { warm_up(300); });
}

void CaptureService::drop_session() {
    std::lock_guard lock(slot_mu_);
    slot_.reset();
}

std::vector<std::string> CaptureService::session_status() {
    // A status query does not wait for a running capture or warm-up; it reports the session as
    // busy.
    std::unique_lock lock(slot_mu_, std::try_to_lock);
    if (!lock.owns_lock()) return {"capture session busy"};
    if (!slot_) return {"no capture session (nothing captured since start or after idle)"};
    std::vector<std::string> lines;
    for (const auto& o : slot_->outputs)
        lines.push_back(fmt::format("{} {}x{} at ({}, {}): {}, {}, last capture: {}", o.name, o.rect.w, o.rect.h, o.rect.x,
                                    o.rect.y, o.duplication ? "shared memory" : "direct grab only", o.hdr ? "HDR" : "SDR",
                                    o.last_capture.value_or("none yet")));
    return lines;
}

}  // namespace qm::capture
