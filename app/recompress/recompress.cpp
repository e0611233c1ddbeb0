// The queue's entry point; the worker that shrinks the files comes with the history maintenance.
#include "app/recompress/recompress.hpp"

#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"

namespace qm::recompress {

void enqueue(const std::filesystem::path& path, std::shared_ptr<history::HistoryStore> store, int64_t item_id) {
    log::debug("quillmark::recompress", "recompress: queued {} (item {}, {})", utf8::display(path), item_id,
               store ? "with store" : "without store");
}

}  // namespace qm::recompress
