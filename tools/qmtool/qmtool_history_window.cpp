// qmtool history-window HISTDIR [--light]: the History window over the library of HISTDIR, hosted
// by a stand-in shell that prints every command the window queues (one line each, flushed), runs
// StarItem on the store and DeleteItem through the delete-item job as the shell does, and prints
// "load N", "load N more" or "load error" after each load. Exits 0 when the window closes.
#include <cstdio>
#include <thread>

#include "app/a11y/bridge.hpp"
#include "app/gui/loop.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/workers/jobs.hpp"
#include "core/base/thread.hpp"
#include "core/config/config.hpp"
#include "core/fonts/fonts.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/shell/shell.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;
namespace hu = qm::history_ui;

// Shows the History window outside the main application and reports on stdout what it does. Each
// frame draws the window, prints a line if a new load has happened, and then carries out the
// commands the window has queued. Starring runs directly on the store, while deleting runs on a
// thread of its own and reports back through a channel that is read on a later frame. The shell
// object lives in run_history_window and the app holds only a reference, so it must outlast the
// GUI loop. Lines are flushed one by one so that a reading process sees them at once.
void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Answers the window's questions from the config loaded in the constructor and from fixed flags.
// The window appends to outbox_ through the reference that outbox() returns, and run_commands
// empties it.
class StandInShell final : public hu::HistoryHost {
public:
    StandInShell(std::shared_ptr<history::HistoryStore> store, bool dark, bool ocr)
        : store_(std::move(store)), dark_(dark), ocr_(ocr), config_(config::Config::load()) {
        // The sending ends go into context_, which is cloned for each job, and the receiving ends
        // stay here. Both are read without waiting in run_commands.
        auto [tx, rx] = channel<workers::WorkerMsg>();
        auto [mtx, mrx] = channel<bool>();
        context_.tx = std::move(tx);
        context_.maintenance = std::move(mtx);
        context_.history = store_;
        context_.config = config_;
        rx_ = std::move(rx);
        mrx_ = std::move(mrx);
    }
    std::vector<ShellCommand>& outbox() override { return outbox_; }
    std::shared_ptr<history::HistoryStore> store() override { return store_; }
    hu::HistorySettingsView history_settings() override { return {config_.history.keep_days, config_.history.max_gb}; }
    std::string region_hotkey() override { return config_.hotkeys.region; }
    bool ocr_available() override { return ocr_; }
    theme::Color accent() override { return theme::kDefaultAccent; }
    bool dark() override { return dark_; }
    hu::Clock::time_point now() override { return hu::Clock::now(); }
    naming::LocalDateTime local_now() override { return naming::local_now(); }
    Status open_folder(const std::filesystem::path& folder) override { return system::shell_open(folder.string()); }
    void apply_dark_frame(shell::NativeHandle window, bool dark) override {
        window_util::apply_dark_mica_frame(window, dark);
    }
    void force_foreground(shell::NativeHandle window) override { window_util::force_foreground(window); }

    // After a frame: print and run what the window queued; a history change from a job reloads.
    void run_commands(hu::HistoryWindow& w) {
        for (ShellCommand& c : outbox_) {
            line(hu::command_line(c));
            // Only StarItem and DeleteItem are carried out; other commands are just printed.
            if (auto* star = std::get_if<cmd::StarItem>(&c)) {
                if (Status st = store_->set_starred(star->id, star->starred); !st.ok())
                    std::fprintf(stderr, "qmtool: star: %s\n", st.error().to_string().c_str());
                // Set even when set_starred failed, so the window loads again from the store
                // either way.
                w.reload = true;
                w.thumbs_failed.clear();
            } else if (auto* del = std::get_if<cmd::DeleteItem>(&c)) {
                // Raised before the thread starts, and lowered when its message is read. Both
                // happen in run_commands, so the job's thread never touches the counter.
                ++jobs_;
                // The id and the context are captured by value because the thread is detached and
                // may still run after outbox_ has been cleared, when del would point to nothing.
                spawn_named("delete-item", [id = del->id, ctx = context_.clone()]() mutable {
                    workers::delete_item(id, std::move(ctx));
                }).detach();
            }
        }
        // Cleared only after the loop, since c, star and del point into it. Without this the same
        // commands would run again on the next frame.
        outbox_.clear();
        workers::WorkerMsg msg;
        while (rx_.try_recv(msg) == RecvStatus::Value) {
            if (std::holds_alternative<workers::WorkerMsg::HistoryChanged>(msg.v)) {
                // Each HistoryChanged message is taken as one finished job. With two deletions
                // running, the count goes from 2 to 1 to 0, and the polling in frame_logic then
                // stops.
                --jobs_;
                w.reload = true;
                w.thumbs_failed.clear();
            }
        }
        // The values are read and dropped, so that messages don't pile up in this channel.
        bool pass = false;
        while (mrx_.try_recv(pass) == RecvStatus::Value) {
        }
    }
    bool jobs_running() const { return jobs_ > 0; }

private:
    std::shared_ptr<history::HistoryStore> store_;
    bool dark_, ocr_;
    config::Config config_;
    std::vector<ShellCommand> outbox_;
    workers::WorkerContext context_;
    Receiver<workers::WorkerMsg> rx_;
    Receiver<bool> mrx_;
    int jobs_ = 0;
};

// The outcome of a load.
void print_load(const hu::HistoryWindow& w) {
    // An error is reported in place of a count. Otherwise 50 items with further ones to come print
    // as "load 50 more".
    if (w.load_error) line("load error");
    else line("load " + std::to_string(w.items.size()) + (w.has_more ? " more" : ""));
}

class HistoryApp : public gui::App {
public:
    HistoryApp(StandInShell& shell, std::unique_ptr<hu::HistoryWindowHost> window)
        : shell_(shell), window_(std::move(window)) {}
    void frame_logic(gui::Context& ctx) override {
        // Job messages are read only during a frame, so an idle window would not notice a finished
        // deletion. Asking for a frame every 50 ms while jobs run keeps the channel read.
        if (shell_.jobs_running())
            ctx.request_repaint_after(std::chrono::milliseconds(50), gui::RepaintCause::here("history job"));
    }
    void frame_ui(gui::Context& ctx) override {
        // The window is gone once it has been closed, but another frame may still be drawn before
        // the loop ends.
        if (!window_) return;
        hu::HistoryWindow& w = window_->state;
        const bool closed = shell::show_hosted_window<hu::HistoryHost>(ctx, shell_, *window_, native_, false);
        // Comparing counters prints one line per change, however many frames pass in between.
        if (w.loads != printed_) {
            printed_ = w.loads;
            print_load(w);
        }
        // Run before the close check, so commands queued in the closing frame are still printed
        // and handled. It also has to come before the reset below, because w refers into *window_.
        shell_.run_commands(w);
        if (closed) {
            window_.reset();
            ctx.request_exit();
        }
    }

private:
    StandInShell& shell_;
    std::unique_ptr<hu::HistoryWindowHost> window_;
    shell::NativeWindowState native_;
    // Starts at 1 because the first load is done and printed in run_history_window before the
    // loop, and must not be printed a second time.
    uint64_t printed_ = 1;
};

int run_history_window(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    const bool light = args.flag("--light");
    const auto usage = "usage: qmtool history-window HISTDIR [--light]";
    if (args.positional().size() != 1) return qmtool::usage_error(usage);
    auto store = history::HistoryStore::open(args.positional()[0]);
    if (!store.ok()) {
        std::fprintf(stderr, "qmtool: %s\n", store.error().to_string().c_str());
        return 1;
    }
    // The engine is created only to learn whether that works, and is dropped at once; the window
    // is given just the flag.
    const bool ocr = ocr::TesseractOcr::new_().ok();
    const config::Config cfg = config::Config::load();
    l10n::set_language(cfg.general.language);
    StandInShell shell(store.value(), !light, ocr);
    auto window = std::make_unique<hu::HistoryWindowHost>();
    // Loading before the GUI starts makes the load result the first line of output, even if no
    // window can be opened afterwards.
    hu::load(window->state, store.value(), naming::local_now());
    print_load(window->state);

    std::shared_ptr<const fonts::Fonts> set;
    if (auto f = fonts::Fonts::load(); f.ok()) set = std::make_shared<const fonts::Fonts>(std::move(f).value());
    // window is moved into the app here, so this callback can do its work only once.
    auto st = gui::run_native([&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
        theme::install(ctx, set, !light, theme::kDefaultAccent);
        ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("qmtool")));
        return std::unique_ptr<gui::App>(std::make_unique<HistoryApp>(shell, std::move(window)));
    });
    if (!st.ok()) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

const qmtool::Command kHistoryWindow{"history-window",
                                     "history-window HISTDIR [--light]\n"
                                     "                       the History window over HISTDIR; prints each command",
                                     run_history_window};

}  // namespace
