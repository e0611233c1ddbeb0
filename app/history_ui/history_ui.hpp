// The History window: browses the history library with a sidebar (all items, starred items,
// recordings, source apps), a debounced full-text search, a date filter, a paged grid of tiles
// whose thumbnails are made on a background thread, keyboard navigation, a context menu, an
// action strip for the selected item and a delete confirmation.
//
// The window changes nothing itself: every action becomes a ShellCommand in its host's outbox,
// mirrored at once in the window's own list and confirmed by a reload. The host is the
// application shell; tests and qmtool give their own.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell_command/shell_command.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "core/image/rgba.hpp"
#include "app/edit_save/edit_save.hpp"
#include "history/store.hpp"
#include "platform/shell/pending_opens.hpp"

namespace qm::history_ui {

using history::AppFacet;
using history::HistoryItem;
using history::HistoryStats;
using history::HistoryStore;
using history::ItemKind;
using Clock = std::chrono::steady_clock;
using theme::Color;

inline constexpr uint64_t kPageSize = 400;
inline constexpr std::size_t kThumbCapacity = 300;
// A thumbnail's texture not drawn for this long goes: tiles scrolled away (or pushed down by new
// captures) cost no memory, and drawing them again asks the worker for them anew.
inline constexpr std::chrono::seconds kThumbUnseenKeep{20};
inline constexpr std::size_t kMaxInFlight = 48;
inline constexpr int kTexturesPerFrame = 6;
inline constexpr uint32_t kThumbEdge = 512;
inline constexpr std::chrono::milliseconds kSearchDebounce{150};
inline constexpr const char* kWindowTitle = "Quillmark History";

// ---- What the window runs over ------------------------------------------------------------

struct HistorySettingsView {
    uint32_t keep_days = 0;
    float max_gb = 0;
};

// The shell's side of the window: its outbox and the state the window reads each frame.
class HistoryHost {
public:
    virtual ~HistoryHost() = default;
    virtual std::vector<ShellCommand>& outbox() = 0;
    // The current library; compared by identity to notice a change of history folder.
    virtual std::shared_ptr<HistoryStore> store() = 0;
    virtual HistorySettingsView history_settings() = 0;
    virtual std::string region_hotkey() = 0;
    virtual bool ocr_available() = 0;
    virtual Color accent() = 0;  // straight alpha
    virtual bool dark() = 0;
    // Monotonic time for the debounce and scheduled reloads.
    virtual Clock::time_point now() = 0;
    // The local date and time for labels and the date filter.
    virtual naming::LocalDateTime local_now() = 0;
    // Opens a folder in the file manager. Called on a short worker of the window's, so that the
    // desktop's answer holds up no frame: it touches nothing the window's thread uses.
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
    // Window helpers: the frame look and bringing the window to the front.
    virtual void apply_dark_frame(shell::NativeHandle window, bool dark) = 0;
    virtual void force_foreground(shell::NativeHandle window) = 0;
    // Textures went: the heap they held may go back to the system.
    virtual void memory_freed() {}
};

// ---- State ----------------------------------------------------------------------------------

struct HistoryNav {
    enum class Kind : uint8_t { All, Starred, Recordings, App };
    Kind kind = Kind::All;
    std::string app;  // Kind::App: the facet's app text exactly as stored
    static HistoryNav all() { return {}; }
    static HistoryNav starred() { return {Kind::Starred, {}}; }
    static HistoryNav recordings() { return {Kind::Recordings, {}}; }
    static HistoryNav for_app(std::string app) { return {Kind::App, std::move(app)}; }
    friend bool operator==(const HistoryNav&, const HistoryNav&) = default;
};

enum class DateFilter : uint8_t { Any = 0, Today = 1, Week = 2, Month = 3, Year = 4 };

enum class ItemAction : uint8_t {
    Edit = 0, Pin = 1, AddToCanvas = 2, CopyImage = 3, CopyText = 4, Open = 5, Reveal = 6, Star = 7, Delete = 8,
    None = 9,
};

struct ThumbKey {
    int64_t id = 0;
    uint64_t bytes = 0;
    friend bool operator==(const ThumbKey&, const ThumbKey&) = default;
};
struct ThumbKeyHash {
    std::size_t operator()(const ThumbKey& k) const noexcept {
        return std::hash<int64_t>()(k.id) ^ (std::hash<uint64_t>()(k.bytes) * 0x9E3779B97F4A7C15ull);
    }
};
using ThumbKeySet = std::unordered_set<ThumbKey, ThumbKeyHash>;
inline ThumbKey thumb_key(const HistoryItem& item) { return {item.id, item.bytes}; }
// "hist_{id}_{bytes}".
std::string texture_name(const ThumbKey& key);

// Textures of loaded thumbnails with use stamps, at most kThumbCapacity of them.
class ThumbCache {
public:
    struct Entry {
        gui::Texture texture;
        uint64_t stamp = 0;
        Clock::time_point drawn;  // the frame time of its last use or of its insertion
    };
    // The frame's time, which use and insert stamp on the entries.
    void set_now(Clock::time_point now) { now_ = now; }
    // Raises the counter; refreshes and answers the key's texture when cached.
    const gui::Texture* use(const ThumbKey& key);
    // Drops the entries not drawn since `keep` before `now`; answers their keys.
    std::vector<ThumbKey> drop_unseen(Clock::time_point now, Clock::duration keep);
    // When the first entry not drawn in the current frame is due to go, if any.
    std::optional<Clock::time_point> next_drop(Clock::duration keep) const;
    // Stores the texture under a new stamp, replacing an entry of the same key; answers the key
    // evicted to stay within the capacity, if any.
    std::optional<ThumbKey> insert(const ThumbKey& key, gui::Texture texture);
    std::size_t size() const { return map_.size(); }
    bool contains(const ThumbKey& key) const { return map_.count(key) != 0; }
    const Entry* find(const ThumbKey& key) const;
    uint64_t counter() const { return counter_; }

private:
    std::unordered_map<ThumbKey, Entry, ThumbKeyHash> map_;
    uint64_t counter_ = 0;
    Clock::time_point now_;
};

// The requests shared with the worker: taken from the end.
struct ThumbQueue {
    std::mutex mu;
    std::condition_variable wake;
    std::vector<ThumbKey> pending;
    bool closed = false;
};

struct ThumbReply {
    ThumbKey key;
    std::optional<Rgba> image;  // premultiplied RGBA
};

// The reply channel: one sender (the worker), one receiver (the window).
struct ThumbChannel {
    std::mutex mu;
    std::deque<ThumbReply> replies;
    bool receiver_gone = false;
    bool sender_gone = false;
};

// Makes the thumbnail image of one item (straight RGBA), none when it has none.
using ThumbSource = std::function<std::optional<Rgba>(const HistoryStore&, const ThumbKey&)>;

// The window's end of the "history-thumbs" thread. Dropping it closes the queue and the
// channel; the thread ends on its own.
class ThumbWorker {
public:
    ThumbWorker(std::shared_ptr<ThumbQueue> queue, std::shared_ptr<ThumbChannel> channel)
        : queue_(std::move(queue)), channel_(std::move(channel)) {}
    ~ThumbWorker();
    ThumbWorker(const ThumbWorker&) = delete;
    ThumbWorker& operator=(const ThumbWorker&) = delete;
    ThumbQueue& queue() { return *queue_; }
    ThumbChannel& channel() { return *channel_; }
    // One reply without waiting.
    std::optional<ThumbReply> try_receive();
    // The thread has ended and every reply it sent has been taken.
    bool ended();
    // Appends keys (served last first) and wakes the worker.
    void send(const std::vector<ThumbKey>& keys);

private:
    std::shared_ptr<ThumbQueue> queue_;
    std::shared_ptr<ThumbChannel> channel_;
};

// Starts a named thread (qm::spawn_worker); false when the system refuses. Tests replace
// the starter.
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;

// The body of "history-thumbs".
void thumbnail_worker(std::shared_ptr<ThumbQueue> queue, std::shared_ptr<ThumbChannel> channel,
                      std::shared_ptr<HistoryStore> store, std::shared_ptr<gui::RepaintScheduler> repaint,
                      ThumbSource source);
// The store's thumbnail of the key's item decoded, scaled to fit 512 x 512 when a side exceeds
// 1024; none without one. Errors are logged at Debug.
std::optional<Rgba> store_thumbnail(const HistoryStore& store, const ThumbKey& key);
// Straight to premultiplied alpha, in place.
void premultiply(Rgba& image);

// What a load asks of the store: the window's filters when it starts.
struct LoadRequest {
    std::string text;  // the search text, trimmed
    HistoryNav nav;
    DateFilter date_filter = DateFilter::Any;
    uint64_t limit = kPageSize;
    std::optional<naming::LocalDateTime> since;  // from the date filter and the time it started
};

// What a load found, taken into the window in one step on the UI thread.
struct LoadResult {
    std::vector<HistoryItem> items;
    bool has_more = false;
    std::optional<Error> error;  // the list query failed: the list stays as it was
    bool keep_rest = false;      // and so do the totals, the facets and the selection
    std::optional<HistoryStats> stats;
    std::optional<std::vector<AppFacet>> facets;
};

// A load running on its own thread: the thread leaves its result here.
struct LoadSlot {
    std::mutex mu;
    std::optional<LoadResult> result;
};

struct LoadInFlight {
    std::shared_ptr<LoadSlot> slot;
    LoadRequest request;
    const HistoryStore* store = nullptr;
    uint64_t edits = 0;  // HistoryWindow::edits when it started
};

struct HistoryWindow {
    std::optional<int64_t> selected;
    std::optional<int64_t> pending_delete;
    std::optional<int64_t> scroll_to;
    std::optional<shell::NativeHandle> hwnd;
    std::unique_ptr<ThumbWorker> thumb_worker;
    std::string search_input;
    std::string search_text;
    std::vector<HistoryItem> items;
    std::vector<AppFacet> facets;
    std::optional<std::pair<std::string, Clock::time_point>> pending_search;
    std::chrono::milliseconds search_debounce = kSearchDebounce;
    std::optional<std::string> load_error;
    HistoryNav nav;
    std::optional<Clock::time_point> reload_at;
    ThumbCache thumbs;
    ThumbKeySet thumbs_requested;
    ThumbKeySet thumbs_failed;
    uint64_t limit = kPageSize;
    HistoryStats stats;
    std::shared_ptr<HistoryStore> store;
    uint64_t columns = 3;
    bool has_more = false;
    bool reload = false;
    bool scroll_top = false;
    bool delete_opened_now = false;
    bool focus_search = false;
    bool was_focused = true;
    bool typing = false;  // the search field held keyboard focus in the last pass
    uint64_t loads = 0;   // loads finished so far
    uint64_t edits = 0;   // changes mirrored into the list from the window's own actions
    std::optional<LoadInFlight> loading;
    DateFilter date_filter = DateFilter::Any;
    // Folder opens the desktop has not answered yet; a failure becomes a notice in the outbox.
    system::PendingOpens<std::vector<ShellCommand>&> opens;

    // Seams: how thumbnails are made and threads started (tests replace them).
    ThumbSource thumb_source = store_thumbnail;
    ThreadStarter start_thread;  // empty: qm::spawn_worker
};

// ---- The hosted window ----------------------------------------------------------------------

class HistoryWindowHost final : public shell::HostedWindow<HistoryHost> {
public:
    HistoryWindow state;
    std::string window_class() const override { return kWindowTitle; }
    gui::ViewportDesc viewport(HistoryHost& host) override;
    bool ui(gui::Context& ctx, HistoryHost& host) override;
    void on_created(shell::NativeHandle window, HistoryHost& host) override;
};

// A straight-alpha colour in premultiplied form.
Color premultiplied(Color c);

// One frame of the window; true closes it.
bool window_ui(HistoryWindow& w, gui::Context& ctx, HistoryHost& host);

// ---- Loading --------------------------------------------------------------------------------

// Loads and takes in the result on the calling thread.
void load(HistoryWindow& w, const std::shared_ptr<HistoryStore>& store, const naming::LocalDateTime& now);
LoadRequest load_request(const HistoryWindow& w, const naming::LocalDateTime& now);
// The store queries of a load; runs on any thread.
LoadResult run_load(const HistoryStore& store, const LoadRequest& request);
void apply_load(HistoryWindow& w, LoadResult result);
// Takes in a finished load unless the filters, the library or the list changed since it started,
// then starts the reload asked for on the "history-load" thread (on this one when no thread
// starts). The list is never queried on the UI thread while a thread runs.
void load_receive_and_start(HistoryWindow& w, gui::Context& ctx, const std::shared_ptr<HistoryStore>& store,
                            const naming::LocalDateTime& now);
std::string load_error_text(const Error& error);
// The local midnight that starts `now`'s day: of two, the earlier; none when it does not exist.
std::optional<naming::LocalDateTime> local_midnight(const naming::LocalDateTime& now);
std::optional<naming::LocalDateTime> since_for(DateFilter filter, const naming::LocalDateTime& now);

// ---- The body pass --------------------------------------------------------------------------

struct NavListRequests {
    std::optional<HistoryNav> nav_to;
    std::optional<DateFilter> date_to;
    bool search_changed = false;
    bool open_settings = false;
    bool open_retention_settings = false;
    bool open_folder = false;
    bool capture_region = false;
    bool clear_filters = false;
    bool next_page = false;
};

struct ChosenAction {
    ItemAction action = ItemAction::None;
    int64_t id = 0;
};

struct FrameInputs {
    const theme::Palette* palette = nullptr;
    bool dark = true;
    Color accent;  // premultiplied
    std::string retention;
    std::string hotkey_label;
    std::string hotkey_unset_label;
    bool ocr = false;
    bool library_empty = false;
    bool loaded = true;  // false until the first load is in
    naming::LocalDateTime now;
    std::size_t thumb_budget = kMaxInFlight;
    bool focus_search = false;
    bool scroll_top = false;
    std::optional<int64_t> scroll_to;
};

struct FrameOutputs {
    NavListRequests requests;
    std::optional<int64_t> clicked;
    std::optional<ChosenAction> action;
    std::vector<ThumbKey> thumb_requests;
    uint64_t columns = 3;
};

void nav_and_list(gui::Ui& ui, RectF body, HistoryWindow& w, FrameInputs& in, FrameOutputs& out);
// The sidebar and the header row.
void sidebar_and_header(gui::Ui& ui, RectF body, HistoryWindow& w, const FrameInputs& in, FrameOutputs& out);
// One fixed entry at `top` (advanced by 36); true when activated.
bool nav_row(gui::Ui& ui, float left, float& top, std::string_view label, uint64_t count, bool selected,
             std::string_view id_source, const FrameInputs& in);
// The search box's text field over `input`; takes keyboard focus when `focus`.
gui::Response search_field(gui::Ui& ui, RectF rect, std::string& input, bool focus);
float text_width(gui::Ui& ui, std::string_view text, std::string_view family, float size);
// The results: count line, notes, grid, selected-item bar or an empty state.
void results(gui::Ui& ui, RectF body, HistoryWindow& w, FrameInputs& in, FrameOutputs& out);

// ---- Grid geometry and tiles ----------------------------------------------------------------

struct GridGeometry {
    uint64_t columns = 1;
    float tile_width = 1;
    uint64_t rows = 0;
    float height = 0;
};
GridGeometry grid_geometry(float width, std::size_t items);
// Rows first..end-1 to build for the visible range [top, bottom).
std::pair<uint64_t, uint64_t> visible_rows(float top, float bottom, uint64_t rows);
// The texture crop that covers a box: (u0, v0, u1, v1).
std::array<float, 4> cover_uv(float box_w, float box_h, uint32_t tex_w, uint32_t tex_h);

struct Snippet {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> highlights;  // byte ranges of `text`
};
std::optional<Snippet> ocr_snippet(std::string_view search, std::string_view ocr);

void tile_grid(gui::Ui& ui, float top, float bottom, HistoryWindow& w, FrameInputs& in, FrameOutputs& out);

// ---- Actions --------------------------------------------------------------------------------

void item_menu(const HistoryItem& item, bool ocr, FrameOutputs& out);
void selection_actions(gui::Ui& ui, const HistoryItem& item, bool ocr, FrameOutputs& out);
void apply_item_action(HistoryWindow& w, std::optional<ChosenAction> chosen, std::optional<int64_t> selection, bool ocr,
                       std::vector<ShellCommand>& outbox, Clock::time_point now);
void action_icon(gui::Ui& ui, const HistoryItem& item, bool ocr, FrameOutputs& out, ItemAction action, theme::Icon icon,
                 bool selected);
bool is_recording(const HistoryItem& item);

// ---- Thumbnails, window side ----------------------------------------------------------------

// Stops the worker and empties the cache when the library changed, starts a worker when none
// runs (or replaces one that ended), then takes in at most six textures. True when six were made
// and more may wait.
bool thumbs_start_and_receive(HistoryWindow& w, gui::Context& ctx, const std::shared_ptr<HistoryStore>& store);
std::size_t thumb_budget(const HistoryWindow& w);
void thumbs_send(HistoryWindow& w, const std::vector<ThumbKey>& keys);

// ---- Delete confirmation --------------------------------------------------------------------

void confirm_delete(HistoryWindow& w, gui::Context& ctx, const theme::Palette& palette, Color accent,
                    std::vector<ShellCommand>& outbox, Clock::time_point now);

// ---- Labels ---------------------------------------------------------------------------------

std::string item_title(const HistoryItem& item);
std::string app_label(std::string_view app);
// Whether the short time format uses the 12-hour clock; read once per process.
bool uses_12_hour_clock();
// The rule over a strftime-style format: %I %l %r mean 12 h, %H %k %R %T 24 h; none: English.
std::optional<bool> twelve_hour_from_format(std::string_view format);
std::string format_item_time(const naming::LocalDateTime& created, const naming::LocalDateTime& now);
std::string format_item_time_with(const naming::LocalDateTime& created, const naming::LocalDateTime& now,
                                  bool twelve_hour);
std::string item_subtitle(const HistoryItem& item, const naming::LocalDateTime& now);
std::optional<std::string> disabled_reason(ItemAction action, const HistoryItem& item, bool ocr);
std::string action_label(ItemAction action, bool starred, bool recording);
std::string format_gb(float gb);
using edit_save::format_for_path;
std::string retention_summary(const HistorySettingsView& settings, uint64_t bytes);
std::string date_filter_label(DateFilter filter);

// ---- Shell command text (qmtool and tests) --------------------------------------------------

// "EditItem 7", "StarItem 5 true", "OpenSettingsAt History", "Notify error TITLE".
std::string command_line(const ShellCommand& command);

}  // namespace qm::history_ui
