// A test's input method server that registers and then does not answer.
#include "platform/testing/input_method_server.hpp"

#include "platform/x11/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qm::testing {

SilentInputMethodServer::SilentInputMethodServer(const std::string& name, Answers answers) : answers_(answers) {
    Display* d = x11::open_unowned_display();
    if (!d) {
        std::fprintf(stderr, "SilentInputMethodServer: cannot open the display\n");
        std::abort();
    }
    display_ = d;
    const Window root = DefaultRootWindow(d);
    window_ = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(d, ("@server=" + name).c_str(), False);
    XSetSelectionOwner(d, selection_, window_, CurrentTime);
    // Named first among the servers, as a server that starts names itself.
    const Atom servers = XInternAtom(d, "XIM_SERVERS", False);
    Atom entry = selection_;
    XChangeProperty(d, root, servers, XA_ATOM, 32, PropModePrepend, reinterpret_cast<unsigned char*>(&entry), 1);
    XSync(d, False);
    thread_ = std::thread([this] { serve(); });
}

SilentInputMethodServer::~SilentInputMethodServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    auto* d = static_cast<Display*>(display_);
    // Its entry leaves XIM_SERVERS with it, as a server that ends removes it.
    const Window root = DefaultRootWindow(d);
    const Atom servers = XInternAtom(d, "XIM_SERVERS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, servers, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        unsigned long kept = 0;
        for (unsigned long i = 0; i < count; ++i)
            if (atoms[i] != selection_) atoms[kept++] = atoms[i];
        XChangeProperty(d, root, servers, XA_ATOM, 32, PropModeReplace, data, static_cast<int>(kept));
        XFree(data);
    }
    x11::close_display(d);
}

// Answers what it is told to until it is stopped; everything else it reads and drops.
void SilentInputMethodServer::serve() {
    auto* d = static_cast<Display*>(display_);
    const Atom locales = XInternAtom(d, "LOCALES", False);
    const Atom transport = XInternAtom(d, "TRANSPORT", False);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    while (!stop_) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionRequest) continue;
            ++requests_;
            if (answers_ == Answers::nothing || (answers_ == Answers::first && requests_ > 1)) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            if (answers_ == Answers::locales && r.target != locales) continue;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            const char* text = r.target == locales                                   ? "@locale=C,C.UTF-8,en_US,en_US.UTF-8"
                               : r.target == transport && answers_ != Answers::refusal ? "@transport=X/"
                                                                                     : nullptr;
            if (text && r.property != None) {
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
        poll(&fd, 1, 20);
    }
}

}  // namespace qm::testing
