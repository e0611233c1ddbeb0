// The element worker's tree, the selected-text reader and the password-focus watch on the
// accessibility bus.
#include <atspi/atspi.h>

#include <deque>
#include <functional>
#include <future>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/uia/atspi_access.hpp"
#include "platform/uia/uia.hpp"

namespace qm::uia {

namespace {

using atspi::Ref;

// Element references live in the worker's trees; they are given back under the lock.
ElementSource::Element share(Ref ref) {
    // The reference passes to the shared element, whose last copy may be dropped on any thread and
    // outside any lock; the deleter therefore takes the lock itself. It uses hold() because
    // enter() can fail and the reference would then never be given back.
    return ElementSource::Element(ref.release(), [](void* p) {
        auto lock = atspi::hold();
        g_object_unref(static_cast<AtspiAccessible*>(p));
    });
}

// Each call that uses the bus takes the lock for its own duration only, so the tree may change
// between two calls.
class AtspiElements : public ElementSource {
public:
    std::optional<WindowFacts> window_info(WindowHandle window) override {
        auto info = windows_enum::window_info(window);
        if (!info) return std::nullopt;
        pid_ = info->pid;
        return WindowFacts{info->title, info->rect};
    }
    // The window is looked up afresh, so the match uses its present process id and rectangle.
    Result<Element> element_from_window(WindowHandle window) override {
        auto info = windows_enum::window_info(window);
        if (!info) return Error("the window is gone");
        auto lock = QM_TRY(atspi::enter());
        return share(QM_TRY(atspi::window_element(info->pid, info->rect)));
    }
    // The limit counts the children kept, not those looked at: with a limit of 2 and a hidden
    // first child, the second and third can still be returned. An unusable bus gives an empty
    // list, the same as an element without children.
    std::vector<Child> children(const Element& parent, std::size_t limit) override {
        std::vector<Child> out;
        auto lock = atspi::enter();
        if (!lock) return out;
        auto* a = static_cast<AtspiAccessible*>(parent.get());
        const int n = atspi::child_count(a);
        std::size_t kept = 0;
        for (int i = 0; i < n && kept < limit; ++i) {
            Ref c = atspi::child_at(a, i);
            if (!c) continue;
            Child child;
            child.offscreen = !atspi::has_state(c.get(), ATSPI_STATE_SHOWING);
            // Unreadable extents become an empty rectangle, which the next test drops.
            child.rect = atspi::extents(c.get()).value_or(PxRect{});
            // Tested before the role and name are read, which saves those requests for children
            // that are not kept.
            if (child.offscreen || child.rect.empty()) continue;
            const auto role = atspi::role_of(c.get());
            child.control_type = role ? atspi::control_type_for_role(*role) : 0;
            // Compared by role because the other document roles share its control type id. An
            // unreadable role compares unequal.
            child.web_document = role == ATSPI_ROLE_DOCUMENT_WEB;
            child.name = atspi::name_of(c.get());
            // Must come last, since c is empty once its reference has moved.
            child.element = share(std::move(c));
            out.push_back(std::move(child));
            ++kept;
        }
        return out;
    }

private:
    uint32_t pid_ = 0;
};

// One element's text interface as the selection reader sees it. Offsets count characters.
class ElementText : public TextSource {
public:
    // Takes over the reference to text but only borrows a, which must outlive this object.
    ElementText(AtspiAccessible* a, AtspiText* text) : a_(a), text_(text) {}
    ~ElementText() override { g_object_unref(text_); }

    std::vector<std::pair<int, int>> selections() override {
        std::vector<std::pair<int, int>> out;
        GError* err = nullptr;
        // When the count cannot be read, the element is treated as having no selection.
        const int n = atspi_text_get_n_selections(text_, &err);
        if (err) {
            g_error_free(err);
            return out;
        }
        for (int i = 0; i < n; ++i) {
            AtspiRange* r = atspi_text_get_selection(text_, i, &err);
            if (err) {
                g_error_free(err);
                // GLib expects a null error pointer at the next call. One unreadable selection
                // does not hide the rest.
                err = nullptr;
                continue;
            }
            if (r) out.emplace_back(r->start_offset, r->end_offset);
            g_free(r);
        }
        return out;
    }

    // Paragraphs end with their line break, as the selected-paragraph action expects.
    std::optional<std::pair<int, int>> paragraph_at(int offset) override {
        const std::u32string& t = chars();
        // An offset equal to the length is valid: it is the caret after the last character.
        if (offset < 0 || std::size_t(offset) > t.size()) return std::nullopt;
        // Both ends are widened from the offset. In "ab\ncd", offset 4 gives 3 to 5. Offset 1
        // gives 0 to 2, then 0 to 3 with the break, and offset 2, on the break itself, gives the
        // same.
        std::size_t start = std::size_t(offset);
        while (start > 0 && !is_break(t[start - 1])) --start;
        std::size_t end = std::size_t(offset);
        while (end < t.size() && !is_break(t[end])) ++end;
        if (end < t.size()) ++end;
        return std::pair{int(start), int(end)};
    }

    // Returns a flat list with four numbers for each line: x, y, width and height. The line cap
    // bounds the requests for a very long range.
    std::vector<double> range_rects(int start, int end) override {
        std::vector<double> out;
        // One rectangle per line of the range.
        for (int off = start, lines = 0; off < end && lines < 4000; ++lines) {
            GError* err = nullptr;
            AtspiTextRange* line = atspi_text_get_string_at_offset(text_, off, ATSPI_TEXT_GRANULARITY_LINE, &err);
            // Used when the line cannot be read or does not reach past off: the rest of the range
            // is then measured in one piece.
            int ls = off, le = end;
            if (!err && line && line->end_offset > off) {
                ls = line->start_offset;
                le = line->end_offset;
            }
            if (err) g_error_free(err);
            if (line) {
                g_free(line->content);
                g_free(line);
            }
            const int s = std::max(ls, start), e = std::min(le, end);
            err = nullptr;
            if (AtspiRect* r = atspi_text_get_range_extents(text_, s, e, ATSPI_COORD_TYPE_SCREEN, &err); r && !err) {
                out.insert(out.end(), {double(r->x), double(r->y), double(r->width), double(r->height)});
                g_free(r);
            } else if (err) {
                // A line that cannot be measured adds no rectangle, and the loop goes on.
                g_error_free(err);
            }
            // Moves on by at least one character, so the loop ends whatever offsets the
            // application reports.
            off = std::max(le, off + 1);
        }
        return out;
    }

    std::optional<PxRect> bounds() override { return atspi::extents(a_); }

private:
    // Line feed and the Unicode paragraph separator; a lone carriage return does not end a
    // paragraph.
    static bool is_break(char32_t c) { return c == U'\n' || c == 0x2029; }
    const std::u32string& chars() {
        if (!chars_) {
            // Filled before the request, so a failed read leaves an empty text and is not repeated
            // for this object.
            chars_.emplace();
            GError* err = nullptr;
            gchar* s = atspi_text_get_text(text_, 0, -1, &err);
            if (err) g_error_free(err);
            if (s) {
                glong n = 0;
                // Converted to one unit per character so that bus offsets work as indexes: "é\n"
                // is 3 bytes in UTF-8 but 2 characters.
                if (gunichar* u = g_utf8_to_ucs4_fast(s, -1, &n)) {
                    chars_->assign(reinterpret_cast<char32_t*>(u), std::size_t(n));
                    g_free(u);
                }
                g_free(s);
            }
        }
        return *chars_;
    }
    AtspiAccessible* a_;
    AtspiText* text_;
    std::optional<std::u32string> chars_;
};

// None when the element has no text interface. Otherwise the reference to that interface passes to
// src, which gives it back on return.
std::optional<SelectionRects> selection_of(AtspiAccessible* a, bool paragraph) {
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (!text) return std::nullopt;
    ElementText src(a, text);
    return selection_rects_of(src, paragraph);
}

}  // namespace

Result<UiaWorker> spawn_worker() {
    return spawn_worker_with([]() -> Result<std::unique_ptr<ElementSource>> {
        // Taken only to report an unusable bus at once. The lock ends with this function, and
        // AtspiElements takes it again for each call.
        auto lock = atspi::enter();
        if (!lock) return std::move(lock).error().context("accessibility worker");
        return std::unique_ptr<ElementSource>(std::make_unique<AtspiElements>());
    });
}

// Tries the focused element and its ancestors first, then searches the given window. An error
// means the bus is unusable; finding no selection is an empty value. The lock is declared first
// and so outlives the references below it.
Result<std::optional<SelectionRects>> selected_text(std::optional<WindowHandle> window, bool paragraph) {
    auto lock = atspi::enter();
    if (!lock) return std::move(lock).error().context("reading the selected text is not supported here");
    Ref el = atspi::find_focused();
    // Covers the focused element and up to six ancestors, since the text interface may sit on a
    // container around the focus.
    for (int i = 0; el && i < 7; ++i) {
        if (auto r = selection_of(el.get(), paragraph)) return r;
        el = atspi::parent_of(el.get());
    }
    if (!window) return std::optional<SelectionRects>();
    auto info = windows_enum::window_info(*window);
    if (!info) return std::optional<SelectionRects>();
    auto root = atspi::window_element(info->pid, info->rect);
    // A window that is not on the bus counts as no selection, not as an error.
    if (!root) return std::optional<SelectionRects>();
    // The first 40 elements with text below the window, breadth first.
    std::deque<Ref> queue;
    queue.push_back(std::move(*root));
    // Counts elements with a text interface, whether or not they hold a selection. The separate
    // limit on visits bounds trees with little text.
    int with_text = 0;
    for (std::size_t visited = 0; !queue.empty() && with_text < 40 && visited < 5000; ++visited) {
        Ref a = std::move(queue.front());
        queue.pop_front();
        // The window element itself is only opened for its children, neither tested nor counted.
        if (visited > 0) {
            if (AtspiText* t = atspi_accessible_get_text_iface(a.get())) {
                // This reference only answered whether there is text; selection_of() fetches its
                // own.
                g_object_unref(t);
                ++with_text;
                if (auto r = selection_of(a.get(), paragraph)) return r;
            }
        }
        const int n = atspi::child_count(a.get());
        for (int i = 0; i < n; ++i)
            if (Ref c = atspi::child_at(a.get(), i)) queue.push_back(std::move(c));
    }
    return std::optional<SelectionRects>();
}

}  // namespace qm::uia

namespace qm::input {

namespace {

constexpr const char* kInputTarget = "quillmark_platform::input";

// Whether a focused element is a password field: only one whose role says so. An element that
// cannot be told (none, or its role unreadable) is not, nor is the focus in a window of an
// application that does not speak on the bus.
bool is_password(AtspiAccessible* a) {
    if (!a) return false;
    const auto role = uia::atspi::role_of(a);
    return role && *role == ATSPI_ROLE_PASSWORD_TEXT;
}

// The watch's view of the focus: the flag it keeps and the element last seen taking the focus.
struct FocusState {
    // Shared with the PasswordFocusWatch, so the flag stays valid whichever side ends first.
    std::shared_ptr<std::atomic<bool>> password;
    // Holding the reference keeps the address from being reused, so on_focus_event() can compare
    // pointers to recognise the element.
    uia::atspi::Ref current;

    void gained(AtspiAccessible* a) {
        // The event owns its source and is freed after the callback, so a reference of our own is
        // added.
        current = uia::atspi::Ref(a ? static_cast<AtspiAccessible*>(g_object_ref(a)) : nullptr);
        password->store(is_password(a));
    }
};

void on_focus_event(AtspiEvent* event, void* data) {
    auto* state = static_cast<FocusState*>(data);
    // A nonzero detail1 means focus gained, 0 means lost. If B's gain arrives before A's loss,
    // current is already B, the loss from A does not match, and the flag keeps B's answer.
    if (event->detail1 != 0) {
        state->gained(event->source);
    } else if (!state->current || event->source == state->current.get()) {
        // The focused element let the focus go, to somewhere the bus does not see (or whose
        // own event comes next): no password field has it.
        state->current = uia::atspi::Ref();
        state->password->store(false);
    }
    // A late word of an element that had the focus before the current one changes nothing.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Listens on the accessibility bus until told to stop; `started` learns first whether the
// listening could begin.
void password_focus_thread(Receiver<bool> stop, std::shared_ptr<std::atomic<bool>> focused,
                           std::promise<Status> started) {
    using namespace std::chrono_literals;
    AtspiEventListener* listener = nullptr;
    // Lives on this thread's stack while the listener holds a pointer to it, so the listener must
    // be deregistered before the function returns.
    FocusState state{std::move(focused), {}};
    {
        auto lock = uia::atspi::enter();
        if (!lock) {
            // Each way out of the start-up answers the promise exactly once, as the spawner blocks
            // on it.
            started.set_value(lock.error());
            return;
        }
        listener = atspi_event_listener_new(on_focus_event, &state, nullptr);
        GError* err = nullptr;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", &err)) {
            started.set_value(Error(err && err->message ? err->message : "cannot listen to focus changes"));
            if (err) g_error_free(err);
            g_object_unref(listener);
            return;
        }
        // Listening begins before this search, so a focus change during it still brings its own
        // event.
        uia::atspi::Ref now = uia::atspi::find_focused();
        state.gained(now.get());
    }
    // Sent after the first reading is stored and the lock released, so a caller that gets the
    // watch finds the flag already set from the actual focus.
    started.set_value(ok());
    bool value;
    // Any status but a timeout ends the loop. Between rounds the lock is free for other users of
    // the bus, and a focus change waits about 50 ms at most before a round tries to handle it.
    while (stop.recv_timeout(value, 50ms) == RecvStatus::Timeout) {
        auto lock = uia::atspi::hold();
        // Runs what is pending without blocking; on_focus_event() is called from here, under the
        // lock.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    auto lock = uia::atspi::hold();
    atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    g_object_unref(listener);
    // Cleared by hand because state was declared before the lock and so is destroyed after it is
    // released.
    state.current = uia::atspi::Ref();
}

}  // namespace

Result<PasswordFocusWatch> spawn_password_focus_watch() {
    PasswordFocusWatch watch;
    // Counts as a password field until gained() stores the first reading.
    watch.focused = std::make_shared<std::atomic<bool>>(true);
    auto [tx, rx] = channel<bool>();
    watch.stop = std::move(tx);
    std::promise<Status> started;
    // Must be taken before the promise moves into the thread's closure.
    std::future<Status> answer = started.get_future();
    try {
        // A std::promise cannot be copied; holding it and the receiver through shared pointers
        // keeps the closure copyable.
        spawn_named("quillmark-password-focus", [rx = std::make_shared<Receiver<bool>>(std::move(rx)),
                                                 focused = watch.focused,
                                                 started = std::make_shared<std::promise<Status>>(
                                                     std::move(started))]() mutable {
            password_focus_thread(std::move(*rx), focused, std::move(*started));
        }).detach();
    } catch (const std::system_error& e) {
        // Failure to create a thread arrives as an exception and is turned into an ordinary error
        // here.
        return Error(fmt::format("spawn password focus thread: {}", e.what()));
    }
    // A watch that cannot listen is no watch: the caller then shows key chips.
    QM_TRY(answer.get());
    return watch;
}

}  // namespace qm::input
