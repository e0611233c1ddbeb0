// The trim window's decoding threads: "trim-preview" answers a stream of position requests
// with one preview frame per request it serves (only the newest of those queued behind a
// decode), "trim-filmstrip" decodes the strip of thumbnails once. Both hand images over
// channels and ask the GUI loop for a frame; neither touches window state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/channel.hpp"
#include "core/image/rgba.hpp"

namespace qm::record_ui {

inline constexpr uint32_t kPreviewMaxHeight = 540;
inline constexpr uint32_t kThumbnailMaxHeight = 112;

// Asks the GUI loop for a frame; any thread.
using RepaintFn = std::function<void()>;

struct PreviewWorker {
    Receiver<std::chrono::nanoseconds> requests;
    Sender<Rgba> frames;
    std::filesystem::path path;
    RepaintFn gui;
};

struct FilmstripWorker {
    Sender<std::vector<Rgba>> frames;
    std::filesystem::path path;
    RepaintFn gui;
    uint64_t count = 0;
};

// How many thumbnails fill the strip for a video of `width` x `height` (3 to 24).
uint64_t filmstrip_count(uint32_t width, uint32_t height);

void trim_preview_worker(PreviewWorker worker);
void trim_filmstrip_worker(FilmstripWorker worker);

}  // namespace qm::record_ui
