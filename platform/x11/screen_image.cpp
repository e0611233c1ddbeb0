// Reading screen areas into client memory, through a shared-memory segment when the server
// offers MIT-SHM (a fraction of a millisecond for a full screen) and XGetImage otherwise.
#include "platform/x11/xlib.hpp"
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/x11/x11.hpp"

namespace qm::x11 {

struct ScreenImage::Shm {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    unsigned w = 0, h = 0;
    bool attached = false;
    bool mapped = false;  // its pages mapped into this process after the first read
};

ScreenImage::~ScreenImage() { reset(); }

ScreenImage::ScreenImage(ScreenImage&& o) noexcept { *this = std::move(o); }

ScreenImage& ScreenImage::operator=(ScreenImage&& o) noexcept {
    if (this != &o) {
        reset();
        std::swap(dpy_, o.dpy_);
        std::swap(shm_, o.shm_);
        std::swap(ximage_, o.ximage_);
        std::swap(data_, o.data_);
        std::swap(stride_, o.stride_);
        std::swap(w_, o.w_);
        std::swap(h_, o.h_);
    }
    return *this;
}

void ScreenImage::reset() {
    if (ximage_) XDestroyImage(static_cast<XImage*>(ximage_));
    ximage_ = nullptr;
    if (shm_) {
        // A server that went away detached the segment with the connection.
        if (shm_->attached && !connection_lost(dpy_)) {
            XShmDetach(dpy_, &shm_->info);
            XSync(dpy_, False);
        }
        if (shm_->image) {
            shm_->image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(shm_->image);
        }
        if (shm_->info.shmaddr && shm_->info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_->info.shmaddr);
        delete shm_;
        shm_ = nullptr;
    }
    data_ = nullptr;
    stride_ = 0;
    w_ = h_ = 0;
}

void map_pages_now(const void* data, std::size_t len, bool for_writing) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(data) + page - 1) / page * page, end = (uintptr_t(data) + len) / page * page;
    if (end > first)
        (void)madvise(reinterpret_cast<void*>(first), end - first, for_writing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
}

bool ScreenImage::release_pages() {
    if (!shm_ || !shm_->mapped) return false;
    // A System V segment is backed by shared memory: removing the range frees the pages for
    // the server's mapping as well, and either side's next touch gets fresh zeroed ones.
    const std::size_t len = std::size_t(shm_->image->bytes_per_line) * shm_->h;
    if (madvise(shm_->info.shmaddr, len, MADV_REMOVE) != 0) return false;
    shm_->mapped = false;
    return true;
}

static bool usable_format(const XImage* img) {
    return img && img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
           img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

Status ScreenImage::read(_XDisplay* dpy, unsigned long drawable, int x, int y, unsigned w, unsigned h) {
    if (w == 0 || h == 0) return Error("empty screen area");
    if (drawable == 0) drawable = DefaultRootWindow(dpy);
    if (dpy_ && dpy_ != dpy) reset();
    dpy_ = dpy;
    const int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);

    if (XShmQueryExtension(dpy)) {
        if (shm_ && (shm_->w != w || shm_->h != h)) reset(), dpy_ = dpy;
        if (!shm_) {
            auto* s = new Shm();
            shm_ = s;
            s->w = w;
            s->h = h;
            s->image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &s->info, w, h);
            if (s->image && usable_format(s->image)) {
                s->info.shmid = shmget(IPC_PRIVATE, std::size_t(s->image->bytes_per_line) * h, IPC_CREAT | 0600);
                if (s->info.shmid >= 0) {
                    s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
                    s->image->data = s->info.shmaddr;
                    s->info.readOnly = False;
                    ErrorTrap trap(dpy);
                    if (s->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &s->info))
                        s->attached = trap.sync_error() == 0;
                    // Marked for removal now: the segment goes away with the last detach, even
                    // if this process dies.
                    shmctl(s->info.shmid, IPC_RMID, nullptr);
                }
            }
            if (!s->attached) reset(), dpy_ = dpy;  // fall through to XGetImage
        }
        if (shm_) {
            ErrorTrap trap(dpy);
            const bool ok = XShmGetImage(dpy, drawable, shm_->image, x, y, AllPlanes);
            if (int err = trap.sync_error(); !ok || err)
                return Error("XShmGetImage failed: " + error_text(dpy, err));
            // The server has written the whole segment: its pages are mapped here in one go the
            // first time (the segment is kept for the next read of the same size).
            if (!shm_->mapped) {
                map_pages_now(shm_->image->data, std::size_t(shm_->image->bytes_per_line) * h, false);
                shm_->mapped = true;
            }
            data_ = reinterpret_cast<const uint8_t*>(shm_->image->data);
            stride_ = std::size_t(shm_->image->bytes_per_line);
            w_ = w;
            h_ = h;
            return {};
        }
    }
    if (ximage_) XDestroyImage(static_cast<XImage*>(ximage_)), ximage_ = nullptr;
    ErrorTrap trap(dpy);
    XImage* img = XGetImage(dpy, drawable, x, y, w, h, AllPlanes, ZPixmap);
    const int err = trap.sync_error();
    if (!img) return Error("XGetImage failed: " + error_text(dpy, err));
    ximage_ = img;
    if (!usable_format(img)) return Error("unsupported screen format (" + std::to_string(img->bits_per_pixel) + " bits per pixel)");
    data_ = reinterpret_cast<const uint8_t*>(img->data);
    stride_ = std::size_t(img->bytes_per_line);
    w_ = w;
    h_ = h;
    return {};
}

}  // namespace qm::x11
