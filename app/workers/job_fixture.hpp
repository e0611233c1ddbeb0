// Test fixture of the job tests: a private X server (for the clipboard), a temporary home and
// history folder with its store, and the shell's ends of the worker and maintenance channels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/workers/workers.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::workers::test {

// Gives job tests surroundings of their own: an X server shared by a suite and, for each test, a
// temporary home, a history store and the receiving ends of two channels. A test can hand ctx to a
// job body, then read what was sent through messages(), what was logged through logged() and what
// reached the clipboard through clipboard_targets(). SetUp installs a log sink that points into
// the fixture, and TearDown puts the old one back before the members go.
inline Rgba solid(uint32_t w, uint32_t h, uint8_t r = 40) {
    Rgba img = Rgba::new_(w, h);
    auto& d = img.data();
    for (std::size_t i = 0; i < d.size(); i += 4) d[i] = r, d[i + 1] = 120, d[i + 2] = 200, d[i + 3] = 255;
    return img;
}

// The clipboard's targets as another program sees them.
inline std::vector<std::string> clipboard_targets() {
    std::string out;
    testing::run_command({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, &out);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are skipped and a last line without a line end is kept: "TARGETS\nimage/png\n"
    // gives two entries.
    while (start < out.size()) {
        auto nl = out.find('\n', start);
        if (nl == std::string::npos) nl = out.size();
        if (nl > start) lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

inline bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class JobFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new testing::Xvfb(320, 240); }
    static void TearDownTestSuite() {
        // Released before the server is deleted, as the clipboard lives on that X server.
        clipboard::release();
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        std::filesystem::create_directories(dir / "home");
        auto store = history::HistoryStore::open(dir / "hist");
        ASSERT_TRUE(store.ok()) << store.error().to_string();
        ctx.history = std::move(store).value();
        auto [tx, rx] = channel<WorkerMsg>();
        ctx.tx = std::move(tx);
        this->rx = std::move(rx);
        auto [mtx, mrx] = channel<bool>();
        ctx.maintenance = std::move(mtx);
        maintenance = std::move(mrx);
        // The sink holds this and can be called from a job's thread, so it locks log_mu_ and has
        // to be taken out before the fixture is destroyed.
        old_sink_ = log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mu_);
            log_lines_.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " +
                                 std::string(message));
        });
    }
    void TearDown() override {
        log::set_sink(old_sink_);
        clipboard::release();
    }

    // Every message sent so far.
    std::vector<WorkerMsg> messages() {
        // Takes what is queued without waiting, and removes it: a second call returns just what
        // came in between.
        std::vector<WorkerMsg> msgs;
        while (auto m = rx.try_recv()) msgs.push_back(std::move(*m));
        return msgs;
    }
    static std::vector<cmd::Notify> notices_of(const std::vector<WorkerMsg>& msgs) {
        std::vector<cmd::Notify> out;
        for (const auto& m : msgs)
            if (m.is<WorkerMsg::Notice>()) out.push_back(std::get<cmd::Notify>(m.as<WorkerMsg::Notice>().command));
        return out;
    }
    // The one notice among the messages sent so far.
    cmd::Notify only_notice() {
        // This empties the channel, so messages of other kinds are gone afterwards. A test that
        // needs both calls messages() once and passes the list to notices_of.
        auto n = notices_of(messages());
        if (n.size() != 1) throw std::runtime_error("expected one notice, got " + std::to_string(n.size()));
        return n[0];
    }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mu_);
        return log_lines_;
    }
    bool logged(std::string_view text) {
        // log_lines() returns a copy and has released log_mu_ by now. Holding the lock here as
        // well would deadlock, as std::mutex is not recursive.
        for (const auto& l : log_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // An item of the history with a real file.
    int64_t add_item(const std::string& name, history::ItemKind kind = history::ItemKind::Image,
                     const Rgba& pixels = solid(20, 10)) {
        const auto path = ctx.history->root() / name;
        if (kind == history::ItemKind::Image) {
            EXPECT_TRUE(qm::image::save_file(pixels, path, ImageFormat::Png, 90).ok());
        } else {
            testing::write_file(path, "not really a video");
        }
        auto id = ctx.history->record_saved({path, "term", "A window", "region", pixels.width(), pixels.height(), kind});
        EXPECT_TRUE(id.ok());
        // EXPECT is used above because ASSERT needs a void function; a failed record has already
        // failed the test, and -1 stands for no id.
        return id.ok() ? *id : -1;
    }

    static testing::Xvfb* xvfb_;
    testing::TempDir dir;
    // dir has to stay declared above these: members are built in order of declaration, and both
    // values come from its path.
    testing::ScopedEnv home{"HOME", (dir / "home").string()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "home" / "data").string()};
    testing::ScopedEnv no_profile{"QUILLMARK_PROFILE", std::nullopt};
    WorkerContext ctx;
    Receiver<WorkerMsg> rx;
    Receiver<bool> maintenance;

private:
    std::mutex log_mu_;
    std::vector<std::string> log_lines_;
    log::Sink old_sink_;
};
inline testing::Xvfb* JobFixture::xvfb_ = nullptr;

}  // namespace qm::workers::test
