// Fragmented to plain MP4 by copying packets through libavformat.
#include "record/remux.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "record/av_library.hpp"
#include "record/trim.hpp"

namespace qm::media {
namespace {

namespace fs = std::filesystem;

Error av_error(int code, std::string step) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    // A system failure keeps its code (FFmpeg's own errors are tags far above any errno).
    const int err = -code;
    const std::error_code ec = err > 0 && err < 4096 ? std::error_code(err, std::generic_category()) : std::error_code();
    return std::move(Error(std::string(buf), ec).context(std::move(step)));
}

// A write that failed for want of room: the disk or the user's quota is full, or the file
// reached the file size limit.
bool no_room(const Error& e) {
    const auto c = e.code();
    return c == std::errc::no_space_on_device || c == std::errc::file_too_large || c == std::error_code(EDQUOT, std::generic_category());
}

struct Box {
    uint64_t size = 0;  // the whole box, header included; 0: to the end of its parent
    std::array<char, 4> type{};
    uint32_t header = 8;
};

// The box header at the stream's position, none at the end or on a short read.
std::optional<Box> read_box(std::istream& in) {
    unsigned char h[8];
    if (!in.read(reinterpret_cast<char*>(h), 8)) return std::nullopt;
    Box b;
    b.size = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
    std::memcpy(b.type.data(), h + 4, 4);
    if (b.size == 1) {
        unsigned char l[8];
        if (!in.read(reinterpret_cast<char*>(l), 8)) return std::nullopt;
        b.size = 0;
        for (unsigned char c : l) b.size = b.size << 8 | c;
        b.header = 16;
    }
    return b;
}

bool is(const Box& b, const char* type) { return std::memcmp(b.type.data(), type, 4) == 0; }

// The bytes per entry of the sample tables whose version and flags are followed by an entry
// count: time to sample, composition offsets, sample to chunk, sync samples and chunk offsets;
// 0 for every other box.
uint64_t table_entry_size(const Box& b) {
    if (is(b, "stts") || is(b, "ctts") || is(b, "co64")) return 8;
    if (is(b, "stsc")) return 12;
    if (is(b, "stss") || is(b, "stco")) return 4;
    return 0;
}

Error table_claim(const std::string& shown, const Box& b, uint64_t at, uint32_t count, uint64_t room) {
    return Error(fmt::format("{} is damaged: the {} table at byte {} claims {} entries in {} bytes", shown,
                             std::string_view(b.type.data(), 4), at, count, room));
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

Status copy_packets(const fs::path& source, const fs::path& temp) {
    QM_TRY(check_sample_tables(source));
    const std::string src = source.string(), dst = temp.string();
    AVFormatContext* raw_in = nullptr;
    if (int r = avformat_open_input(&raw_in, src.c_str(), nullptr, nullptr); r < 0)
        return av_error(r, "avformat_open_input");
    std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
    if (int r = avformat_find_stream_info(in.get(), nullptr); r < 0) return av_error(r, "avformat_find_stream_info");

    AVFormatContext* raw_out = nullptr;
    if (int r = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", dst.c_str()); r < 0 || !raw_out)
        return av_error(r < 0 ? r : AVERROR(ENOMEM), "avformat_alloc_output_context2");
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw_out);
    // Input stream index -> output stream index; -1 for streams left out.
    std::vector<int> map(in->nb_streams, -1);
    int video = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* is = in->streams[i];
        const AVMediaType type = is->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* os = avformat_new_stream(out.get(), nullptr);
        if (!os) return Error("out of memory").context("avformat_new_stream");
        if (int r = avcodec_parameters_copy(os->codecpar, is->codecpar); r < 0)
            return av_error(r, "avcodec_parameters_copy");
        os->codecpar->codec_tag = 0;
        os->time_base = is->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        os->sample_aspect_ratio = is->sample_aspect_ratio;
        map[i] = os->index;
        if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = int(i);
    }
    if (video < 0) return Error(fmt::format("{} has no video stream", utf8::display(source)));
    if (int r = avio_open(&out->pb, dst.c_str(), AVIO_FLAG_WRITE); r < 0) return av_error(r, "avio_open(" + dst + ")");
    if (int r = avformat_write_header(out.get(), nullptr); r < 0) return av_error(r, "avformat_write_header");

    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt) return Error("out of memory").context("av_packet_alloc");
    uint64_t video_packets = 0;
    for (;;) {
        // The end of the file, or the first damage a crash left: what came before is kept.
        if (av_read_frame(in.get(), pkt.get()) < 0) break;
        const int si = pkt->stream_index;
        if (si < 0 || unsigned(si) >= map.size() || map[unsigned(si)] < 0 || (pkt->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(pkt.get());
            continue;
        }
        AVStream* os = out->streams[map[unsigned(si)]];
        av_packet_rescale_ts(pkt.get(), in->streams[si]->time_base, os->time_base);
        pkt->stream_index = os->index;
        pkt->pos = -1;
        if (si == video) ++video_packets;
        const int r = av_interleaved_write_frame(out.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (r < 0) return av_error(r, "av_interleaved_write_frame");
    }
    if (video_packets == 0) return Error(fmt::format("{} holds no whole video frame", utf8::display(source)));
    if (int r = av_write_trailer(out.get()); r < 0) return av_error(r, "av_write_trailer");
    if (int r = avio_closep(&out->pb); r < 0) return av_error(r, "avio_close");
    return ok();
}

}  // namespace

Result<bool> is_fragmented(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(fmt::format("cannot open {}", utf8::display(path)));
    // Top-level boxes up to the movie box; inside it, a movie-extends box marks fragments.
    uint64_t at = 0;
    while (auto b = read_box(in)) {
        if (is(*b, "moov")) {
            const uint64_t end = b->size ? at + b->size : UINT64_MAX;
            uint64_t child = at + b->header;
            while (child < end) {
                in.seekg(std::streamoff(child));
                auto c = read_box(in);
                if (!c) break;
                if (is(*c, "mvex")) return true;
                if (c->size < c->header) break;
                child += c->size;
            }
            return false;
        }
        if (b->size == 0 || b->size < b->header) return false;
        at += b->size;
        in.seekg(std::streamoff(at));
    }
    return false;
}

Status check_sample_tables(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ok();  // the demuxer opening it says why it cannot
    in.seekg(0, std::ios::end);
    const uint64_t file_size = uint64_t(in.tellg());
    const std::string shown = utf8::display(path);
    const auto damaged = [&](uint64_t at, uint32_t count, uint64_t room) {
        return Error(fmt::format("{} is damaged: the run of samples at byte {} claims {} samples in {} bytes", shown, at,
                                 count, room));
    };
    // The big-endian value of `n` bytes at the stream's position; none on a short read.
    const auto read_be = [&](int n) -> std::optional<uint64_t> {
        unsigned char b[8];
        if (!in.read(reinterpret_cast<char*>(b), n)) return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | b[i];
        return v;
    };
    uint64_t without_table = 0;  // samples claimed by runs that take the fragment's defaults
    bool fragments = false;  // the movie announces fragments, or the file holds some
    uint32_t tracks = 0, track_without_id = 0;  // the first track without a usable ID, counted from 1
    bool track_has_id = false;
    // Boxes between `from` and `to` at one level; the movie's sample tables and the movie
    // fragments are entered, every other box is stepped over.
    const auto walk = [&](auto& self, uint64_t from, uint64_t to) -> Status {
        for (uint64_t at = from; at + 8 <= to;) {
            in.clear();
            in.seekg(std::streamoff(at));
            auto b = read_box(in);
            if (!b) return ok();
            if (b->size != 0 && b->size < b->header) return ok();  // no box at all
            // A box may claim to run past its parent or the file (a file cut short does): the
            // demuxer reads its children up to where they end, so they are checked as far.
            const uint64_t declared_end = b->size == 0 ? to : at + b->size;
            const uint64_t end = std::min(declared_end, to);
            const uint64_t room = declared_end - at - b->header;
            if (is(*b, "mvex") || is(*b, "moof") || is(*b, "sidx") || is(*b, "mfra")) fragments = true;
            if (is(*b, "trak")) {
                ++tracks;
                track_has_id = false;
                QM_TRY(self(self, at + b->header, end));
                if (!track_has_id && !track_without_id) track_without_id = tracks;
            } else if (is(*b, "moov") || is(*b, "mdia") || is(*b, "minf") || is(*b, "stbl") || is(*b, "moof") ||
                       is(*b, "traf")) {
                QM_TRY(self(self, at + b->header, end));
            } else if (is(*b, "tkhd")) {
                // The track's ID follows its version, flags and two times (of 4 or 8 bytes).
                const auto version = read_be(1);
                if (version && in.seekg(3 + (*version == 1 ? 16 : 8), std::ios::cur)) {
                    const auto id = read_be(4);
                    track_has_id = id && *id <= uint64_t(INT32_MAX);
                }
            } else if (is(*b, "trun")) {
                const auto head = read_be(8);
                if (!head) return ok();
                const uint32_t flags = uint32_t(*head >> 32) & 0xffffff, count = uint32_t(*head);
                const uint64_t fixed = 8 + (flags & 0x001 ? 4 : 0) + (flags & 0x004 ? 4 : 0);
                const uint64_t each = 4 * uint64_t(!!(flags & 0x100) + !!(flags & 0x200) + !!(flags & 0x400) + !!(flags & 0x800));
                if (each ? fixed + each * count > room : count > kMaxRunWithoutTable) return damaged(at, count, room);
                if (!each) without_table += count;
            } else if (is(*b, "stsz") || is(*b, "stz2")) {
                // After the version and flags: stsz the size of every sample (0: a table
                // follows), stz2 the bits of each table entry in its low byte; then the count.
                const auto head = read_be(4) ? read_be(8) : std::nullopt;
                if (!head) return ok();
                const uint32_t field = uint32_t(*head >> 32), count = uint32_t(*head);
                if (is(*b, "stsz") && field != 0) {
                    // Every sample of one size lies in the file.
                    if (uint64_t(field) * count > file_size)
                        return Error(fmt::format("{} is damaged: the sample sizes at byte {} claim {} samples of {} bytes "
                                                 "in a file of {} bytes",
                                                 shown, at, count, field, file_size));
                } else {
                    const uint64_t bits = is(*b, "stsz") ? 32 : (field & 0xff);
                    if (12 + (uint64_t(count) * bits + 7) / 8 > room) return table_claim(shown, *b, at, count, room);
                }
            } else if (const uint64_t entry = table_entry_size(*b)) {
                const auto head = read_be(8);
                if (!head) return ok();
                const uint32_t count = uint32_t(*head);
                if (8 + entry * count > room) return table_claim(shown, *b, at, count, room);
            }
            if (declared_end >= to) return ok();
            at = end;
        }
        return ok();
    };
    QM_TRY(walk(walk, 0, file_size));
    // Every sample takes at least a byte of the file: the demuxer would spend seconds on an index
    // for the claims of a few kilobytes of runs before finding the file short.
    if (without_table > file_size)
        return Error(fmt::format("{} is damaged: its runs of samples without a table claim {} samples in {} bytes", shown,
                                 without_table, file_size));
    // The demuxer files each fragment under the IDs of all tracks: one track without an ID leaves
    // its fragment index broken, and every run of samples read after it costs a second of
    // searching.
    if (fragments && track_without_id)
        return Error(fmt::format("{} is damaged: its track {} has no valid track ID", shown, track_without_id));
    return ok();
}

Status remux_to_mp4(const fs::path& source, const fs::path& output) {
    QM_TRY(av::load_av());
    const fs::path temp = temp_sibling(output, naming::kRemuxTempSuffix, "remux");
    std::error_code ec;
    fs::remove(temp, ec);
    if (auto st = copy_packets(source, temp); !st) {
        fs::remove(temp, ec);
        return std::move(st.error().context(fmt::format("copying {} into a plain MP4", utf8::display(source))));
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::error_code rm;
        fs::remove(temp, rm);
        return std::move(Error::from_code(ec).context(fmt::format("cannot write {}", utf8::display(output))));
    }
    return ok();
}

Status cut_after_whole_fragments(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(fmt::format("cannot open {}", utf8::display(path)));
    in.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(in.tellg());
    // The end of the last whole box after which the file is complete: the movie box, or a
    // fragment's media data after its movie fragment box.
    uint64_t keep = 0, at = 0;
    bool movie = false, fragment = false, whole_fragment = false;
    while (at + 8 <= size) {
        in.clear();
        in.seekg(std::streamoff(at));
        auto b = read_box(in);
        if (!b || b->size < b->header || at + b->size > size) break;  // cut short, or to the end
        const uint64_t end = at + b->size;
        if (is(*b, "moov")) {
            movie = true;
            keep = end;
        } else if (is(*b, "moof")) {
            fragment = true;
        } else if (is(*b, "mdat")) {
            if (fragment && movie) {
                whole_fragment = true;
                keep = end;
            }
            fragment = false;
        } else if (!fragment) {
            keep = end;  // the file type, and boxes between fragments
        }
        at = end;
    }
    in.close();
    if (!movie || !whole_fragment)
        return Error(fmt::format("{} holds no whole fragment of a recording", utf8::display(path)));
    if (keep == size) return ok();
    std::error_code ec;
    fs::resize_file(path, keep, ec);
    if (ec) return std::move(Error::from_code(ec).context(fmt::format("cutting {}", utf8::display(path))));
    return ok();
}

Status keep_recording(const fs::path& source, const fs::path& output) {
    Status plain = remux_to_mp4(source, output);
    std::error_code ec;
    if (plain) {
        fs::remove(source, ec);
        return ok();
    }
    if (!no_room(plain.error())) return plain;
    // No room for a second copy: the fragments already written are the recording.
    log::warn("quillmark_record::media", "{}; the recording is kept in its fragments", plain.error().to_string());
    if (auto cut = cut_after_whole_fragments(source); !cut) return std::move(cut.error().context(plain.error().to_string()));
    fs::rename(source, output, ec);
    if (ec)
        return std::move(Error::from_code(ec).context(
            fmt::format("moving {} to {}", utf8::display(source), utf8::display(output))));
    return ok();
}

fs::path recovered_path(const fs::path& leftover) {
    constexpr std::string_view kTemp = ".recording.tmp.mp4";
    const std::string name = leftover.filename().string();
    if (name.size() > kTemp.size() && name.ends_with(kTemp))
        return leftover.parent_path() / (name.substr(0, name.size() - kTemp.size()) + ".mp4");
    return temp_sibling(leftover, ".recovered.mp4", "recording");
}

Result<fs::path> recover_recording(const fs::path& leftover) {
    if (!QM_TRY(is_fragmented(leftover))) return leftover;
    const fs::path plain = recovered_path(leftover);
    QM_TRY(keep_recording(leftover, plain));
    return plain;
}

}  // namespace qm::media
