// GIF through giflib: the first frame only, placed at its offset on a canvas of the logical
// screen size, pixels of the transparent index with alpha 0 and everything outside the frame
// transparent black. The rest of the file is not read.
#include <gif_lib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/image/codec.hpp"
#include "core/image/codec_internal.hpp"

namespace qm::image::detail {

namespace {

struct Reader {
    std::span<const uint8_t> bytes;
    std::size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), r->bytes.size() - r->pos);
    std::memcpy(out, r->bytes.data() + r->pos, take);
    r->pos += take;
    return int(take);
}

Error gif_error(int code) {
    const char* text = GifErrorString(code);
    return Error(text ? text : fmt::format("GIF error {}", code));
}

struct GifClose {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

// The first frame's pixels, frame-sized: RGBA with alpha 0 for the transparent index and
// transparent black where an index has no colour.
Result<std::vector<uint8_t>> read_frame(GifFileType* gif, int transparent) {
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return Error("the GIF frame has no colour table");

    auto frame = QM_TRY(alloc_pixels(uint64_t(d.Width) * uint64_t(d.Height) * 4));
    std::vector<GifPixelType> line(std::size_t(std::max(d.Width, 1)));
    // Interlaced frames send rows in four passes: every 8th from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    std::vector<int> order;
    order.reserve(std::size_t(d.Height));
    if (d.Interlace) {
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = starts[p]; y < d.Height; y += steps[p]) order.push_back(y);
    } else {
        for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int fy : order) {
        if (d.Width > 0 && DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return gif_error(gif->Error);
        uint8_t* row = frame.data() + std::size_t(fy) * std::size_t(d.Width) * 4;
        for (int fx = 0; fx < d.Width; ++fx) {
            const int idx = line[std::size_t(fx)];
            if (idx >= map->ColorCount) continue;  // no colour: stays transparent black
            const GifColorType& c = map->Colors[idx];
            uint8_t* p = row + std::size_t(fx) * 4;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = idx == transparent ? 0 : 255;
        }
    }
    return frame;
}

// The canvas of the logical screen, row by row: the frame at its offset, transparent black
// around it. Only the frame (at most kMaxGifFrameBytes) is held.
class GifRows final : public RowDecoder {
public:
    GifRows(uint32_t sw, uint32_t sh, const GifImageDesc& d, std::vector<uint8_t> frame)
        : frame_(std::move(frame)), left_(d.Left), top_(d.Top), fw_(d.Width), fh_(d.Height) {
        width_ = sw;
        height_ = sh;
    }
    Status next(uint8_t* out) override {
        std::memset(out, 0, std::size_t(width_) * 4);
        const int64_t fy = int64_t(y_++) - top_;
        if (fy < 0 || fy >= fh_) return ok();
        const int64_t from = std::max<int64_t>(0, left_), to = std::min<int64_t>(width_, left_ + fw_);
        if (to > from)
            std::memcpy(out + from * 4, frame_.data() + (std::size_t(fy) * std::size_t(fw_) + std::size_t(from - left_)) * 4,
                        std::size_t(to - from) * 4);
        return ok();
    }

private:
    std::vector<uint8_t> frame_;
    int64_t left_, top_, fw_, fh_;
    uint32_t y_ = 0;
};

}  // namespace

Result<std::unique_ptr<RowDecoder>> gif_rows(std::span<const uint8_t> bytes) {
    Reader reader{bytes, 0};
    int err = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&reader, read_memory, &err));
    if (!gif) return gif_error(err);
    const int sw = gif->SWidth, sh = gif->SHeight;
    if (sw <= 0 || sh <= 0) return Error("the GIF logical screen has no pixels");
    // The canvas is checked like any decoded image.
    QM_TRY(check_decode_size(uint64_t(sw), uint64_t(sh), 4));

    int transparent = NO_TRANSPARENT_COLOR;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            return Error("file does not contain any image data");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gif_error(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error(gif->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
            // The frame's own size is checked before anything is allocated.
            const GifImageDesc& d = gif->Image;
            if (d.Width < 0 || d.Height < 0) return Error("corrupt GIF image descriptor");
            if (uint64_t(d.Width) * uint64_t(d.Height) * 4 > kMaxGifFrameBytes)
                return Error(fmt::format("the GIF frame of {} x {} pixels exceeds the frame limit", d.Width, d.Height));
            auto frame = QM_TRY(read_frame(gif.get(), transparent));
            return std::unique_ptr<RowDecoder>(new GifRows(uint32_t(sw), uint32_t(sh), d, std::move(frame)));
        }
        return Error("corrupt GIF record");
    }
}

Result<Rgba> decode_gif(std::span<const uint8_t> bytes) {
    auto rows = QM_TRY(gif_rows(bytes));
    return collect_rows(*rows);
}

}  // namespace qm::image::detail
