// Config::normalize: range repairs and the carry-over of the legacy window-frame keys.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/config/config.hpp"

namespace qm::config {
namespace {

// NaN compares unequal to itself, so a case that leaves it in the wanted Config would fail a plain
// comparison; the loop at the end of the test handles that for the corner radius. Elsewhere
// normalize replaces NaN with a usable number, so those cases compare as usual.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a `v > 0` or `v >= 0` test, so these cases hold only because normalize also asks
// for std::isfinite.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the table. Both functions start from their own default Config, so an `expect` with an
// empty body means that normalize must bring every field back to its default.
struct Case {
    const char* name;
    std::function<void(Config&)> given;   // applied to defaults before normalize
    std::function<void(Config&)> expect;  // applied to the same defaults to build the wanted result
};

// The legacy setting of a window frame that the old version wrote.
void legacy_frame(Config& c) {
    // This key alone decides whether a frame is carried over. When it is false or absent,
    // normalize still clears the other legacy keys but leaves beautify as it was.
    c.capture.window_padding = true;
    // Chosen above the cap of 256, so the carried padding is min(300, 256) = 256.
    c.capture.window_padding_px = 300;
    // False differs from the fallback for a missing key, which is true, so the wanted result
    // proves that the stored value was used.
    c.capture.window_shadow = false;
    c.capture.window_rounded_corners = true;
    // `enabled` is left out of the untouched check, so beautify still counts as untouched here and
    // the frame is carried over. The migration doesn't write this field either, hence the wanted
    // results repeat it.
    c.editor.beautify.enabled = true;
}

// Each row runs normalize on a prepared Config and compares the whole object with the wanted one.
// A row must therefore list every field that differs from the defaults, and a field changed by
// accident fails the row too.
TEST(ConfigNormalize, TableOfCases) {
    const Case cases[] = {
        {"jpeg quality 0 becomes 1", [](Config& c) { c.capture.jpeg_quality = 0; },
         [](Config& c) { c.capture.jpeg_quality = 1; }},
        {"jpeg quality 255 becomes 100", [](Config& c) { c.capture.jpeg_quality = 255; },
         [](Config& c) { c.capture.jpeg_quality = 100; }},
        {"jpeg quality 100 stays", [](Config& c) { c.capture.jpeg_quality = 100; },
         [](Config& c) { c.capture.jpeg_quality = 100; }},
        {"legacy frame onto untouched beautify",
         [](Config& c) { legacy_frame(c); },
         [](Config& c) {
             // Unlike the four legacy padding and shadow keys, this setting is read but not
             // cleared, so it has to appear in the wanted result. The legacy keys are not set
             // here, which requires them to be gone.
             c.capture.window_rounded_corners = true;
             c.capture.beautify_window = true;
             c.editor.beautify.enabled = true;
             c.editor.beautify.padding = 256;
             c.editor.beautify.background = BeautifyBackground::Solid;
             c.editor.beautify.color = "#5b7fa8";
             c.editor.beautify.shadow = false;
             c.editor.beautify.corner_radius = 8.0f;
         }},
        {"legacy frame onto a beautify the user set up",
         [](Config& c) { legacy_frame(c); c.editor.beautify.padding = 65; },
         [](Config& c) {
             // The window switch is turned on before the untouched check, so it is set even though
             // the user's own look is kept. The padding of 65 makes beautify differ from its
             // defaults, and no frame value overwrites it.
             c.capture.beautify_window = true;
             c.editor.beautify.enabled = true;
             c.editor.beautify.padding = 65;
         }},
        {"legacy frame with defaults for what is missing, square corners",
         [](Config& c) { c.capture.window_padding = true; c.capture.window_rounded_corners = false; },
         [](Config& c) {
             c.capture.window_rounded_corners = false;
             c.capture.beautify_window = true;
             // With no pixel key the frame gets 48, not beautify's own default padding.
             c.editor.beautify.padding = 48;
             c.editor.beautify.background = BeautifyBackground::Solid;
             c.editor.beautify.color = "#5b7fa8";
             c.editor.beautify.shadow = true;
             // Square corners give radius 0; the rows that leave window_rounded_corners at its
             // default expect 8, so that default is on.
             c.editor.beautify.corner_radius = 0.0f;
         }},
        {"legacy colour kept as written when it parses",
         [](Config& c) { c.capture.window_padding = true; c.capture.window_padding_color = " #ABCDEF "; },
         [](Config& c) {
             c.capture.beautify_window = true;
             c.editor.beautify.padding = 48;
             c.editor.beautify.background = BeautifyBackground::Solid;
             // The parser only decides whether the colour is usable. The text itself is moved over
             // unchanged, so the blanks and the capitals stay.
             c.editor.beautify.color = " #ABCDEF ";
             c.editor.beautify.corner_radius = 8.0f;
         }},
        {"legacy colour that does not parse gives the frame colour",
         [](Config& c) { c.capture.window_padding = true; c.capture.window_padding_color = "#abc"; },
         [](Config& c) {
             c.capture.beautify_window = true;
             c.editor.beautify.padding = 48;
             c.editor.beautify.background = BeautifyBackground::Solid;
             // The three-digit form does not parse, so the fixed frame colour replaces it; the
             // rest of the frame is still carried over.
             c.editor.beautify.color = "#5b7fa8";
             c.editor.beautify.corner_radius = 8.0f;
         }},
        {"legacy padding of 256 stays 256, not 255",
         [](Config& c) { c.capture.window_padding = true; c.capture.window_padding_px = 256; },
         [](Config& c) {
             c.capture.beautify_window = true;
             // The cap is inclusive: min(256, 256) leaves the value alone.
             c.editor.beautify.padding = 256;
             c.editor.beautify.background = BeautifyBackground::Solid;
             c.editor.beautify.color = "#5b7fa8";
             c.editor.beautify.corner_radius = 8.0f;
         }},
        {"a NaN corner radius counts as set up",
         [](Config& c) { c.capture.window_padding = true; c.editor.beautify.corner_radius = kNaN; },
         [](Config& c) { c.capture.beautify_window = true; c.editor.beautify.corner_radius = kNaN; }},
        {"legacy frame off: only the legacy keys go",
         [](Config& c) { c.capture.window_padding = false; c.capture.window_padding_px = 12; },
         [](Config&) {}},
        {"legacy keys without padding go",
         [](Config& c) { c.capture.window_shadow = true; c.capture.window_padding_color = "#000000"; },
         [](Config&) {}},
        {"empty pattern", [](Config& c) { c.capture.filename_pattern = ""; }, [](Config&) {}},
        {"blank pattern", [](Config& c) { c.capture.filename_pattern = " \t\u3000"; }, [](Config&) {}},
        {"legacy pattern", [](Config& c) { c.capture.filename_pattern = "QuillMark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss}"; },
         [](Config&) {}},
        {"legacy pattern with a trailing blank is kept",
         [](Config& c) { c.capture.filename_pattern = "QuillMark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss} "; },
         [](Config& c) { c.capture.filename_pattern = "QuillMark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss} "; }},
        {"stroke width -0.0", [](Config& c) { c.editor.stroke_width = -0.0f; }, [](Config&) {}},
        {"stroke width NaN", [](Config& c) { c.editor.stroke_width = kNaN; }, [](Config&) {}},
        {"stroke width inf", [](Config& c) { c.editor.stroke_width = kInf; }, [](Config&) {}},
        {"stroke width tiny stays", [](Config& c) { c.editor.stroke_width = 1e-30f; },
         [](Config& c) { c.editor.stroke_width = 1e-30f; }},
        {"font size negative", [](Config& c) { c.editor.font_size = -3.0f; }, [](Config&) {}},
        {"font size 0", [](Config& c) { c.editor.font_size = 0.0f; }, [](Config&) {}},
        {"empty palette", [](Config& c) { c.editor.palette.clear(); }, [](Config&) {}},
        {"one odd palette entry stays", [](Config& c) { c.editor.palette = {"nonsense"}; },
         [](Config& c) { c.editor.palette = {"nonsense"}; }},
        {"fps 0", [](Config& c) { c.recording.fps = 0; }, [](Config&) {}},
        {"fps 1 stays", [](Config& c) { c.recording.fps = 1; }, [](Config& c) { c.recording.fps = 1; }},
        {"gif fps 0", [](Config& c) { c.recording.gif_fps = 0; }, [](Config&) {}},
        {"max gb -1", [](Config& c) { c.history.max_gb = -1.0f; }, [](Config&) {}},
        {"max gb NaN", [](Config& c) { c.history.max_gb = kNaN; }, [](Config&) {}},
        {"max gb inf", [](Config& c) { c.history.max_gb = kInf; }, [](Config&) {}},
        {"max gb 2.5 stays", [](Config& c) { c.history.max_gb = 2.5f; },
         [](Config& c) { c.history.max_gb = 2.5f; }},
        {"other numbers are not checked",
         [](Config& c) { c.editor.blur_radius = -4.0f; c.editor.beautify.padding = 100000; },
         [](Config& c) { c.editor.blur_radius = -4.0f; c.editor.beautify.padding = 100000; }},
    };
    for (const auto& c : cases) {
        Config got, want;
        c.given(got);
        c.expect(want);
        got.normalize();
        // NaN radii never compare equal; compare them apart and the rest with the radius cleared.
        if (std::isnan(want.editor.beautify.corner_radius)) {
            // This stands in for the equality check on the radius: normalize must have left the
            // NaN in place rather than replaced it.
            EXPECT_TRUE(std::isnan(got.editor.beautify.corner_radius)) << c.name;
            // Both sides get the same number so that the whole-object comparison below can still
            // check the other fields. The second pass then starts from this cleared radius as
            // well.
            got.editor.beautify.corner_radius = want.editor.beautify.corner_radius = 0.0f;
        }
        EXPECT_EQ(got, want) << c.name;
        Config again = got;
        again.normalize();
        // Running normalize twice must change nothing more. The migration relies on clearing its
        // keys for this: on the second pass window_padding is empty, so it returns before touching
        // beautify.
        EXPECT_EQ(again, got) << c.name << " (second pass)";
    }
}

}  // namespace
}  // namespace qm::config
