// FFmpeg's functions as the recording engine calls them, forwarded to the libraries loaded on
// first use. Each definition repeats the declaration of FFmpeg's own header (included below), so
// the compiler rejects one that differs from it.
#include "record/av_library.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qm::av {

// The handle at index i of the result belongs to sonames[i]; resolve relies on that when it uses a
// Lib value as an index. The result is all or nothing: one failure drops the handles gathered so
// far with the local vector, and the caller gets only the error.
Result<std::vector<dynlib::Library>> detail::open_libraries(std::span<const std::string> sonames) {
    std::vector<dynlib::Library> libs;
    for (const std::string& soname : sonames) {
        auto lib = dynlib::Library::open(soname);
        // Stopping at the first failure keeps its cause in the message: a later library depends on
        // earlier ones and could fail for the same reason under another name. The loader's own
        // text goes between the brackets.
        if (!lib) return Error("could not load FFmpeg (" + lib.error().message() + ")");
        libs.push_back(*lib);
    }
    return libs;
}

// The caller owns the frame through the reference and passes the same pointer again for the next
// picture. load_av must have succeeded before, since the av_ calls here go through the forwarders
// below, which abort without the libraries. After an error the frame may be left allocated but
// without pixels; the same call can then be repeated, and the caller still has to free it.
Status writable_picture(AVFrame*& frame, int format, int width, int height) {
    if (!frame) frame = av_frame_alloc();
    if (!frame) return Error("out of memory");
    // buf[0] has to be tested along with format and size. If a 640x480 allocation failed, the
    // frame still carries 640, 480 and the format from the lines below, and without the buffer
    // test the next call would report success for a picture with no memory. A kept picture still
    // holds its old pixels.
    if (frame->buf[0] && frame->format == format && frame->width == width && frame->height == height) return ok();
    // Unreferencing comes first because it resets the fields to their defaults as well as
    // releasing the old buffers; a format and size set before it would be lost.
    // av_frame_get_buffer also expects a frame without buffers, and would leak those it found.
    av_frame_unref(frame);
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // The allocation takes its plane sizes from the three fields just set. Alignment 0 leaves the
    // choice to FFmpeg, which suits it to the processor, so a row may be longer than its pixels:
    // readers must step by linesize, not by the width. Any negative code comes out as this one
    // text.
    if (av_frame_get_buffer(frame, 0) < 0) return Error("out of memory");
    return ok();
}

namespace {

// The libraries of the FFmpeg the program was built against, each after those it depends on.
enum Lib { avutil, swresample, swscale, avcodec, avformat };
// Each name sits at the index of its Lib value, as resolve uses the same number here and in
// g_libraries; the enum and this list must change together. The major version comes from the
// headers because struct layouts hold only within one major version: with LIBAVCODEC_VERSION_MAJOR
// 59 the entry becomes libavcodec.so.59.
const std::array<std::string, 5> kSonames = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// The libraries once they were all loaded; kept to the end of the process.
std::mutex g_load_mu;
// Null until load_av has the whole set, then set once and not changed again. Readers take no lock:
// the atomic store publishes a finished vector, so whoever sees the pointer sees its contents too.
// The vector is not deleted, because each forwarder keeps a plain function address in a static,
// which would dangle if its library were unloaded.
std::atomic<const std::vector<dynlib::Library>*> g_libraries{nullptr};

// The real function `name` of library `lib`. Reaching FFmpeg without load_av having succeeded,
// or a function missing from the library built against, is a fault of the program.
void* resolve(Lib lib, const char* name) {
    // Calling load_av here means that a forwarder used first still loads the libraries by itself.
    // A failure cannot be handed on, since FFmpeg's signatures have no place for this error and
    // some, such as av_frame_free, return nothing; so it ends the process.
    if (auto st = load_av(); !st) {
        std::fprintf(stderr, "%s called without FFmpeg: %s\n", name, st.error().message().c_str());
        std::abort();
    }
    void* real = (*g_libraries.load())[lib].symbol(name);
    // A missing function shows up at the first call to it, not in load_av, which only opens the
    // libraries and looks up no names.
    if (!real) {
        std::fprintf(stderr, "%s is missing from %s\n", name, kSonames[lib].c_str());
        std::abort();
    }
    // The macro stores this address in a function-local static, which C++ initialises once even
    // when threads race, so each forwarder comes here for its first call and later ones go
    // straight to the library.
    return real;
}

}  // namespace

Status load_av() {
    // After the first success each call ends here at the price of one atomic read, without
    // touching the lock.
    if (g_libraries.load()) return ok();
    std::lock_guard lock(g_load_mu);
    // Checked again under the lock: if threads A and B both saw null above and A loads first, B
    // would otherwise open all five libraries a second time and replace A's vector, which would
    // then leak.
    if (g_libraries.load()) return ok();
    // A failure is not kept: what stopped the loading may pass (a process out of file
    // descriptors for the moment), and the next job tries again.
    auto libs = detail::open_libraries(kSonames);
    if (!libs) return libs.error();
    // The store is the last step, after all five handles are in place, so the unlocked check above
    // cannot let a thread through to a partial set.
    g_libraries.store(new std::vector<dynlib::Library>(std::move(*libs)));
    return ok();
}

}  // namespace qm::av

// The look-up goes to the library's handle, never to the global scope: where a program links
// FFmpeg as well (the tests), its calls and FFmpeg's own calls between its libraries land on
// these definitions, and each still reaches the library's function, not itself.
#define QM_AV_FORWARD(lib, ret, name, params, args)                                                     \
    extern "C" ret name params {                                                                        \
        static const auto real = reinterpret_cast<decltype(&::name)>(qm::av::resolve(qm::av::lib, #name)); \
        return real args;                                                                               \
    }

// libavutil
QM_AV_FORWARD(avutil, AVAudioFifo*, av_audio_fifo_alloc, (enum AVSampleFormat f, int channels, int n), (f, channels, n))
QM_AV_FORWARD(avutil, void, av_audio_fifo_free, (AVAudioFifo* af), (af))
QM_AV_FORWARD(avutil, int, av_audio_fifo_read, (AVAudioFifo* af, void** data, int n), (af, data, n))
QM_AV_FORWARD(avutil, int, av_audio_fifo_size, (AVAudioFifo* af), (af))
QM_AV_FORWARD(avutil, int, av_audio_fifo_write, (AVAudioFifo* af, void** data, int n), (af, data, n))
QM_AV_FORWARD(avutil, AVBufferRef*, av_buffer_alloc, (size_t size), (size))
QM_AV_FORWARD(avutil, int, av_buffer_get_ref_count, (const AVBufferRef* buf), (buf))
QM_AV_FORWARD(avutil, AVBufferRef*, av_buffer_ref, (const AVBufferRef* buf), (buf))
QM_AV_FORWARD(avutil, void, av_buffer_unref, (AVBufferRef** buf), (buf))
QM_AV_FORWARD(avutil, int, av_channel_layout_copy, (AVChannelLayout* dst, const AVChannelLayout* src), (dst, src))
QM_AV_FORWARD(avutil, void, av_channel_layout_default, (AVChannelLayout* layout, int channels), (layout, channels))
QM_AV_FORWARD(avutil, AVFrame*, av_frame_alloc, (void), ())
QM_AV_FORWARD(avutil, void, av_frame_free, (AVFrame** frame), (frame))
QM_AV_FORWARD(avutil, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
QM_AV_FORWARD(avutil, void, av_frame_unref, (AVFrame* frame), (frame))
QM_AV_FORWARD(avutil, void, av_frame_move_ref, (AVFrame* dst, AVFrame* src), (dst, src))
QM_AV_FORWARD(avutil, void, av_image_copy,
              (uint8_t* dst[4], int dst_lines[4], const uint8_t* src[4], const int src_lines[4], enum AVPixelFormat f,
               int w, int h),
              (dst, dst_lines, src, src_lines, f, w, h))
QM_AV_FORWARD(avutil, int, av_image_fill_arrays,
              (uint8_t* dst[4], int dst_lines[4], const uint8_t* src, enum AVPixelFormat f, int w, int h, int align),
              (dst, dst_lines, src, f, w, h, align))
QM_AV_FORWARD(avutil, int, av_image_get_buffer_size, (enum AVPixelFormat f, int w, int h, int align), (f, w, h, align))
QM_AV_FORWARD(avutil, void, av_log_set_level, (int level), (level))
QM_AV_FORWARD(avutil, int, av_opt_set, (void* obj, const char* name, const char* val, int flags), (obj, name, val, flags))
QM_AV_FORWARD(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
QM_AV_FORWARD(avutil, int, av_strerror, (int err, char* buf, size_t size), (err, buf, size))

// libswresample
QM_AV_FORWARD(swresample, int, swr_alloc_set_opts2,
              (struct SwrContext** ps, AVChannelLayout* out_layout, enum AVSampleFormat out_fmt, int out_rate,
               AVChannelLayout* in_layout, enum AVSampleFormat in_fmt, int in_rate, int log_offset, void* log_ctx),
              (ps, out_layout, out_fmt, out_rate, in_layout, in_fmt, in_rate, log_offset, log_ctx))
QM_AV_FORWARD(swresample, void, swr_close, (struct SwrContext* s), (s))
QM_AV_FORWARD(swresample, int, swr_convert,
              (struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
              (s, out, out_count, in, in_count))
QM_AV_FORWARD(swresample, void, swr_free, (struct SwrContext** s), (s))
QM_AV_FORWARD(swresample, int, swr_get_out_samples, (struct SwrContext* s, int in_samples), (s, in_samples))
QM_AV_FORWARD(swresample, int, swr_init, (struct SwrContext* s), (s))

// libswscale
QM_AV_FORWARD(swscale, void, sws_freeContext, (struct SwsContext* c), (c))
QM_AV_FORWARD(swscale, struct SwsContext*, sws_getCachedContext,
              (struct SwsContext* c, int src_w, int src_h, enum AVPixelFormat src_fmt, int dst_w, int dst_h,
               enum AVPixelFormat dst_fmt, int flags, SwsFilter* src_filter, SwsFilter* dst_filter, const double* param),
              (c, src_w, src_h, src_fmt, dst_w, dst_h, dst_fmt, flags, src_filter, dst_filter, param))
QM_AV_FORWARD(swscale, const int*, sws_getCoefficients, (int colorspace), (colorspace))
QM_AV_FORWARD(swscale, int, sws_scale,
              (struct SwsContext* c, const uint8_t* const src[], const int src_stride[], int y, int h,
               uint8_t* const dst[], const int dst_stride[]),
              (c, src, src_stride, y, h, dst, dst_stride))
QM_AV_FORWARD(swscale, int, sws_setColorspaceDetails,
              (struct SwsContext* c, const int inv_table[4], int src_range, const int table[4], int dst_range,
               int brightness, int contrast, int saturation),
              (c, inv_table, src_range, table, dst_range, brightness, contrast, saturation))

// libavcodec
QM_AV_FORWARD(avcodec, AVPacket*, av_packet_alloc, (void), ())
QM_AV_FORWARD(avcodec, AVPacket*, av_packet_clone, (const AVPacket* src), (src))
QM_AV_FORWARD(avcodec, void, av_packet_free, (AVPacket** pkt), (pkt))
QM_AV_FORWARD(avcodec, void, av_packet_rescale_ts, (AVPacket* pkt, AVRational src, AVRational dst), (pkt, src, dst))
QM_AV_FORWARD(avcodec, void, av_packet_unref, (AVPacket* pkt), (pkt))
QM_AV_FORWARD(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
QM_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
QM_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
QM_AV_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
QM_AV_FORWARD(avcodec, void, avcodec_flush_buffers, (AVCodecContext* ctx), (ctx))
QM_AV_FORWARD(avcodec, void, avcodec_free_context, (AVCodecContext** ctx), (ctx))
QM_AV_FORWARD(avcodec, int, avcodec_open2, (AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options),
              (ctx, codec, options))
QM_AV_FORWARD(avcodec, int, avcodec_parameters_copy, (AVCodecParameters* dst, const AVCodecParameters* src),
              (dst, src))
QM_AV_FORWARD(avcodec, int, avcodec_parameters_from_context, (AVCodecParameters* par, const AVCodecContext* ctx),
              (par, ctx))
QM_AV_FORWARD(avcodec, int, avcodec_parameters_to_context, (AVCodecContext* ctx, const AVCodecParameters* par),
              (ctx, par))
QM_AV_FORWARD(avcodec, int, avcodec_receive_frame, (AVCodecContext* ctx, AVFrame* frame), (ctx, frame))
QM_AV_FORWARD(avcodec, int, avcodec_receive_packet, (AVCodecContext* ctx, AVPacket* pkt), (ctx, pkt))
QM_AV_FORWARD(avcodec, int, avcodec_send_frame, (AVCodecContext* ctx, const AVFrame* frame), (ctx, frame))
QM_AV_FORWARD(avcodec, int, avcodec_send_packet, (AVCodecContext* ctx, const AVPacket* pkt), (ctx, pkt))

// libavformat
QM_AV_FORWARD(avformat, int, av_find_best_stream,
              (AVFormatContext* ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
              (ic, type, wanted, related, decoder, flags))
QM_AV_FORWARD(avformat, int, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
QM_AV_FORWARD(avformat, int, av_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
QM_AV_FORWARD(avformat, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
QM_AV_FORWARD(avformat, int, av_seek_frame, (AVFormatContext* s, int stream, int64_t timestamp, int flags),
              (s, stream, timestamp, flags))
QM_AV_FORWARD(avformat, int, av_write_trailer, (AVFormatContext* s), (s))
QM_AV_FORWARD(avformat, int, avformat_alloc_output_context2,
              (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),
              (ctx, oformat, format_name, filename))
QM_AV_FORWARD(avformat, AVFormatContext*, avformat_alloc_context, (void), ())
QM_AV_FORWARD(avformat, void, avformat_close_input, (AVFormatContext** s), (s))
QM_AV_FORWARD(avformat, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options))
QM_AV_FORWARD(avformat, void, avformat_free_context, (AVFormatContext* s), (s))
QM_AV_FORWARD(avformat, AVStream*, avformat_new_stream, (AVFormatContext* s, const AVCodec* c), (s, c))
QM_AV_FORWARD(avformat, int, avformat_open_input,
              (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
              (ps, url, fmt, options))
QM_AV_FORWARD(avformat, int, avformat_write_header, (AVFormatContext* s, AVDictionary** options), (s, options))
QM_AV_FORWARD(avformat, int, avio_closep, (AVIOContext** s), (s))
QM_AV_FORWARD(avformat, int, avio_open, (AVIOContext** s, const char* url, int flags), (s, url, flags))
