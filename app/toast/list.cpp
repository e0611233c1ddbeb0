/*
 * Appends toasts to a list of limited length, dropping the front entry when it is full, and
 * removes those tied to an item on request.
 */
#include "app/toast/toast.hpp"

namespace qm {

Toast& ToastList::show(ToastContent content, uint64_t& counter, WindowHost& host, std::optional<uint64_t>* evicted) {
    // Evicting comes before the slots are gathered, so the newcomer can take the evicted toast's
    // slot. Without an eviction `*evicted` is left as it was.
    if (entries_.size() >= toast::kMaxToasts) {
        if (evicted) *evicted = entries_.front().toast->number;
        entries_.erase(entries_.begin());
    }
    std::vector<uint64_t> used;
    for (const auto& e : entries_) used.push_back(e.toast->slot);
    const uint64_t slot = toast::free_slot(used);
    const uint64_t number = counter++;
    const auto p = host.pointer();
    const auto [work, scale] = host.monitor_at(p ? p->x : 0, p ? p->y : 0);
    // Must be worked out before `content` is moved into the toast.
    const bool bound = toast::is_item_bound(content);
    auto t = std::make_unique<Toast>(std::move(content), number, slot, work, scale, host.now());
    entries_.push_back({std::move(t), {}, bound});
    return *entries_.back().toast;
}

void ToastList::forget_item_links() {
    std::erase_if(entries_, [](const Entry& e) { return e.item_bound; });
}

std::vector<uint64_t> ToastList::frame(gui::Context& ctx, WindowHost& host, shell::NativeSide& side) {
    return show_list(ctx, host, entries_, &Entry::toast, side);
}

}  // namespace qm
