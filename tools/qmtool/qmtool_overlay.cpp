// qmtool overlay run: one overlay session on fakes, driven by a script of frames.
//
//   overlay run IMAGE SCRIPT [--start capture|edit|purpose:N] [--editing ID] [--in-editor]
//               [--desktop X,Y] [--clipboard-fails] [--flat OUT.png] [--doc OUT.json] [--ocr]
//
// --ocr gives the session the Tesseract engine (without it there is none). The threads of the
// session's tools run at once, so their answers are in by the next frame.
//
// IMAGE is the frozen desktop (one monitor at the given origin), or for `edit` the image edited
// on a 1920x1080 desktop. SCRIPT holds one frame per line:
//   move X Y | down X Y | up X Y | click X Y | drag X1 Y1 X2 Y2   [shift] [alt] [ctrl] [space]
//   key K...          keys of one frame: a, 1, enter, escape, left, equal, ctrl+shift+z ...
//   type TEXT | wheel LINES [ctrl|shift] | action VARIANT N... | wait MS | settle | saved ok|fail
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "app/overlay/session/fake_ports.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/tools/tools.hpp"
#include "platform/ocr/ocr.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/image/codec.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace qmtool {

// Turns a shell command into one line of text for Runner::report. Only the fields written here can
// be seen in the output; a Notify, for instance, shows its error flag but not its message, and
// commands without a branch of their own show only their name.
std::string overlay_command_line(const qm::ShellCommand& c) {
    using namespace qm;
    auto rect_text = [](PxRect r) { return fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h); };
    if (const auto* d = std::get_if<cmd::CaptureDone>(&c)) {
        // Indexed by the numeric value of the action, so the order must follow the enum, and a new
        // action needs its name here.
        static const char* names[] = {"copy", "save_as", "save", "save_copy", "pin", "copy_text", "quick"};
        const auto& o = *d->output;
        return fmt::format("cmd CaptureDone action={} rect={} shapes={}", o.action ? names[int(*o.action)] : "none",
                           rect_text(o.rect), o.doc.shapes.size());
    }
    if (const auto* r = std::get_if<cmd::RegionChosen>(&c))
        return fmt::format("cmd RegionChosen purpose={} rect={}", int(r->purpose), rect_text(r->rect));
    if (std::holds_alternative<cmd::Cancelled>(c)) return "cmd Cancelled";
    if (std::holds_alternative<cmd::OpenEditor>(c)) return "cmd OpenEditor";
    if (const auto* n = std::get_if<cmd::Notify>(&c)) return fmt::format("cmd Notify error={}", n->error ? 1 : 0);
    return "cmd " + std::string(command_name(c));
}

int overlay_show(Args args);

}  // namespace qmtool

namespace {

using namespace qm;
using namespace qm::overlay;

constexpr const char* kUsage =
    "usage: overlay run IMAGE SCRIPT [--start capture|edit|purpose:N] [--editing ID] [--in-editor] "
    "[--desktop X,Y] [--clipboard-fails] [--flat OUT.png] [--doc OUT.json] [--ocr]";

// The key names a script may use, several of them aliases such as "esc" and "escape". The map is
// built on the first call and shared afterwards.
const std::map<std::string, Key>& key_names() {
    static const std::map<std::string, Key> m = [] {
        std::map<std::string, Key> k{
            {"f1", Key::F1}, {"escape", Key::Escape}, {"esc", Key::Escape}, {"enter", Key::Enter}, {"tab", Key::Tab},
            {"backspace", Key::Backspace}, {"delete", Key::Delete}, {"home", Key::Home}, {"end", Key::End},
            {"left", Key::Left}, {"right", Key::Right}, {"up", Key::Up}, {"down", Key::Down}, {"space", Key::Space},
            {"minus", Key::Minus}, {"-", Key::Minus}, {"plus", Key::Plus}, {"equal", Key::Equals}, {"=", Key::Equals},
            {"[", Key::OpenBracket}, {"]", Key::CloseBracket}, {"bracketleft", Key::OpenBracket},
            {"bracketright", Key::CloseBracket}};
        // g and j are left out here and in lk. The two lists are matched by position, so a letter
        // added to one must be added at the same place in the other.
        const std::string letters = "abcdefhiklmnopqrstuvwxyz";
        const Key lk[] = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::H, Key::I, Key::K, Key::L, Key::M, Key::N,
                          Key::O, Key::P, Key::Q, Key::R, Key::S, Key::T, Key::U, Key::V, Key::W, Key::X, Key::Y, Key::Z};
        for (std::size_t i = 0; i < letters.size(); ++i) k[std::string(1, letters[i])] = lk[i];
        // Relies on the digit keys being consecutive in Key from Num0 on: "7" becomes the value of
        // Num0 plus 7.
        for (int d = 0; d <= 9; ++d) k[std::to_string(d)] = Key(int(Key::Num0) + d);
        return k;
    }();
    return m;
}

// Maps script words to action kinds by position: the name at index i stands for the kind with
// value i. The list must therefore keep the order of UiAction::Kind and hold at least
// kUiActionCount names, or the loop reads past its end.
const std::map<std::string, UiAction::Kind>& action_names() {
    static const std::map<std::string, UiAction::Kind> m = [] {
        const char* names[] = {"SelectTool", "Finish", "Close", "PaletteColor", "StrokeWidth", "AspectLock", "BeginExactSize",
                               "ExactSize", "EndExactSize", "TogglePanel", "DragToolbar", "StartSmartRedact", "SmartRedact",
                               "ToggleEyedropper", "Scan", "ScanResult", "ToggleBeautify", "SetBeautify", "PaletteSwatch",
                               "TextStyle", "HighlighterBox", "ResetView", "ToggleAddRegions", "OpenInEditor", "ModeBar",
                               "UseAreaFor"};
        std::map<std::string, UiAction::Kind> out;
        for (int i = 0; i < kUiActionCount; ++i) out[names[i]] = UiAction::Kind(i);
        return out;
    }();
    return m;
}

std::string rect_text(PxRect r) { return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h); }

// Keeps a copied text of several lines on one output line. Other characters, backslashes included,
// pass unchanged.
std::string escape_lf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

// Plays script lines against an Overlay and prints what comes out. Each verb is turned into one or
// more FrameInputs which all go through frame(), so the pointer position, the closed check and the
// printing are handled in one place. It holds only references: the overlay, shell and ports must
// outlive it.
class Runner {
public:
    Runner(Overlay& ov, BasicShell& shell, FakePorts& ports) : ov_(ov), shell_(shell), ports_(ports) {}

    // Runs one frame and prints what it pushed.
    void frame(FrameInput in, const std::vector<UiAction>& actions = {}) {
        // Once the session has closed, further frames do nothing, so the rest of a script is still
        // read and checked for form but has no effect on the overlay.
        if (ov_.close) return;
        // The pointer always comes from pointer_, whatever the caller put into in. Verbs that move
        // it must set pointer_ before they call frame().
        in.pointer = pointer_;
        // One point is one pixel, so script coordinates are image pixels without scaling.
        in.ppp = 1;
        ov_.update(in);
        // Actions follow the update of the same frame, as clicks on the UI would, and are dropped
        // if that update closed the session. The report after them still runs, so the commands of
        // a closing frame are printed.
        if (!actions.empty() && !ov_.close) ov_.apply_ui_actions(actions, 1);
        report();
    }

    // Frames until the finish and the tools' workers have answered.
    void settle() {
        // Work is open while a finish has a receiver, smart redaction is reading, a scan has no
        // report, the words of select-text are pending or language pages are outstanding. A new
        // background job must be added here, or the final state may be printed before its answer.
        const auto waiting = [&] {
            ToolStates& st = tools::states(ov_);
            return ov_.finish_rx || st.smart_redact.kind == SmartRedactState::Kind::Reading || (st.scan && !st.scan->report) ||
                   (st.select_text && st.select_text->words.kind == WordsState::Kind::Pending) || !st.language_pages.empty();
        };
        // At most 100 frames, so an answer that never comes can't hang the command; the state is
        // then printed as it stands.
        for (int i = 0; i < 100 && waiting() && !ov_.close; ++i) frame({});
    }

    void report() {
        // seen_ and clips_ remember how much of each list was printed, so each entry appears once.
        // This depends on the outbox and the copied texts only growing. Within one report,
        // commands come before clips, whichever happened first.
        for (; seen_ < shell_.outbox.size(); ++seen_) {
            const ShellCommand& c = shell_.outbox[seen_];
            std::printf("%s\n", qmtool::overlay_command_line(c).c_str());
            // Keeps the newest output, so after several captures --flat and --doc write the last
            // one.
            if (const auto* d = std::get_if<cmd::CaptureDone>(&c)) last_done = *d->output;
        }
        for (; clips_ < ports_.copied.size(); ++clips_) std::printf("clip %s\n", escape_lf(ports_.copied[clips_]).c_str());
    }

    // One script line; false with a message on a malformed line.
    bool line(const std::string& text, std::string& err) {
        std::istringstream in(text);
        std::string verb;
        // Blank lines and lines starting with # succeed without running a frame.
        if (!(in >> verb) || verb[0] == '#') return true;
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // Gives false for a missing word and for one that stof refuses by throwing, so a malformed
        // number becomes a script error and not an uncaught exception.
        const auto num = [&](std::size_t i, float& out) {
            if (i >= words.size()) return false;
            try {
                out = std::stof(words[i]);
                return true;
            } catch (...) {
                return false;
            }
        };
        // Reads the words after the coordinates. An unknown word fails the whole line, so a
        // misspelt modifier can't pass unnoticed.
        const auto mods_from = [&](std::size_t from, Mods& m, bool& space) {
            for (std::size_t i = from; i < words.size(); ++i) {
                if (words[i] == "shift") m.shift = true;
                else if (words[i] == "alt") m.alt = true;
                else if (words[i] == "ctrl") m.ctrl = true;
                else if (words[i] == "space") space = true;
                else return false;
            }
            return true;
        };
        if (verb == "move" || verb == "down" || verb == "up" || verb == "click") {
            float x, y;
            Mods m;
            bool space = false;
            // The comma operator sets the message and then returns false. The line is checked
            // before pointer_ changes, so a bad line moves nothing.
            if (!num(0, x) || !num(1, y) || !mods_from(2, m, space)) return err = "bad " + verb + " line", false;
            pointer_ = PtF{x, y};
            if (verb == "move") frame(held(m, space));
            // A click takes both branches: one frame with the button press, then one with the
            // release at the same point.
            if (verb == "down" || verb == "click") press(m, space);
            if (verb == "up" || verb == "click") release(m, space);
            return true;
        }
        if (verb == "drag") {
            float x1, y1, x2, y2;
            Mods m;
            bool space = false;
            if (!num(0, x1) || !num(1, y1) || !num(2, x2) || !num(3, y2) || !mods_from(4, m, space))
                return err = "bad drag line", false;
            pointer_ = PtF{x1, y1};
            press(m, space);
            // The way is covered in four equal steps: from x 100 to 300 the frames see 150, 200,
            // 250 and 300. With the press and the release a drag is six frames, and the release
            // happens at the end point because pointer_ stays there.
            for (int i = 1; i <= 4; ++i) {
                pointer_ = PtF{x1 + (x2 - x1) * float(i) / 4, y1 + (y2 - y1) * float(i) / 4};
                FrameInput f = held(m, space);
                // held() carries only modifiers and space, so the button must be marked as down
                // again in each frame between press and release.
                f.primary_down = true;
                frame(std::move(f));
            }
            release(m, space);
            return true;
        }
        if (verb == "key") {
            FrameInput f;
            for (const std::string& w : words) {
                Mods m;
                std::string rest = w;
                // Strips one modifier per round: "ctrl+shift+z" becomes "shift+z" and then "z".
                // The second condition leaves a plus at the very end alone, so "ctrl+" is looked
                // up whole and reported as an unknown key.
                for (std::size_t p; (p = rest.find('+')) != std::string::npos && p + 1 < rest.size();) {
                    const std::string mod = rest.substr(0, p);
                    if (mod == "ctrl") m.ctrl = true;
                    else if (mod == "shift") m.shift = true;
                    else if (mod == "alt") m.alt = true;
                    else return err = "unknown modifier " + mod, false;
                    rest = rest.substr(p + 1);
                }
                const auto it = key_names().find(rest);
                if (it == key_names().end()) return err = "unknown key " + rest, false;
                // All keys of the line are gathered into one frame, which runs only after the
                // loop; an unknown key further on means that none of them is sent.
                f.events.push_back(FrameEvent::key_press(it->second, m));
                // Each event has its own modifiers, but the frame has just one set, which ends up
                // being that of the last key.
                f.mods = m;
                // The toolkit's clipboard commands come with their keys.
                if (m.ctrl && !m.alt && !m.shift && it->second == Key::C) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Copy));
                if (m.ctrl && !m.alt && !m.shift && it->second == Key::X) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Cut));
                // The paste event carries the text itself, taken from the fake clipboard now. If
                // there is none, an empty text is sent.
                if (m.ctrl && !m.alt && !m.shift && it->second == Key::V)
                    f.events.push_back(FrameEvent::of(FrameEvent::Kind::Paste, ports_.read_text().value_or("")));
            }
            frame(std::move(f));
            return true;
        }
        if (verb == "type") {
            // Takes the text from the raw line and not from words, which would lose its blanks.
            // The 5 covers the verb and one separator, so "type  a b" types " a b". A bare "type"
            // puts at past the end and types an empty text.
            const std::size_t at = text.find("type") + 5;
            FrameInput f;
            f.events.push_back(FrameEvent::typed(at <= text.size() ? text.substr(at) : std::string()));
            frame(std::move(f));
            return true;
        }
        if (verb == "wheel") {
            float lines;
            if (!num(0, lines)) return err = "bad wheel line", false;
            FrameInput f;
            Mods m;
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (words[i] == "ctrl") m.ctrl = true;
                else if (words[i] == "shift") m.shift = true;
                else return err = "bad wheel modifier", false;
            }
            // The modifiers are given twice, to the frame and to the wheel event, so both places
            // agree.
            f.mods = m;
            f.events.push_back(FrameEvent::wheel(PtF{0, lines}, m));
            frame(std::move(f));
            return true;
        }
        if (verb == "action") {
            if (words.empty()) return err = "action wants a variant", false;
            UiAction a;
            // An action can be given by name or by number. Numbers are checked against
            // kUiActionCount before the cast, so no kind outside the enum is made.
            const auto it = action_names().find(words[0]);
            if (it != action_names().end()) a.kind = it->second;
            else {
                try {
                    const int n = std::stoi(words[0]);
                    if (n < 0 || n >= kUiActionCount) return err = "unknown action", false;
                    a.kind = UiAction::Kind(n);
                } catch (...) {
                    return err = "unknown action " + words[0], false;
                }
            }
            std::vector<double> p;
            for (std::size_t i = 1; i < words.size(); ++i) {
                try {
                    p.push_back(std::stod(words[i]));
                } catch (...) {
                    return err = "bad action payload", false;
                }
            }
            // Payload numbers left out count as 0, so a short line is not an error.
            const auto u = [&](std::size_t i) { return i < p.size() ? uint32_t(p[i]) : 0u; };
            const auto f = [&](std::size_t i) { return i < p.size() ? float(p[i]) : 0.0f; };
            a.a = u(0);
            a.b = u(1);
            a.c = u(2);
            if (a.kind == UiAction::Kind::StrokeWidth) a.fx = f(0);
            // The first number stays in a and the next two are the movement: "action DragToolbar 1
            // 40 12" gives a = 1, fx = 40 and fy = 12.
            if (a.kind == UiAction::Kind::DragToolbar) {
                a.fx = f(1);
                a.fy = f(2);
            }
            if (a.kind == UiAction::Kind::PaletteSwatch) a.wide = p.size() > 2 ? uint64_t(p[2]) : 0;
            frame({}, {a});
            return true;
        }
        if (verb == "wait") {
            float ms;
            if (!num(0, ms)) return err = "bad wait line", false;
            // Moves the clock of the fake ports, then runs one frame so that the overlay can act
            // on the new time. The same clock decides in release() whether two clicks belong
            // together.
            ports_.advance(std::chrono::milliseconds(int64_t(ms)));
            frame({});
            return true;
        }
        if (verb == "settle") {
            settle();
            return true;
        }
        if (verb == "saved") {
            if (words.size() != 1 || (words[0] != "ok" && words[0] != "fail")) return err = "saved wants ok or fail", false;
            // Runs no frame, so what follows from the save shows up with the next verb or in the
            // final state.
            ov_.note_saved(words[0] == "ok");
            return true;
        }
        return err = "unknown script verb " + verb, false;
    }

    // The output of the latest CaptureDone, empty while none was seen. run() reads it after the
    // script for --flat and --doc.
    std::optional<CaptureOutput> last_done;

private:
    // The base of the pointer frames: modifiers and space, but no button state, which the callers
    // add where it applies.
    FrameInput held(Mods m, bool space) {
        FrameInput f;
        f.mods = m;
        f.space_down = space;
        return f;
    }
    void press(Mods m, bool space) {
        FrameInput f = held(m, space);
        f.primary_down = true;
        f.events.push_back(FrameEvent::button_event(Button::Primary, true, 1, m));
        frame(std::move(f));
    }
    void release(Mods m, bool space) {
        FrameInput f = held(m, space);
        // A release counts as the second of a double click if it comes less than 400 ms after the
        // previous one at exactly the same point. The count goes no higher: a third quick release
        // is sent as 2 again.
        const bool second = ports_.clock - last_release_ < std::chrono::milliseconds(400) && last_release_pos_ == pointer_;
        f.events.push_back(FrameEvent::button_event(Button::Primary, false, uint8_t(second ? 2 : 1), m));
        last_release_ = ports_.clock;
        last_release_pos_ = pointer_;
        frame(std::move(f));
    }

    Overlay& ov_;
    BasicShell& shell_;
    FakePorts& ports_;
    // Kept between lines, so key, type, wheel and wait frames see the pointer where the last
    // pointer verb left it.
    PtF pointer_;
    std::size_t seen_ = 0, clips_ = 0;
    Instant last_release_{};
    // Empty until the first release, and an empty optional equals no point, so the first release
    // is never taken for a second click.
    std::optional<PtF> last_release_pos_;
};

// Text in double quotes with line feeds, quotes and backslashes escaped.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes are escaped along with line feeds, so the end of a quoted text
        // can be told from a quote inside it.
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// The tools' states: select-text words, smart-redaction findings, the scan's report.
void print_tools(Overlay& ov) {
    ToolStates& st = tools::states(ov);
    if (st.select_text && st.select_text->words.kind == WordsState::Kind::Ready)
        std::printf("words %zu\n", st.select_text->words.words.size());
    // Indexed by SmartRedactState::Kind; the order must follow that enum.
    static constexpr const char* kStates[] = {"idle", "reading", "found", "none_found", "no_ocr"};
    const SmartRedactState& sr = st.smart_redact;
    std::printf("redact %s %zu\n", kStates[int(sr.kind)], sr.hits.size());
    for (const sensitive::SensitiveHit& h : sr.hits)
        std::printf("finding %s %s\n", std::string(sensitive::kind_name(h.kind)).c_str(), rect_text(h.rect).c_str());
    if (st.scan && st.scan->report) {
        const ScanReport& r = *st.scan->report;
        std::printf("scan codes=%zu\n", r.codes.size());
        for (const codes::ScannedCode& c : r.codes)
            std::printf("code %s %s\n", quote_text(c.format).c_str(), quote_text(c.text).c_str());
        if (r.text) std::printf("text %s\n", quote_text(*r.text).c_str());
        if (r.table) std::printf("table %zux%zu\n", r.table->rows.size(), r.table->columns);
    }
}

// Handles both overlay commands, told apart by args[0]. For "run" it loads everything first, then
// builds the session, plays the script, and prints the final state one fact per line. Status 1
// means that a file, the fonts or the engine failed, 2 that a script line was malformed.
int run(qmtool::Args args) {
    if (!args.empty() && args[0] == "show") return qmtool::overlay_show(args.subspan(1));
    if (args.empty() || args[0] != "run") return qmtool::usage_error(kUsage);
    qmtool::ArgList list(args.subspan(1));
    std::string start = "capture", editing, desktop_text, flat, doc_out;
    list.option("--start", start);
    const bool has_editing = list.option("--editing", editing);
    const bool in_editor = list.flag("--in-editor");
    list.option("--desktop", desktop_text);
    const bool clip_fails = list.flag("--clipboard-fails");
    list.option("--flat", flat);
    list.option("--doc", doc_out);
    const bool with_ocr = list.flag("--ocr");
    if (list.missing_value || list.positional().size() != 2) return qmtool::usage_error(kUsage);
    const auto& pos = list.positional();
    int32_t dx = 0, dy = 0;
    // Both numbers must be read; they may be negative, so "-1920,0" places the monitor left of the
    // origin.
    if (!desktop_text.empty() && std::sscanf(desktop_text.c_str(), "%d,%d", &dx, &dy) != 2)
        return qmtool::usage_error("--desktop wants X,Y");

    auto image = image::load_file(pos[0]);
    if (!image) {
        std::printf("%s\n", image.error().to_string().c_str());
        return 1;
    }
    std::ifstream script(pos[1]);
    if (!script) {
        std::fprintf(stderr, "cannot open %s\n", pos[1].c_str());
        return 1;
    }
    auto fonts = fonts::Fonts::load();
    if (!fonts) {
        std::printf("%s\n", fonts.error().to_string().c_str());
        return 1;
    }
    BasicShell shell(std::make_shared<const fonts::Fonts>(std::move(fonts).value()));
    FakePorts ports;
    ports.clipboard_fails = clip_fails;
    if (with_ocr) {
        auto engine = ocr::TesseractOcr::new_();
        // Here a missing engine ends the run, since a session asked for with --ocr would otherwise
        // give the results of one without it.
        if (!engine) {
            std::printf("%s\n", engine.error().to_string().c_str());
            return 1;
        }
        shell.ocr_backend = std::move(engine).value();
    }

    OverlayStart s;
    // The picture becomes the document being edited and the desktop is a blank 1920x1080 one with
    // the mouse at its centre. --desktop is checked above but has no effect on this start.
    if (start == "edit") {
        OverlayStart::Edit e;
        if (has_editing) e.editing = std::strtoll(editing.c_str(), nullptr, 10);
        e.base = std::move(*image);
        // The size is read from e.base after the move, since *image no longer holds the picture.
        e.doc.base_width = e.base.width();
        e.doc.base_height = e.base.height();
        s.kind = std::move(e);
        s.grab.image = Rgba::new_(1920, 1080);
        s.grab.rect = PxRect{0, 0, 1920, 1080};
        s.grab.mouse[0] = 960;
        s.grab.mouse[1] = 540;
        ports.monitor_list = {MonitorInfo{s.grab.rect, 1.0f, true}};
    } else {
        // The 8 skips "purpose:", so "purpose:3" gives 3. For "capture" s.kind keeps its default.
        if (start.rfind("purpose:", 0) == 0) s.kind = OverlayStart::Purpose{uint8_t(std::atoi(start.c_str() + 8))};
        else if (start != "capture") return qmtool::usage_error("--start wants capture, edit or purpose:N");
        // The rectangle must be taken from the image before it is moved into the grab below.
        s.grab.rect = PxRect{dx, dy, int32_t(image->width()), int32_t(image->height())};
        s.grab.mouse[0] = dx;
        s.grab.mouse[1] = dy;
        s.grab.image = std::move(*image);
        ports.monitor_list = {MonitorInfo{s.grab.rect, 1.0f, true}};
    }
    // The shell's OCR engine, the monitor list and the clipboard setting are all in place before
    // the session is built from them.
    Overlay ov(std::move(s), shell, ports);
    ov.in_editor_window = in_editor;
    Runner runner(ov, shell, ports);
    std::string line;
    int n = 0;
    while (std::getline(script, line)) {
        ++n;
        std::string err;
        // The first malformed line stops the run with its file and line number. Output of earlier
        // lines has been printed by then, but the final state is not.
        if (!runner.line(line, err)) {
            std::fprintf(stderr, "qmtool: %s:%d: %s\n", pos[1].c_str(), n, err.c_str());
            return 2;
        }
    }
    // The script may end while a finish is still being worked on. Settling here prints its
    // commands and fills last_done before the state below is read.
    runner.settle();

    std::printf("closed %d\n", ov.close ? 1 : 0);
    std::printf("mode %d\n", int(ov.mode));
    std::printf("region %s\n", ov.region ? rect_text(*ov.region).c_str() : "none");
    // The current region is held apart from the others, so it is added to their count.
    std::printf("regions %zu\n", ov.other_regions.size() + (ov.region ? 1 : 0));
    std::printf("view %.3f %.3f %.3f\n", ov.view_scale, ov.view_offset.x, ov.view_offset.y);
    std::printf("tool %s\n", std::string(tool_name(ov.tool)).c_str());
    std::printf("shapes %zu\n", ov.doc.shapes.size());
    std::printf("undo %zu\n", ov.undo.undo.size());
    std::printf("unsaved %d\n", ov.has_unsaved_changes() ? 1 : 0);
    const auto& lr = shell.cfg.capture.last_region;
    std::printf("last_region %s\n", lr ? rect_text(*lr).c_str() : "none");
    // A notice without an end time is always shown; one with an end time only while that is later
    // than the fake clock.
    if (ov.notice && (!ov.notice->second || *ov.notice->second > ports.now()))
        std::printf("notice %s\n", ov.notice->first.c_str());

    print_tools(ov);

    // Without a CaptureDone there is no flattened picture, so no file is written and the command
    // still succeeds.
    if (!flat.empty() && runner.last_done) {
        auto saved = image::save_file(runner.last_done->flattened, flat, ImageFormat::Png, 90);
        if (!saved) {
            std::printf("%s\n", saved.error().to_string().c_str());
            return 1;
        }
    }
    if (!doc_out.empty()) {
        // Prefers the document that was handed over with the last capture; if nothing was
        // finished, the session's present document is written.
        auto json = annotate::doc_to_json(runner.last_done ? runner.last_done->doc : ov.doc);
        if (!json) {
            std::printf("%s\n", json.error().to_string().c_str());
            return 1;
        }
        // Binary mode keeps the line feeds of the JSON as they are on every platform.
        std::ofstream out(doc_out, std::ios::binary);
        out << *json;
    }
    return 0;
}

qmtool::Command cmd{"overlay run",
                    "overlay run IMAGE SCRIPT [--start capture|edit|purpose:N] [--editing ID] [--in-editor]\n"
                    "            [--desktop X,Y] [--clipboard-fails] [--flat OUT.png] [--doc OUT.json] [--ocr]\n"
                    "                             run one overlay session on fakes from a script of frames",
                    run};
// Shares run with the command above: the second word of the name arrives as args[0], and "show" is
// passed on to overlay_show with the remaining arguments.
qmtool::Command show_cmd{"overlay show",
                         "overlay show IMAGE [--start capture|edit|purpose:N] [--light] [--ocr] [--windows]\n"
                         "                             a session on screen over IMAGE as the frozen desktop",
                         run};

}  // namespace
