// The accessibility bus (AT-SPI) behind the element worker, the selected-text reader and the
// password-focus watch. libatspi keeps one process-wide connection and is not safe to use from
// several threads at once, so every use goes through one lock.
#include <atspi/atspi.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "platform/process/process.hpp"
#include "platform/uia/atspi_access.hpp"
#include "platform/x11/x11.hpp"

#include <X11/Xlib.h>

namespace qm::uia::atspi {

namespace {

// The state that enter() and hold() share: one lock for the library, and the outcome of the one
// connection attempt. Both tried and failure are read and written only with mu held. The mutex is
// recursive because a thread inside enter() may take it again, as when an element made by share()
// is dropped there.
struct Bus {
    std::recursive_mutex mu;
    bool tried = false;
    std::optional<std::string> failure;
};
Bus& bus() {
    static Bus b;
    return b;
}

// Whether a bus can be found at all, without letting the D-Bus library start one on its own.
bool bus_advertised() {
    // A variable that is set but empty counts as not set.
    for (const char* var : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* v = std::getenv(var); v && *v) return true;
    // The bus launcher advertises its address on the root window.
    auto conn = x11::Connection::open();
    // Reached only when neither variable helps. Without an X connection the answer is no.
    return conn && !x11::get_string_property(conn->get(), DefaultRootWindow(conn->get()), "AT_SPI_BUS").empty();
}

// Frees err, so the caller must not touch it afterwards. The message belongs to err and is copied
// out first. The fallback serves a null err or one without a message.
std::string take_error(GError* err, const char* fallback) {
    std::string text = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return text;
}

}  // namespace

// Looks at neither tried nor failure, so giving back a reference works whatever became of the
// connection.
Lock hold() { return Lock(bus().mu); }

Result<Lock> enter() {
    // The accessibility library runs on GLib.
    QM_TRY(process::room_for_glib());
    // The check for room comes before this and runs on every call. Its failure is not stored, so a
    // later call may still succeed, unlike a failed connection.
    Bus& b = bus();
    Lock lock(b.mu);
    if (!b.tried) {
        // Set before the attempt, so a failure is final: later calls return the stored text
        // without trying again.
        b.tried = true;
        if (!bus_advertised()) {
            // Checked before atspi_init(), which might otherwise start a bus.
            b.failure = "no accessibility bus is running";
        } else if (atspi_init() > 1) {
            // atspi_init() gives 0 on success and 1 when already initialised, so only higher
            // values are failures.
            b.failure = "the accessibility bus cannot be reached";
        } else {
            // A successful init does not prove that the bus answers, so one cheap question is put
            // to the desktop. Its count is ignored; only the error matters.
            AtspiAccessible* desktop = atspi_get_desktop(0);
            GError* err = nullptr;
            atspi_accessible_get_child_count(desktop, &err);
            if (err) b.failure = "the accessibility bus cannot be reached: " + take_error(err, "");
            g_object_unref(desktop);
        }
    }
    if (b.failure) return Error(*b.failure);
    // The lock moves out to the caller, who keeps the bus for as long as the result lives.
    return lock;
}

// Takes over the caller's reference and adds none. A borrowed pointer needs g_object_ref() first,
// as in find_focused().
Ref::Ref(AtspiAccessible* a) : a_(a) {}
// Takes no lock itself, so a Ref that holds something must end while its thread holds the lock.
// Declaring the lock before the Ref gives that order.
Ref::~Ref() {
    if (a_) g_object_unref(a_);
}
Ref::Ref(Ref&& o) noexcept : a_(std::exchange(o.a_, nullptr)) {}
Ref& Ref::operator=(Ref&& o) noexcept {
    // Without this test a self-move would drop the reference and then keep the pointer to it.
    if (this != &o) {
        if (a_) g_object_unref(a_);
        a_ = std::exchange(o.a_, nullptr);
    }
    return *this;
}

// A failed or negative count becomes 0, so callers can use the result directly as a loop bound.
int child_count(AtspiAccessible* a) {
    GError* err = nullptr;
    const int n = atspi_accessible_get_child_count(a, &err);
    if (err) g_error_free(err);
    return err ? 0 : std::max(n, 0);
}

// Empty when the child is gone or cannot be read. The tree may change after child_count(), so
// callers test each result.
Ref child_at(AtspiAccessible* a, int i) {
    GError* err = nullptr;
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
    if (err) g_error_free(err);
    return Ref(c);
}

// Empty at the top of the tree or on failure, which ends the upward walk in selected_text().
Ref parent_of(AtspiAccessible* a) {
    GError* err = nullptr;
    AtspiAccessible* p = atspi_accessible_get_parent(a, &err);
    if (err) g_error_free(err);
    return Ref(p);
}

// None means the role could not be read, which is_password() takes as not a password field.
std::optional<AtspiRole> role_of(AtspiAccessible* a) {
    GError* err = nullptr;
    const AtspiRole r = atspi_accessible_get_role(a, &err);
    if (err) {
        g_error_free(err);
        return std::nullopt;
    }
    return r;
}

std::string name_of(AtspiAccessible* a) {
    GError* err = nullptr;
    gchar* n = atspi_accessible_get_name(a, &err);
    if (err) g_error_free(err);
    // An element's name is the application's text: a label with a line break is shown on one line.
    std::string out = utf8::one_line(n ? n : "");
    g_free(n);
    return out;
}

// An element whose states cannot be read has none of them, so children() treats it as offscreen.
bool has_state(AtspiAccessible* a, AtspiStateType s) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    const bool on = atspi_state_set_contains(set, s);
    g_object_unref(set);
    return on;
}

std::optional<PxRect> extents(AtspiAccessible* a) {
    AtspiComponent* c = atspi_accessible_get_component_iface(a);
    if (!c) return std::nullopt;
    GError* err = nullptr;
    AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err);
    g_object_unref(c);
    if (err || !r) {
        if (err) g_error_free(err);
        g_free(r);
        return std::nullopt;
    }
    // Negative sizes become 0, so -1 by -1 turns into an empty rectangle; the position is kept as
    // it is.
    PxRect out{r->x, r->y, std::max(r->width, 0), std::max(r->height, 0)};
    g_free(r);
    return out;
}

// The caller must hold the lock. The first application with the process id decides: if it shows no
// frame, the result is an error and later applications are not tried.
Result<Ref> window_element(uint32_t pid, const PxRect& window_rect) {
    Ref desktop(atspi_get_desktop(0));
    const int apps = child_count(desktop.get());
    for (int i = 0; i < apps; ++i) {
        Ref app = child_at(desktop.get(), i);
        if (!app) continue;
        GError* err = nullptr;
        const guint app_pid = atspi_accessible_get_process_id(app.get(), &err);
        // One application that does not answer must not end the search for the others.
        if (err) {
            g_error_free(err);
            continue;
        }
        if (app_pid != pid) continue;
        // The application's top-level element that covers most of the window.
        Ref best;
        // Starts below 0 so that a frame with no overlap or unreadable extents can still be
        // chosen. With areas 0 and then 800 * 600 = 480000, the first frame is taken and then
        // replaced. On a tie the earlier frame stays.
        int64_t best_area = -1;
        const int frames = child_count(app.get());
        for (int f = 0; f < frames; ++f) {
            Ref frame = child_at(app.get(), f);
            if (!frame) continue;
            const auto r = extents(frame.get());
            const auto overlap = r ? r->intersect(window_rect) : std::nullopt;
            const int64_t area = overlap ? int64_t(overlap->w) * overlap->h : 0;
            if (area > best_area) {
                best_area = area;
                best = std::move(frame);
            }
        }
        if (best) return best;
        return Error("the window's application shows no accessible window");
    }
    return Error(fmt::format("no accessible application with process id {}", pid));
}

Ref find_focused() {
    Ref desktop(atspi_get_desktop(0));
    // Shared by the whole search, not given to each application, so a huge tree cannot hold the
    // lock without end.
    std::size_t budget = 5000;
    // Depth-first through every application; the active top-level windows first.
    std::function<Ref(AtspiAccessible*, int)> search = [&](AtspiAccessible* a, int depth) -> Ref {
        if (budget == 0 || depth > 64) return Ref();
        --budget;
        // Depth 0 is the desktop and 1 an application, so only windows and what lies below them
        // can match. The extra reference is needed because the caller's Ref gives its own back on
        // return.
        if (depth > 1 && has_state(a, ATSPI_STATE_FOCUSED)) return Ref(static_cast<AtspiAccessible*>(g_object_ref(a)));
        const int n = child_count(a);
        for (int i = 0; i < n && budget > 0; ++i) {
            Ref c = child_at(a, i);
            if (!c) continue;
            // At the application level a window that is not active is skipped with everything
            // below it.
            if (depth == 1 && !has_state(c.get(), ATSPI_STATE_ACTIVE)) continue;
            if (Ref hit = search(c.get(), depth + 1)) return hit;
        }
        return Ref();
    };
    return search(desktop.get(), 0);
}

// Several roles share one id, so the id cannot be turned back into a role. Code that needs the
// exact role must ask role_of().
int control_type_for_role(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON: return 50000;
        case ATSPI_ROLE_CALENDAR: return 50001;
        case ATSPI_ROLE_CHECK_BOX: return 50002;
        case ATSPI_ROLE_COMBO_BOX: return 50003;
        // Password fields get the same id as plain entries, which is why is_password() compares
        // the role itself.
        case ATSPI_ROLE_ENTRY: case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_TEXT: case ATSPI_ROLE_EDITBAR: return 50004;
        case ATSPI_ROLE_LINK: return 50005;
        case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: return 50006;
        case ATSPI_ROLE_LIST_ITEM: return 50007;
        case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: return 50008;
        case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return 50009;
        case ATSPI_ROLE_MENU_BAR: return 50010;
        case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return 50011;
        case ATSPI_ROLE_PROGRESS_BAR: return 50012;
        case ATSPI_ROLE_RADIO_BUTTON: return 50013;
        case ATSPI_ROLE_SCROLL_BAR: return 50014;
        case ATSPI_ROLE_SLIDER: return 50015;
        case ATSPI_ROLE_SPIN_BUTTON: return 50016;
        case ATSPI_ROLE_STATUS_BAR: return 50017;
        case ATSPI_ROLE_PAGE_TAB_LIST: return 50018;
        case ATSPI_ROLE_PAGE_TAB: return 50019;
        case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_CAPTION: case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_PARAGRAPH: return 50020;
        case ATSPI_ROLE_TOOL_BAR: return 50021;
        case ATSPI_ROLE_TOOL_TIP: return 50022;
        case ATSPI_ROLE_TREE: return 50023;
        case ATSPI_ROLE_TREE_ITEM: return 50024;
        case ATSPI_ROLE_EXTENDED: return 50025;
        case ATSPI_ROLE_GROUPING: case ATSPI_ROLE_FORM: case ATSPI_ROLE_SECTION: return 50026;
        case ATSPI_ROLE_TREE_TABLE: return 50028;
        case ATSPI_ROLE_TABLE_CELL: return 50029;
        case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_DOCUMENT_TEXT: case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_EMAIL: case ATSPI_ROLE_DOCUMENT_PRESENTATION: case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return 50030;
        case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER: return 50032;
        case ATSPI_ROLE_PANEL: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_LAYERED_PANE: case ATSPI_ROLE_ROOT_PANE: case ATSPI_ROLE_SPLIT_PANE:
        case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_DESKTOP_FRAME: return 50033;
        case ATSPI_ROLE_HEADER: return 50034;
        case ATSPI_ROLE_TABLE_COLUMN_HEADER: case ATSPI_ROLE_TABLE_ROW_HEADER: case ATSPI_ROLE_COLUMN_HEADER:
        case ATSPI_ROLE_ROW_HEADER: return 50035;
        case ATSPI_ROLE_TABLE: return 50036;
        case ATSPI_ROLE_SEPARATOR: return 50038;
        // The same value children() uses for a role it could not read.
        default: return 0;
    }
}

}  // namespace qm::uia::atspi
