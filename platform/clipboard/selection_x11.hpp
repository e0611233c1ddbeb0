// What the owner and the reader of the CLIPBOARD selection share: the atoms they use and waiting
// for one event with a deadline. Include platform/x11/xlib.hpp before this header.
#pragma once

#include <chrono>
#include <functional>

namespace qm::clipboard::x11sel {

struct Atoms {
    Atom clipboard, targets, timestamp, incr, multiple, utf8_string, atom_pair;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)),
          incr(XInternAtom(d, "INCR", False)),
          multiple(XInternAtom(d, "MULTIPLE", False)),
          utf8_string(XInternAtom(d, "UTF8_STRING", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)) {}
};

using Clock = std::chrono::steady_clock;

// Takes events from `d` until one satisfies `want` (true, with it in `out`) or the deadline
// passes (false). Events that do not match are dropped: the connections that use this are
// private to one task.
bool wait_event(Display* d, Clock::time_point deadline, const std::function<bool(const XEvent&)>& want, XEvent& out);

}  // namespace qm::clipboard::x11sel
