// Replacing a sidecar pair as one step: the journal, the moves, the undo, and the settling of
// what a kill left behind.
#include "core/annotate/sidecar_replace.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <mutex>
#include <system_error>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"

namespace qm::annotate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmark_core::annotate";

constexpr std::string_view kForward = "forward";
constexpr std::string_view kBack = "back";
constexpr std::string_view kBackWithoutBase = "back without base";

std::mutex g_hook_mu;
std::function<detail::StepOutcome(std::string_view)> g_hook;

fs::path with_suffix(fs::path p, std::string_view suffix) {
    p += std::string(suffix);
    return p;
}

// Anything at the path, a dangling link included.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

Status rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("renaming into {}", to.string()));
    return ok();
}

enum class Journal { None, Forward, Back, BackWithoutBase, Unknown };

Journal read_journal(const fs::path& p) {
    if (!present(p)) return Journal::None;
    std::ifstream in(p, std::ios::binary);
    std::string word(32, '\0');
    in.read(word.data(), std::streamsize(word.size()));
    word.resize(std::size_t(in.gcount()));
    if (word == kForward) return Journal::Forward;
    if (word == kBack) return Journal::Back;
    if (word == kBackWithoutBase) return Journal::BackWithoutBase;
    return Journal::Unknown;
}

Status write_journal(const fs::path& p, std::string_view word) {
    return image::write_atomic(p, word, image::FileAccess::Private);
}

Error stopped(std::string_view step) { return Error(fmt::format("stopped before {}", step)); }

bool stops(std::string_view step) { return detail::pair_step(step) == detail::StepOutcome::Stop; }

// Puts the previous pair back after a failed move; gives `failure` back in every case.
Error undo(const SidecarPair& pair, const PairNames& n, bool had_base, Error failure) {
    if (stops("journal back")) return stopped("journal back");
    if (Status st = write_journal(n.journal, had_base ? kBack : kBackWithoutBase); !st) {
        // The journal still says forward: the next save or start-up finishes the replacement.
        log::warn(kTarget, "could not undo the replacement of {}: {}", pair.document.string(), st.error().to_string());
        return failure;
    }
    if (stops("restore base")) return stopped("restore base");
    if (had_base) {
        if (Status st = rename_file(n.kept_base, pair.base); !st) {
            log::warn(kTarget, "could not put the previous base back at {}: {}", pair.base.string(), st.error().to_string());
            return failure;
        }
        // Where the base was never moved out, both names lead to the same file and the rename
        // left the second name in place.
        remove_quietly(n.kept_base);
    } else {
        remove_quietly(pair.base);
    }
    if (stops("drop staged")) return stopped("drop staged");
    remove_quietly(n.staged_document);
    remove_quietly(n.staged_base);
    image::flush_folder_after_rename(pair.base.parent_path());
    if (stops("drop journal back")) return stopped("drop journal back");
    remove_quietly(n.journal);
    return failure;
}

}  // namespace

PairNames pair_names(const SidecarPair& pair) {
    return PairNames{with_suffix(pair.document, ".new"), with_suffix(pair.base, ".new"), with_suffix(pair.base, ".old"),
                     with_suffix(pair.document, ".journal")};
}

Status commit_pair(const SidecarPair& pair) {
    const PairNames n = pair_names(pair);
    const auto drop_staged = [&] {
        // The document first: a staged document alone reads as an older version's half-done move.
        remove_quietly(n.staged_document);
        remove_quietly(n.staged_base);
    };
    if (stops("keep base")) return stopped("keep base");
    remove_quietly(n.kept_base);
    std::error_code ec;
    const bool had_base = fs::is_regular_file(pair.base, ec);
    if (had_base) {
        // A second name of the previous base (else a copy), so that a failed move can put it back.
        fs::create_hard_link(pair.base, n.kept_base, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(pair.base, n.kept_base, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            remove_quietly(n.kept_base);
            drop_staged();
            return Error::from_code(ec).context(fmt::format("keeping {}", pair.base.string()));
        }
    }
    if (stops("journal")) return stopped("journal");
    if (Status st = write_journal(n.journal, kForward); !st) {
        remove_quietly(n.kept_base);
        drop_staged();
        return st;
    }
    // A move fails as the file system might make it fail, when a test asks.
    const auto move = [](std::string_view step, const fs::path& from, const fs::path& to) -> std::optional<Status> {
        switch (detail::pair_step(step)) {
            case detail::StepOutcome::Stop: return std::nullopt;
            case detail::StepOutcome::Fail:
                return Status(Error::from_errno(EIO).context(fmt::format("renaming into {}", to.string())));
            case detail::StepOutcome::Go: break;
        }
        return rename_file(from, to);
    };
    auto moved = move("move base", n.staged_base, pair.base);
    if (!moved) return stopped("move base");
    if (*moved) {
        moved = move("move document", n.staged_document, pair.document);
        if (!moved) return stopped("move document");
    }
    if (!*moved) return undo(pair, n, had_base, std::move(*moved).error());
    if (stops("drop kept base")) return stopped("drop kept base");
    remove_quietly(n.kept_base);
    // The moves reach the disk before the journal that stands for them goes.
    image::flush_folder_after_rename(pair.base.parent_path());
    if (stops("drop journal")) return stopped("drop journal");
    remove_quietly(n.journal);
    return ok();
}

Status settle_pair(const SidecarPair& pair) {
    const PairNames n = pair_names(pair);
    const Journal journal = read_journal(n.journal);
    switch (journal) {
        case Journal::Forward:
            if (present(n.staged_base)) QM_TRY(rename_file(n.staged_base, pair.base));
            if (present(n.staged_document)) QM_TRY(rename_file(n.staged_document, pair.document));
            remove_quietly(n.kept_base);
            image::flush_folder_after_rename(pair.base.parent_path());
            remove_quietly(n.journal);
            log::info(kTarget, "finished the interrupted replacement of {}", pair.document.string());
            return ok();
        case Journal::Back:
        case Journal::BackWithoutBase:
            if (present(n.kept_base)) QM_TRY(rename_file(n.kept_base, pair.base));
            else if (journal == Journal::BackWithoutBase) remove_quietly(pair.base);
            remove_quietly(n.kept_base);  // a rename between two names of one file leaves both
            remove_quietly(n.staged_document);
            remove_quietly(n.staged_base);
            image::flush_folder_after_rename(pair.base.parent_path());
            remove_quietly(n.journal);
            log::info(kTarget, "undid the interrupted replacement of {}", pair.document.string());
            return ok();
        case Journal::Unknown: return Error(fmt::format("unreadable journal {}", n.journal.string()));
        case Journal::None: break;
    }
    // No journal: a save stopped before its journal, whose staged files go; or an older version
    // of the program stopped after moving its base in, whose staged document belongs with it.
    if (regular(n.staged_document) && !present(n.staged_base)) {
        QM_TRY(rename_file(n.staged_document, pair.document));
        image::flush_folder_after_rename(pair.base.parent_path());
    }
    remove_quietly(n.staged_document);
    remove_quietly(n.staged_base);
    remove_quietly(n.kept_base);
    return ok();
}

SidecarPair pair_view(const SidecarPair& pair) {
    const PairNames n = pair_names(pair);
    switch (read_journal(n.journal)) {
        case Journal::Forward:
            return SidecarPair{present(n.staged_document) ? n.staged_document : pair.document,
                               present(n.staged_base) ? n.staged_base : pair.base};
        case Journal::Back: return SidecarPair{pair.document, present(n.kept_base) ? n.kept_base : pair.base};
        case Journal::BackWithoutBase: return SidecarPair{pair.document, fs::path()};
        case Journal::None:
            if (regular(n.staged_document) && !present(n.staged_base)) return SidecarPair{n.staged_document, pair.base};
            return pair;
        case Journal::Unknown: return pair;
    }
    return pair;
}

void remove_pair_leftovers(const SidecarPair& pair) {
    const PairNames n = pair_names(pair);
    remove_quietly(n.journal);
    remove_quietly(n.staged_document);
    remove_quietly(n.staged_base);
    remove_quietly(n.kept_base);
}

namespace detail {

void set_pair_step_hook(std::function<StepOutcome(std::string_view step)> hook) {
    std::lock_guard lock(g_hook_mu);
    g_hook = std::move(hook);
}

StepOutcome pair_step(std::string_view step) {
    std::lock_guard lock(g_hook_mu);
    return g_hook ? g_hook(step) : StepOutcome::Go;
}

}  // namespace detail

}  // namespace qm::annotate
