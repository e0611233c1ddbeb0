/*
 * Keeps the in and out points, the playhead and the prompt state of one clip, and hands the chosen
 * range to the shell as a command. A pass of ui() takes in what the two workers have sent, asks
 * for a preview frame, applies the keys, lets trim_panel draw and move the markers, then acts on
 * its requests and on the prompt. The markers are shared: apply_keys and trim_panel both write
 * them, and both keep 0 <= in <= out <= duration. The preview time is fixed at the end of a pass,
 * so the request for it leaves in the next one.
 */
#include "app/record_ui/trim_window.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/record_ui/trim_workers.hpp"
#include "app/theme/ui_common.hpp"
#include "core/base/thread.hpp"

namespace qm::record_ui {
namespace {

double seconds_of(std::chrono::nanoseconds d) { return double(d.count()) / 1e9; }

// A clock that reads earlier than `then` counts as no time passed, so playback and the request
// limit do not see negative times.
double since(Instant now, Instant then) { return std::max(0.0, std::chrono::duration<double>(now - then).count()); }

// Converting a double outside the int32_t range is undefined, so the value is held to the range
// first and NaN becomes 0.
int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

// Cuts to whole seconds and adds hours from 3600 on: 59.9 reads 00:59 and 3725 reads 1:02:05.
// Zero, negative and NaN input reads 00:00.
std::string trim_length_text(double seconds) {
    const uint64_t s = seconds > 0 ? uint64_t(seconds) : 0;
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string trim_position_text(double seconds) {
    // Rounded to the millisecond first: 0.1 added eight times is 0.7999... and reads 00:00.8.
    const uint64_t ms = seconds > 0 ? uint64_t(std::llround(seconds * 1000)) : 0;
    // The tenth is cut, not rounded, so 1.96 reads 00:01.9. Minutes do not roll over into hours:
    // 3600 s reads 60:00.0.
    return fmt::format("{:02}:{:02}.{}", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
}

// Converts whole seconds and the fraction apart, so the scaling by 1e9 works on a value below 1:
// 1.5 becomes 1 s plus 500000000 ns. Negative and NaN input gives zero.
std::chrono::nanoseconds to_duration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    const double whole = std::floor(seconds);
    return std::chrono::seconds(int64_t(whole)) + std::chrono::nanoseconds(int64_t((seconds - whole) * 1e9));
}

TrimWindow::TrimWindow(std::filesystem::path p, const mfread::VideoInfo& i, bool gif, const PxRect& work, float s)
    : path(std::move(p)), info(i), scale(s), as_gif(gif) {
    // The size in pixels, 840 by 900 at a scale of 1.5. It is capped to the work area just below,
    // but the centring still uses the uncapped size.
    const int32_t width = saturate(std::round(560.0 * double(s))), height = saturate(std::round(600.0 * double(s)));
    rect.w = std::min(width, work.w);
    rect.h = std::min(height, work.h);
    // A window wider than the work area gives a negative offset here, and the clamp brings it back
    // to the left edge. The sums are in 64 bits so that large coordinates cannot overflow.
    rect.x = int32_t(std::clamp<int64_t>(int64_t(work.x) + (int64_t(work.w) - width) / 2, work.x,
                                         std::max<int64_t>(work.x, int64_t(work.x) + work.w - rect.w)));
    rect.y = int32_t(std::clamp<int64_t>(int64_t(work.y) + (int64_t(work.h) - height) / 2, work.y,
                                         std::max<int64_t>(work.y, int64_t(work.y) + work.h - rect.h)));
    // A clip reported with no length still gets 0.1 s, which keeps the strip's scale and the range
    // from being empty. The range starts as the whole clip.
    duration = std::max(seconds_of(info.duration), 0.1);
    range_out = duration;
}

// The time that stands for the selected marker; both the time chip and the preview frame use it.
double TrimWindow::marker_time() const {
    switch (selected) {
        case kIn: return range_in;
        // The out point is the end of the cut, so the moment just before it is shown: an out point
        // of 8 s gives 7.95 and the chip reads 00:07.9.
        case kOut: return std::clamp(range_out - 0.05, 0.0, duration);
        default: return std::clamp(playhead, range_in, range_out);
    }
}

// Playback is stored as the instant it began and the position it began from; advance_playback()
// derives the playhead from the two.
void TrimWindow::toggle_play(Instant now) {
    if (play) {
        play.reset();
        return;
    }
    // Within 0.05 s of the end there is nothing left to play, so it starts over from the in point.
    const double from = playhead >= range_out - 0.05 ? range_in : std::clamp(playhead, range_in, range_out);
    play = std::pair{now, from};
}

void TrimWindow::advance_playback(Instant now) {
    if (!play) return;
    const double elapsed = since(now, play->first);
    // The floor keeps the divisor of fmod above zero when the in and out points meet.
    const double span = std::max(range_out - range_in, 0.05);
    const double offset = std::min(span, std::max(play->second - range_in, 0.0));
    // Computed from the start instead of added up pass by pass, so uneven passes cause no drift,
    // and wrapped to loop within the range. With a range of 2 to 6 s, started at 5, after 2.5 s:
    // offset 3, 5.5 mod 4 = 1.5, playhead 3.5.
    playhead = range_in + std::fmod(elapsed + offset, span);
    // Makes marker_time() follow the playhead, so the preview and the chip move during playback.
    selected = kPlayhead;
}

// Sends the result but leaves the window open. `done` then keeps Enter from sending again, and
// Escape, I, O and a close request from acting.
void TrimWindow::hand_over(Host& host, double start, double end, bool gif, bool mp4) {
    host.push(cmd::TrimDone{to_duration(start), to_duration(end), gif, mp4});
    done = true;
}

// Space comes first, so an I, O or arrow in the same pass stops a playback that Space has just
// started.
void TrimWindow::apply_keys(const TrimKeys& k, Instant now, Host& host) {
    if (k.space) toggle_play(now);
    if (k.i && !done) {
        play.reset();
        range_in = std::min(std::max(range_out - min_gap(), 0.0), std::max(playhead, 0.0));
        playhead = std::clamp(playhead, range_in, range_out);
    } else if (k.o && !k.i && !done) {
        play.reset();
        // The earliest allowed out point, capped at the clip's end so that a short clip does not
        // push it past `duration`.
        const double lowest = std::min(duration, range_in + min_gap());
        range_out = std::min(duration, std::max(lowest, playhead));
        playhead = std::clamp(playhead, range_in, range_out);
    }
    if (k.escape && !done) prompt = kSavePrompt;
    // Saves in the window's own format. While an export is running Enter does nothing.
    if (k.enter && !done && !export_progress) hand_over(host, range_in, range_out, as_gif, !as_gif);
    // Left and right in the same pass cancel out, and then playback is not stopped either.
    if (k.left != k.right) {
        const double step = (k.shift ? 1.0 : 0.1) * (k.left ? -1 : 1);
        play.reset();
        switch (selected) {
            case kPlayhead: playhead = std::clamp(playhead + step, range_in, range_out); break;
            // A step below 0 stops at 0: an in point of 0.05 moved left by 0.1 becomes 0. The
            // playhead is not pulled along here; the code that shows or plays it clamps it to the
            // range when reading it.
            case kIn: range_in = std::min(std::max(range_out - min_gap(), 0.0), std::max(range_in + step, 0.0)); break;
            case kOut:
                range_out = std::min(duration, std::max(std::min(duration, range_in + min_gap()), range_out + step));
                break;
        }
    }
}

// Returns true when the window is to close, which happens for a confirmed discard alone.
bool TrimWindow::apply_prompt(TrimPromptChoice choice, Host& host) {
    switch (choice) {
        case TrimPromptChoice::KeepEditing: prompt = kNoPrompt; break;
        case TrimPromptChoice::Discard:
            // From the save prompt, Discard asks once more before anything is thrown away; the
            // command goes out on the second answer.
            if (prompt == kSavePrompt) {
                prompt = kDiscardPrompt;
            } else {
                host.push(cmd::RecordCancel{});
                return true;
            }
            break;
        case TrimPromptChoice::SaveUntrimmed:
            prompt = kNoPrompt;
            // Sends the full clip and ignores the markers, which keep their places. During an
            // export it just closes the prompt.
            if (!export_progress) hand_over(host, 0, duration, as_gif, !as_gif);
            break;
        case TrimPromptChoice::None: break;
    }
    return false;
}

// Position and sizes are in scaled units here, while `rect` is in pixels; on_created() then
// applies `rect` itself, including its cap to the work area.
gui::ViewportDesc TrimWindow::viewport(Host&) {
    gui::ViewportDesc d;
    d.title = kTrimTitle;
    d.position = viewport_origin(rect, scale);
    d.inner_size = PtF{560, 600};
    d.min_inner_size = PtF{460, 490};
    d.resizable = true;
    return d;
}

void TrimWindow::on_created(NativeHandle window, Host& host) {
    WindowHelpers& w = host.windows();
    w.apply_dark_frame(window, host.dark());
    w.set_rect(window, rect);
    w.force_foreground(window);
}

void TrimWindow::start_workers(gui::Context& ctx) {
    // Set before the attempts, so a worker that fails to start is not tried again in every pass.
    workers_started = true;
    // The clip's reported size, at least 1 by 1 to keep it usable as a divisor, until receive()
    // has the size of a real frame.
    frame_size = {float(std::max<uint32_t>(info.width, 1)), float(std::max<uint32_t>(info.height, 1))};
    auto repaint = ctx.repaint_handle();
    // The workers run outside the window's passes, so they need a way to ask for one when a result
    // is ready to be picked up.
    RepaintFn gui = [repaint] { repaint->wake(gui::RepaintCause::here("trim worker")); };
    {
        auto [tx, rx] = channel<std::vector<Rgba>>();
        // The channel ends are moved into the worker, so the lambda carries it by shared pointer
        // and moves it out when it runs. It can therefore run just once.
        auto fw = std::make_shared<FilmstripWorker>(
            FilmstripWorker{std::move(tx), path, gui, filmstrip_count(info.width, info.height)});
        // The receiver is kept only if the thread started; otherwise receive() has nothing to
        // poll.
        if (qm::spawn_worker("trim-filmstrip", [fw] { trim_filmstrip_worker(std::move(*fw)); }))
            filmstrip_rx = std::move(rx);
    }
    {
        // Two channels: wanted times go to the worker, finished frames come back.
        auto [req_tx, req_rx] = channel<std::chrono::nanoseconds>();
        auto [frame_tx, frame_rx] = channel<Rgba>();
        auto pw = std::make_shared<PreviewWorker>(PreviewWorker{std::move(req_rx), std::move(frame_tx), path, gui});
        if (qm::spawn_worker("trim-preview", [pw] { trim_preview_worker(std::move(*pw)); })) {
            preview_tx = std::move(req_tx);
            preview_rx = std::move(frame_rx);
            // With `requested_at` empty, the time 0 differs from what was last asked for, so
            // request_preview() sends it in this same pass.
            preview_at = std::chrono::nanoseconds(0);
            requested_at.reset();
        }
    }
}

// Polls both channels without waiting, so a slow worker does not hold up the window.
void TrimWindow::receive(gui::Context& ctx) {
    const gui::TextureOptions options{};
    if (filmstrip_rx) {
        std::vector<Rgba> list;
        switch (filmstrip_rx->try_recv(list)) {
            case RecvStatus::Value: {
                std::vector<gui::Texture> made;
                // Empty pictures are skipped, so `thumbs` may be shorter than the list; the panel
                // divides the strip by what is left.
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (list[i].width() > 0 && list[i].height() > 0)
                        made.push_back(ctx.textures().load("trim_thumb_" + std::to_string(i), list[i], options));
                thumbs = std::move(made);
                // The filmstrip comes as one message, so the channel is dropped after it.
                filmstrip_rx.reset();
                break;
            }
            case RecvStatus::Disconnected: filmstrip_rx.reset(); break;
            default: break;
        }
    }
    if (preview_rx) {
        // Empties the queue and keeps just the last frame, so that while scrubbing the preview
        // does not work through outdated positions.
        std::optional<Rgba> newest;
        Rgba img;
        while (preview_rx->try_recv(img) == RecvStatus::Value) newest = std::move(img);
        if (newest && newest->width() > 0 && newest->height() > 0) {
            frame_size = {float(newest->width()), float(newest->height())};
            // A frame of the same size is written into the existing texture; a new one is made
            // when the size changes or on the first frame.
            if (preview_texture && preview_texture->width() == newest->width() &&
                preview_texture->height() == newest->height())
                ctx.textures().update(*preview_texture, 0, 0, *newest);
            else
                preview_texture = ctx.textures().load("trim_preview", *newest, options);
        }
    }
}

void TrimWindow::request_preview(gui::Context& ctx, Instant now) {
    // Nothing is sent without a worker, or when this time has already been asked for.
    if (!preview_tx || requested_at == preview_at) return;
    // Too soon after the last request: a later pass is booked instead, or the final position of a
    // drag would stay unrequested once the input stops.
    if (last_request_at && since(now, *last_request_at) < seconds_of(request_interval)) {
        ctx.request_repaint_after(std::chrono::milliseconds(70), gui::RepaintCause::here("trim preview"));
        return;
    }
    last_request_at = now;
    // The time counts as requested only if the send worked; otherwise a later pass tries again.
    if (preview_tx->send(preview_at)) requested_at = preview_at;
}

void TrimWindow::focus_ring_keys(gui::Context& ctx) {
    // trim_panel fills the ring, so in the first pass there are no ids to focus yet.
    if (focus_ring[0] == 0) return;
    const gui::InputFrame& in = ctx.input();
    const bool tab = in.key_pressed(gui::Key::Tab), back = in.key_pressed(gui::Key::Tab, {.shift = true});
    const bool arrows = in.key_pressed(gui::Key::ArrowLeft) || in.key_pressed(gui::Key::ArrowRight) ||
                        in.key_pressed(gui::Key::ArrowLeft, {.shift = true}) ||
                        in.key_pressed(gui::Key::ArrowRight, {.shift = true});
    int at = -1;
    for (int i = 0; i < 3; ++i)
        if (focus_ring[i] != 0 && gui::has_keyboard_focus(ctx, focus_ring[i])) at = i;
    // With no focus shown, Tab enters at the in handle, and the arrows are kept from moving the
    // focus so that they can move the selected marker.
    if (!gui::any_keyboard_focus(ctx)) {
        if (tab) {
            gui::cancel_focus_moves(ctx);
            gui::give_keyboard_focus(ctx, focus_ring[0]);
        } else if (arrows) {
            gui::cancel_focus_moves(ctx);
        }
        return;
    }
    // The focus is on a widget outside the ring, such as a button, so the toolkit's own order
    // applies.
    if (at < 0) return;
    // Tab on the out handle and Shift+Tab on the in handle fall through, so the focus can leave
    // the ring by the toolkit's order.
    if (tab && at < 2) {
        gui::cancel_focus_moves(ctx);
        gui::give_keyboard_focus(ctx, focus_ring[at + 1]);
    } else if (back && at > 0) {
        gui::cancel_focus_moves(ctx);
        gui::give_keyboard_focus(ctx, focus_ring[at - 1]);
    } else if (arrows) {
        // The focused marker takes the arrows; focus does not move with them.
        gui::cancel_focus_moves(ctx);
    }
}

bool TrimWindow::ui(gui::Context& ctx, Host& host) {
    if (!workers_started) start_workers(ctx);
    receive(ctx);
    const Instant now = host.now();
    // Uses the preview time that the previous pass ended with.
    request_preview(ctx, now);
    const theme::Palette& pal = theme::palette(host.dark());
    const theme::Color accent = host.accent();
    // A close request never closes the window; it asks to save.
    if (ctx.close_requested()) {
        ctx.cancel_close();
        // A prompt that is already open stays as it is, so closing twice does not turn the discard
        // question back into the save one.
        if (!done && prompt == kNoPrompt) prompt = kSavePrompt;
    }
    bool close = false;
    const theme::Color bg = role(pal, 0);
    gui::central_panel(ctx, "quillmark_root_ui", bg, 0, [&](gui::Ui& ui) {
        // Only Tab gives the keyboard focus: a click on the filmstrip, a handle or a button takes
        // none (the panel's widgets are told so below) and hides one that Tab gave, so the
        // window's keys work after any click; no other key focuses a widget where none shows
        // the focus (the GUI layer's rule).
        const gui::InputFrame& in = ctx.input();
        // With a prompt open the markers and playback get no keys; they belong to the prompt drawn
        // further down.
        if (prompt == kNoPrompt) {
            if (std::any_of(in.events.begin(), in.events.end(), [](const gui::InputEvent& e) {
                    return e.kind == gui::InputEvent::Kind::PointerButton && e.pressed;
                }))
                gui::drop_keyboard_focus(ctx);
            focus_ring_keys(ctx);
            auto pressed = [&](gui::Key key, gui::Repeats repeats = gui::Repeats::Count) {
                return in.key_pressed_any_mods(key, repeats);
            };
            // The keys count as pressed on the focused widget when a widget had the keyboard as
            // they came (an Escape on it only dropped the focus, and the layer used it up) or
            // Tab gave it the focus in this pass.
            const bool focused_now = gui::any_keyboard_focus(ctx);
            const bool focused = focused_now || in.focus_on_widget;
            // True for a focused button outside the handles and the strip; its arrows must not
            // shift a marker the user is not on.
            const bool focus_outside_ring = focused_now && std::none_of(focus_ring.begin(), focus_ring.end(), [&](gui::Id id) {
                                                return id != 0 && gui::has_keyboard_focus(ctx, id);
                                            });
            TrimKeys k;
            // Shift as the arrow went down (a quick Shift+Right may be over before the pass's
            // end, and a Shift pressed after a plain arrow is not that arrow's).
            for (const auto& e : in.events)
                if ((e.is_press(gui::Key::ArrowLeft) || e.is_press(gui::Key::ArrowRight)) && e.modifiers.shift) k.shift = true;
            k.left = pressed(gui::Key::ArrowLeft);
            k.right = pressed(gui::Key::ArrowRight);
            // The window's keys act while no widget holds the keyboard focus; a focused widget
            // takes Space and Enter itself.
            if (!focused) {
                // Space starts and stops playback: a held Space acts once.
                k.space = pressed(gui::Key::Space, gui::Repeats::Ignore);
                k.i = pressed(gui::Key::I);
                k.o = pressed(gui::Key::O);
                // Escape opens the save prompt and closes it again: a held Escape acts once, or
                // its repeats would open and close the prompt as long as it is held.
                k.escape = pressed(gui::Key::Escape, gui::Repeats::Ignore);
                k.enter = pressed(gui::Key::Enter);
            }
            // A focused handle or strip answers the arrows for its own marker.
            if (focus_outside_ring) k.left = k.right = false;
            apply_keys(k, now, host);
            // One press acts once: the Escape that opened the prompt does not also close it,
            // and an Enter the window used does not also activate a focused widget.
            if (k.escape && prompt != kNoPrompt) ctx.consume_key(gui::Key::Escape);
            if (k.enter) ctx.consume_key(gui::Key::Enter);
        }
        // Comes before advance_playback(), so the playhead stands still from the first locked
        // pass.
        if (locked()) play.reset();
        advance_playback(now);
        if (play) ctx.request_repaint_after(std::chrono::milliseconds(33), gui::RepaintCause::here("trim play"));
        // Keeps the busy orb and the sweeping bar moving, as no input may arrive during an export.
        if (locked()) ctx.request_repaint_after(std::chrono::milliseconds(50), gui::RepaintCause::here("trim locked"));

        const bool was_playing = play.has_value();
        // Taken after playback has moved the playhead and before the panel runs, so a difference
        // afterwards comes from the user's pointer.
        const double playhead_before = playhead;
        gui::Ui body = ui.child(ui.max_rect(), gui::Layout::top_down());
        body.set_click_focus(false);
        // The panel is still drawn under the prompt but no longer answers.
        if (prompt != kNoPrompt) body.disable();
        const TrimPanelRequests req = trim_panel(*this, body, ui.max_rect(), pal, accent, host);
        // A marker taken by the user ends playback; otherwise the next pass would overwrite the
        // playhead with the played position.
        if (was_playing && (drag != kNoDrag || std::abs(playhead - playhead_before) > 1e-9)) play.reset();
        // Must follow the check above and use the toggle's own state: a click on Pause when a drag
        // has not already stopped playback ends it, and one on Play starts it with nothing to undo
        // it in this pass.
        if (req.toggle_play) toggle_play(now);
        preview_at = to_duration(marker_time());
        if (req.discard) prompt = kDiscardPrompt;
        if (req.save_gif) hand_over(host, range_in, range_out, true, false);
        if (req.save_mp4) hand_over(host, range_in, range_out, false, true);

        // Tested after the keys and the panel's requests, so a prompt opened in this pass also
        // appears in it.
        if (prompt != kNoPrompt) {
            static constexpr TrimPromptChoice kDiscardButtons[] = {TrimPromptChoice::KeepEditing,
                                                                   TrimPromptChoice::Discard};
            static constexpr TrimPromptChoice kSaveButtons[] = {
                TrimPromptChoice::KeepEditing, TrimPromptChoice::Discard, TrimPromptChoice::SaveUntrimmed};
            const bool discard = prompt == kDiscardPrompt;
            // The save prompt names the format that saving untrimmed would use, which also follows
            // `as_gif`.
            const std::string body_text =
                discard ? std::string(l10n::tr("shell.trim.discard_prompt.body"))
                        : l10n::fill_placeholders(l10n::tr("shell.trim.save_prompt.body"), {{"fmt", as_gif ? "GIF" : "MP4"}});
            // The toolkit's modal: Tab walks its buttons only, and an Escape on a focused button
            // answers the prompt as any Escape does.
            gui::modal_area(ctx, "trim_prompt", [&](gui::Ui& modal) {
                const TrimPromptChoice choice = trim_prompt(
                    modal, l10n::tr(discard ? "shell.trim.discard_prompt" : "shell.trim.save_prompt"), body_text,
                    discard ? std::span<const TrimPromptChoice>(kDiscardButtons) : std::span<const TrimPromptChoice>(kSaveButtons),
                    discard, pal, accent);
                // May change `prompt` from the save question to the discard one; the new question
                // is then drawn in the next pass.
                close = apply_prompt(choice, host);
                return close || prompt == kNoPrompt;
            });
        }
    });
    return close;
}

}  // namespace qm::record_ui
