// What the screen recorder needs of the desktop: a reader of the recorded region's monitor parts
// with change tracking, the cursor's identity and position, keeping the screen and the system
// awake while recording, the free space of the output volume, and an exclusive lock that marks a
// recording file as in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"

namespace qm::screenrec {

// One monitor's share of the recorded region.
struct SourcePart {
    std::string monitor_name;
    uint64_t monitor_handle = 0;  // stable while the monitor exists
    PxRect monitor;               // the monitor's rectangle on the desktop
    PxRect src;                   // the share, relative to the monitor's top-left corner
    int32_t dst_x = 0;            // where it goes in the region
    int32_t dst_y = 0;
};

struct SourcePoll {
    // Per part: change reports received since the last poll (0: unchanged). Without change
    // tracking every part reports 1 on every poll.
    std::vector<uint32_t> reports;
    // The display is gone: a monitor is no longer listed with its rectangle, or the connection
    // to the display server was lost.
    bool lost = false;
};

struct CursorState {
    uint64_t handle = 0;  // changes whenever the cursor image changes
    int32_t x = 0;        // the hotspot on the desktop
    int32_t y = 0;
};

class RegionReader {
public:
    virtual ~RegionReader() = default;
    virtual const char* backend() const = 0;
    virtual Result<SourcePoll> poll() = 0;
    // Reads part `i` now into `dst` (its top-left pixel), rows `dst_stride` bytes apart, as
    // B, G, R, A with A = 255.
    virtual Status read_part(std::size_t i, uint8_t* dst, std::size_t dst_stride) = 0;
    virtual std::optional<CursorState> cursor() = 0;
    // The connection to the display is gone.
    virtual bool lost() const = 0;
};

// The X11 reader: its own connection, one MIT-SHM segment per part, DAMAGE on the root window,
// RandR screen-change events; the screen saver is suspended while it is open. Backend name
// "X11 MIT-SHM".
Result<std::unique_ptr<RegionReader>> open_region_reader(std::vector<SourcePart> parts);

// Keeps the system from idling into sleep while it lives (a logind idle/sleep inhibitor when the
// system bus answers; nothing otherwise).
class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Bytes available to this user on the volume of `folder`; none when it cannot be told.
std::optional<uint64_t> free_bytes(const std::filesystem::path& folder);

// An exclusive lock on a file, held from creation until dropped: the file is "in use".
class FileLock {
public:
    // Creates (or opens) `path` and locks it without waiting.
    static Result<FileLock> create(const std::filesystem::path& path);
    FileLock() = default;
    FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileLock& operator=(FileLock&& o) noexcept;
    ~FileLock();
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// True when another holder has `path` locked; tested without waiting.
bool is_in_use(const std::filesystem::path& path);

}  // namespace qm::screenrec
