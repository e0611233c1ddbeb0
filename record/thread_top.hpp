// The top of every thread of a recording (video, mixer, audio capture and watcher, webcam): an
// exception escaping the thread's body would end the whole program and leave the file without
// its end. It is caught here and handed on as the text "{what} failed: {message}", which each
// thread reports the way it reports its own failures (the recording's problem, which makes the
// shell finish and keep the file; the start's error; the webcam's stop).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qm::recorder {

template <class Body, class Failed>
void run_thread_top(std::string_view what, Body&& body, Failed&& failed) noexcept {
    std::string text;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        text = std::string(what) + " failed: " + e.what();
    } catch (...) {
        text = std::string(what) + " failed: unknown exception";
    }
    try {
        failed(std::move(text));
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace qm::recorder
