// PulseAudio's functions as the capture calls them, forwarded to the library loaded on first use.
#include "platform/audio/pulse_library.hpp"

#include <pulse/pulseaudio.h>

namespace qm::pulse {

// Conn::connect() loads through this object and the forwarders below go through it too, so both
// work on the same library.
dynlib::LazyLibraries& pulse_library() {
    // As a function-local static it is built on the first call and not at program start, and C++
    // builds it once even when several threads arrive together. The name is the versioned one that
    // the runtime library carries, so the unversioned development link is not needed.
    static dynlib::LazyLibraries libs("PulseAudio", {"libpulse.so.0"});
    return libs;
}

}  // namespace qm::pulse

// Fills in the PulseAudio loader for the shared macro. `params` and `args` come in parentheses of
// their own, so the commas inside them do not split the macro's arguments; a function without
// parameters passes (void) and (), as pa_mainloop_new does.
#define QM_PULSE_FORWARD(ret, name, params, args) QM_DYNLIB_FORWARD(qm::pulse::pulse_library(), 0, ret, name, params, args)

// These definitions take the names and signatures that pulseaudio.h declares, so a call such as
// pa_mainloop_new() in Conn::connect() lands here and goes on to the loaded library. They count on
// the load having succeeded before. A further PulseAudio function used by the capture needs a line
// here, or the program does not link. PA_CONTEXT_IS_GOOD and PA_STREAM_IS_GOOD have none because
// the header defines them inline.
QM_PULSE_FORWARD(pa_channel_map*, pa_channel_map_init_extend, (pa_channel_map* m, unsigned channels, pa_channel_map_def_t def),
                 (m, channels, def))
QM_PULSE_FORWARD(int, pa_context_connect, (pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
                 (c, server, flags, api))
QM_PULSE_FORWARD(void, pa_context_disconnect, (pa_context* c), (c))
QM_PULSE_FORWARD(int, pa_context_errno, (const pa_context* c), (c))
QM_PULSE_FORWARD(pa_operation*, pa_context_get_server_info, (pa_context* c, pa_server_info_cb_t cb, void* userdata),
                 (c, cb, userdata))
QM_PULSE_FORWARD(pa_operation*, pa_context_get_sink_info_by_name,
                 (pa_context* c, const char* name, pa_sink_info_cb_t cb, void* userdata), (c, name, cb, userdata))
QM_PULSE_FORWARD(pa_operation*, pa_context_get_source_info_list, (pa_context* c, pa_source_info_cb_t cb, void* userdata),
                 (c, cb, userdata))
QM_PULSE_FORWARD(pa_context_state_t, pa_context_get_state, (const pa_context* c), (c))
QM_PULSE_FORWARD(pa_context*, pa_context_new, (pa_mainloop_api* mainloop, const char* name), (mainloop, name))
QM_PULSE_FORWARD(void, pa_context_unref, (pa_context* c), (c))
QM_PULSE_FORWARD(size_t, pa_frame_size, (const pa_sample_spec* format), (format))
QM_PULSE_FORWARD(void, pa_mainloop_free, (pa_mainloop* m), (m))
QM_PULSE_FORWARD(pa_mainloop_api*, pa_mainloop_get_api, (pa_mainloop* m), (m))
QM_PULSE_FORWARD(int, pa_mainloop_iterate, (pa_mainloop* m, int block, int* retval), (m, block, retval))
QM_PULSE_FORWARD(pa_mainloop*, pa_mainloop_new, (void), ())
QM_PULSE_FORWARD(void, pa_operation_cancel, (pa_operation* o), (o))
QM_PULSE_FORWARD(pa_operation_state_t, pa_operation_get_state, (const pa_operation* o), (o))
QM_PULSE_FORWARD(void, pa_operation_unref, (pa_operation* o), (o))
QM_PULSE_FORWARD(size_t, pa_sample_size, (const pa_sample_spec* format), (format))
QM_PULSE_FORWARD(int, pa_stream_connect_record,
                 (pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags), (s, dev, attr, flags))
QM_PULSE_FORWARD(int, pa_stream_disconnect, (pa_stream* s), (s))
QM_PULSE_FORWARD(int, pa_stream_drop, (pa_stream* p), (p))
QM_PULSE_FORWARD(pa_stream_state_t, pa_stream_get_state, (const pa_stream* p), (p))
QM_PULSE_FORWARD(pa_stream*, pa_stream_new,
                 (pa_context* c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map), (c, name, ss, map))
QM_PULSE_FORWARD(int, pa_stream_peek, (pa_stream* p, const void** data, size_t* nbytes), (p, data, nbytes))
QM_PULSE_FORWARD(size_t, pa_stream_readable_size, (const pa_stream* p), (p))
QM_PULSE_FORWARD(void, pa_stream_unref, (pa_stream* s), (s))
QM_PULSE_FORWARD(const char*, pa_strerror, (int error), (error))
QM_PULSE_FORWARD(size_t, pa_usec_to_bytes, (pa_usec_t t, const pa_sample_spec* format), (t, format))
