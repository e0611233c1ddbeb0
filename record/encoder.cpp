// The MP4 writer over libavformat, libx264 and the native AAC encoder.
#include "record/encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "record/av_library.hpp"

namespace qm::encoder {

// Outside the anonymous namespace: the encoder's Impl, a class of the header, holds them.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

namespace {

constexpr const char* kTarget = "quillmark_record::encoder";
constexpr int kSampleRate = 48000;
constexpr int kAacFrame = 1024;

Error av_error(int code, std::string step) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return std::move(Error(std::string(buf) + " (" + std::to_string(code) + ")").context(std::move(step)));
}

// The level_idc of the first SPS in Annex B or avcC extradata.
std::optional<uint32_t> sps_level(const uint8_t* d, int n) {
    if (!d || n < 4) return std::nullopt;
    if (d[0] == 1) return d[3];  // avcC: version, profile, compatibility, level
    for (int i = 0; i + 4 < n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == 7 && i + 6 < n) return d[i + 6];
    }
    return std::nullopt;
}

}  // namespace

struct Mp4Encoder::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* vstream = nullptr;
    AVStream* astream = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::unique_ptr<AVPacket, PacketFree> pkt{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFree> vframe{av_frame_alloc()};
    std::unique_ptr<AVFrame, FrameFree> aframe{av_frame_alloc()};
    uint32_t width = 0, height = 0, fps = 0;
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVColorSpace matrix = AVCOL_SPC_BT709;
    AVColorRange range = AVCOL_RANGE_MPEG;
    std::size_t frame_bytes = 0;
    // Durations of the frames sent and not yet received back, by pts: the x264 wrapper leaves
    // packet durations 0, and the last frame would otherwise come out without one.
    std::map<int64_t, int64_t> durations;
    int64_t last_video_pts = -1;
    // A live recording (the fragmented file): each frame comes with the slots it lasts and goes to
    // the encoder at once, each packet goes to the muxer at once, and each video packet to the
    // file with the fragment it closes. What a kill takes is then only the frame being encoded.
    bool live = false;
    int64_t video_end = 0;  // the slot after the last frame sent
    bool audio_muxed = false;
    std::optional<int64_t> audio_next_pts;
    bool header_written = false;
    bool finalized = false;

    // The frame pool.
    mutable std::mutex pool_mu;
    std::unique_lock<std::mutex> pool_lock{pool_mu, std::defer_lock};
    std::vector<AVBufferRef*> buffers;
    std::optional<std::size_t> current;
    std::optional<std::size_t> pending;
    // The last frame taken and not yet encoded; always the current buffer, which
    // `begin_frame` never hands out.
    struct Held {
        std::size_t buffer;
        int64_t first, end;  // its first slot, and the slot its own duration ends at
    };
    std::optional<Held> held;

    ~Impl() {
        for (auto* b : buffers) av_buffer_unref(&b);
        if (fifo) av_audio_fifo_free(fifo);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    Status drain(AVCodecContext* ctx, AVStream* st, const char* step) {
        for (;;) {
            int r = avcodec_receive_packet(ctx, pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return av_error(r, std::string("avcodec_receive_packet(") + step + ")");
            if (ctx == video) {
                auto it = durations.find(pkt->pts);
                if (it != durations.end()) {
                    pkt->duration = it->second;
                    durations.erase(durations.begin(), std::next(it));
                } else if (pkt->duration == 0) {
                    pkt->duration = 1;
                }
            }
            av_packet_rescale_ts(pkt.get(), ctx->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (live) {
                // Each stream's packets come in order; the interleaving queue would hold the
                // video back for as long as the audio lags (and the other way round).
                r = av_write_frame(fmt, pkt.get());
                av_packet_unref(pkt.get());
                if (r < 0) return av_error(r, std::string("av_write_frame(") + step + ")");
                if (ctx == audio) audio_muxed = true;
                // The fragment goes to the file with each video packet, once every stream has
                // data (the first fragment carries the index, which says where each track starts).
                if (ctx == video && (!audio || audio_muxed) && (r = av_write_frame(fmt, nullptr)) < 0)
                    return av_error(r, "av_write_frame(flush)");
                continue;
            }
            r = av_interleaved_write_frame(fmt, pkt.get());
            av_packet_unref(pkt.get());
            if (r < 0) return av_error(r, std::string("av_interleaved_write_frame(") + step + ")");
        }
    }

    // The output slot (of 1/fps) that a time falls on or before: slot n shows the newest frame
    // whose time is at or before n / fps. A time up to a millisecond past a slot counts as on it:
    // containers keep frame times in their own units, which may round them that far.
    int64_t slot_at_or_after(int64_t time) const {
        constexpr int64_t kTolerance = 10'000;  // 1 ms in 100 ns units
        const int64_t scaled = (time - kTolerance) * int64_t(fps);
        return scaled <= 0 ? 0 : (scaled + 9'999'999) / 10'000'000;
    }

    // Takes the current buffer as a frame at `time` (100 ns) for `duration`. Each frame is held
    // until the next one says which slots it keeps: from the first slot at or after its time up
    // to the next frame's first slot, so that every slot shows the newest frame at or before it
    // and none stays empty. A frame whose first slot a newer frame also reaches is never shown.
    Status send_current(int64_t time, int64_t duration) {
        int64_t first = slot_at_or_after(time);
        const int64_t end = slot_at_or_after(time + duration);
        if (live) {
            first = std::max(first, video_end);
            const int64_t until = std::max(end, first + 1);
            held = Held{*current, first, until};
            if (until - first > 1) {
                // Readers of the file take a sample's duration from the next sample's time, and
                // the last one's as a single slot: a picture that lasts several slots goes out as
                // itself and a repeat for its last slot, so that the file is as long as what was
                // written whenever it ends.
                QM_TRY(send_held(until - 1));
                held = Held{*current, until - 1, until};
            }
            return send_held(until);
        }
        if (held) {
            first = std::max(first, held->first);
            if (first > held->first) QM_TRY(send_held(first));
        }
        held = Held{*current, first, end};
        return {};
    }

    // Encodes the held frame for the slots up to `until`.
    Status send_held(int64_t until) {
        const Held h = *held;
        held.reset();
        const int64_t pts = h.first;
        if (until <= pts) return {};
        AVFrame* f = vframe.get();
        av_frame_unref(f);
        f->format = AV_PIX_FMT_NV12;
        f->width = int(width);
        f->height = int(height);
        f->buf[0] = av_buffer_ref(buffers[h.buffer]);
        if (!f->buf[0]) return Error("out of memory").context("av_buffer_ref(video)");
        f->data[0] = f->buf[0]->data;
        f->data[1] = f->buf[0]->data + std::size_t(width) * height;
        f->linesize[0] = f->linesize[1] = int(width);
        f->pts = pts;
        f->color_range = range;
        f->colorspace = matrix;
        f->color_primaries = primaries;
        f->color_trc = transfer;
        durations[pts] = until - pts;
        last_video_pts = pts;
        video_end = until;
        const int r = avcodec_send_frame(video, f);
        av_frame_unref(f);
        if (r < 0) return av_error(r, "avcodec_send_frame(video)");
        return drain(video, vstream, "video");
    }

    // The last frame at the end: its own slots, at least one when it would be the only one.
    Status send_last() {
        if (!held) return {};
        const int64_t until = std::max(held->end, last_video_pts < 0 ? held->first + 1 : held->first);
        return send_held(until);
    }

    Status encode_audio_frames(bool flush) {
        while (av_audio_fifo_size(fifo) >= kAacFrame || (flush && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(av_audio_fifo_size(fifo), kAacFrame);
            AVFrame* f = aframe.get();
            av_frame_unref(f);
            f->nb_samples = n;
            f->format = AV_SAMPLE_FMT_FLTP;
            f->sample_rate = kSampleRate;
            av_channel_layout_copy(&f->ch_layout, &audio->ch_layout);
            int r = av_frame_get_buffer(f, 0);
            if (r < 0) return av_error(r, "av_frame_get_buffer(audio)");
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(f->data), n) < n)
                return Error("audio FIFO underrun").context("av_audio_fifo_read");
            f->pts = *audio_next_pts;
            *audio_next_pts += n;
            r = avcodec_send_frame(audio, f);
            av_frame_unref(f);
            if (r < 0) return av_error(r, "avcodec_send_frame(audio)");
            QM_TRY(drain(audio, astream, "audio"));
        }
        return {};
    }
};

std::string level_text(std::optional<uint32_t> level) { return level ? std::to_string(*level) : "not reported"; }

namespace {

Result<std::unique_ptr<Mp4Encoder::Impl>> open_file(const std::filesystem::path& path, EncoderConfig c, bool with_audio) {
    auto m = std::make_unique<Mp4Encoder::Impl>();
    if (!m->pkt || !m->vframe || !m->aframe) return Error("out of memory").context("av_packet_alloc");
    m->width = c.width;
    m->height = c.height;
    m->fps = std::max(1u, c.fps);
    m->frame_bytes = std::size_t(c.width) * c.height * 3 / 2;
    m->primaries = AVColorPrimaries(c.colour_primaries);
    m->transfer = AVColorTransferCharacteristic(c.colour_transfer);
    m->matrix = AVColorSpace(c.colour_matrix);
    m->range = c.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    m->live = c.fragmented;
    const std::string p = path.string();
    int r = avformat_alloc_output_context2(&m->fmt, nullptr, "mp4", p.c_str());
    if (r < 0 || !m->fmt) return av_error(r < 0 ? r : AVERROR(ENOMEM), "avformat_alloc_output_context2");

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return Error("libx264 is not available in this FFmpeg").context("avcodec_find_encoder(H.264)");
    m->video = avcodec_alloc_context3(x264);
    if (!m->video) return Error("out of memory").context("avcodec_alloc_context3(video)");
    AVCodecContext* v = m->video;
    v->width = int(c.width);
    v->height = int(c.height);
    v->pix_fmt = AV_PIX_FMT_NV12;
    v->time_base = AVRational{1, int(m->fps)};
    v->framerate = AVRational{int(m->fps), 1};
    v->bit_rate = int64_t(std::max(c.bitrate_kbps, 100u)) * 1000;
    v->gop_size = int(2 * m->fps);
    v->sample_aspect_ratio = AVRational{1, 1};
    v->color_range = m->range;
    v->color_primaries = m->primaries;
    v->color_trc = m->transfer;
    v->colorspace = m->matrix;
    v->field_order = AV_FIELD_PROGRESSIVE;
    if (m->fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(v->priv_data, "preset", "veryfast", 0);
    av_opt_set(v->priv_data, "profile", "high", 0);
    // What the encoder holds back is lost with a crash, and on a busy machine each frame it holds
    // stands for a long time: a recording's encoder holds none (no B-frames, no look-ahead, the
    // threads share each frame), so a frame is in the file as soon as it is encoded.
    if (c.fragmented) av_opt_set(v->priv_data, "tune", "zerolatency", 0);
    if ((r = avcodec_open2(v, x264, nullptr)) < 0) return av_error(r, "avcodec_open2(video H.264)");
    m->vstream = avformat_new_stream(m->fmt, nullptr);
    if (!m->vstream) return Error("out of memory").context("avformat_new_stream(video)");
    m->vstream->time_base = v->time_base;
    m->vstream->avg_frame_rate = v->framerate;
    m->vstream->sample_aspect_ratio = v->sample_aspect_ratio;
    if ((r = avcodec_parameters_from_context(m->vstream->codecpar, v)) < 0)
        return av_error(r, "avcodec_parameters_from_context(video)");

    if (with_audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) return Error("no AAC encoder in this FFmpeg").context("avcodec_find_encoder(AAC)");
        m->audio = avcodec_alloc_context3(aac);
        if (!m->audio) return Error("out of memory").context("avcodec_alloc_context3(audio)");
        AVCodecContext* a = m->audio;
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = kSampleRate;
        av_channel_layout_default(&a->ch_layout, 2);
        a->bit_rate = 192000;
        a->profile = FF_PROFILE_AAC_LOW;
        a->time_base = AVRational{1, kSampleRate};
        if (m->fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(a, aac, nullptr)) < 0) return av_error(r, "avcodec_open2(audio AAC)");
        m->astream = avformat_new_stream(m->fmt, nullptr);
        if (!m->astream) return Error("out of memory").context("avformat_new_stream(audio)");
        m->astream->time_base = a->time_base;
        if ((r = avcodec_parameters_from_context(m->astream->codecpar, a)) < 0)
            return av_error(r, "avcodec_parameters_from_context(audio)");
        m->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kAacFrame * 4);
        if (!m->fifo) return Error("out of memory").context("av_audio_fifo_alloc");
    }

    if (c.fragmented) {
        // A fragment with each video packet (see `drain`), and until every stream has data at
        // every key frame and at least every quarter second; each goes to the file as soon as it
        // is cut. The index goes out with the first fragment, so that it can still say where each
        // track starts (the video's reordering delay, the audio's priming).
        if ((r = av_opt_set(m->fmt->priv_data, "movflags", "+delay_moov+frag_keyframe+default_base_moof", 0)) < 0 ||
            (r = av_opt_set(m->fmt->priv_data, "frag_duration", "250000", 0)) < 0)
            return av_error(r, "av_opt_set(movflags)");
        m->fmt->flush_packets = 1;
        m->fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    if ((r = avio_open(&m->fmt->pb, p.c_str(), AVIO_FLAG_WRITE)) < 0) return av_error(r, "avio_open(" + p + ")");
    if ((r = avformat_write_header(m->fmt, nullptr)) < 0) return av_error(r, "avformat_write_header");
    m->header_written = true;
    return m;
}

}  // namespace

Result<std::unique_ptr<Mp4Encoder>> Mp4Encoder::create(const std::filesystem::path& path, EncoderConfig config,
                                                       bool with_audio) {
    const std::string name = "libx264 (software)";
    if (config.fps > kMaxSoftwareFps) {
        log::warn(kTarget, "{} fps needs a hardware encoder, got {}; recording at {} fps", config.fps, name,
                  kMaxSoftwareFps);
        config.fps = kMaxSoftwareFps;
    }
    QM_TRY(av::load_av());
    av_log_set_level(AV_LOG_ERROR);
    auto impl = open_file(path, config, with_audio);
    if (!impl) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return std::move(impl.error().context(std::to_string(config.width) + "x" + std::to_string(config.height) +
                                              " @ " + std::to_string(config.fps) + " fps"));
    }
    std::unique_ptr<Mp4Encoder> e(new Mp4Encoder());
    e->impl_ = std::move(*impl);
    e->name_ = name;
    e->fps_ = e->impl_->fps;
    e->frame_bytes_ = e->impl_->frame_bytes;
    const auto level = sps_level(e->impl_->video->extradata, e->impl_->video->extradata_size);
    log::info(kTarget, "H.264 encoder {}: {}x{} @ {} fps, level {}", name, config.width, config.height, e->fps_,
              level_text(level));
    return e;
}

Mp4Encoder::~Mp4Encoder() = default;

bool Mp4Encoder::has_audio() const { return impl_->audio != nullptr; }

Result<Mp4Encoder::NewFrame> Mp4Encoder::begin_frame() {
    Impl& m = *impl_;
    m.pool_lock.lock();
    // A buffer is free when the pool holds the only reference to it.
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < m.buffers.size(); ++i) {
        if (m.current && *m.current == i) continue;
        if (av_buffer_get_ref_count(m.buffers[i]) == 1) {
            pick = i;
            break;
        }
    }
    if (!pick) {
        AVBufferRef* fresh = av_buffer_alloc(m.frame_bytes);
        if (!fresh) {
            m.pool_lock.unlock();
            return Error("out of memory").context("av_buffer_alloc(NV12 frame)");
        }
        if (m.buffers.size() < kMaxPoolBuffers) {
            m.buffers.push_back(fresh);
            pick = m.buffers.size() - 1;
        } else {
            pick = (m.current && *m.current == 0) ? 1 : 0;
            av_buffer_unref(&m.buffers[*pick]);
            m.buffers[*pick] = fresh;
        }
    }
    m.pending = pick;
    NewFrame nf;
    nf.data = m.buffers[*pick]->data;
    if (m.current) nf.previous = m.buffers[*m.current]->data;
    return nf;
}

void Mp4Encoder::abandon_frame() {
    impl_->pending.reset();
    if (impl_->pool_lock.owns_lock()) impl_->pool_lock.unlock();
}

Status Mp4Encoder::commit_frame(int64_t time, int64_t duration) {
    Impl& m = *impl_;
    if (!m.pending) return Error("no frame to commit");
    m.current = m.pending;
    m.pending.reset();
    m.pool_lock.unlock();
    return m.send_current(time, duration);
}

Result<bool> Mp4Encoder::write_video(int64_t time, int64_t duration) {
    Impl& m = *impl_;
    {
        std::lock_guard g(m.pool_mu);
        if (!m.current) return false;
    }
    QM_TRY(m.send_current(time, duration));
    return true;
}

Status Mp4Encoder::write_audio(std::span<const uint8_t> pcm, int64_t time, int64_t) {
    Impl& m = *impl_;
    if (!m.audio || pcm.empty()) return {};
    const int n = int(pcm.size() / 4);
    if (!m.audio_next_pts) m.audio_next_pts = time * kSampleRate / 10'000'000;
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto s = [&](int k) {
            return float(int16_t(uint16_t(pcm[std::size_t(k)]) | uint16_t(pcm[std::size_t(k) + 1]) << 8)) / 32768.0f;
        };
        left[std::size_t(i)] = s(i * 4);
        right[std::size_t(i)] = s(i * 4 + 2);
    }
    void* planes[2] = {left.data(), right.data()};
    if (av_audio_fifo_write(m.fifo, planes, n) < n) return Error("out of memory").context("av_audio_fifo_write");
    return m.encode_audio_frames(false);
}

Status Mp4Encoder::finalize() {
    Impl& m = *impl_;
    if (m.finalized) return Error("the recording was already finalized");
    m.finalized = true;
    Status result;
    auto keep = [&](Status st) {
        if (!st && result) result = std::move(st);
    };
    if (m.audio) {
        keep(m.encode_audio_frames(true));
        if (int r = avcodec_send_frame(m.audio, nullptr); r < 0 && r != AVERROR_EOF)
            keep(av_error(r, "avcodec_send_frame(audio flush)"));
        keep(m.drain(m.audio, m.astream, "audio"));
    }
    keep(m.send_last());
    if (int r = avcodec_send_frame(m.video, nullptr); r < 0 && r != AVERROR_EOF)
        keep(av_error(r, "avcodec_send_frame(video flush)"));
    keep(m.drain(m.video, m.vstream, "video"));
    if (m.header_written) {
        if (int r = av_write_trailer(m.fmt); r < 0) keep(av_error(r, "av_write_trailer"));
    }
    if (m.fmt->pb) {
        if (int r = avio_closep(&m.fmt->pb); r < 0) keep(av_error(r, "avio_close"));
    }
    if (!result) return std::move(result.error().context("finalizing the MP4 file"));
    return result;
}

std::size_t Mp4Encoder::pool_size() const {
    std::lock_guard g(impl_->pool_mu);
    return impl_->buffers.size();
}
std::optional<std::size_t> Mp4Encoder::pool_current() const {
    std::lock_guard g(impl_->pool_mu);
    return impl_->current;
}

}  // namespace qm::encoder
