// The video file reader over libavformat and libavcodec (software decoding), libswscale for the
// picture forms and libswresample for 48 kHz stereo 16-bit audio.
#include "record/reader.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fmt/core.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <deque>

#include "core/naming/utf8.hpp"
#include "platform/process/thread_time.hpp"
#include "record/av_library.hpp"
#include "record/convert.hpp"
#include "record/remux.hpp"

namespace qm::mfread {
namespace {

// Opens a video file, pulls packets from the demuxer on demand and turns them into BGRA or NV12
// pictures and 16-bit stereo audio, with times in 100 ns units counted from the file's start.
// open_reader must come first; read_sample and read_audio then both run Impl::decode, which asks
// next_packet for input and parks the other stream's packets in its queue, so the two may be read
// in any order. Both share one AVFrame and one demuxer, so a reader serves one call at a time.
// seek resets the queues, the end flags and the decoders together. The still-picture functions at
// the end build on it: they seek to the key frame before a time and decode forward.
constexpr AVRational k100ns{1, 10000000};
// Bounds the forward decoding after a seek in frame_at, so that a file with very distant key
// frames, or with useless time stamps, cannot keep it decoding to the end.
constexpr int kMaxForwardFrames = 2000;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

Error av_error(int err, std::string context) { return std::move(Error(av_text(err)).context(std::move(context))); }

// Shared by the whole process and atomic, because set_open_limit may change them while another
// thread is opening a file.
std::atomic<std::chrono::nanoseconds> open_limit{kOpenLimit};
std::atomic<std::chrono::nanoseconds> open_limit_per_mib{kOpenLimitPerMiB};

}  // namespace

// Outside the anonymous namespace: the reader's Impl, a class of the header, holds two.
struct PacketQueue {
    std::deque<AVPacket*> packets;
    ~PacketQueue() { clear(); }
    void clear() {
        // av_packet_free clears only the loop's copy of the pointer, so the deque still holds
        // dangling ones until the clear below.
        for (AVPacket* p : packets) av_packet_free(&p);
        packets.clear();
    }
};

// The opening thread's work budget; FFmpeg's interrupt callback, asked between reads (also
// after the opening, by the file's reader, which keeps a copy: then it is disarmed). Counted in
// processor time, so that a loaded machine gives no file less of it.
struct OpenDeadline {
    std::chrono::nanoseconds at{};
    bool armed = false;
    bool expired = false;
    // Once the time is up, `expired` stays set, so every later question while armed gets the same
    // answer and open_error can tell a timeout from other failures. The clock is that of the
    // calling thread, so `at` has a meaning only on the thread that set it. Disarmed, it gives 0
    // without reading the clock.
    static int passed(void* self) {
        auto* d = static_cast<OpenDeadline*>(self);
        if (d->armed && !d->expired && process::thread_cpu_time() >= d->at) d->expired = true;
        return d->armed && d->expired ? 1 : 0;
    }
};

struct VideoReader::Impl {
    AVFormatContext* fmt = nullptr;
    int vstream = -1, astream = -1;  // selected streams (-1: not decoded)
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* scratch = nullptr;  // the converter's output, in FFmpeg's own layout
    AVPacket* packet = nullptr;
    // Packets read while the other stream was being served; they are owned here until next_packet
    // hands them out.
    PacketQueue vq, aq;
    bool demux_ended = false;
    bool vflushed = false, aflushed = false;  // the decoder was told the stream ended
    bool vended = false, aended = false;
    // Set once the resampler's tail was asked for, so that read_audio does it a single time per
    // pass through the file.
    bool swr_drained = false;
    int64_t next_audio = 0;  // where the next audio chunk starts
    int64_t start100 = 0;  // the file's start time, taken off every time stamp
    VideoOutput output = VideoOutput::Skip;
    OpenDeadline deadline;  // outlives `fmt`, whose reads ask it
    std::vector<uint8_t> spare;  // a used picture buffer, filled again without being cleared

    // The converters, frames and decoders go before the demuxer. The queues and `deadline` are
    // members, so they are still alive while this body runs and closing the input can still ask
    // the deadline.
    ~Impl() {
        sws_freeContext(sws);
        swr_free(&swr);
        av_frame_free(&frame);
        av_frame_free(&scratch);
        av_packet_free(&packet);
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        if (fmt) avformat_close_input(&fmt);
    }

    // `ts` counts in the stream's own time base. With a 1/90000 base, 45000 is half a second and
    // becomes 5000000, less the file's start. A missing time stamp gives 0, so a caller that needs
    // to tell the two apart must test for it first.
    int64_t to100(int64_t ts, int stream) const {
        if (ts == AV_NOPTS_VALUE) return 0;
        return av_rescale_q(ts, fmt->streams[stream]->time_base, k100ns) - start100;
    }

    // The next packet of `stream`, keeping the other decoded stream's packets for it; none at the
    // end of the file. Errors other than the end are returned.
    Result<AVPacket*> next_packet(int stream) {
        // The caller owns the packet it gets and must free it, whether it comes from the queue or
        // straight from the file. Queued packets go first, since they precede anything still
        // unread in the file.
        PacketQueue& mine = stream == vstream ? vq : aq;
        if (!mine.packets.empty()) {
            AVPacket* p = mine.packets.front();
            mine.packets.pop_front();
            return p;
        }
        while (!demux_ended) {
            int r = av_read_frame(fmt, packet);
            if (r == AVERROR_EOF) {
                // Remembered, so that the other stream, asking later, gets its queued packets and
                // then the end without another read.
                demux_ended = true;
                break;
            }
            if (r < 0) return av_error(r, "ReadSample failed");
            if (packet->stream_index == stream) {
                // The clone holds its own reference to the data, which leaves `packet` free for
                // the next read.
                AVPacket* p = av_packet_clone(packet);
                av_packet_unref(packet);
                return p;
            }
            // The other stream is -1 when it is not decoded; its packets are then dropped instead
            // of piling up in a queue that nobody empties.
            int other = stream == vstream ? astream : vstream;
            if (packet->stream_index == other && other >= 0) {
                (stream == vstream ? aq : vq).packets.push_back(av_packet_clone(packet));
            }
            av_packet_unref(packet);
        }
        return static_cast<AVPacket*>(nullptr);
    }

    // The picture `f` in the form `target` into `out.bytes` (and its NV12 strides), rows packed.
    Status convert(const AVFrame* f, AVPixelFormat target, DecodedFrame& out) {
        // The size is that of the decoded frame, which can differ from the reader's; fit_to_reader
        // evens that out for BGRA afterwards.
        const int w = f->width, h = f->height;
        // Takes over the recycled buffer if the caller brought none. The resize then clears only
        // the bytes beyond the old size, and the copy overwrites the rest.
        if (out.bytes.empty()) out.bytes.swap(spare);
        // Alignment 1 means rows without padding. An NV12 picture of 1920 x 1080 takes 1920 * 1080
        // + 1920 * 540 = 3110400 bytes, and its chroma_offset is 2073600.
        out.bytes.resize(static_cast<size_t>(av_image_get_buffer_size(target, w, h, 1)));
        uint8_t* dst[4] = {};
        int dst_lines[4] = {};
        av_image_fill_arrays(dst, dst_lines, out.bytes.data(), target, w, h, 1);
        if (target == AV_PIX_FMT_NV12) {
            out.luma_stride = size_t(dst_lines[0]);
            out.chroma_stride = size_t(dst_lines[1]);
            out.chroma_offset = size_t(dst[1] - dst[0]);
        }
        if (f->format == target) {
            // A plain copy of each row's own bytes.
            av_image_copy(dst, dst_lines, const_cast<const uint8_t**>(f->data), f->linesize, target, w, h);
        } else {
            // Gives back the same context while size and formats stay the same, and replaces it
            // when the stream changes them midway, so `sws` must take the result each time.
            sws = sws_getCachedContext(sws, w, h, AVPixelFormat(f->format), w, h, target, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
            if (!sws) return Error("ReadSample failed: no converter for the picture format");
            // Only frames marked BT.709 use that matrix; all others, unmarked ones included, use
            // libswscale's default.
            const int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
            const int src_full = f->color_range == AVCOL_RANGE_JPEG;
            // NV12 keeps the source's range (no conversion); pictures come out full range.
            const int dst_full = target == AV_PIX_FMT_NV12 ? src_full : 1;
            // Set for each picture, since the cached context does not follow a change of matrix or
            // range. The last three values are neutral: brightness 0, and contrast and saturation
            // 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(sws, sws_getCoefficients(cs), src_full, sws_getCoefficients(cs), dst_full, 0, 1 << 16,
                                     1 << 16);
            // Into a picture of FFmpeg's own layout, whose rows are then copied out packed.
            QM_TRY(av::writable_picture(scratch, target, w, h));
            sws_scale(sws, f->data, f->linesize, 0, h, scratch->data, scratch->linesize);
            av_image_copy(dst, dst_lines, const_cast<const uint8_t**>(scratch->data), scratch->linesize, target, w, h);
        }
        // Byte 3 of each BGRA pixel is the alpha; it is forced to opaque whatever the conversion
        // or the copy left there.
        if (target == AV_PIX_FMT_BGRA)
            for (size_t i = 3; i < out.bytes.size(); i += 4) out.bytes[i] = 255;
        return ok();
    }

    // The next decoded frame of `stream` into `frame`; false at the end of the stream.
    Result<bool> decode(int stream) {
        // Asks the decoder for a frame first and feeds it a packet only when it has none ready,
        // because one packet may yield no frame or several. `ended` is sticky: after the end, each
        // call gives false until seek clears it.
        AVCodecContext* dec = stream == vstream ? vdec : adec;
        bool& flushed = stream == vstream ? vflushed : aflushed;
        bool& ended = stream == vstream ? vended : aended;
        if (ended) return false;
        while (true) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) return true;
            if (r == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) return av_error(r, "ReadSample failed");
            // The decoder wants input although it was told that there is no more: taken as the
            // end, or this loop would never finish.
            if (flushed) {
                ended = true;
                return false;
            }
            auto p = QM_TRY(next_packet(stream));
            if (!p) {
                // A null packet starts draining: the frames the decoder held back, for reordering
                // or in its threads, come out on the next rounds before AVERROR_EOF.
                avcodec_send_packet(dec, nullptr);
                flushed = true;
                continue;
            }
            r = avcodec_send_packet(dec, p);
            av_packet_free(&p);
            // A damaged packet is skipped, as a decoder gap.
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return av_error(r, "ReadSample failed");
        }
    }
};

VideoReader::VideoReader() : impl(std::make_unique<Impl>()) {}
VideoReader::~VideoReader() = default;

namespace {

// The caller owns the returned context; on failure it is freed here. open_reader stores it in Impl
// at once, so that a later failure there frees it too.
Result<AVCodecContext*> open_decoder(AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return Error("no decoder for the stream");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return Error("out of memory");
    if (int r = avcodec_parameters_to_context(ctx, st->codecpar); r < 0) {
        avcodec_free_context(&ctx);
        return Error(av_text(r));
    }
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 0;  // as many as the machine has
    if (int r = avcodec_open2(ctx, codec, nullptr); r < 0) {
        avcodec_free_context(&ctx);
        return Error(av_text(r));
    }
    return ctx;
}

}  // namespace

Result<std::unique_ptr<VideoReader>> open_reader(const std::filesystem::path& path, VideoOutput output, bool with_audio) {
    QM_TRY(av::load_av());
    std::unique_ptr<VideoReader> reader(new VideoReader());
    VideoReader::Impl& d = *reader->impl;
    d.output = output;
    const std::string shown = utf8::display(path);
    // Comes before libavformat sees the file, so a file refused here is never given to the
    // demuxer.
    QM_TRY(media::check_sample_tables(path));
    // A damaged or crafted file can keep the demuxer busy for seconds while it opens: past the
    // limit the file counts as unreadable.
    d.fmt = avformat_alloc_context();
    if (!d.fmt) return Error("out of memory");
    // With an error code the size query does not throw; a file whose size is unknown gets the base
    // limit alone.
    std::error_code size_error;
    const uint64_t size = std::filesystem::file_size(path, size_error);
    const std::chrono::nanoseconds limit = open_budget(size_error ? 0 : size);
    OpenDeadline& deadline = d.deadline;
    deadline = {process::thread_cpu_time() + limit, true, false};
    // FFmpeg keeps this address for as long as the file is open. `deadline` lies in the
    // heap-allocated Impl, so it does not move when the reader's unique_ptr is handed on.
    d.fmt->interrupt_callback = {&OpenDeadline::passed, &deadline};
    const auto open_error = [&](int r) {
        // An interrupted read surfaces as some FFmpeg error or even as success, so the flag
        // decides the message before `r` does.
        if (deadline.expired)
            return std::move(Error(fmt::format("opening it took more than {} ms of work",
                                               std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()))
                                 .context(fmt::format("cannot open {}", shown)));
        return av_error(r, fmt::format("cannot open {}", shown));
    };
    // On failure avformat_open_input frees the context and sets d.fmt to null, which the
    // destructor allows for.
    if (int r = avformat_open_input(&d.fmt, path.c_str(), nullptr, nullptr); r < 0) return open_error(r);
    // The stream search can succeed with what it had when it was interrupted; `expired` is tested
    // as well, so that such a half-probed file is not accepted.
    if (int r = avformat_find_stream_info(d.fmt, nullptr); r < 0 || deadline.expired) return open_error(r);
    // From here on reads have no time limit; a long decode would otherwise use up the opening's
    // budget and fail.
    deadline.armed = false;
    // The container's start is in microseconds: a start_time of 1400000 gives start100 = 14000000,
    // and a picture stamped 1.4 s then reads as time 0.
    if (d.fmt->start_time != AV_NOPTS_VALUE) d.start100 = av_rescale_q(d.fmt->start_time, AV_TIME_BASE_Q, k100ns);
    if (d.fmt->duration > 0) reader->duration = av_rescale_q(d.fmt->duration, AV_TIME_BASE_Q, k100ns);

    int v = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int a = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // These tell what the file holds, even if the stream is not going to be decoded;
    // probe_duration relies on that with VideoOutput::Skip.
    reader->has_video = v >= 0;
    reader->has_audio = a >= 0;
    if (v >= 0) {
        AVStream* st = d.fmt->streams[v];
        reader->width = static_cast<uint32_t>(std::max(st->codecpar->width, 0));
        reader->height = static_cast<uint32_t>(std::max(st->codecpar->height, 0));
        // The stream's nominal rate: the grid its frames lie on. The average would be lower
        // for a recording whose late turns were written as one longer picture, and a trim at
        // that rate would put the frames on a grid they do not fit.
        AVRational rate = st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0 ? st->r_frame_rate : st->avg_frame_rate;
        reader->fps = rate.den ? static_cast<float>(rate.num) / static_cast<float>(rate.den) : 0.f;
        const AVCodecParameters* par = st->codecpar;
        reader->colour = {int(par->color_primaries), int(par->color_trc), int(par->color_space),
                          par->color_range == AVCOL_RANGE_JPEG};
    }
    // Everything is discarded first and the chosen streams are turned on again below, so the
    // demuxer need not deliver packets that no decoder takes.
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i) d.fmt->streams[i]->discard = AVDISCARD_ALL;
    if (v >= 0 && output != VideoOutput::Skip) {
        d.vstream = v;
        d.fmt->streams[v]->discard = AVDISCARD_DEFAULT;
        auto dec = open_decoder(d.fmt->streams[v]);
        if (!dec)
            return std::move(Error(dec.error()).context(
                fmt::format("cannot decode video to {}", output == VideoOutput::Nv12 ? "NV12" : "RGB32")));
        d.vdec = *dec;
    }
    if (a >= 0 && with_audio) {
        d.astream = a;
        d.fmt->streams[a]->discard = AVDISCARD_DEFAULT;
        auto dec = open_decoder(d.fmt->streams[a]);
        if (!dec) return std::move(Error(dec.error()).context("cannot decode audio to PCM"));
        d.adec = *dec;
        // Two channels of 16 bits, interleaved: four bytes per sample, the factor that read_audio
        // uses for its buffer sizes.
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&d.swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &d.adec->ch_layout, d.adec->sample_fmt,
                                d.adec->sample_rate, 0, nullptr) < 0 ||
            swr_init(d.swr) < 0)
            return Error("cannot decode audio to PCM");
    }
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.frame || !d.packet) return Error("out of memory");
    // Starts as the size the container states; read_sample replaces it with the size of the frames
    // that really come out.
    reader->buffer_width = reader->width;
    reader->buffer_height = reader->height;
    reader->nv12 = output == VideoOutput::Nv12;
    return reader;
}

// The base limit plus a share for the size: at 10 ms per MiB, a 3 MiB file gets 30 ms on top. The
// cap is applied while the value is still a double, before the cast to int64_t could overflow.
std::chrono::nanoseconds open_budget(uint64_t file_size) {
    const std::chrono::nanoseconds per_mib = open_limit_per_mib.load();
    const auto mib = double(file_size) / double(1u << 20);
    // Saturating: no file is given more than a day.
    const double extra = std::min(double(per_mib.count()) * mib, 86400e9);
    return open_limit.load() + std::chrono::nanoseconds(int64_t(extra));
}

void detail::set_open_limit(std::chrono::nanoseconds limit, std::chrono::nanoseconds per_mib) {
    open_limit = limit;
    open_limit_per_mib = per_mib;
}

Result<VideoInfo> probe_duration(const std::filesystem::path& path) {
    auto r = QM_TRY(open_reader(path, VideoOutput::Skip, false));
    if (!r->has_video) return Error(fmt::format("{} has no video stream", utf8::display(path)));
    // From 100 ns units to nanoseconds: an unknown or negative duration becomes 0, and one that
    // times 100 would not fit in 64 bits becomes INT64_MAX.
    return VideoInfo{std::chrono::nanoseconds(std::max<int64_t>(r->duration, 0) > INT64_MAX / 100
                                                  ? INT64_MAX
                                                  : std::max<int64_t>(r->duration, 0) * 100),
                     r->width, r->height, r->fps, r->has_audio};
}

Result<std::optional<DecodedFrame>> read_sample(VideoReader& reader) {
    VideoReader::Impl& d = *reader.impl;
    // No value without an error means that there is nothing more to read; a reader opened with
    // VideoOutput::Skip gives that from the first call.
    if (d.vstream < 0) return std::optional<DecodedFrame>();
    if (!QM_TRY(d.decode(d.vstream))) return std::optional<DecodedFrame>();
    AVFrame* f = d.frame;
    const uint32_t w = static_cast<uint32_t>(f->width), h = static_cast<uint32_t>(f->height);
    if (w && h) {
        reader.buffer_width = w;
        reader.buffer_height = h;
        // A container that states no size takes that of its first decoded frame; later frames
        // leave it alone, so the output size stays constant.
        if (!reader.width || !reader.height) {
            reader.width = w;
            reader.height = h;
        }
    }
    DecodedFrame out;
    // The decoder's best guess is preferred, as it also covers frames whose own time stamp is
    // missing.
    out.time = d.to100(f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts, d.vstream);
    out.duration = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, d.fmt->streams[d.vstream]->time_base, k100ns) : 0;
    out.width = w;
    out.height = h;
    const AVPixelFormat target = d.output == VideoOutput::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
    // Deferred, the frame leaves with its time and size but with empty `bytes`; picture() converts
    // it later, and a frame that is never shown costs no conversion. NV12 is converted right away
    // regardless.
    if (target == AV_PIX_FMT_BGRA && reader.defer_pictures) {
        AVFrame* kept = av_frame_alloc();
        if (!kept) return Error("out of memory");
        // Moves the reference out and leaves `d.frame` blank for the next decode. The deleter
        // below frees the frame when the last holder of `pending` lets go.
        av_frame_move_ref(kept, f);
        out.pending = std::shared_ptr<void>(kept, [](void* p) {
            AVFrame* k = static_cast<AVFrame*>(p);
            av_frame_free(&k);
        });
        return std::optional<DecodedFrame>(std::move(out));
    }
    QM_TRY(d.convert(f, target, out));
    av_frame_unref(f);
    return std::optional<DecodedFrame>(std::move(out));
}

namespace {

// Decoders may pad (1088 rows for 1080): keep the top-left picture.
void fit_to_reader(const VideoReader& reader, DecodedFrame& frame) {
    if (frame.width == reader.width && frame.height == reader.height) return;
    // Counts four bytes per pixel, so it suits BGRA only. A 1920 x 1088 frame for a 1920 x 1080
    // reader copies 1080 rows; where the frame is smaller than the reader, the rest stays zero
    // and, with the alpha set below, shows as opaque black.
    std::vector<uint8_t> cut(size_t(reader.width) * reader.height * 4, 0);
    const uint32_t rows = std::min(reader.height, frame.height), cols = std::min(reader.width, frame.width);
    for (uint32_t y = 0; y < rows; ++y)
        std::copy_n(frame.bytes.data() + size_t(y) * frame.width * 4, size_t(cols) * 4, cut.data() + size_t(y) * reader.width * 4);
    for (size_t i = 3; i < cut.size(); i += 4) cut[i] = 255;
    frame.bytes = std::move(cut);
    frame.width = reader.width;
    frame.height = reader.height;
}

}  // namespace

Result<std::optional<DecodedFrame>> read_frame(VideoReader& reader) {
    if (reader.nv12) return Error("reader was opened for NV12");
    auto frame = QM_TRY(read_sample(reader));
    // A pending frame has no bytes to cut yet; picture() fits it after the conversion.
    if (frame && !frame->pending) fit_to_reader(reader, *frame);
    return frame;
}

void recycle(VideoReader& reader, std::vector<uint8_t>&& bytes) {
    // Keeps the larger of the two buffers. Since convert swaps the spare away when it uses it,
    // `spare` is usually empty here and takes whatever comes back.
    if (bytes.size() > reader.impl->spare.size()) reader.impl->spare = std::move(bytes);
}

Status picture(VideoReader& reader, DecodedFrame& frame) {
    if (!frame.pending) return ok();
    // Does nothing for a frame that already has its bytes, so it may be called on any frame.
    // `pending` is released only after the conversion worked; on an error the frame still holds
    // its source.
    QM_TRY(reader.impl->convert(static_cast<AVFrame*>(frame.pending.get()), AV_PIX_FMT_BGRA, frame));
    frame.pending.reset();
    fit_to_reader(reader, frame);
    return ok();
}

Result<std::optional<AudioChunk>> read_audio(VideoReader& reader) {
    VideoReader::Impl& d = *reader.impl;
    if (d.astream < 0) return std::optional<AudioChunk>();
    AudioChunk chunk;
    if (!QM_TRY(d.decode(d.astream))) {
        // The resampler's delayed samples make the last chunk.
        if (d.swr_drained) return std::optional<AudioChunk>();
        d.swr_drained = true;
        // An upper bound of what is still buffered; the buffer is cut to the real count after the
        // conversion.
        int n = swr_get_out_samples(d.swr, 0);
        if (n <= 0) return std::optional<AudioChunk>();
        chunk.bytes.resize(size_t(n) * 4);
        uint8_t* out = chunk.bytes.data();
        int got = swr_convert(d.swr, &out, n, nullptr, 0);
        if (got <= 0) return std::optional<AudioChunk>();
        chunk.bytes.resize(size_t(got) * 4);
        // The tail has no time stamp of its own and follows directly on the last chunk.
        chunk.time = d.next_audio;
        chunk.duration = int64_t(got) * 10000000 / 48000;
        d.next_audio = chunk.time + chunk.duration;
        return std::optional<AudioChunk>(std::move(chunk));
    }
    AVFrame* f = d.frame;
    // Taken before the frame is released below, and tested for a missing value here because to100
    // would turn that into 0 and throw the chunk back to the start.
    const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    int n = swr_get_out_samples(d.swr, f->nb_samples);
    chunk.bytes.resize(size_t(std::max(n, 0)) * 4);
    uint8_t* out = chunk.bytes.data();
    int got = swr_convert(d.swr, &out, n, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    av_frame_unref(f);
    if (got < 0) return av_error(got, "ReadSample failed");
    chunk.bytes.resize(size_t(got) * 4);
    chunk.time = pts != AV_NOPTS_VALUE ? d.to100(pts, d.astream) : d.next_audio;
    // `got` counts samples per channel at 48 kHz: 1024 of them last 1024 * 10000000 / 48000 =
    // 213333 units.
    chunk.duration = int64_t(got) * 10000000 / 48000;
    d.next_audio = chunk.time + chunk.duration;
    return std::optional<AudioChunk>(std::move(chunk));
}

// Lands at or before `time`, on a place where decoding can start, so the next frames may be
// earlier than asked; frame_at skips those.
Status seek(VideoReader& reader, int64_t time) {
    VideoReader::Impl& d = *reader.impl;
    // The start that to100 takes off is put back. Stream -1 makes the target count in AV_TIME_BASE
    // units.
    const int64_t target = av_rescale_q(std::max<int64_t>(time, 0) + d.start100, k100ns, AV_TIME_BASE_Q);
    if (int r = av_seek_frame(d.fmt, -1, target, AVSEEK_FLAG_BACKWARD); r < 0) return av_error(r, "seek");
    // Packets queued before the jump belong to the old position and would otherwise be decoded
    // first.
    d.vq.clear();
    d.aq.clear();
    // All end flags go together: a reader that ran to the end could not read on if one stayed set.
    // The flush below also takes a drained decoder back to accepting packets.
    d.demux_ended = d.vflushed = d.aflushed = d.vended = d.aended = d.swr_drained = false;
    if (d.vdec) avcodec_flush_buffers(d.vdec);
    if (d.adec) avcodec_flush_buffers(d.adec);
    if (d.swr) {
        // Closing and reopening drops the samples buffered from before the jump but keeps the
        // formats that were set.
        swr_close(d.swr);
        swr_init(d.swr);
    }
    return ok();
}

// Gives the first frame that ends after `time`. With frames of 333333 units, time 500000 passes
// over the one at 0 and takes the one at 333333, which ends at 666666. If the frames run out
// first, or the bound is reached, the last one seen is given.
Result<DecodedFrame> frame_at(VideoReader& reader, int64_t time) {
    const auto none = [&] { return Error(fmt::format("no video frame at {}", double(std::max<int64_t>(time, 0)) / 1e7)); };
    // A seek lands on the key frame before the time; past the end of the file nothing is shown.
    if (reader.duration > 0 && time >= reader.duration) return none();
    QM_TRY(seek(reader, time));
    std::optional<DecodedFrame> last;
    for (int i = 0; i < kMaxForwardFrames; ++i) {
        auto frame = QM_TRY(read_frame(reader));
        if (!frame) break;
        // A frame without a duration counts as one unit long, so that it still matches a request
        // for exactly its own time.
        if (frame->time + std::max<int64_t>(frame->duration, 1) > time) return std::move(*frame);
        last = std::move(frame);
    }
    if (!last) return none();
    return std::move(*last);
}

// `bytes` must be packed BGRA of the given size. The picture is only ever shrunk, in proportion:
// 1920 x 1080 with max_height 720 gives 1280 x 720. A max_height of 0 means no limit.
Rgba frame_to_rgba(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, uint32_t max_height) {
    double s = 1.0;
    if (max_height != 0 && max_height < height) s = std::min(double(max_height) / double(height), 1.0);
    auto scaled = [](double v) {
        // At least 1, so that a very narrow picture does not shrink to a width of zero.
        double r = std::round(v);
        return static_cast<uint32_t>(std::clamp(r, 1.0, 4294967295.0));
    };
    const uint32_t w2 = scaled(width * s), h2 = scaled(height * s);
    std::vector<uint8_t> out = (w2 != width || h2 != height)
                                   ? convert::scale_region(bytes.data(), bytes.size(), width, height, 0, 0, width, height, w2, h2)
                                   : bytes;
    // BGRA to RGBA: blue and red change places, while green and alpha stay.
    for (size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return Rgba::from_raw(w2, h2, std::move(out));
}

namespace {
Result<std::unique_ptr<VideoReader>> open_pictures(const std::filesystem::path& path) {
    auto r = QM_TRY(open_reader(path, VideoOutput::Rgb32, false));
    if (!r->has_video) return Error(fmt::format("{} has no video stream", utf8::display(path)));
    return r;
}
}  // namespace

Result<Rgba> grab_frame(const std::filesystem::path& path, std::chrono::nanoseconds time, uint32_t max_height) {
    auto r = QM_TRY(open_pictures(path));
    int64_t t = time.count() / 100;
    if (r->duration > 0) {
        // Keeps the time at least one frame before the end, since frame_at refuses times at or
        // past the duration. At 30 fps a frame is 333333 units, so in a 2 s file the latest time
        // is 19666667. Without a rate the same length is assumed.
        int64_t frame_len = r->fps > 0 ? static_cast<int64_t>(1e7f / r->fps) : 333333;
        t = std::min(t, std::max<int64_t>(r->duration - frame_len, 0));
    }
    auto frame = QM_TRY(frame_at(*r, t));
    // The reader's size describes the bytes, because read_frame has already cut or padded the
    // frame to it.
    return frame_to_rgba(frame.bytes, r->width, r->height, max_height);
}

Result<std::vector<Rgba>> extract_frames(const std::filesystem::path& path, uint32_t count, uint32_t max_height) {
    std::vector<Rgba> out;
    if (count == 0) return out;
    auto r = QM_TRY(open_pictures(path));
    for (uint32_t i = 0; i < count; ++i) {
        // The middle of each of `count` equal parts: four frames from 8000000 units are taken at
        // 1000000, 3000000, 5000000 and 7000000. The result is always below the duration, so
        // frame_at does not refuse it; an unknown duration gives 0 for each.
        int64_t t = std::max<int64_t>(r->duration, 1) * (2 * int64_t(i) + 1) / (2 * int64_t(count));
        auto frame = QM_TRY(frame_at(*r, t));
        out.push_back(frame_to_rgba(frame.bytes, r->width, r->height, max_height));
    }
    return out;
}

}  // namespace qm::mfread
