// PulseAudio capture over a private main loop per stream: the capture thread drives it without
// blocking, so nothing else of the program sees the connection.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>

#include "platform/audio/audio.hpp"
#include "platform/audio/pulse_library.hpp"

namespace qm::pulse {
namespace {

using std::chrono::steady_clock;

// Gives the text of the error the context recorded last, so callers ask for it right where a call
// fails, before a later failure replaces it.
std::string server_error(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// A main loop and a connected context.
struct Conn {
    // Both are null until connect() creates them, and the destructor releases just what exists. If
    // the library did not load, both are still null and no PulseAudio function is called.
    pa_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;

    // The context goes before the loop, because it was created on the loop's API and still uses it
    // while disconnecting.
    ~Conn() {
        if (ctx) {
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop) pa_mainloop_free(loop);
    }

    Status connect() {
        // Loading comes first, since the PulseAudio functions used below forward into this
        // library.
        QM_TRY_CTX(pulse_library().load(), std::string(kNoServer));
        loop = pa_mainloop_new();
        if (!loop) return Error("pa_mainloop_new failed");
        ctx = pa_context_new(pa_mainloop_get_api(loop), "Quillmark");
        if (!ctx) return Error("pa_context_new failed");
        // With NOAUTOSPAWN the client library does not start a sound server itself, so a machine
        // without one gets an error that carries kNoServer.
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Error(server_error(ctx)).context(std::string(kNoServer));
        // The connection is made while the loop runs. Each blocking turn (the 1) waits for events
        // and handles them, until the context is ready or has failed or ended.
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (st == PA_CONTEXT_READY) return {};
            if (!PA_CONTEXT_IS_GOOD(st)) return Error(server_error(ctx)).context(std::string(kNoServer));
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return Error("sound server main loop failed");
        }
    }

    // Runs the loop until the operation is done.
    Status wait(pa_operation* op) {
        // A null operation means the request was not even issued, so callers can pass the result
        // of a pa_context_get_* call straight in.
        if (!op) return Error(server_error(ctx));
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
                // Cancelling keeps the callback from running later with a pointer to the caller's
                // local result, which is gone once the caller returns the error.
                pa_operation_cancel(op);
                pa_operation_unref(op);
                return Error(server_error(ctx));
            }
        }
        pa_operation_unref(op);
        return {};
    }
};

struct SourceInfo {
    std::string name;
    std::string description;
    bool monitor = false;
    pa_sample_spec sample{};
};

// The callback runs inside wait(), once per source and once more with eol set to mark the end of
// the list, so `out` is complete when wait() succeeds.
Result<std::vector<SourceInfo>> sources(Conn& c) {
    std::vector<SourceInfo> out;
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        if (eol || !i) return;
        auto* v = static_cast<std::vector<SourceInfo>*>(ud);
        v->push_back({i->name ? i->name : "", i->description ? i->description : "",
                      i->monitor_of_sink != PA_INVALID_INDEX, i->sample_spec});
    };
    QM_TRY(c.wait(pa_context_get_source_info_list(c.ctx, cb, &out)));
    return out;
}

struct Defaults {
    std::string sink, source;
};
Result<Defaults> defaults(Conn& c) {
    Defaults d;
    auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
        auto* d = static_cast<Defaults*>(ud);
        if (!i) return;
        // A name the server leaves null stays an empty string here, which open() takes as having
        // no such default device.
        if (i->default_sink_name) d->sink = i->default_sink_name;
        if (i->default_source_name) d->source = i->default_source_name;
    };
    QM_TRY(c.wait(pa_context_get_server_info(c.ctx, cb, &d)));
    return d;
}

// The monitor source of a sink, or empty.
Result<std::string> monitor_of(Conn& c, const std::string& sink) {
    std::string out;
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
        if (eol || !i || !i->monitor_source_name) return;
        *static_cast<std::string*>(ud) = i->monitor_source_name;
    };
    QM_TRY(c.wait(pa_context_get_sink_info_by_name(c.ctx, sink.c_str(), cb, &out)));
    return out;
}

}  // namespace

struct CaptureStream::Impl {
    Conn conn;
    pa_stream* stream = nullptr;
    StreamFormat format;
    std::string source;
    // Bytes of one sample across the channels, such as 2 * 4 = 8 for stereo F32. read() divides by
    // it to turn bytes into frames.
    std::size_t frame_bytes = 0;

    // This body runs before the members are destroyed, so the stream is let go while the context
    // and loop in `conn` still exist.
    ~Impl() {
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }
};

CaptureStream::CaptureStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CaptureStream::~CaptureStream() = default;
const StreamFormat& CaptureStream::stream_format() const { return impl_->format; }
const std::string& CaptureStream::source() const { return impl_->source; }

// Connects, settles on a source name, looks up that source's sample format, then starts a record
// stream and waits until it is ready. An early return destroys `im`, which closes whatever was
// opened so far.
Result<std::unique_ptr<CaptureStream>> CaptureStream::open(bool loopback, const std::optional<std::string>& description,
                                                           bool& fell_back) {
    fell_back = false;
    auto im = std::make_unique<Impl>();
    Conn& c = im->conn;
    QM_TRY(c.connect());
    const Defaults d = QM_TRY(defaults(c));
    const std::vector<SourceInfo> all = QM_TRY(sources(c));

    std::string name;
    if (loopback) {
        if (d.sink.empty()) return Error("no default playback device");
        auto mon = monitor_of(c, d.sink);
        if (!mon || mon->empty()) return Error("no default playback device");
        name = *mon;
    } else {
        if (description) {
            // The first match wins when two microphones share a description.
            for (const auto& s : all)
                if (!s.monitor && s.description == *description) {
                    name = s.name;
                    break;
                }
            if (name.empty()) fell_back = true;
        }
        if (name.empty()) {
            if (d.source.empty()) return Error("no default microphone");
            name = d.source;
        }
    }
    const SourceInfo* info = nullptr;
    // The search covers monitors too, because the server's default source may itself be a monitor.
    for (const auto& s : all)
        if (s.name == name) info = &s;
    if (!info) return Error(loopback ? "no default playback device" : "no default microphone");

    pa_sample_spec ss = info->sample;
    switch (ss.format) {
        case PA_SAMPLE_S16LE: im->format.format = SampleFormat::I16; break;
        case PA_SAMPLE_S24LE: im->format.format = SampleFormat::I24; break;
        case PA_SAMPLE_S32LE: im->format.format = SampleFormat::I32; break;
        case PA_SAMPLE_FLOAT32LE: im->format.format = SampleFormat::F32; break;
        default:
            // An unsigned 8-bit source, for example, has format number 0 and one byte a sample,
            // which gives "unsupported audio format tag 0 / 8 bits".
            return Error("unsupported audio format tag " + std::to_string(int(ss.format)) + " / " +
                         std::to_string(pa_sample_size(&ss) * 8) + " bits");
    }
    im->format.rate = ss.rate;
    im->format.channels = ss.channels;
    im->source = name;
    im->frame_bytes = pa_frame_size(&ss);

    // The usual surround order, so that the fold-down finds the centre third and the LFE fourth.
    pa_channel_map map;
    if (!pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_WAVEEX))
        pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);
    im->stream = pa_stream_new(c.ctx, "Quillmark recording", &ss, &map);
    if (!im->stream) return Error(server_error(c.ctx)).context("pa_stream_new(" + name + ")");
    pa_buffer_attr attr;
    // With its bits all set, a field holds (uint32_t)-1, which leaves the choice to the server;
    // only fragsize is then given. For 48 kHz stereo F32, 20,000 microseconds are 960 frames of 8
    // bytes, or 7680 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(pa_usec_to_bytes(20'000, &ss));
    // ADJUST_LATENCY lets the server fit the device's latency to the fragment size. DONT_MOVE ties
    // the stream to this source, so source() stays true while it records.
    if (pa_stream_connect_record(im->stream, name.c_str(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
        return Error(server_error(c.ctx)).context("pa_stream_connect_record(" + name + ")");
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(im->stream);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st)) return Error(server_error(c.ctx)).context("pa_stream_connect_record(" + name + ")");
        if (pa_mainloop_iterate(c.loop, 1, nullptr) < 0) return Error("sound server main loop failed");
    }
    return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(im)));
}

Result<bool> CaptureStream::read(const std::function<void(const Packet&)>& on_packet) {
    Impl& im = *impl_;
    // Non-blocking turns (the 0) go on until one has nothing to handle. A negative result ends the
    // loop as well, and the state checks follow either way.
    while (pa_mainloop_iterate(im.conn.loop, 0, nullptr) > 0) {
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(im.conn.ctx)))
        return Error(server_error(im.conn.ctx)).context("sound server connection");
    if (pa_stream_get_state(im.stream) != PA_STREAM_READY)
        return Error(server_error(im.conn.ctx)).context("record stream (" + im.source + ")");
    bool any = false;
    while (pa_stream_readable_size(im.stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(im.stream, &data, &bytes) < 0)
            return Error(server_error(im.conn.ctx)).context("pa_stream_peek(" + im.source + ")");
        // With no bytes there is nothing to hand over or drop. A hole has null data but a byte
        // count above 0, so it goes on to the callback and is dropped like audio.
        if (bytes == 0) break;
        on_packet(Packet{static_cast<const uint8_t*>(data), bytes / im.frame_bytes});
        // Dropping ends the life of the memory behind `data`, so it follows the callback, which
        // must copy what it wants to keep. Without it the next peek would return the same
        // fragment.
        pa_stream_drop(im.stream);
        any = true;
    }
    return any;
}

// Uses a connection of its own that closes on return. Sources without a description are left out,
// as open() finds a microphone by that text.
std::vector<std::string> list_sources() {
    Conn c;
    if (!c.connect()) return {};
    auto all = sources(c);
    if (!all) return {};
    std::vector<std::string> out;
    for (const auto& s : *all)
        if (!s.monitor && !s.description.empty()) out.push_back(s.description);
    return out;
}

}  // namespace qm::pulse
