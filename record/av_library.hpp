// FFmpeg, loaded the first time the recording engine needs it. The program links none of
// FFmpeg's libraries: starting it would otherwise cost the loading of them and of the hundred
// or so libraries they pull in, on every start, for the few jobs that read or write video.
// av_library.cpp defines every FFmpeg function the engine calls, each forwarding to the real
// one in the library loaded at run time.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "platform/dynlib/dynlib.hpp"

struct AVFrame;

namespace qm::av {

// Loads FFmpeg's libraries on the first call that succeeds; a call after a failure tries again
// (the failure may have passed, as a shortage of file descriptors does). Every way into
// FFmpeg (the MP4 writer, the video reader, the file-backed camera) calls it first, so that a
// library that cannot be loaded comes out as that job's error ("could not load FFmpeg
// (libavcodec.so.59: cannot open shared object file: ...)") before any FFmpeg function runs.
Status load_av();

// A picture for FFmpeg to write into (a scaler's output): the scaler's vector code writes whole
// blocks of pixels, past the end of a row whose width is not a multiple of them, so such a
// picture needs FFmpeg's own row alignment and padding; the program copies its rows out packed.
// Makes `*frame` (allocated on the first call) a `width` x `height` picture of the pixel format
// `format` laid out that way, keeping it when it already is one.
Status writable_picture(AVFrame*& frame, int format, int width, int height);

namespace detail {
// Opens the libraries named, in order, with load_av's error for the first that cannot be opened.
Result<std::vector<dynlib::Library>> open_libraries(std::span<const std::string> sonames);
}  // namespace detail

}  // namespace qm::av
