// qmtool toast, pin and tour: the floating windows as the shell opens them, over a stand-in host
// that uses the data folder's settings and prints every command the windows push.
#include <GL/gl.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/a11y/bridge.hpp"
#include "app/gui/loop.hpp"
#include "app/l10n/l10n.hpp"
#include "app/pin/pin.hpp"
#include "app/theme/ui_common.hpp"
#include "app/toast/toast.hpp"
#include "app/tour/tour.hpp"
#include "core/config/folders.hpp"
#include "core/config/load.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/ocr/ocr.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;

// The command as one line: "EditItem 7", "OpenSettingsAt help", "Notify TITLE|BODY|0".
std::string command_line(const ShellCommand& c) {
    std::string out(command_name(c));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (requires { v.id; }) out += " " + std::to_string(v.id);
            if constexpr (std::is_same_v<T, cmd::OpenSettingsAt>) {
                std::string page(settings_page_name(v.page));
                for (char& ch : page) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                out += " " + page;
            }
            if constexpr (std::is_same_v<T, cmd::Notify>) out += " " + v.title + "|" + v.body + "|" + (v.error ? "1" : "0");
        },
        c);
    return out;
}

bool tesseract_has_language() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ocr::tessdata_dir(), ec))
        if (e.path().extension() == ".traineddata" && e.path().stem() != "osd") return true;
    return false;
}

class ToolHost final : public WindowHost {
public:
    ToolHost() : config_(config::load_from(config::config_path())), ocr_(tesseract_has_language()) {}

    void push(ShellCommand command) override {
        std::printf("%s\n", command_line(command).c_str());
        std::fflush(stdout);
    }
    config::Config& settings() override { return config_; }
    void mark_settings_changed() override { changed_ = true; }
    bool dark() override { return config_.general.theme != "light"; }
    theme::Color accent() override {
        return ui_common::parse_color_hex(config_.general.accent).value_or(theme::kDefaultAccent);
    }
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool ocr_available() override { return ocr_; }
    int32_t max_texture_side() override {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        return v > 0 ? v : 2048;
    }
    // Saves the settings when a window changed them, as the shell does in its next frame.
    void save_if_changed() {
        if (!changed_) return;
        changed_ = false;
        if (auto st = config::save_to(config_, config::config_path()); !st) {
            std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
            return;
        }
        std::printf("saved\n");
        std::fflush(stdout);
    }

private:
    config::Config config_;
    bool changed_ = false;
    bool ocr_;
};

std::shared_ptr<const fonts::Fonts> tool_fonts() {
    auto set = fonts::Fonts::load();
    if (!set) return nullptr;
    return std::make_shared<const fonts::Fonts>(std::move(set).value());
}

// Runs `app` in the native loop with the look of the data folder's settings.
int run_app(ToolHost& host, const std::function<std::unique_ptr<gui::App>()>& make) {
    auto set = tool_fonts();
    auto st = gui::run_native([&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
        theme::install(ctx, set, host.dark(), host.accent());
        ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("qmtool")));
        return make();
    });
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

bool parse_i64(const std::string& s, int64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// ---- toast ----

class ToastApp final : public gui::App {
public:
    ToastApp(ToolHost& host, ToastContent content, int64_t count) : host_(host), content_(std::move(content)), count_(count) {}
    void frame_ui(gui::Context& ctx) override {
        if (!shown_) {
            shown_ = true;
            for (int64_t i = 0; i < count_; ++i) {
                std::optional<uint64_t> evicted;
                Toast& t = list_.show(content_, counter_, host_, &evicted);
                if (evicted) std::printf("closed %llu\n", static_cast<unsigned long long>(*evicted));
                std::printf("shown %llu %llu\n", static_cast<unsigned long long>(t.number),
                            static_cast<unsigned long long>(t.slot));
            }
            std::fflush(stdout);
        }
        for (uint64_t n : list_.frame(ctx, host_)) std::printf("closed %llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
        if (list_.size() == 0) ctx.request_exit();
    }

private:
    ToolHost& host_;
    ToastContent content_;
    int64_t count_;
    ToastList list_;
    uint64_t counter_ = 1;
    bool shown_ = false;
};

int run_toast(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string title, body, item_text, image_path, count_text = "1";
    const bool has_title = args.option("--title", title), has_body = args.option("--body", body);
    const bool has_item = args.option("--item", item_text);
    args.option("--image", image_path);
    args.option("--count", count_text);
    const bool editable = args.flag("--editable"), error = args.flag("--error"), install = args.flag("--install");
    const auto usage =
        "usage: qmtool toast notice|capture|recording|update|updated [--title T] [--body B] [--item ID] [--image PNG] "
        "[--editable] [--error] [--install] [--count N]";
    if (args.missing_value || args.positional().size() != 1) return qmtool::usage_error(usage);
    int64_t count = 0, item = 0;
    if (!parse_i64(count_text, count) || count < 1 || count > 1000) return qmtool::usage_error("--count takes 1 to 1000");
    if (has_item && !parse_i64(item_text, item)) return qmtool::usage_error("--item takes a whole number");
    std::optional<Rgba> image;
    if (!image_path.empty()) {
        auto img = image::load_file(image_path);
        if (!img) {
            std::fprintf(stderr, "qmtool: %s\n", img.error().context("reading " + image_path).to_string().c_str());
            return 1;
        }
        image = std::move(img).value();
    }
    const std::optional<ItemId> id = has_item ? std::optional<ItemId>(item) : std::nullopt;
    const std::string& kind = args.positional()[0];
    auto or_default = [](bool given, std::string text, std::string_view fallback) {
        return given ? std::move(text) : std::string(fallback);
    };
    std::optional<ToastContent> content;
    if (kind == "notice") {
        content = ToastContent{ToastContent::Notice{or_default(has_title, title, "Notice"), body, error}};
    } else if (kind == "capture") {
        content = ToastContent{ToastContent::CaptureResult{id, image.value_or(Rgba()), or_default(has_title, title, "Capture Saved"),
                                                or_default(has_body, body, "capture.png"), editable}};
    } else if (kind == "recording") {
        content = ToastContent{ToastContent::RecordingResult{id, or_default(has_title, title, std::string(l10n::tr("shell.saved.recording"))),
                                                  body, image}};
    } else if (kind == "update") {
        content = ToastContent{ToastContent::UpdateAvailable{or_default(has_title, title, "Quillmark Update Is Available"), body, install}};
    } else if (kind == "updated") {
        content = ToastContent{ToastContent::Updated{or_default(has_title, title, "Updated"), body}};
    } else {
        return qmtool::usage_error(usage);
    }
    ToolHost host;
    return run_app(host, [&] { return std::make_unique<ToastApp>(host, std::move(*content), count); });
}

// ---- pin ----

class PinApp final : public gui::App {
public:
    PinApp(ToolHost& host, Rgba image, std::string name, std::optional<int64_t> item, std::optional<PxRect> rect)
        : host_(host), image_(std::move(image)), name_(std::move(name)), item_(item), rect_(rect) {}
    void frame_ui(gui::Context& ctx) override {
        if (!opened_) {
            opened_ = true;
            list_.open(std::move(image_), name_, item_, rect_, counter_, host_);
        }
        if (!list_.frame(ctx, host_).empty()) {
            std::printf("closed\n");
            std::fflush(stdout);
        }
        if (list_.size() == 0) ctx.request_exit();
    }

private:
    ToolHost& host_;
    Rgba image_;
    std::string name_;
    std::optional<int64_t> item_;
    std::optional<PxRect> rect_;
    PinList list_;
    uint64_t counter_ = 1;
    bool opened_ = false;
};

int run_pin(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string name, item_text, rect_text;
    const bool has_name = args.option("--name", name), has_item = args.option("--item", item_text);
    const bool has_rect = args.option("--rect", rect_text);
    const auto usage = "usage: qmtool pin IMAGE [--name NAME] [--item ID] [--rect X,Y,W,H]";
    if (args.missing_value || args.positional().size() != 1) return qmtool::usage_error(usage);
    int64_t item = 0;
    if (has_item && !parse_i64(item_text, item)) return qmtool::usage_error("--item takes a whole number");
    std::optional<PxRect> rect;
    if (has_rect) {
        int64_t v[4];
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t end = i < 3 ? rect_text.find(',', at) : rect_text.size();
            if (end == std::string::npos || !parse_i64(rect_text.substr(at, end - at), v[i]) || v[i] < INT32_MIN ||
                v[i] > INT32_MAX)
                return qmtool::usage_error("--rect takes X,Y,W,H");
            at = end + 1;
        }
        if (v[2] <= 0 || v[3] <= 0) return qmtool::usage_error("--rect needs a positive width and height");
        rect = PxRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    }
    const std::filesystem::path path = args.positional()[0];
    auto img = image::load_file(path);
    if (!img) {
        std::fprintf(stderr, "qmtool: %s\n", img.error().context("reading " + path.string()).to_string().c_str());
        return 1;
    }
    if (!has_name) name = path.stem().string();
    ToolHost host;
    return run_app(host, [&] {
        return std::make_unique<PinApp>(host, std::move(img).value(), name,
                                        has_item ? std::optional<int64_t>(item) : std::nullopt, rect);
    });
}

// ---- tour ----

class TourApp final : public gui::App {
public:
    explicit TourApp(ToolHost& host) : host_(host) {}
    void frame_ui(gui::Context& ctx) override {
        if (tour_ && shell::show_hosted_window<WindowHost>(ctx, host_, *tour_, native_, true)) {
            tour_.reset();
            ctx.request_exit();
        }
        host_.save_if_changed();
    }

private:
    ToolHost& host_;
    std::optional<Tour> tour_{std::in_place};
    shell::NativeWindowState native_;
};

int run_tour(qmtool::Args raw) {
    if (!raw.empty()) return qmtool::usage_error("usage: qmtool tour");
    ToolHost host;
    return run_app(host, [&] { return std::make_unique<TourApp>(host); });
}

const qmtool::Command kToast{"toast",
                             "toast notice|capture|recording|update|updated [--title T] [--body B] [--item ID]\n"
                             "      [--image PNG] [--editable] [--error] [--install] [--count N]\n"
                             "                       toasts as the shell shows them; prints shown/closed and commands",
                             run_toast};
const qmtool::Command kPin{"pin", "pin IMAGE [--name NAME] [--item ID] [--rect X,Y,W,H]\n"
                                  "                       a pinned image; prints its commands and closed",
                           run_pin};
const qmtool::Command kTour{"tour", "tour                 the first-run tour; prints commands and saved", run_tour};

}  // namespace
