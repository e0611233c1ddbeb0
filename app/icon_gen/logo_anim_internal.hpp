// Pieces shared by the producer, the cache and the player that the rest of the program does not
// need.
#pragma once

#include <string>

#include "app/icon_gen/logo_anim.hpp"

namespace qm::logo_anim::detail {

inline constexpr std::string_view kTarget = "quillmark::logo_anim";

// A duration with its unit and its significant decimals: "85.2ms", "1.25s", "740µs".
std::string format_duration(Duration d);

// Sets the calling thread's priority through the installed setter, if any.
void set_priority(Priority p);
inline Priority priority_for(bool urgent) { return urgent ? Priority::BelowNormal : Priority::Lowest; }

// The logical processor count, 4 when it cannot be read.
uint32_t processor_count();

// Runs `work` on `workers` threads, the calling one included, and returns when all are done. The
// extra threads are unnamed, set their priority from job.urgent first, and are simply left out
// when they cannot be created: the calling thread alone can do all of the work.
void run_on_workers(uint32_t workers, const OrbJob& job, const std::function<void()>& work);

// Loads a valid cache file into the table (step by step as the producer does); returns true when
// the table now holds all 96 frames from it.
bool load_cache(const std::shared_ptr<FrameTable>& table, const std::shared_ptr<OrbJob>& job,
                const std::function<void()>& repaint, const std::filesystem::path& path,
                uint32_t size, uint32_t ss, Instant start);

// Writes the cache file for 96 full frames and prunes the folder.
void write_cache(const std::shared_ptr<OrbJob>& job, const std::filesystem::path& path,
                 const std::vector<Frame>& frames, uint32_t size, uint32_t ss);

}  // namespace qm::logo_anim::detail
