// The program's only road to the clipboard (the X11 CLIPBOARD selection). A put prepares every
// payload first (PNG encoding included), then hands the whole set to the clipboard's owner
// thread, which takes the selection and answers other programs' requests from its own X
// connection until another client takes the selection over. A copy therefore outlives the
// window that made it, and large payloads go out in pieces (the INCR protocol). Reads ask the
// current owner, whoever it is, for one target at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"

namespace qm::clipboard {

// One prepared payload: the X11 target it is offered as ("image/png", "UTF8_STRING") and its
// bytes. A set is an ordered list; the order is the order of the targets list.
struct ClipFormat {
    std::string target;
    std::vector<uint8_t> bytes;
    // Set for a payload made only when a reader asks for it (`bytes` is then empty): makes it
    // from the set's other payloads each time, empty when it cannot. The set holds no copy.
    std::function<std::vector<uint8_t>(const std::vector<ClipFormat>& set)> make{};
    friend bool operator==(const ClipFormat& a, const ClipFormat& b) {
        return a.target == b.target && a.bytes == b.bytes && bool(a.make) == bool(b.make);
    }
};

// The payload of `format` in `set`: its bytes, or what it makes from the set.
std::vector<uint8_t> payload_of(const ClipFormat& format, const std::vector<ClipFormat>& set);

// True when the user lets clipboard managers keep this program's copies (the clipboard_history
// setting). False at start; written by the shell, read once per put.
inline std::atomic<bool> ALLOW_HISTORY{false};

// The marker target that clipboard managers honour to keep a copy out of their history, and
// its value.
inline constexpr std::string_view kHistoryHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kHistoryHintValue = "secret";

// The image as "image/png" (the given PNG bytes when there are any, else encoded here) and
// "image/bmp" (a BMP file composited on white, for readers that know no alpha). The BMP, four
// bytes a pixel, is made from the PNG when a reader asks for it, so a copy that stays on the
// clipboard keeps only the compressed picture; without a PNG it is made here.
// Error: "cannot copy an empty image".
Result<std::vector<ClipFormat>> image_formats(const Rgba& image, std::optional<std::span<const uint8_t>> png);

// The exclusion marker appended to every set while ALLOW_HISTORY is false.
std::vector<ClipFormat> with_exclusion_markers(std::vector<ClipFormat> formats);

// The file (made absolute) as "text/uri-list" and "x-special/gnome-copied-files", then the
// image's payloads when an image is given.
Result<std::vector<ClipFormat>> file_format_list(const std::filesystem::path& path, const Rgba* image);

// The text as "UTF8_STRING" and "text/plain;charset=utf-8".
std::vector<ClipFormat> text_format_list(std::string_view text);

// Replaces the clipboard's contents with the set (plus the exclusion marker). Errors:
// "OpenClipboard failed: {}" when the selection cannot be taken (no display, or the server
// refused), "clipboard owner thread: {}" when the owner thread cannot start.
Status put_formats(std::vector<ClipFormat> formats);

// Puts the file, and the image's payloads when an image is given.
Status file_formats(const std::filesystem::path& path, const Rgba* image = nullptr);

// Puts the text as given.
Status copy_text(std::string_view text);

// The clipboard's text: UTF8_STRING, then text/plain;charset=utf-8, then STRING. None when the
// clipboard holds no text or nobody answers.
std::optional<std::string> read_text();

// The clipboard's image: image/png first, then image/bmp. None when neither gives an image.
std::optional<Rgba> read_image();

// The raw data of one target of the current clipboard (at most kMaxReadBytes); none when the
// owner refuses it, answers nothing within the timeout or there is no owner.
std::optional<std::vector<uint8_t>> read_target(std::string_view target,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(2));
// The current owner's targets.
std::vector<std::string> read_targets();

inline constexpr std::size_t kMaxReadBytes = std::size_t(512) << 20;

// How many times the CLIPBOARD selection changed owner since the first call (this program's
// own copies included): two equal answers mean nothing was copied in between. The first call
// starts a watcher thread with its own connection; 0 without a display.
uint32_t sequence_number();
// Stops the watcher (before the X server goes away); the next call starts counting afresh.
void stop_sequence_watch();

// True while this process owns the clipboard.
bool is_owner();
// Waits until another client takes the clipboard or the time is up; true when it was taken.
bool wait_until_taken(std::chrono::milliseconds timeout);
// Stops the owner thread and closes its connection (before the X server goes away, and at
// exit). The clipboard keeps nothing of ours afterwards.
void release();

}  // namespace qm::clipboard
