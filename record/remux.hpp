// Turning a recording written in fragments into a plain MP4: the finished recording of a normal
// stop, and the recovery of one that a crash ended. The packets are copied as they are; nothing
// is decoded or encoded again.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/result.hpp"

namespace qm::media {

// Whether the file is an MP4 whose movie box announces fragments (false for a plain MP4 and
// for a file that is no MP4 at all); an error only when the file cannot be read.
Result<bool> is_fragmented(const std::filesystem::path& path);

// Sample tables that claim more than the file can hold, found before the demuxer builds its
// index from them (it would allocate and clear memory for every sample claimed, gigabytes for a
// file of a few kilobytes, before finding the file short):
// - a table of the movie (time to sample, composition offsets, sample to chunk, sample sizes,
//   sync samples, chunk offsets) with more entries than its box holds, or samples of one size
//   that together take more bytes than the file has;
// - a run of samples in a movie fragment that claims more samples than its box can hold, or more
//   than a million when each sample takes the fragment's defaults, or runs of such samples that
//   together claim more samples than the file has bytes;
// - a file with fragments whose movie has a track without a valid track ID (the demuxer's index
//   of fragments breaks on it, and every run of samples then costs seconds).
// Such files come only from damage or crafting. An error names the first; any other file, a box
// cut short by the end of the file and a file that cannot be opened (whose reader says why) pass.
inline constexpr uint32_t kMaxRunWithoutTable = 1u << 20;
Status check_sample_tables(const std::filesystem::path& path);

// Copies every packet of `source` that can be read whole into a plain MP4 at `output`, written
// through "{stem}.remux.tmp" beside it and moved into place at the end. A file cut short by a
// crash gives up to its last whole packet; a source with no video packet at all fails.
Status remux_to_mp4(const std::filesystem::path& source, const std::filesystem::path& output);

// A recording in fragments made into the file it ends as, at `output`: a plain MP4 as
// `remux_to_mp4` makes it; or, when the disk or the file size limit leaves no room for that copy,
// the recording itself, cut after its last whole fragment (the end of a fragment a failed write
// left half-written) and moved to `output`, an MP4 in fragments that players and this program's
// reader play as they play the plain one. `source` is gone once this succeeds.
Status keep_recording(const std::filesystem::path& source, const std::filesystem::path& output);

// Cuts an MP4 in fragments after its last whole fragment (a movie fragment with its media data);
// fails, leaving the file as it was, when it holds no movie box and whole fragment.
Status cut_after_whole_fragments(const std::filesystem::path& path);

// The plain MP4 a fragmented leftover recording becomes: "NAME.recording.tmp.mp4" turns back
// into "NAME.mp4" (the file the recording was meant to end as), any other name into
// "{stem}.recovered.mp4".
std::filesystem::path recovered_path(const std::filesystem::path& leftover);

// A leftover recording made playable: a fragmented file is kept at `recovered_path` (see
// `keep_recording`); any other file is given back as it is.
Result<std::filesystem::path> recover_recording(const std::filesystem::path& leftover);

}  // namespace qm::media
