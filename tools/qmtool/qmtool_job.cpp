// qmtool job: runs one background job the way the program does, and prints every message it
// sends, one flushed line each.
//
//   job capture-save HISTDIR IMAGE [--action copy|save-as|save|save-copy|pin|copy-text]
//                    [--editing ID] [--doc DOC.json] [--unframed IMAGE]
//   job window-capture | selected-text [--paragraph] | ocr-region IMAGE
//   job scroll-capture X,Y,W,H --out OUT.png        (SIGINT stops, SIGTERM cancels)
//   job open-item|reveal-item|delete-item|pin-item|add-to-canvas|edit-item|copy-image|copy-text HISTDIR ID
//   job open-url URL | folder-retry DIR | discard-question quit|update
//
// The context holds the settings of the data folder (loaded as the program loads them), the
// history store of HISTDIR (else of the settings' folder) and the text-recognition engine when
// one can be made. Lines:
//   notice error|info<TAB>TITLE<TAB>BODY
//   capture-saved item=ID|- path=P|- save_as=P|- copied=0|1 edited=0|1
//   history-changed
//   maintenance full|ocr
//   pin-image WxH<TAB>TITLE<TAB>ID
//   scroll-finished WxH|error TEXT cancelled=0|1 partial=0|1
//   others: the message's name and fields.
// A clipboard the job filled is served until another program takes it, or for 30 s.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/workers/jobs.hpp"
#include "app/capture_ops/capture_ops.hpp"
#include "app/l10n/l10n.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/config/config.hpp"
#include "core/config/folders.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {
using namespace qm;
using namespace qm::workers;
namespace fs = std::filesystem;

// Shown for wrong argument counts in each job; errors about one particular value get their own
// text.
constexpr const char* kUsage =
    "usage: job capture-save HISTDIR IMAGE [--action A] [--editing ID] [--doc DOC.json] [--unframed IMAGE] | "
    "window-capture | selected-text [--paragraph] | ocr-region IMAGE | scroll-capture X,Y,W,H --out OUT.png | "
    "ITEM-JOB HISTDIR ID | open-url URL | folder-retry DIR | discard-question quit|update";

int fail(const std::string& message) {
    std::fprintf(stderr, "qmtool: %s\n", message.c_str());
    return 1;
}

// The dash keeps the field present when there is no path, so a script can rely on every key being
// in the line.
std::string opt_path(const std::optional<fs::path>& p) { return p ? utf8::display(*p) : "-"; }

std::string size_of(const Rgba& img) { return std::to_string(img.width()) + "x" + std::to_string(img.height()); }

// The string alternative of the variant is the error text; otherwise show formats the value.
// Callers name T explicitly because it cannot be deduced from a lambda passed as std::function.
template <class T>
std::string error_or(const OrError<T>& v, const std::function<std::string(const T&)>& show) {
    if (auto* e = std::get_if<std::string>(&v)) return "error " + *e;
    return show(std::get<T>(v));
}

std::string describe(const WorkerMsg& msg, const fs::path& scroll_out) {
    using M = WorkerMsg;
    return std::visit(
        [&](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, M::Notice>) {
                // Expects the notice to hold a cmd::Notify; std::get throws for another
                // alternative.
                const auto& n = std::get<cmd::Notify>(m.command);
                return std::string("notice ") + (n.error ? "error" : "info") + "\t" + n.title + "\t" + n.body;
            } else if constexpr (std::is_same_v<T, M::CaptureSaved>) {
                const auto& s = *m.saved;
                return "capture-saved item=" + (s.item_id ? std::to_string(*s.item_id) : "-") +
                       " path=" + opt_path(s.saved_path) + " save_as=" + opt_path(s.save_as_path) +
                       " copied=" + (s.copied ? "1" : "0") + " edited=" + (s.edited ? "1" : "0");
            } else if constexpr (std::is_same_v<T, M::HistoryChanged>) {
                return "history-changed";
            } else if constexpr (std::is_same_v<T, M::PinImage>) {
                return "pin-image " + size_of(m.image) + "\t" + m.title + "\t" + std::to_string(m.item);
            } else if constexpr (std::is_same_v<T, M::ScrollFinished>) {
                // The file is saved inside the callback, so a failed capture writes none. If
                // saving fails, the reason goes to stderr and the line still gives the size, for
                // example "scroll-finished 800x2400 cancelled=0 partial=0".
                std::string result = error_or<Rgba>(m.result, [&](const Rgba& img) {
                    if (!scroll_out.empty()) {
                        if (auto st = image::save_file(img, scroll_out, ImageFormat::Png, 0); !st.ok())
                            std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
                    }
                    return size_of(img);
                });
                return "scroll-finished " + result + " cancelled=" + (m.cancelled ? "1" : "0") +
                       " partial=" + (m.partial ? "1" : "0");
            } else if constexpr (std::is_same_v<T, M::ScrollProgress>) {
                return "ScrollProgress frames=" + std::to_string(m.frames) + " width=" + std::to_string(m.width) +
                       " height=" + std::to_string(m.height);
            } else if constexpr (std::is_same_v<T, M::WindowCaptured>) {
                return "WindowCaptured " + error_or<Rgba>(m.image, size_of) + "\t" + m.source.app + "\t" +
                       m.source.window_title;
            } else if constexpr (std::is_same_v<T, M::WindowCaptureFailed>) {
                return "WindowCaptureFailed " + m.error;
            } else if constexpr (std::is_same_v<T, M::SelectedText>) {
                return "SelectedText " + error_or<std::optional<PxRect>>(m.result, [](const std::optional<PxRect>& r) {
                           // Printed as X,Y,W,H, the form scroll-capture takes as its argument;
                           // "none" means the job succeeded without finding a rectangle.
                           return r ? std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->w) +
                                          "," + std::to_string(r->h)
                                    : std::string("none");
                       });
            } else if constexpr (std::is_same_v<T, M::OpenEditor>) {
                const auto& r = m.request;
                return "OpenEditor " + size_of(r.base) + " shapes=" + std::to_string(r.doc.shapes.size()) +
                       " editing=" + (r.editing ? std::to_string(*r.editing) : "-") + " name=" + r.name.value_or("-");
            } else if constexpr (std::is_same_v<T, M::AddToCanvas>) {
                return "AddToCanvas " + size_of(m.image);
            } else if constexpr (std::is_same_v<T, M::HistoryFolderBack>) {
                // The store may be null, which prints as a dash.
                return "HistoryFolderBack " + m.folder + " store=" + (m.store ? utf8::display(m.store->root()) : "-");
            } else if constexpr (std::is_same_v<T, M::DiscardAnswer>) {
                return std::string("DiscardAnswer ") + (m.purpose == DiscardPurpose::Quit ? "quit" : "update") +
                       " discard=" + (m.discard ? "1" : "0");
            } else {
                // A message type without a branch above still compiles and prints its bare name,
                // so add a branch when its fields are wanted.
                return std::string(msg_name(msg));
            }
        },
        msg.v);
}

// A signal handler is a plain function and cannot capture anything, so it reaches the cell of the
// running job through this pointer.
std::atomic<uint8_t>* g_scroll_signal = nullptr;
// Only stores to an atomic, as little else is allowed inside a signal handler. SIGINT stores 1 and
// SIGTERM stores 2; 0 means no signal yet. Relaxed order is enough because the number carries no
// other data with it.
extern "C" void on_scroll_signal(int sig) {
    if (g_scroll_signal) g_scroll_signal->store(sig == SIGINT ? 1 : 2, std::memory_order_relaxed);
}

// nullopt has two meanings, which ok tells apart: an empty string is "no action given" with ok
// true, an unknown name leaves ok false.
std::optional<FinishAction> parse_action(const std::string& s, bool& ok) {
    ok = true;
    if (s.empty()) return std::nullopt;
    static const std::pair<const char*, FinishAction> names[] = {
        {"copy", FinishAction::Copy},     {"save-as", FinishAction::SaveAs}, {"save", FinishAction::Save},
        {"save-copy", FinishAction::SaveCopy}, {"pin", FinishAction::Pin}, {"copy-text", FinishAction::CopyText}};
    for (const auto& [name, action] : names)
        if (s == name) return action;
    ok = false;
    return std::nullopt;
}

// stoll throws on text without digits and on overflow; both fall through to nullopt. The used
// count refuses "12a", where only 2 of 3 characters are read.
std::optional<int64_t> parse_id(const std::string& s) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used == s.size()) return int64_t(v);
    } catch (...) {
    }
    return std::nullopt;
}

using ItemJob = void (*)(int64_t, WorkerContext);
// Maps a name to its job function. A null result also serves as the test for "not an item job",
// both when deciding on HISTDIR and when choosing the branch, so a new item job only needs a table
// entry here.
ItemJob item_job(const std::string& name) {
    static const std::pair<const char*, ItemJob> jobs[] = {
        {"open-item", open_item},     {"reveal-item", reveal_item},     {"delete-item", delete_item},
        {"pin-item", pin_item},       {"add-to-canvas", add_to_canvas}, {"edit-item", edit_item},
        {"copy-image", copy_item_image}, {"copy-text", copy_item_text}};
    for (const auto& [n, job] : jobs)
        if (name == n) return job;
    return nullptr;
}

// Builds a context, starts one job by name, then prints messages until every sender is gone.
// Argument errors return before the job is started.
int run_job(qmtool::Args args) {
    if (args.empty()) return qmtool::usage_error(kUsage);
    const std::string name = args[0];
    qmtool::ArgList a(args.subspan(1));
    // All options are read for every job, so one that does not apply, such as --out with
    // ocr-region, is accepted and ignored.
    std::string action_s, editing_s, doc_s, unframed_s, out_s;
    a.option("--action", action_s);
    a.option("--editing", editing_s);
    a.option("--doc", doc_s);
    a.option("--unframed", unframed_s);
    a.option("--out", out_s);
    const bool paragraph = a.flag("--paragraph");
    if (a.missing_value) return qmtool::usage_error(kUsage);
    const auto& pos = a.positional();

    // The context, as the shell makes it.
    WorkerContext ctx;
    ctx.config = config::Config::load();
    // Set before any job starts, since the discard question below is translated here and jobs may
    // produce translated notices.
    l10n::set_language(ctx.config.general.language);
    auto [tx, rx] = channel<WorkerMsg>();
    // A second channel beside the messages: true asks for a full maintenance pass, false for text
    // recognition only, as print_maintenance shows them.
    auto [mtx, mrx] = channel<bool>();
    ctx.tx = std::move(tx);
    ctx.maintenance = std::move(mtx);
    const bool takes_histdir = name == "capture-save" || item_job(name);
    // Must come before pos[0] on the next line. The exact number of positionals is checked later,
    // in the branch of each job.
    if (takes_histdir && pos.empty()) return qmtool::usage_error(kUsage);
    const fs::path histdir = takes_histdir ? fs::path(pos[0]) : config::save_root(ctx.config);
    // Only jobs that take a history folder, and window-capture, open a store. For the others
    // ctx.history keeps its initial value, and a folder that cannot be opened does not stop them.
    if (takes_histdir || name == "window-capture") {
        auto store = history::HistoryStore::open(histdir);
        if (!store.ok()) return fail(store.error().to_string());
        ctx.history = std::move(store).value();
    }
    // Failing to make an engine is not an error: ctx.ocr keeps its initial value and the job runs
    // with that.
    if (auto engine = ocr::TesseractOcr::new_(); engine.ok()) ctx.ocr = std::move(engine).value();

    // Stays empty except for scroll-capture, and describe saves nothing while it is empty.
    fs::path scroll_out;
    auto signal_cell = std::make_shared<std::atomic<uint8_t>>(0);
    if (name == "capture-save") {
        if (pos.size() != 2) return qmtool::usage_error(kUsage);
        bool action_ok = true;
        CaptureOutput out;
        // Leaving out --action is valid and passes on an empty action; only an unknown name stops
        // here.
        out.action = parse_action(action_s, action_ok);
        if (!action_ok) return qmtool::usage_error("unknown action '" + action_s + "'");
        auto img = image::load_file(pos[1]);
        if (!img.ok()) return fail(img.error().to_string());
        out.flattened = std::move(img).value();
        // Copied from flattened after the move above, so both hold the same pixels. Reading img
        // here instead would see a moved-from image.
        out.base = out.flattened;
        // Gives the otherwise default document the size of its base image. A document from --doc
        // replaces all of it, including these two values.
        out.doc.base_width = out.base.width();
        out.doc.base_height = out.base.height();
        out.rect = PxRect{0, 0, int32_t(out.flattened.width()), int32_t(out.flattened.height())};
        if (!editing_s.empty()) {
            out.editing = parse_id(editing_s);
            if (!out.editing) return qmtool::usage_error("--editing wants an item id");
        }
        if (!doc_s.empty()) {
            std::ifstream in(doc_s, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            auto doc = annotate::doc_from_json(text.str());
            if (!doc.ok()) return fail(doc.error().to_string());
            out.doc = std::move(doc).value();
        }
        if (!unframed_s.empty()) {
            auto u = image::load_file(unframed_s);
            if (!u.ok()) return fail(u.error().to_string());
            out.unframed = std::move(u).value();
        }
        // out is moved into the job and must not be used after this.
        spawn_job("capture-save", ctx, std::move(out), finish_capture);
    } else if (name == "window-capture") {
        auto window = capture_ops::foreground_window_info();
        if (!window) return fail("no window to capture");
        // A missing window ends the run with an error, as there is nothing to capture. The
        // FrozenScreens passed along is a newly made one.
        spawn_job("window-capture", ctx, WindowCaptureInput{*window, std::make_shared<FrozenScreens>()}, window_capture,
                  window_capture_crash);
    } else if (name == "selected-text") {
        // Here the window is optional: without a foreground window the job still starts, with an
        // empty handle.
        std::optional<WindowHandle> window;
        if (auto w = capture_ops::foreground_window_info()) window = w->hwnd;
        spawn_job("selected-text", ctx, SelectedTextInput{window, paragraph}, selected_text, selected_text_crash);
    } else if (name == "ocr-region") {
        if (pos.size() != 1) return qmtool::usage_error(kUsage);
        auto img = image::load_file(pos[0]);
        if (!img.ok()) return fail(img.error().to_string());
        spawn_job("ocr-region", ctx, std::move(img).value(), ocr_region);
    } else if (name == "scroll-capture") {
        PxRect r;
        if (pos.size() != 1 || out_s.empty() ||
            std::sscanf(pos[0].c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) != 4)
            return qmtool::usage_error(kUsage);
        // Handed to describe by the print lambda, which writes the finished image there.
        scroll_out = out_s;
        // The pointer is set before the handlers are installed, so a signal arriving right away
        // already finds its cell.
        g_scroll_signal = signal_cell.get();
        std::signal(SIGINT, on_scroll_signal);
        std::signal(SIGTERM, on_scroll_signal);
        // The job shares ownership of the cell, so what the handler stores is visible to it and
        // the cell lives as long as either side holds it.
        ScrollJob job{capture_ops::region_source({}, r), r, signal_cell};
        spawn_job("scroll-capture", ctx, std::move(job), scroll_capture, scroll_capture_crash);
    } else if (auto job = item_job(name)) {
        // HISTDIR and ID. The folder was already used to open the store above, so only the id goes
        // to the job.
        if (pos.size() != 2) return qmtool::usage_error(kUsage);
        auto id = parse_id(pos[1]);
        if (!id) return qmtool::usage_error("ID wants an item id");
        spawn_job(name, ctx, *id, job);
    } else if (name == "open-url") {
        if (pos.size() != 1) return qmtool::usage_error(kUsage);
        spawn_open_url(ctx, pos[0]);
    } else if (name == "folder-retry") {
        if (pos.size() != 1) return qmtool::usage_error(kUsage);
        spawn_history_folder_retry(ctx.tx, fs::path(pos[0]), pos[0]);
    } else if (name == "discard-question") {
        // The count is tested first, so pos[0] is read only when it exists. Any other word is
        // refused and never falls back to one of the two purposes.
        if (pos.size() != 1 || (pos[0] != "quit" && pos[0] != "update")) return qmtool::usage_error(kUsage);
        const bool quit = pos[0] == "quit";
        spawn_discard_question(ctx.tx, std::string(l10n::tr(quit ? "shell.discard.quit" : "shell.discard.update")),
                               quit ? DiscardPurpose::Quit : DiscardPurpose::Update);
    } else {
        return qmtool::usage_error("unknown job '" + name + "'");
    }
    // Our own senders go; the channel ends when the job's contexts are dropped.
    ctx = WorkerContext{};
    auto print = [&](const WorkerMsg& msg) {
        std::printf("%s\n", describe(msg, scroll_out).c_str());
        std::fflush(stdout);
    };
    // A maintenance request is printed after every message the job sent before it.
    auto print_maintenance = [&] {
        bool pass = false;
        // Suppose a job sends HistoryChanged and then asks for maintenance, and the request is
        // seen first: the inner loop prints "history-changed", then "maintenance ocr" follows.
        // Messages sent after the request may also come out ahead of it.
        while (mrx.try_recv(pass) == RecvStatus::Value) {
            WorkerMsg earlier;
            while (rx.try_recv(earlier) == RecvStatus::Value) print(earlier);
            std::printf("maintenance %s\n", pass ? "full" : "ocr");
            std::fflush(stdout);
        }
    };
    for (;;) {
        WorkerMsg msg;
        // The 50 ms limit bounds how long a maintenance request waits while no message arrives, as
        // this call watches only the message channel.
        const RecvStatus st = rx.recv_timeout(msg, std::chrono::milliseconds(50));
        if (st == RecvStatus::Value) print(msg);
        // Runs before the Disconnected test, so requests the job made just before ending are still
        // printed.
        print_maintenance();
        if (st == RecvStatus::Disconnected) break;
    }
    // Waits only if this process owns the clipboard, so jobs that copy nothing end at once.
    // Release comes after the wait, or the content would be gone before another program could take
    // it.
    if (clipboard::is_owner()) clipboard::wait_until_taken(std::chrono::seconds(30));
    clipboard::release();
    // The status is 0 even when the job reported an error; a script has to read the printed lines
    // for that.
    return 0;
}

qmtool::Command job_cmd{"job",
                        "job NAME ARGS...            run one background job; print its messages (see qmtool_job.cpp)",
                        run_job};

}  // namespace
