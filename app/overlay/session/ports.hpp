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

namespace qm::overlay {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The text recogniser the shell owns (select text, smart redaction, scanning use it); opaque
// to the session core.
class OcrBackend;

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
    virtual OcrBackend* ocr() { return nullptr; }
    virtual bool dark_theme() const { return true; }
};

// A plain shell: settings, outbox and flag held as values. Tests and qmtool use it.
class BasicShell : public ShellPort {
public:
    explicit BasicShell(std::shared_ptr<const fonts::Fonts> fonts, config::Config cfg = {})
        : cfg(std::move(cfg)), fonts_(std::move(fonts)) {}
    config::Config& config() override { return cfg; }
    void push(ShellCommand command) override { outbox.push_back(std::move(command)); }
    void mark_settings_changed() override { settings_changed = true; }
    std::shared_ptr<const fonts::Fonts> fonts() override { return fonts_; }

    config::Config cfg;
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
enum class CursorIcon : uint8_t { Default, Crosshair, Text, Grabbing, ResizeNwSe, ResizeVertical, ResizeNeSw, ResizeHorizontal };

// Everything else the session asks of its host. Every call has a harmless default, so a host
// overrides only what it has.
class Ports {
public:
    virtual ~Ports() = default;
    virtual Instant now() { return Clock::now(); }
    // Starts `body` on a fresh thread named `name`; false when no thread could be made. A body
    // may still call repaint() after its session is gone: the host's ports outlive its threads.
    virtual bool spawn(std::string name, std::function<void()> body);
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
    virtual void cloak(bool) {}
    virtual void focus() {}
    // The monitors of the desktop, in screen pixels.
    virtual std::vector<MonitorInfo> monitors() { return {}; }
    // Named GPU textures of the session's pictures (0: none made).
    virtual uint64_t upload_texture(std::string_view /*name*/, const Rgba& /*image*/) { return 0; }
    virtual void free_texture(uint64_t /*texture*/) {}
    // The UI element worker that element snapping asks (started for capture and purpose
    // sessions while snapping to elements is on); stopped when the session ends.
    virtual Status start_element_worker() { return ok(); }
    virtual void stop_element_worker() {}
};

}  // namespace qm::overlay
