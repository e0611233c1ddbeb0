// Lossless re-compression of saved PNGs in the background. Until the worker exists, a queued
// file is only logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qm::history {
class HistoryStore;
}

namespace qm::recompress {

// Queues a saved PNG (other files are ignored). `store` and `item_id` name the history item the
// file belongs to, so its recorded size can follow; a file outside the history has no store.
// Never fails.
void enqueue(const std::filesystem::path& path, std::shared_ptr<history::HistoryStore> store, int64_t item_id);

}  // namespace qm::recompress
