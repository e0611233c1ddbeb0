// The video file reader on any bytes, handed over as a file that exists only in memory: the
// probe, a single frame, a strip, the frame and audio streams, and the fragment check of the
// recording recovery. None may crash, hang or leak whatever the container and streams claim.
#include <chrono>

#include "fuzz/fuzz.hpp"
#include "platform/files/memory_file.hpp"
#include "record/av_library.hpp"
#include "record/reader.hpp"
#include "record/remux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    static const bool av = av::load_av().ok();
    if (!av) return 0;
    auto file = files::MemoryFile::create({data, size});
    if (!file) return 0;
    const auto& path = file->path();
    (void)media::is_fragmented(path);
    if (auto info = mfread::probe_duration(path); info)
        fuzz::check(info->duration.count() >= 0, "a probed duration is never negative");
    if (auto frame = mfread::grab_frame(path, std::chrono::milliseconds(500), 64); frame)
        fuzz::check(frame->height() <= 64, "a grabbed frame keeps to its height");
    (void)mfread::extract_frames(path, 3, 32);
    if (auto reader = mfread::open_reader(path, mfread::VideoOutput::Rgb32, true); reader) {
        for (int i = 0; i < 30; ++i) {
            auto f = mfread::read_frame(**reader);
            if (!f || !*f) break;
            fuzz::check((*f)->bytes.size() == std::size_t((*f)->width) * (*f)->height * 4, "a frame holds its pixels");
        }
        for (int i = 0; i < 30; ++i) {
            auto a = mfread::read_audio(**reader);
            if (!a || !*a) break;
            fuzz::check((*a)->bytes.size() % 4 == 0, "audio comes in whole stereo frames");
        }
    }
    return 0;
}
