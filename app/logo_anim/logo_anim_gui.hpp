// The animated orb as the GUI shows it. One player state per GUI context lives in the context's
// memory; textures reach the GPU through a sink over the context's texture manager. Callers get
// the 184-point orb for a phase, the small orb turning once per 1.2 s (the busy indicators), soft
// glow sprites, and the About page's own playback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/gui/ui.hpp"
#include "app/icon_gen/logo_anim.hpp"

namespace qm::logo_anim {

// Installs the desktop's animation setting and the thread nice values as the player's hooks
// (once; the first state does it too).
void install_desktop_hooks();

// The player state of the context, made on first use.
std::shared_ptr<SharedState> state(gui::Context& ctx);
// The texture sink of the context.
Context& sink(gui::Context& ctx);
// The GUI texture behind a sink's texture id (empty when unknown).
gui::Texture texture_of(gui::Context& ctx, TextureId id);

// Notes that the orb is on screen in this frame: new frames repaint the window for 1.5 s.
void note_shown(gui::Context& ctx);

// Starts the producer ahead of need at the context's scale (the Settings window every frame
// with `defer`).
void tick(gui::Context& ctx, bool defer);
// The orb at phase t; empty until the first frame exists.
gui::Texture current_texture(gui::Context& ctx, double t);

// A size x size area (not clickable) with the small orb turning once per 1.2 s, or a spinner
// while no frame exists yet.
gui::Response logo_button(gui::Ui& ui, float size);
// The turning small orb over `rect`; false (nothing painted) while no frame exists.
bool busy_orb(gui::Context& ctx, gui::Painter& painter, RectF rect);
// One soft round glow sprite; `colour` holds R in its lowest byte.
void paint_mote(gui::Painter& painter, float cx, float cy, float radius, uint32_t colour, float opacity,
                bool additive);

// ---- the About page's orb ----

// Steps 7-11 of one frame of the view: the speed eased toward the hover target, the phase moved
// on as far as the frames allow, the marks and the waiting time updated. `have` tells whether
// slots c, c + 1 and c + 2 hold a frame, c being the slot the phase is in.
void advance_orb(LogoAnimState& s, double dt, bool hovered, const bool (&have)[3], Instant now);

// When the view asks for its next frame.
enum class OrbRepaint : uint8_t { None, AfterSecond, AfterTwoSeconds, Now };
OrbRepaint orb_repaint(bool minimized, bool occluded, bool covered, bool animations_off, bool frame_exists);

// What the view needs to know of its window besides the input.
struct OrbWindowFacts {
    bool minimized = false;
    // Whether another window covers this one whole (asked at most every 0.5 s while unfocused).
    std::function<bool()> covered;
};
// The orb strip of the About page: the available width x 192 with the orb centred.
void about_orb_view(gui::Ui& ui, const OrbWindowFacts& facts);

}  // namespace qm::logo_anim
