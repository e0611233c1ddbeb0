// The engine-independent half of recognition: the scale and band plan, resampling, padding and
// compositing of each band, and the filtering and mapping of the engine's boxes back into the
// caller's pixels. `recognize_bands` drives any `BandEngine`, so the whole road is testable with
// an engine that answers what the test needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::ocr {

// Rows shared by consecutive bands; lines are cut halfway into it.
inline constexpr uint32_t kBandOverlap = 96;
// Bands narrower or lower than this are padded.
inline constexpr uint32_t kMinBandSide = 48;
// The engine's largest image side when it names none.
inline constexpr uint32_t kDefaultMaxDimension = 10000;

struct Band {
    uint32_t y = 0;
    uint32_t h = 0;
    friend bool operator==(const Band&, const Band&) = default;
};

struct Plan {
    float scale = 1.0f;
    uint32_t width = 0;   // working size
    uint32_t height = 0;
    std::vector<Band> bands;
};

// The plan for a W x H image on an engine whose largest side is `max_dimension` (raised to 256).
Plan make_plan(uint32_t width, uint32_t height, uint32_t max_dimension);

// Separable resampling on all four channels, the vertical pass first: Lanczos3 when the width
// shrinks, else Catmull-Rom.
Rgba resample(const Rgba& src, uint32_t width, uint32_t height);

// The same resampling of a source whose rows are pushed top-down one at a time (width x 4 bytes
// of RGBA each), holding only the rows the filter still needs: a picture read row by row is made
// into its working image without being held whole.
class Resampler {
public:
    // With a sink, each output row (width x 4 bytes) goes to it in order as soon as it is made,
    // and the output is not kept; a failure of the sink stops the work and is what push returns.
    Resampler(uint32_t src_width, uint32_t src_height, uint32_t width, uint32_t height,
              std::function<Status(const uint8_t*)> sink = {});
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Status push(const uint8_t* row);
    // Once every source row is pushed: the resampled image (empty with a sink).
    Rgba finish();

private:
    friend Rgba resample(const Rgba& src, uint32_t width, uint32_t height);
    struct State;
    std::unique_ptr<State> s_;
};



// What the engine reads: RGB rows (3 bytes a pixel, no gap) composited over white, at least
// kMinBandSide in each direction (padded with the band's top-left pixel).
struct BandImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    float scale = 1.0f;  // the working image's scale against the caller's image
};
BandImage prepare_band(const Rgba& band);
// Inverts a band whose pixels are mostly dark (more than half of them below mid-grey luma), so
// that light text on a dark ground arrives as dark text on a light one; true when it did.
bool invert_if_dark(BandImage& band);

// One line as the engine reports it, boxes as floats in band pixels (x0, y0, x1, y1).
struct EngineWord {
    std::string text;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct EngineLine {
    std::string text;
    std::vector<EngineWord> words;
};

class BandEngine {
public:
    virtual ~BandEngine() = default;
    virtual uint32_t max_dimension() const { return kDefaultMaxDimension; }
    // An engine that reads dark text on a light ground at the first try, and light text on a
    // dark ground only by trying again on the inverted line, gets mostly dark bands inverted.
    virtual bool prefers_dark_text() const { return false; }
    virtual Result<std::vector<EngineLine>> read_band(const BandImage& band) = 0;
};

// The engine's box mapped back into the caller's W x H pixels; (0, 0, 0, 0) outside the image.
PxRect map_back(float x0, float y0, float x1, float y1, uint32_t band_y, float scale, uint32_t width,
                uint32_t height);

// The image at its working size, worked out before the engine is asked: the plan for an engine
// whose largest side is `max_dimension` and the resampled image (empty when the plan keeps the
// image's size).
struct WorkImage {
    uint32_t max_dimension = kDefaultMaxDimension;
    Plan plan;
    Rgba resized;
};
WorkImage work_image(const Rgba& image, uint32_t max_dimension);

// The whole recognition of one image on `engine`.
Result<OcrOutput> recognize_bands(const Rgba& image, BandEngine& engine);
// The same for an image handed over to the recognition: its pixels, and those of its working
// image, go as soon as the last band is prepared, so the engine reads without them.
Result<OcrOutput> recognize_bands(Rgba&& image, BandEngine& engine);
// The same from a working image made ahead (made again when it was planned for another largest
// side than the engine's).
Result<OcrOutput> recognize_bands(const Rgba& image, const WorkImage& work, BandEngine& engine);

// The whole recognition of an image file on `engine`, its rows read as they come: each band is
// read as soon as its rows are there (at the working size the plan gives), so a large picture is
// never held whole. The output is what recognize_bands gives for the decoded picture. When the file
// cannot be read (missing, unreadable, not a picture, cut short), the error is "reading {}" or
// "decoding {}" with the path, and `unreadable` is set.
Result<OcrOutput> recognize_file(const std::filesystem::path& path, BandEngine& engine, bool* unreadable = nullptr);

}  // namespace qm::ocr
