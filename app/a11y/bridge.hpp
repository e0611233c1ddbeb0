// The accessibility bridge: a plugin of the GUI context whose hooks run around every pass, one
// adapter per hosted window in a registry of the UI thread, the queue that carries clients'
// action requests into the next pass of their window, and the handle that keeps a window
// registered. The AT-SPI side of each adapter is platform/atspi's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/gui/context.hpp"
#include "platform/atspi/atspi.hpp"

namespace qm::a11y {

// More waiting requests than this at the start of a pass are all dropped.
inline constexpr std::size_t kMaxQueuedActions = 64;

// The action requests that wait for their window's next pass, in arrival order.
class ActionQueue {
public:
    struct Entry {
        gui::Id viewport = 0;
        atspi::ActionRequest request;
    };
    void push(gui::Id viewport, const atspi::ActionRequest& request);
    // Start of a pass of `viewport`: more than kMaxQueuedActions entries are all dropped;
    // otherwise that viewport's entries leave the queue, in order.
    std::vector<atspi::ActionRequest> take_for(gui::Id viewport);
    // Drops every entry of a window that has gone.
    void purge(gui::Id viewport);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

// A single-owner cell: a second, re-entrant user backs off instead of waiting.
template <class T>
class Cell {
public:
    explicit Cell(T value = {}) : value_(std::move(value)) {}
    class Borrow {
    public:
        explicit Borrow(Cell& c) : c_(&c) { c.in_use_ = true; }
        Borrow(Borrow&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
        ~Borrow() {
            if (c_) c_->in_use_ = false;
        }
        T& operator*() const { return c_->value_; }
        T* operator->() const { return &c_->value_; }

    private:
        Cell* c_;
    };
    std::optional<Borrow> try_borrow() {
        if (in_use_) return std::nullopt;
        return std::optional<Borrow>(std::in_place, *this);
    }
    bool in_use() const { return in_use_; }

private:
    T value_;
    bool in_use_ = false;
};

// Carries a client's request (on the bus thread) into the window's next pass.
class ActionRelay : public atspi::ActionHandler {
public:
    ActionRelay(std::shared_ptr<gui::RepaintScheduler> context, gui::Id viewport_id, std::shared_ptr<ActionQueue> queue);
    void do_action(const atspi::ActionRequest& request) override;

private:
    std::mutex mu_;
    std::shared_ptr<gui::RepaintScheduler> context_;
    gui::Id viewport_id_;
    std::shared_ptr<ActionQueue> queue_;
};

// The first client request about any window turns the accessibility output on for every pass
// from the next one, and asks for that pass.
class Activation : public atspi::ActivationHandler {
public:
    Activation(std::shared_ptr<gui::RepaintScheduler> context, std::shared_ptr<std::atomic<bool>> wanted)
        : context_(std::move(context)), wanted_(std::move(wanted)) {}
    void activate() override;

private:
    std::shared_ptr<gui::RepaintScheduler> context_;
    std::shared_ptr<std::atomic<bool>> wanted_;
};

// One hosted window's registration, used on the UI thread only.
struct WindowAdapter {
    Cell<std::shared_ptr<Activation>> activation;
    Cell<std::shared_ptr<atspi::Adapter>> adapter;
};

class Bridge : public gui::Plugin {
public:
    // `provider`: where windows are exported (the accessibility bus in the program).
    explicit Bridge(std::shared_ptr<atspi::Provider> provider);

    std::string_view debug_name() const override { return "quillmark.a11y"; }
    void input_hook(gui::Context& ctx, gui::PassInput& in) override;
    void output_hook(gui::Context& ctx, gui::PassOutput& out) override;

    const std::shared_ptr<ActionQueue>& actions() const { return actions_; }
    const std::shared_ptr<atspi::Provider>& provider() const { return provider_; }
    const std::shared_ptr<std::atomic<bool>>& output_wanted() const { return output_wanted_; }
    // The stack of passes that have started and not ended (for tests).
    const std::vector<gui::Id>& passes() const { return passes_; }

private:
    std::vector<gui::Id> passes_;
    std::shared_ptr<ActionQueue> actions_;
    std::shared_ptr<atspi::Provider> provider_;
    std::shared_ptr<std::atomic<bool>> output_wanted_;
};

// A window's registration with the bridge; dropping it takes the window off the bus, out of the
// registry, and drops the requests that still wait for it.
class A11yHandle {
public:
    A11yHandle() = default;
    A11yHandle(gui::Id key, std::shared_ptr<WindowAdapter> adapter, uint64_t hwnd,
               std::shared_ptr<atspi::Provider> provider, std::shared_ptr<ActionQueue> queue);
    A11yHandle(A11yHandle&& o) noexcept;
    A11yHandle& operator=(A11yHandle&& o) noexcept;
    A11yHandle(const A11yHandle&) = delete;
    A11yHandle& operator=(const A11yHandle&) = delete;
    ~A11yHandle();

    std::optional<gui::Id> key() const { return key_; }
    uint64_t hwnd() const { return hwnd_; }
    const std::shared_ptr<WindowAdapter>& adapter() const { return adapter_; }

private:
    void release();
    std::optional<gui::Id> key_;
    std::shared_ptr<WindowAdapter> adapter_;
    uint64_t hwnd_ = 0;
    std::shared_ptr<atspi::Provider> provider_;
    std::shared_ptr<ActionQueue> queue_;
};

// The registry of the UI thread: viewport id -> adapter.
using AdapterMap = std::unordered_map<gui::Id, std::shared_ptr<WindowAdapter>>;
Cell<AdapterMap>& adapters();

// The widget tree of one pass as the provider's nodes: roles, states, pixels.
atspi::Tree tree_from_nodes(const std::vector<gui::A11yNode>& nodes, gui::Id viewport, float pixels_per_point,
                            PtF screen_pos);
// The AT-SPI role of a widget (buttons with a selected state toggle).
atspi::Role atspi_role(gui::Role role, const gui::WidgetState& state);

namespace win {
// Registers a hosted window with the bridge of `ctx`: none when no bridge is registered or its
// provider cannot export. `title` names the window's frame until its first tree arrives;
// `focused` says whether the window is the active one.
std::optional<A11yHandle> attach(gui::Context& ctx, gui::Id viewport_id, uint64_t window, std::string_view title,
                                 bool focused);
// The same, asking the window manager whether the window is the active one.
std::optional<A11yHandle> attach(gui::Context& ctx, gui::Id viewport_id, uint64_t window, std::string_view title);
}  // namespace win

}  // namespace qm::a11y
