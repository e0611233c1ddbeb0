// Facts about the installation. A copy installed by the distribution's package manager is the
// packaged copy: its updates come from the package manager, so it never checks for them itself.
// Such a copy starts at sign-in, keeps its data and takes over Print Screen like any other, so
// there is no activation by a package's start-up task and no package storage to redirect the
// data folders to. COM apartments have no counterpart on Linux: threads need no set-up before
// they use system services.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm::system {

// The package that installed the running program, when the package database (dpkg's) lists its
// executable; none otherwise. Looked up on the first call, then kept for the process.
std::optional<std::string> package_family();
// The package whose file list in `info_dir` ("NAME.list" or "NAME:ARCH.list", one path a line)
// holds `executable`; only a path below /usr (not /usr/local) or /opt is looked up.
std::optional<std::string> package_listing(const std::filesystem::path& executable, const std::filesystem::path& info_dir);

// Whether the process was started by its package's start-up task; never here.
inline bool launched_by_startup_task() { return false; }

// Points the data folders at a package's private storage; nothing to do without a package.
inline void redirect_packaged_data_dirs() {}

// Plays the desktop's sound for a new message (the sound theme's "message-new-instant") without
// waiting for it; a failure is logged at Debug "PlaySound failed" and otherwise ignored.
void play_notification_sound();

// The time format of the LC_TIME locale (nl_langinfo(T_FMT), strftime conversions), empty when
// it has none.
std::string short_time_format();

// The desktop's animation setting: GSettings org.gnome.desktop.interface enable-animations;
// none when that schema or key is not installed.
std::optional<bool> desktop_animations_enabled();

// How much lower than normal the calling thread runs: a nice increment of 5 (below normal) or 19
// (lowest). A raise the system refuses is left alone.
void set_thread_nice(int nice);

}  // namespace qm::system
