// The General, Capture, Editor, Recording, Privacy, Help and About pages.
#include "app/settings_ui/pages.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>

#include <fmt/format.h>

#include "app/cli/cli.hpp"
#include "app/errors/errors.hpp"
#include "app/gui/rect.hpp"
#include "app/gui/text_edit.hpp"
#include "app/l10n/l10n.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/settings_ui/controls.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/settings_ui/workers.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/ui_common.hpp"
#include "core/naming/utf8.hpp"
#include "app/theme/widget_info.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/naming/local_time.hpp"
#include "core/naming/naming.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/shell/shell.hpp"
#include "platform/sysutil/windows.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using l10n::tr;

// Draws most of the settings pages as rows bound straight to the host's config, so a control's
// write is seen by the rows drawn after it in the same frame. Work that leaves the page goes out
// as host commands or through the spawn functions, and passing states such as "copied" or "check
// requested" are times kept in PageState. Small row helpers wrap the shared controls in cards.
// Clicks are mostly noted in local flags inside the card callbacks and handled once the row is
// drawn.
std::string_view source_address() { return QM_SOURCE_ADDRESS; }
std::string_view licence_id() { return QM_LICENCE_ID; }

namespace {

// Wall clock time in whole seconds, for times that are stored in the config and compared in later
// runs. Short waits on a page use ctx.time() instead; the two must not be mixed.
std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const th::Palette& pal_of(gui::Ui& ui) { return th::palette(th::current(ui.ctx()).first); }

// A card row whose control is one button in the secondary look; true when it was clicked.
bool button_row(gui::Ui& ui, std::string_view label, std::string_view description, std::string_view button) {
    // Set from inside the card's callback, and stays false when the card does not run it.
    bool clicked = false;
    th::card(ui, label, description, std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        labelled(cell, id, [&] { clicked = secondary_button(cell, button); });
    });
    return clicked;
}

// A card row whose control is a text in role 7 (text_secondary), 13 points.
void text_row(gui::Ui& ui, std::string_view label, std::string_view description, std::string_view text) {
    // The callback ignores the row's id: the control is plain text and is not linked to the label.
    th::card(ui, label, description, std::nullopt, [&](gui::Ui& cell, gui::Id) {
        cell.label(cell.layout_text(text, gui::kProportional, 13), pal_of(cell).text_secondary);
    });
}

void slider_row(gui::Ui& ui, std::string_view label, std::string_view description, std::uint32_t& value,
                std::string_view unit, std::uint32_t min, std::uint32_t max) {
    th::card(ui, label, description, std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { number_cell(cell, id, value, unit, min, max); });
}

void float_row(gui::Ui& ui, std::string_view label, std::string_view description, float& value, float min, float max) {
    // The unit is fixed to pixels here. It starts with a space because the cell appends it
    // directly to the number.
    th::card(ui, label, description, std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { float_cell(cell, id, value, " px", min, max); });
}

void notify_error(SettingsHost& host, std::string_view title, std::string body) {
    host.push_command(cmd::Notify{std::string(title), std::move(body), true});
}

}  // namespace

// ---- General ----

namespace {

// value is the text stored in the config, label_key the key of the text shown. Both are views, so
// they must point at text that outlives the table, as literals do.
struct TextChoice {
    std::string_view value;
    std::string_view label_key;
};
// The first entry matters: text_combo shows its label for a stored text it does not know.
constexpr TextChoice kThemes[] = {{"system", "settings.theme.system"}, {"dark", "settings.theme.dark"},
                                  {"light", "settings.theme.light"}};
// general_page filters "pseudo" out of the list by its value, so that text has to stay the same in
// both places.
constexpr TextChoice kLanguages[] = {{"system", "settings.language.system"}, {"en", "settings.language.en"},
                                     {"es", "settings.language.es"}, {"pseudo", "settings.language.pseudo"}};
// accent_controls reserves room for exactly four swatches; a longer list needs a larger width
// there.
const std::vector<std::string> kAccents{"#7fd36a", "#4cc2ff", "#ffb454", "#c49cff"};

// A choice box over stored texts: an unknown text shows the first entry's label and is kept until
// another entry is picked. `listed` leaves entries out of the list (the pseudo language).
bool text_combo(gui::Ui& ui, gui::Id label, std::string_view id_text, std::span<const TextChoice> choices,
                std::string& value, const std::function<bool(const TextChoice&)>& listed) {
    // choices must not be empty, as front() has no meaning then. A stored "blue" in the theme box
    // shows the label of "system" but marks no entry, since the entries compare with the stored
    // text itself.
    std::string_view closed = choices.front().label_key;
    for (const TextChoice& c : choices)
        if (c.value == value) closed = c.label_key;
    bool changed = false;
    labelled(ui, label, [&] {
        choice_box(ui, id_text, 170, tr(closed), [&](gui::Ui& list) {
            th::popup_style(list);
            for (const TextChoice& c : choices) {
                if (!listed(c)) continue;
                const gui::Response r = th::choice_entry(list, tr(c.label_key), c.value == value);
                // Picking the entry that is already stored is no change, so the caller is not told
                // to act on it.
                if (r.clicked && c.value != value) {
                    value = std::string(c.value);
                    changed = true;
                }
            }
        });
    });
    // Tells the caller of a real change, which general_page uses to switch the language.
    return changed;
}

// The accent: a colour button, the preset swatches and the system's accent.
void accent_controls(gui::Ui& ui, std::string& accent, const th::Palette& pal) {
    // The width is reserved beforehand and must cover what the callback places. With a spacing of
    // 8 it is 30 + 4 * 34 + 8 = 174 points.
    in_list_order(ui, 30 + 4 * (26 + ui.spacing().item_spacing.x) + 8, 26, [&](gui::Ui& row) {
        row.add_imgui(26, [&] {
            FieldLook look(row.ctx());
            // An accent that cannot be parsed is shown as white, but the stored text stays until
            // the user picks something.
            const th::Color c = ui_common::parse_color_hex(accent).value_or(th::kWhite);
            // ImGui edits channels from 0 to 1. The way back rounds instead of cutting off, so an
            // untouched channel keeps its value.
            float rgb[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
            if (ImGui::ColorEdit3("##accent", rgb,
                                  ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoOptions))
                accent = ui_common::color_hex(th::Color::opaque(std::uint8_t(std::lround(rgb[0] * 255)),
                                                                std::uint8_t(std::lround(rgb[1] * 255)),
                                                                std::uint8_t(std::lround(rgb[2] * 255))));
        });
        row.add_space(4);
        // Runs after the colour button, so a swatch clicked in the same frame wins.
        if (auto picked = colour_swatches(row, kAccents, accent, pal.text)) accent = *picked;
    });
    gui::Ui scope = ui.child_at_cursor(ui.layout());
    const gui::Response r = th::button(scope, tr("settings.general.windows_accent"), secondary_look(ui.ctx()));
    ui.absorb(scope);
    gui::on_hover_text(r, tr("settings.general.windows_accent.tip"));
    if (r.clicked) {
        // X11 desktops have no accent of their own; the desktop portal may offer one.
        if (auto c = system::accent_color()) {
            // Scales a channel by the alpha; adding 127 before the division rounds to the nearest.
            // For 200 at alpha 128 that is 25727 / 255 = 100. At alpha 255 the channel stays as it
            // is.
            const auto pm = [a = (*c)[3]](std::uint8_t v) { return std::uint8_t((v * a + 127) / 255); };
            accent = ui_common::color_hex(th::Color{pm((*c)[0]), pm((*c)[1]), pm((*c)[2]), (*c)[3]});
        }
    }
}

}  // namespace

void general_page(gui::Ui& ui, PageArgs& args) {
    config::Config& c = args.host.config();
    const th::Palette& pal = pal_of(ui);
    toggle_row(ui, tr("settings.general.start_with_windows"), tr("settings.general.start_with_windows.desc"),
               c.general.start_with_windows);
    th::card(ui, tr("settings.theme"), tr("settings.theme.desc"), std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        text_combo(cell, id, "theme", kThemes, c.general.theme, [](const TextChoice&) { return true; });
    });
    th::card(ui, tr("settings.language"), tr("settings.language.desc"), std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        // Read before the box can change the language. The pseudo language is listed only while it
        // is the stored one, so it leaves the list after another is picked.
        const bool pseudo = c.general.language == "pseudo";
        if (text_combo(cell, id, "language", kLanguages, c.general.language,
                       [&](const TextChoice& t) { return t.value != "pseudo" || pseudo; }))
            l10n::set_language(c.general.language);
    });
    th::card(ui, tr("settings.general.accent"), tr("settings.general.accent.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { labelled(cell, id, [&] { accent_controls(cell, c.general.accent, pal); }); });
    group_heading(ui, tr("settings.general.after_capture"));
    toggle_row(ui, tr("settings.general.copy"), tr("settings.general.copy.desc"), c.general.copy_to_clipboard);
    toggle_row(ui, tr("settings.general.toast"), tr("settings.general.toast.desc"), c.general.show_toast);
    {
        gui::Ui scope = ui.child_at_cursor(ui.layout());
        // The toast switch above has already written its value, so the slider greys out in the
        // frame of the click. The child region keeps the disabling off the rows below.
        if (!c.general.show_toast) scope.disable();
        slider_row(scope, tr("settings.general.toast_duration"), tr("settings.general.toast_duration.desc"),
                   c.general.toast_seconds, " s", 2, 30);
        ui.absorb(scope);
    }
    toggle_row(ui, tr("settings.general.sound"), tr("settings.general.sound.desc"), c.general.play_sound);
    th::card(ui, tr("settings.capture.after_region"), tr("settings.capture.after_region.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // The numbers must equal the values of the stored enumeration, because the
                     // box casts to and from them. A value without an entry shows the custom text
                     // and is kept.
                     preset_combo_enum(cell, "after_region",
                                       {{0, std::string(tr("settings.capture.after_region.annotate"))},
                                        {1, std::string(tr("settings.capture.after_region.window"))},
                                        {2, std::string(tr("settings.capture.after_region.instant"))}},
                                       c.capture.after_region);
                 });
             });
    toggle_row(ui, tr("settings.capture.open_editor"), tr("settings.capture.open_editor.desc"),
               c.capture.open_editor_after_capture);
    group_heading(ui, tr("settings.general.pins"));
    toggle_row(ui, tr("settings.general.pin_task_view"), tr("settings.general.pin_task_view.desc"),
               c.pins.show_in_task_view);
    toggle_row(ui, tr("settings.general.pin_toolbar"), tr("settings.general.pin_toolbar.desc"),
               c.pins.always_show_toolbar);
}

// ---- Capture ----

namespace {

// Everything but JPEG and WebP falls to "png", including a stored number that is no known format.
std::string_view extension_of(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::Webp: return "webp";
        default: return "png";
    }
}

// The file-name pattern: edited as a working text, stored on Enter or when the field is left.
void filename_pattern_editor(gui::Ui& ui, gui::Id label, std::string& pattern) {
    gui::Context& ctx = ui.ctx();
    // The key of the working text in the context's memory, which carries it from frame to frame
    // while the user types.
    const gui::Id id = ui.make_id("commit_text", "pattern");
    // The badge stands right of the edit; a row laid out from the right places it first.
    const bool from_right = ui.layout().dir == gui::Direction::RightToLeft;
    labelled(ui, label, [&] {
        auto edit = [&] {
            ui.add_imgui(260, [&] {
                // Puts the edit's ImGui id under this control's own id. The lookup of "##pattern"
                // below must run in the same scope, or it would compare against another id.
                ImGui::PushID(int(gui::imgui_id(id)));
                // Must be a named object: the look lasts as long as it lives, here to the end of
                // the callback.
                FieldLook look(ctx);
                std::string* working = ctx.memory().get<std::string>(id);
                const bool focused = ImGui::GetActiveID() == ImGui::GetID("##pattern");
                // While the edit has the focus, the working text is shown; otherwise the stored
                // pattern, so a change made elsewhere appears. The text is copied out before the
                // memory entry is replaced or removed below.
                std::string text = focused && working ? *working : pattern;
                ImGui::SetNextItemWidth(260);
                const bool enter = gui::input_text("##pattern", "Quillmark_{yyyy}-{MM}-{dd}", text,
                                                   ImGuiInputTextFlags_EnterReturnsTrue);
                ctx.memory().insert(id, text);
                // IsItemDeactivated asks about the item submitted last, so no other item may come
                // between the edit and this test. It covers leaving the field by a click or Tab.
                if (enter || ImGui::IsItemDeactivated()) {
                    const std::string_view t = utf8::trim(text);
                    // The ends are trimmed, and a blank text goes back to the default pattern, so
                    // an empty pattern is not stored from here: "  shot " is stored as "shot", "
                    // " as the default.
                    pattern = t.empty() ? std::string(config::Capture{}.filename_pattern) : std::string(t);
                    ctx.memory().remove(id);
                }
                ImGui::PopID();
            });
        };
        auto tokens_badge = [&] {
            // The tokens badge.
            const gui::Response r = ui.allocate_exact({22, 22}, gui::Sense::Hover);
            const th::Palette& pal = pal_of(ui);
            const th::Color c = r.hovered ? pal.text : pal.text_secondary;
            gui::Painter p = ui.painter();
            // The badge is painted by hand: the question mark is centred by taking half its size
            // off the centre of the circle.
            p.circle_stroke(gui::centre(r.rect), 8.5f, {1.2f, c});
            const gui::TextLayout q = ui.layout_text("?", th::kSemiboldFamily, 11);
            gui::paint_text(p, {gui::centre(r.rect).x - q.size.x / 2, gui::centre(r.rect).y - q.size.y / 2}, q, c);
            gui::on_hover_text(r, tr("settings.capture.pattern.tokens"));
            // Painted shapes mean nothing to a screen reader, so the badge is announced as a label
            // with a name of its own.
            ctx.widget_info(r.id, gui::Role::Label, tr("settings.capture.pattern.tokens_name"), r.rect);
        };
        // The calls swap so that the badge ends up right of the edit in both directions.
        if (from_right) {
            tokens_badge();
            edit();
        } else {
            edit();
            tokens_badge();
        }
    });
}

}  // namespace

// Runs the real pattern expansion on sample values, so the preview follows its rules. Only the
// time is real, taken anew at each call. A pattern of plain text such as "shot" gives "shot.jpg"
// for JPEG.
std::string example_name(const config::Capture& capture) {
    naming::NameContext sample;
    sample.time = naming::local_now();
    sample.app = "firefox";
    sample.title = std::string(tr("settings.capture.example_title"));
    sample.w = 1280;
    sample.h = 720;
    return fmt::format("{}.{}", naming::expand_pattern(capture.filename_pattern, sample), extension_of(capture.format));
}

void capture_page(gui::Ui& ui, PageArgs& args) {
    config::Config& c = args.host.config();
    toggle_row(ui, tr("settings.capture.cursor"), tr("settings.capture.cursor.desc"), c.capture.include_cursor);
    toggle_row(ui, tr("settings.capture.cursor_object"), tr("settings.capture.cursor_object.desc"),
               c.capture.cursor_object);
    toggle_row(ui, tr("settings.capture.snap"), tr("settings.capture.snap.desc"), c.capture.snap_to_elements);
    toggle_row(ui, tr("settings.capture.loupe"), tr("settings.capture.loupe.desc"), c.capture.show_loupe);
    toggle_row(ui, tr("settings.capture.key_hints"), tr("settings.capture.key_hints.desc"), c.capture.show_key_hints);
    toggle_row(ui, tr("settings.general.hide_capture"), tr("settings.general.hide_capture.desc"),
               c.general.hide_from_captures);
    group_heading(ui, tr("settings.capture.window"));
    toggle_row(ui, tr("settings.capture.beautify_window"), tr("settings.capture.beautify_window.desc"),
               c.capture.beautify_window);
    group_heading(ui, tr("settings.capture.saving"));
    th::card(ui, tr("settings.capture.format"), tr("settings.capture.format.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // As with the other enumeration boxes, 0, 1 and 2 have to match the stored
                     // values of the format.
                     preset_combo_enum(cell, "format", {{0, "PNG"}, {1, "JPEG"}, {2, "WebP"}}, c.capture.format);
                 });
             });
    // Tested after the format box, so the quality row comes and goes in the frame the format is
    // picked.
    if (c.capture.format == ImageFormat::Jpeg)
        th::card(ui, tr("settings.capture.jpeg_quality"), tr("settings.capture.jpeg_quality.desc"), std::nullopt,
                 [&](gui::Ui& cell, gui::Id id) { jpeg_quality_cell(cell, id, c.capture.jpeg_quality); });
    // Built after the format row, so the extension is already the new one. A pattern stored by the
    // editor below reaches the preview in the next frame.
    const std::string pattern_desc =
        l10n::fill_placeholders(tr("settings.capture.pattern.desc"), {{"preview", example_name(c.capture)}});
    th::card(ui, tr("settings.capture.pattern"), pattern_desc, std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { filename_pattern_editor(cell, id, c.capture.filename_pattern); });
    // The last two arguments are the smallest and the largest value of the slider, here 1 and 30
    // seconds.
    slider_row(ui, tr("settings.capture.delay"), tr("settings.capture.delay.desc"), c.capture.delay_seconds, " s", 1, 30);
    group_heading(ui, tr("settings.capture.scrolling"));
    slider_row(ui, tr("settings.capture.max_height"), tr("settings.capture.max_height.desc"),
               c.capture.scroll_max_height, " px", 2000, 60000);
    slider_row(ui, tr("settings.capture.scroll_delay"), tr("settings.capture.scroll_delay.desc"),
               c.capture.scroll_delay_ms, " ms", 30, 1000);
    toggle_row(ui, tr("settings.capture.scroll_from_top"), tr("settings.capture.scroll_from_top.desc"),
               c.capture.scroll_from_top);
}

// ---- Editor ----

void apply_editor_requests(config::Editor& e, const EditorRequests& rq, std::string_view accent_hex,
                           const std::string& colour_before, float stroke_before) {
    // The order matters. An added colour goes to the end, so an index taken before it still names
    // the same entry: with three colours, removing 2 and adding one removes the old third. A reset
    // comes last and replaces the result of both.
    if (rq.add) e.palette.push_back(std::string(accent_hex));
    // The index is checked against the present size, so one that is out of range does nothing.
    if (rq.remove && *rq.remove < e.palette.size()) e.palette.erase(e.palette.begin() + std::ptrdiff_t(*rq.remove));
    if (rq.reset) e.palette = config::default_palette();
    // Only removing and resetting can take the current colour out of the palette, so an add needs
    // no look here.
    if (rq.remove || rq.reset) {
        bool listed = false;
        for (const std::string& p : e.palette) listed = listed || swatch_selected(p, e.color);
        // If no entry matches, the current colour moves to the first one; the fixed colour serves
        // only when the palette is empty.
        if (!listed) e.color = e.palette.empty() ? std::string("#ff8a3d") : e.palette.front();
    }
    // Compares the bits, so an untouched width counts as the same without any tolerance, while 0.0
    // and -0.0 count as different. A NaN width never counts as the same.
    const bool stroke_same = std::bit_cast<std::uint32_t>(e.stroke_width) == std::bit_cast<std::uint32_t>(stroke_before) &&
                             !std::isnan(e.stroke_width);
    // A new default colour or width drops the stored tool styles. The other defaults, such as font
    // size or blur, leave them alone.
    if (e.color != colour_before || !stroke_same) e.tool_styles.clear();
}

void editor_page(gui::Ui& ui, PageArgs& args) {
    config::Editor& e = args.host.config().editor;
    // Copies, taken before the first control is drawn: apply_editor_requests compares them with
    // the values at the end of the frame.
    const std::string colour_before = e.color;
    const float stroke_before = e.stroke_width;
    // Gathers what the buttons ask for, because the palette must not grow or shrink while the rows
    // are still drawing from it.
    EditorRequests rq;
    const auto [dark, accent] = th::current(ui.ctx());
    const th::Palette& pal = th::palette(dark);

    group_heading(ui, tr("settings.editor.defaults"));
    th::card(ui, tr("settings.editor.color"), tr("settings.editor.color.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // Each swatch takes 26 points and the spacing; six of them at a spacing of 8
                     // need 204.
                     in_list_order(cell, float(e.palette.size()) * (26 + cell.spacing().item_spacing.x), 26,
                                   [&](gui::Ui& row) {
                                       if (auto picked = colour_swatches(row, e.palette, e.color, pal.text))
                                           e.color = *picked;
                                   });
                 });
             });
    // The stroke, like the current colour, is watched by apply_editor_requests below; changing it
    // here clears the tool styles in the same frame.
    float_row(ui, tr("settings.editor.stroke"), tr("settings.editor.stroke.desc"), e.stroke_width, 1, 24);
    float_row(ui, tr("settings.editor.font_size"), tr("settings.editor.font_size.desc"), e.font_size, 8, 96);
    float_row(ui, tr("settings.editor.blur"), tr("settings.editor.blur.desc"), e.blur_radius, 2, 48);
    slider_row(ui, tr("settings.editor.pixelate"), tr("settings.editor.pixelate.desc"), e.pixelate_block, " px", 4, 64);
    group_heading(ui, tr("settings.editor.palette"));
    th::card(ui, tr("settings.editor.palette_colors"), tr("settings.editor.palette_colors.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // The loop runs over a copy, while edits go into e.palette by the same index.
                     // That holds because nothing in the loop changes the number of entries.
                     const std::vector<std::string> colours = e.palette;
                     cell.add_imgui(float(colours.size()) * 30, [&] {
                         for (std::size_t i = 0; i < colours.size(); ++i) {
                             const th::Color c = ui_common::parse_color_hex(colours[i]).value_or(th::kWhite);
                             float rgb[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
                             // Every colour button has the same label, so the index is what keeps
                             // their ImGui ids apart.
                             ImGui::PushID(int(i));
                             if (i) ImGui::SameLine(0, 6);
                             if (ImGui::ColorEdit3("##pal", rgb,
                                                   ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                                       ImGuiColorEditFlags_NoOptions)) {
                                 const std::string hex = ui_common::color_hex(th::Color::opaque(
                                     std::uint8_t(std::lround(rgb[0] * 255)), std::uint8_t(std::lround(rgb[1] * 255)),
                                     std::uint8_t(std::lround(rgb[2] * 255))));
                                 // Must come before the entry is overwritten: the test needs the
                                 // old colour to see that this swatch is the current one, which
                                 // then follows the edit.
                                 if (swatch_selected(e.palette[i], e.color)) e.color = hex;
                                 e.palette[i] = hex;
                             }
                             // Concerns the colour button just submitted. The last remaining
                             // colour cannot be removed this way, and the removal itself waits
                             // until the page is drawn.
                             if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && colours.size() > 1) rq.remove = i;
                             ImGui::PopID();
                         }
                     });
                 });
             });
    th::card(ui, tr("settings.editor.manage"), tr("settings.editor.manage.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // The button goes away at twelve colours, so adding here does not take the
                     // palette past that.
                     if (e.palette.size() < 12 && secondary_button(cell, tr("settings.editor.add"))) rq.add = true;
                     // Needs two colours, so one is left. A click here would replace a removal
                     // noted by a right click in the same frame.
                     if (e.palette.size() >= 2 && secondary_button(cell, tr("settings.editor.remove_last")))
                         rq.remove = e.palette.size() - 1;
                     if (secondary_button(cell, tr("settings.editor.reset"))) rq.reset = true;
                 });
             });
    // Runs after every control of the page, since it compares the final colour and width with
    // those at the start. The accent passed in is the colour that an add appends.
    apply_editor_requests(e, rq, ui_common::color_hex(accent), colour_before, stroke_before);
}

// ---- Recording ----

void recording_page(gui::Ui& ui, PageArgs& args) {
    config::Recording& r = args.host.config().recording;
    PageState& s = args.state;
    // Taken at the start, so both device rows show the same state even when the refresh button is
    // clicked further down.
    const bool scanned = s.devices_scanned;
    // The choices hold texts of their own and include a configured device that the scan did not
    // find, so an unplugged microphone keeps its entry.
    const std::vector<DeviceChoice> mics = device_choice_label(s.mic_names, r.mic_device);
    const std::vector<DeviceChoice> cams = device_choice_label(s.webcam_names, r.webcam_device);
    bool refresh = false;

    group_heading(ui, tr("settings.recording.video"));
    th::card(ui, tr("settings.recording.fps"), tr("settings.recording.fps.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 // A stored rate outside the three shows the custom text, and the list does not
                 // offer it.
                 labelled(cell, id, [&] { preset_combo(cell, "fps", fps_label({30, 60, 120}), r.fps); });
             });
    th::card(ui, tr("settings.recording.bitrate"), tr("settings.recording.bitrate.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // Unlike the frame rate box, this one lists a value outside the presets:
                     // 12000 stored becomes a fourth entry after 32000.
                     number_field(cell, "bitrate", r.bitrate_kbps, {8000, 16000, 32000}, quality_label);
                 });
             });
    slider_row(ui, tr("settings.recording.countdown"), tr("settings.recording.countdown.desc"), r.countdown_seconds,
               " s", 0, 10);
    toggle_row(ui, tr("settings.recording.clicks"), tr("settings.recording.clicks.desc"), r.show_clicks);
    toggle_row(ui, tr("settings.recording.keys"), tr("settings.recording.keys.desc"), r.show_keys);
    group_heading(ui, tr("settings.recording.audio_webcam"));
    toggle_row(ui, tr("settings.recording.system_audio"), tr("settings.recording.system_audio.desc"), r.system_audio);
    toggle_row(ui, tr("settings.recording.mic"), tr("settings.recording.mic.desc"), r.microphone);
    // The description reports the scan until it is done. The box itself follows the microphone
    // switch drawn above, so it is enabled in the frame that switch is turned on.
    th::card(ui, tr("settings.recording.mic_device"),
             tr(scanned ? "settings.recording.mic_device.desc" : "settings.recording.scanning"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { device_combo(cell, id, r.microphone, mics, r.mic_device, "mic_dev"); });
    toggle_row(ui, tr("settings.recording.webcam"), tr("settings.recording.webcam.desc"), r.webcam);
    th::card(ui, tr("settings.recording.webcam_device"),
             tr(scanned ? "settings.recording.webcam_device.desc" : "settings.recording.scanning"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) { device_combo(cell, id, r.webcam, cams, r.webcam_device, "cam_dev"); });
    {
        gui::Ui scope = ui.child_at_cursor(ui.layout());
        // Without the webcam the size has no use; the value is kept and only the slider is
        // disabled.
        if (!r.webcam) scope.disable();
        slider_row(scope, tr("settings.recording.webcam_size"), tr("settings.recording.webcam_size.desc"),
                   r.webcam_diameter, " px", 96, 360);
        ui.absorb(scope);
    }
    th::card(ui, tr("settings.recording.devices"), tr("settings.recording.devices.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] { refresh = secondary_button(cell, tr("settings.recording.refresh")); });
             });
    group_heading(ui, tr("settings.recording.gif"));
    th::card(ui, tr("settings.recording.gif_fps"), tr("settings.recording.gif_fps.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] { preset_combo(cell, "gif_fps", fps_label({10, 12, 15, 20, 25, 30}), r.gif_fps); });
             });
    slider_row(ui, tr("settings.recording.gif_width"), tr("settings.recording.gif_width.desc"), r.gif_max_width, " px",
               240, 1920);
    // Handled after the rows are drawn. The flag is cleared before the scan starts, so the next
    // frame can say that it is running; the old names are not cleared here and stay in the boxes
    // meanwhile.
    if (refresh) {
        s.devices_scanned = false;
        spawn_device_scan(s, ui.ctx().repaint_handle());
    }
}

// ---- Privacy ----

void privacy_page(gui::Ui& ui, PageArgs& args) {
    config::Config& c = args.host.config();
    PageState& s = args.state;
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const bool searching = settings_search::search_active();
    // The frame clock, which check_requested_at is measured on. It is not the clock of
    // last_update_check.
    const double now = ctx.time();
    const bool packaged = args.host.packaged();

    if (!searching) {
        // The privacy card.
        const float W = ui.available_width();
        const auto body_text = tr(packaged ? "settings.privacy.card.body_store" : "settings.privacy.card.body");
        // The text starts 60 points in and ends 18 before the right edge, which makes the 78.
        const gui::TextLayout body = ui.layout_text(body_text, gui::kProportional, 13, W - 78);
        // The body starts at 40 and has 18 points below it, hence the 58. A body 34 high gives a
        // card of 92; an empty one gets the least height, 64.
        const RectF r = ui.allocate_space({W, std::max(body.size.y + 58, 64.0f)});
        gui::Painter p = ui.painter();
        p.rect_filled(r, 8, pal.surface);
        p.rect_stroke(r, 8, {1, pal.divider});
        th::paint_icon(p, {r.x + 18, r.y + 16, 28, 28}, th::Icon::Shield, accent);
        const gui::TextLayout title = ui.layout_text(tr("settings.privacy.card"), th::kSemiboldFamily, 15);
        gui::paint_text(p, {r.x + 60, r.y + 16}, title, pal.text);
        if (!body.text.empty()) gui::paint_text(p, {r.x + 60, r.y + 40}, body, pal.text_secondary);
        // The card is painted, not built of widgets: a screen reader reads its two texts as labels.
        ctx.widget_info(ui.make_id("privacy-card"), gui::Role::Label, tr("settings.privacy.card"),
                        {r.x + 60, r.y + 16, title.size.x, title.size.y});
        ctx.widget_info(ui.make_id("privacy-card-body"), gui::Role::Label, body_text, {r.x + 60, r.y + 40, body.size.x, body.size.y});
    }
    ui.add_vertical_space(2);

    // A copy the package manager installed gets its updates from there: no update rows.
    if (!packaged) {
        // Read before the switch is drawn, so the manual check row appears or goes in the frame
        // after a click on the switch.
        const bool checking = c.privacy.check_for_updates;
        toggle_row(ui, tr("settings.privacy.updates"), tr("settings.privacy.updates.desc"), c.privacy.check_for_updates);
        if (checking) {
            // True for four seconds after a click: asked at 10.0, it holds until just before 14.0.
            const bool requested = s.check_requested_at && now - *s.check_requested_at < 4.0;
            std::string desc;
            // A fresh request comes first, so a click gets an answer even while the last check
            // still counts as failed. Only without both is the time of the last check shown.
            if (requested)
                desc = tr("settings.privacy.check_requested");
            else if (args.host.update_check_failed())
                desc = tr("settings.privacy.check_failed");
            else
                desc = last_check_text(c.privacy.last_update_check, now_unix());
            // Keeps an idle window drawing, so the text goes back within about half a second after
            // the four seconds.
            if (requested) ctx.request_repaint_after(std::chrono::milliseconds(500));
            bool clicked = false;
            th::card(ui, tr("settings.privacy.manual_check"), desc, std::nullopt, [&](gui::Ui& cell, gui::Id id) {
                labelled(cell, id, [&] { clicked = secondary_button(cell, tr("settings.privacy.check_now")); });
            });
            if (clicked) {
                args.host.push_command(cmd::CheckForUpdates{});
                s.check_requested_at = now;
            }
        }
        // Read once, so the label, the button and the command below all go by the same status.
        const UpdateStatus update = args.host.update_status();
        if (update.kind != UpdateStatus::Kind::NoUpdate) {
            using K = UpdateStatus::Kind;
            // An update that cannot be installed from here is offered for download; the
            // description and the button text change, the command does not.
            const bool page_only = update.kind == K::Available && !update.installable;
            const std::string label = l10n::fill_placeholders(tr("settings.privacy.update_ready"), {{"tag", update.tag}});
            bool install = false;
            th::card(ui, label, tr(page_only ? "settings.privacy.update_page.desc" : "settings.privacy.update_ready.desc"),
                     std::nullopt, [&](gui::Ui& cell, gui::Id id) {
                         labelled(cell, id, [&] {
                             if (update.kind == K::Available) {
                                 install = th::button(cell,
                                                      tr(update.installable ? "settings.privacy.update_now"
                                                                            : "settings.privacy.download"),
                                                      accent_look(ctx))
                                               .clicked;
                                 // Leaves only the cell's callback, not the page: an available
                                 // update shows a button and no progress.
                                 return;
                             }
                             const std::string text =
                                 update.kind == K::Downloading
                                     ? l10n::fill_placeholders(tr("settings.privacy.downloading"), {{"pct", update.percent}})
                                     : std::string(tr("settings.privacy.installing"));
                             cell.label(cell.layout_text(text, gui::kProportional, 13), pal.text_secondary);
                             logo_anim::logo_button(cell, 14);
                             // Asks for frames during the download, so that the percentage moves
                             // without any input.
                             if (update.kind == K::Downloading) ctx.request_repaint_after(std::chrono::milliseconds(250));
                         });
                     });
            if (install) args.host.push_command(cmd::InstallUpdate{});
        }
    }
    toggle_row(ui, tr("settings.privacy.clipboard_history"), tr("settings.privacy.clipboard_history.desc"),
               c.privacy.clipboard_history);
    if (searching) return;

    ui.add_vertical_space(8);
    th::card(ui, tr("settings.privacy.history"), tr("settings.privacy.history.desc"), std::nullopt,
             [&](gui::Ui& cell, gui::Id id) {
                 labelled(cell, id, [&] {
                     // Only notes the wanted page; this one is still being drawn and goes on to
                     // its end.
                     if (secondary_button(cell, tr("settings.privacy.history.open")))
                         s.requested_page = SettingsPage::History;
                 });
             });
    ui.add_vertical_space(14);
    // Where the settings live, with a link that opens the file.
    const std::string path = config::config_path().string();
    gui::Ui line = ui.child_at_cursor(gui::Layout::left_to_right(gui::Align::Min), 20);
    line.label(line.layout_text(l10n::fill_placeholders(tr("settings.privacy.stored_in"), {{"path", path}}),
                                gui::kProportional, 12),
               pal.text_tertiary);
    // Laid out first, so that the clickable area is exactly as large as the text.
    const gui::TextLayout link = line.layout_text(tr("settings.privacy.open_file"), gui::kProportional, 12);
    const gui::Response lr = line.allocate_exact(link.size, gui::Sense::Click);
    gui::Painter p = line.painter();
    gui::paint_text(p, {lr.rect.x, lr.rect.y}, link, th::readable_accent(accent, dark));
    // The underline is drawn only under the pointer, as the sign that the text can be clicked.
    if (lr.hovered) p.line({lr.rect.x, gui::bottom(lr.rect)}, {gui::right(lr.rect), gui::bottom(lr.rect)},
                           {1, th::readable_accent(accent, dark)});
    // The link is painted text, so its role and name have to be given to the accessibility tree
    // here.
    a11y::widget_info(ctx, lr, gui::Role::Link, link.text, std::nullopt);
    th::hand_cursor(ctx, lr.hovered);
    ui.absorb(line);
    if (lr.clicked)
        spawn_open(s, [path] { return system::shell_open(path); },
                   {"quillmark::errors", "open config file", "settings.privacy.open_file_failed",
                    classified_body("settings.privacy.open_file_failed.hint")},
                   ctx.repaint_handle());
}

// ---- About ----

std::string detailed_logging_text(std::int64_t until) {
    // Gives the end of detailed logging in the local time zone.
    const std::time_t t = static_cast<std::time_t>(until);
    std::tm local{};
    // Fills the caller's own struct; plain localtime would return a buffer that other calls share.
    localtime_r(&t, &local);
    char buf[32];
    // A four-digit year gives 16 characters and the ending zero, which fits the 32.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return l10n::fill_placeholders(tr("settings.about.detailed.on"), {{"time", std::string(buf)}});
}

void about_page(gui::Ui& ui, PageArgs& args) {
    config::Config& c = args.host.config();
    PageState& s = args.state;
    gui::Context& ctx = ui.ctx();
    const th::Palette& pal = pal_of(ui);
    const double now = ctx.time();

    if (!settings_search::search_active()) {
        logo_anim::OrbWindowFacts facts;
        // Without a window handle the field keeps its default, since there is nothing to ask
        // about.
        if (s.hwnd) facts.minimized = sysutil::window_minimized(*s.hwnd);
        // Passed as a function, so the desktop is asked only when the view calls it. It holds a
        // reference to ctx and must not be kept longer than that.
        facts.covered = [&ctx] {
            const gui::InputFrame& in = ctx.input();
            // A scale of zero or less would give an empty window size, so 1 is used instead.
            const float ppp = in.pixels_per_point > 0 ? in.pixels_per_point : 1.0f;
            // The size is in points and needs the scale: 800 points at 1.5 are 1200 pixels. The
            // position is passed on unscaled.
            return sysutil::foreground_covers(int32_t(in.screen_pos.x), int32_t(in.screen_pos.y),
                                              int32_t(in.screen_size.x * ppp), int32_t(in.screen_size.y * ppp), 2);
        };
        logo_anim::about_orb_view(ui, facts);
        ui.add_vertical_space(-12);
        const gui::TextLayout tagline = ui.layout_text(tr("shell.about.tagline"), gui::kProportional, 13,
                                                       std::max(ui.available_width() - 16, 100.0f));
        // Measures the height of one line, to tell how much a wrapped tagline adds.
        const float line = ui.layout_text("Ag", gui::kProportional, 13).size.y;
        // The 80 points hold a tagline of one line. With lines of 16, a tagline of three lines is
        // 48 high and the block grows to 112.
        const RectF block = ui.allocate_space({ui.available_width(), 80 + std::max(tagline.size.y - line, 0.0f)});
        const float cx = gui::centre(block).x;
        gui::Painter p = ui.painter();
        // Takes the top edge as y and centres only across; a text wider than the block would stick
        // out on both sides.
        auto centred = [&](const gui::TextLayout& t, float y, th::Color col) {
            gui::paint_text(p, {cx - t.size.x / 2, y}, t, col);
        };
        centred(ui.layout_text("Quillmark", th::kSemiboldFamily, 22), block.y, pal.text);
        centred(ui.layout_text(l10n::fill_placeholders(tr("shell.about.version"), {{"v", cli::kVersion}}),
                               gui::kProportional, 13),
                block.y + 32, pal.text_secondary);
        centred(tagline, block.y + 52, pal.text_secondary);
    }

    text_row(ui, tr("settings.about.license"), tr("settings.about.license.desc"), licence_id());

    // Holds for two seconds after a copy that worked; the repaint below brings the button text
    // back without input.
    const bool copied = s.link_copied_at && (now - *s.link_copied_at < 2.0);
    if (copied) ctx.request_repaint_after(std::chrono::milliseconds(500));
    bool copy = false, open = false;
    th::card(ui, tr("settings.about.source"), source_address(), std::nullopt, [&](gui::Ui& cell, gui::Id id) {
        labelled(cell, id, [&] {
            copy = secondary_button(cell, tr(copied ? "settings.about.copied" : "settings.about.copy_link"));
            open = secondary_button(cell, tr("settings.open"));
        });
    });
    if (open)
        spawn_open(s, [] { return system::shell_open(source_address()); },
                   {"quillmark::errors", "open link", "settings.about.link_failed",
                    classified_body("settings.about.link_failed.hint")},
                   ctx.repaint_handle());
    // The time is set only when the clipboard took the text, so "copied" is not shown after a
    // refusal; that gives a notice instead.
    if (copy) {
        if (auto st = clipboard::copy_text(source_address()); st.ok())
            s.link_copied_at = now;
        else
            notify_error(args.host, tr("settings.about.copy_failed"), errors::clipboard_refused_notice(st.error()));
    }
    if (button_row(ui, tr("settings.about.tour"), tr("settings.about.tour.desc"), tr("settings.about.show_tour")))
        args.host.push_command(cmd::OpenTour{});
    if (button_row(ui, tr("settings.about.log"), tr("settings.about.log.desc"), tr("settings.about.open_log")))
        spawn_open(s, [path = config::data_dir() / "quillmark.log"] { return system::reveal_in_explorer(path); },
                   {"quillmark::settings_ui", "show log", "settings.about.log_failed",
                    unless_unsupported("settings.about.log_failed.body")},
                   ctx.repaint_handle());
    // Detailed logging: on while the stored end lies ahead.
    const std::int64_t unix_now = now_unix();
    // The config stores an end time, not a switch. One that has passed reads as off without being
    // cleared, so nothing has to run when it is reached.
    const auto& until = c.general.detailed_logging_until;
    const bool on = until && unix_now < *until;
    // The switch works on this copy, and a difference from on is the click. Without a click
    // nothing is written, so drawing the page does not move the end time.
    bool shown = on;
    toggle_row(ui, tr("settings.about.detailed"),
               on ? detailed_logging_text(*until) : std::string(tr("settings.about.detailed.desc")), shown);
    if (shown != on) {
        // Switching on sets a new end counted from the present time; switching off removes the end
        // altogether.
        if (shown)
            c.general.detailed_logging_until = detailed_logging_until_from(unix_now);
        else
            c.general.detailed_logging_until.reset();
    }
    if (button_row(ui, tr("settings.about.diagnostics"), tr("settings.about.diagnostics.desc"),
                   tr("settings.about.diagnostics.save")))
        args.host.push_command(cmd::SaveDiagnostics{});
    // The page of issues is built from the same source address as the row above, so a changed
    // address moves both.
    if (button_row(ui, tr("settings.about.report"), tr("settings.about.report.desc"), tr("settings.about.report.open")))
        args.host.push_command(cmd::OpenUrl{fmt::format("{}/issues", source_address())});
    text_row(ui, tr("settings.about.privacy"),
             tr(args.host.packaged() ? "settings.about.privacy.desc_store" : "settings.about.privacy.desc"),
             tr("settings.about.offline"));
}

}  // namespace qm::settings_ui
