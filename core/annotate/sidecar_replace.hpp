// Replacing a sidecar pair as one step, across a crash or a kill. Internal to the annotate module.
//
// A save writes the new base and document whole under staged names ("….new"), keeps a second
// name of the previous base ("….base.png.old") and then writes a journal ("NAME.json.journal")
// that says "forward": from that moment the new pair is the sidecar, whatever is left undone.
// Both files are moved in, the kept base goes, the journal goes last. A move that fails turns
// the journal to "back" and puts the previous pair back. Whatever a kill leaves behind is read
// as the pair it stands for (pair_view) and settled on the next save of that image or the next
// start-up (settle_pair): the old pair or the new pair, never the new base with the old document
// or the other way round.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/annotate/sidecar_files.hpp"
#include "core/base/result.hpp"

namespace qm::annotate {

// The names beside a pair that a replacement uses.
struct PairNames {
    std::filesystem::path staged_document, staged_base, kept_base, journal;
};
PairNames pair_names(const SidecarPair& pair);

// Moves the staged files (written whole beforehand) in place of the pair, as described above.
// On failure the previous pair is in place, or, when not even that could be done, the journal
// still says which pair the files stand for.
Status commit_pair(const SidecarPair& pair);

// Finishes or undoes what an interrupted replacement of the pair left; staged files of a save
// that never reached its journal are removed. Nothing to do is success.
Status settle_pair(const SidecarPair& pair);

// The files that hold the pair now, read without changing anything: the staged or kept files
// where an interrupted replacement left the pair's content in them. The base is empty when
// the pair has none.
SidecarPair pair_view(const SidecarPair& pair);

// Removes the journal and every staged or kept file of the pair (the journal first, so that
// nothing is moved back in afterwards); failures are ignored.
void remove_pair_leftovers(const SidecarPair& pair);

namespace detail {
// What a replacement does at a step: go on, stop there as a kill would (the save returns the
// error "stopped before {step}" and leaves the files as they are), or, at "move base" and "move
// document", fail the move as the file system might.
enum class StepOutcome { Go, Stop, Fail };
// Called before each step of a replacement with the step's name ("stage base", "stage
// document", "keep base", "journal", "move base", "move document", "drop kept base", "drop
// journal"; when undoing: "journal back", "restore base", "drop staged", "drop journal back").
// Null: every step goes on. For tests.
void set_pair_step_hook(std::function<StepOutcome(std::string_view step)> hook);
StepOutcome pair_step(std::string_view step);
}  // namespace detail

}  // namespace qm::annotate
