// The file-backed camera: libavformat opens pictures and videos alike.
#include "record/webcam_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <thread>

#include "record/av_library.hpp"

namespace qm::webcam {

// Owns the FFmpeg state for one pass through the file. There is no seeking: starting over means
// building a new Decoder, which also resets draining. FileCamera::read uses frame, sws and scaled
// directly.
struct FileCamera::Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* scaled = nullptr;  // the scaler's output, in FFmpeg's own row layout
    int stream = -1;
    bool draining = false;

    // The FFmpeg free functions accept null, so a Decoder that open gave up on halfway is
    // destroyed the same way as a complete one.
    ~Decoder() {
        sws_freeContext(sws);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        av_frame_free(&scaled);
    }

    static Result<std::unique_ptr<Decoder>> open(const std::filesystem::path& file) {
        QM_TRY(av::load_av());  // before the members' FFmpeg allocations
        auto d = std::make_unique<Decoder>();
        if (avformat_open_input(&d->fmt, file.c_str(), nullptr, nullptr) < 0) return Error("cannot open " + file.string());
        if (avformat_find_stream_info(d->fmt, nullptr) < 0) return Error("no streams in " + file.string());
        const AVCodec* c = nullptr;
        // A still picture also appears as a video stream with one frame. The call picks the
        // decoder too, and gives a negative result when there is no video stream or no decoder for
        // it.
        d->stream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &c, 0);
        if (d->stream < 0 || !c) return Error("no picture in " + file.string());
        d->codec = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(d->codec, d->fmt->streams[d->stream]->codecpar);
        if (avcodec_open2(d->codec, c, nullptr) < 0) return Error("cannot decode " + file.string());
        return d;
    }

    // The next decoded picture; false at the end.
    bool next() {
        // Asks the decoder first and feeds it a packet only when it answers EAGAIN, because one
        // packet may yield no frame or several. Packets of other streams, such as sound, are read
        // and dropped.
        for (;;) {
            const int r = avcodec_receive_frame(codec, frame);
            if (r == 0) return true;
            // The end of the stream and a decoding error both land here, so the caller sees either
            // as the end.
            if (r != AVERROR(EAGAIN)) return false;
            if (draining) return false;
            if (av_read_frame(fmt, pkt) < 0) {
                draining = true;
                // The null packet switches the decoder to draining: frames it held back for
                // reordering still come out before it reports the end.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (pkt->stream_index == stream) avcodec_send_packet(codec, pkt);
            av_packet_unref(pkt);
        }
    }
};

FileCamera::FileCamera(std::string name, std::filesystem::path file, std::vector<v4l2::V4l2Format> formats, bool loop)
    : name_(std::move(name)), file_(std::move(file)), formats_(std::move(formats)), loop_(loop) {
    current_ = formats_.empty() ? v4l2::V4l2Format{640, 480, 0} : formats_.front();
}
FileCamera::~FileCamera() = default;

// Only records the size; the scaler picks it up at the next read. Set it before start_bgr24, which
// reports the size current at that moment.
Status FileCamera::set_format(const v4l2::V4l2Format& format) {
    current_ = format;
    return {};
}

Result<std::pair<uint32_t, uint32_t>> FileCamera::start_bgr24() {
    dec_ = QM_TRY(Decoder::open(file_));
    return std::pair{current_.width, current_.height};
}

Result<v4l2::ReadStatus> FileCamera::read(std::vector<uint8_t>& bgr, std::chrono::milliseconds timeout) {
    if (!dec_) return Error("the camera was not started");
    // Paces the frames: a timeout of 100 ms sleeps 33 ms, one of 10 ms sleeps 10 ms.
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(33)));
    if (!dec_->next()) {
        if (!loop_) return v4l2::ReadStatus::End;
        dec_ = QM_TRY(Decoder::open(file_));
        // A file that yields no frame even when freshly opened ends the stream here, instead of
        // being reopened for ever.
        if (!dec_->next()) return v4l2::ReadStatus::End;
    }
    AVFrame* f = dec_->frame;
    const int w = int(current_.width), h = int(current_.height);
    // Reuses the scaler while sizes and pixel format stay the same and replaces it when they
    // change, so a new set_format or a size change within the file needs no extra step.
    dec_->sws = sws_getCachedContext(dec_->sws, f->width, f->height, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGR24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!dec_->sws) return Error("cannot scale the file's pictures");
    // Into a picture of FFmpeg's own layout, whose rows are then copied out packed.
    QM_TRY(av::writable_picture(dec_->scaled, AV_PIX_FMT_BGR24, w, h));
    const AVFrame* s = dec_->scaled;
    sws_scale(dec_->sws, f->data, f->linesize, 0, f->height, s->data, s->linesize);
    bgr.resize(std::size_t(w) * h * 3);
    // FFmpeg may pad its rows, so linesize can exceed the w * 3 bytes of pixels (1920 for 640
    // columns); copying row by row drops the padding.
    for (int y = 0; y < h; ++y)
        std::memcpy(bgr.data() + std::size_t(y) * w * 3, s->data[0] + std::size_t(y) * s->linesize[0], std::size_t(w) * 3);
    av_frame_unref(f);
    ++served_;
    return v4l2::ReadStatus::Frame;
}

}  // namespace qm::webcam
