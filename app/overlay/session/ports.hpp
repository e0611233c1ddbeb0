// What an overlay session needs of the world around it, as small interfaces the host fills in:
// the shell (settings, outbox, fonts), the clock, a thread starter, the clipboard, repaint
// requests, the session's window and the monitor list. The session never reaches the desktop
// any other way, so tests and qmtool run it on fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_command/shell_command.hpp"
#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "core/fonts/fonts.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::ocr {
class OcrBackend;
}

namespace qm::overlay {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The text recogniser the shell owns (select text, smart redaction and scanning use it).
using ocr::OcrBackend;

// The shell as a session sees it.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    virtual config::Config& config() = 0;
    // Appends a command to the shell's outbox.
    virtual void push(ShellCommand command) = 0;
    // Raises the flag that makes the shell save the settings at its next frame.
    virtual void mark_settings_changed() = 0;
    virtual std::shared_ptr<const fonts::Fonts> fonts() = 0;
    // None when no recognition language is installed.
    virtual std::shared_ptr<OcrBackend> ocr() { return nullptr; }
    virtual bool dark_theme() const { return true; }
};

// A plain shell: settings, outbox and flag held as values. Tests and qmtool use it.
class BasicShell : public ShellPort {
public:
    explicit BasicShell(std::shared_ptr<const fonts::Fonts> fonts, config::Config cfg = {})
        : cfg(std::move(cfg)), fonts_(std::move(fonts)) {}
    config::Config& config() override { return cfg; }
    void push(ShellCommand command) override;
    void mark_settings_changed() override { settings_changed = true; }
    std::shared_ptr<const fonts::Fonts> fonts() override { return fonts_; }
    std::shared_ptr<OcrBackend> ocr() override { return ocr_backend; }

    config::Config cfg;
    std::shared_ptr<OcrBackend> ocr_backend;
    std::vector<ShellCommand> outbox;
    bool settings_changed = false;

private:
    std::shared_ptr<const fonts::Fonts> fonts_;
};

// One monitor as the desktop reports it (screen pixels).
struct MonitorInfo {
    PxRect rect;
    float scale = 1.0f;
    bool primary = false;
};

// The cursor icon of one frame.
enum class CursorIcon : uint8_t { Default, Crosshair, Text, Grabbing, ResizeNwSe, ResizeVertical, ResizeNeSw, ResizeHorizontal, Move, Grab };

// The two-way resize cursor of a handle position (0 top-left, 1 top, ... 7 left).
inline CursorIcon resize_icon(uint8_t handle) {
    switch (handle) {
        case 0: case 4: return CursorIcon::ResizeNwSe;
        case 1: case 5: return CursorIcon::ResizeVertical;
        case 2: case 6: return CursorIcon::ResizeNeSw;
        default: return CursorIcon::ResizeHorizontal;
    }
}

// One element of the element worker's answer: its name (may be empty), its English control-type
// name ("Button", "Check Box", ...; empty for a candidate without a label) and whether it is the
// document of a web page.
struct ElementLabel {
    std::string name;
    std::string control;
    bool web_document = false;
    friend bool operator==(const ElementLabel&, const ElementLabel&) = default;
};

// The element worker's answer for one screen point: the elements under it from the window's
// root element inwards (rectangles in screen pixels, one label each).
struct ElementSnapshot {
    std::vector<PxRect> rects;
    std::vector<ElementLabel> labels;
    int32_t x = 0, y = 0;  // the point the answer was computed for
};

// Everything else the session asks of its host. Every call has a harmless default, so a host
// overrides only what it has.
class Ports {
public:
    virtual ~Ports() = default;
    virtual Instant now() { return Clock::now(); }
    // Starts `body` on a fresh thread named `name`; the system's error when no thread could be
    // made. A body may still call repaint() after its session is gone: the host's ports outlive
    // its threads.
    virtual Status spawn(std::string name, std::function<void()> body);
    // The clipboard.
    virtual Status copy_text(std::string_view text);
    virtual std::optional<std::string> read_text();
    virtual std::optional<Rgba> read_image();
    // How many times the clipboard changed owner since the process started.
    virtual uint32_t clipboard_sequence() { return 0; }
    // Repaint requests of the overlay's window.
    virtual void repaint() {}
    virtual void repaint_after(std::chrono::milliseconds) {}
    // The window.
    virtual void set_cursor_icon(CursorIcon) {}
    // Where the text being edited takes typed text this frame (points from the window's
    // corner): the caret, and the area the input method's windows should leave free.
    virtual void text_input_area(RectF /*caret*/, RectF /*area*/) {}
    virtual void cloak(bool) {}
    virtual void focus() {}
    // A timing mark of the program's start-up and window log.
    virtual void timing_mark(std::string_view /*label*/) {}
    // The monitors of the desktop, in screen pixels.
    virtual std::vector<MonitorInfo> monitors() { return {}; }
    // Named GPU textures of the session's pictures (0: none made).
    virtual uint64_t upload_texture(std::string_view /*name*/, const Rgba& /*image*/) { return 0; }
    virtual void free_texture(uint64_t /*texture*/) {}
    // Replaces the part of `texture` at (x, y) by `image` in place.
    virtual void patch_texture(uint64_t /*texture*/, uint32_t /*x*/, uint32_t /*y*/, const Rgba& /*image*/) {}
    // Opens a web address in the user's browser. Called from worker threads.
    virtual Status open_url(std::string_view /*url*/) { return Error("no desktop shell to open pages with"); }
    // The UI element worker that element snapping asks (started for capture and purpose
    // sessions while snapping to elements is on); stopped when the session ends.
    virtual Status start_element_worker() { return ok(); }
    virtual void stop_element_worker() {}
    // Asks the element worker for the elements of `window` under screen point (x, y); only the
    // latest request counts. Neither call waits for the worker.
    virtual void request_elements(uint64_t /*window*/, int32_t /*x*/, int32_t /*y*/) {}
    // The worker's latest answer, none before the first.
    virtual std::optional<ElementSnapshot> latest_elements() { return std::nullopt; }
};

}  // namespace qm::overlay
