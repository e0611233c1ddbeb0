// Tests of the editable sidecar files on real files: names and folders, baking of covered shapes
// into the stored base image, the baked list, stale and incomplete sidecars, the older pair named
// after the stem, deleting, and failed saves that must not leave a mismatched pair behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/annotate/sidecar_replace.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"

namespace qm::annotate {
namespace {

namespace fs = std::filesystem;
using K = ShapeKind;
using test::checker;
using test::pinned_fonts;
using qm::testing::TempDir;
using qm::testing::write_file;

const Style kRed{{255, 0, 0, 255}, 4, std::nullopt, false};
const Style kPlain{{0, 0, 0, 255}, 0, std::nullopt, false};

Doc doc_of(std::vector<std::pair<K, Style>> shapes) {
    Doc d;
    d.base_width = 120;
    d.base_height = 80;
    for (auto& [k, s] : shapes) d.push(std::move(k), s);
    return d;
}

const fonts::Fonts* pinned() { return &pinned_fonts(); }
const fonts::Fonts* no_fonts() { return nullptr; }

class Sidecar : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "shots" / "a.png";
        ASSERT_TRUE(image::save_file(base, image, ImageFormat::Png, 90));
    }
    Status save(const Doc& d, const std::function<const fonts::Fonts*()>& f = pinned) {
        return save_sidecar_with(image, base, d, f);
    }
    std::pair<Rgba, Doc> stored() {
        auto loaded = load_sidecar(image);
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(*loaded);
        return **loaded;
    }
    void touch(const fs::path& p, std::chrono::seconds later_than_image) {
        fs::last_write_time(p, fs::last_write_time(image) - later_than_image);
    }

    TempDir dir;
    fs::path image;
    Rgba base = checker(120, 80);
};

TEST_F(Sidecar, NamesAndFolders) {
    EXPECT_EQ(sidecar_dir("/s/a.png"), fs::path("/s/.quillmark/edit"));
    EXPECT_EQ(sidecar_dir("a.png"), fs::path(".quillmark/edit"));
    EXPECT_EQ(sidecar_paths("/s/Shot 1.png"),
              (SidecarPair{"/s/.quillmark/edit/Shot 1.png.json", "/s/.quillmark/edit/Shot 1.png.base.png"}));
    EXPECT_EQ(stem_sidecar_paths("/s/Shot 1.png"),
              (SidecarPair{"/s/.quillmark/edit/Shot 1.json", "/s/.quillmark/edit/Shot 1.base.png"}));
    EXPECT_EQ(stem_sidecar_paths("/s/.hidden")->document, fs::path("/s/.quillmark/edit/.hidden.json"));
    EXPECT_FALSE(sidecar_paths("/s/"));
    EXPECT_EQ(sidecar_paths(fs::path("/s/bad\xFF.png"))->document, fs::path("/s/.quillmark/edit/bad\xFF.png.json"));
    EXPECT_NE(sidecar_paths(fs::path("/s/bad\xFE.png"))->document, sidecar_paths(fs::path("/s/bad\xFF.png"))->document);
    const auto r = save_sidecar_with("/s/", base, Doc{}, pinned);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "bad capture path /s/");
}

// A file name may have 255 bytes; the pair's files add up to 13 (".base.png.new" while one is
// replaced). Names that leave no room for that get a shortened pair that saves, loads and
// deletes like any other; names that do keep their full pair.
TEST_F(Sidecar, ImagesWithTheLongestNamesKeepAnEditableSidecar) {
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    while (accents.size() + 2 <= 251) accents += e_acute;
    struct Case {
        const char* what;
        std::string name;
        bool shortened;
    };
    const Case cases[] = {
        {"242 bytes", std::string(238, 'a') + ".png", false},
        {"243 bytes", std::string(239, 'a') + ".png", true},
        {"255 bytes", std::string(251, 'b') + ".png", true},
        {"255 bytes sharing the start of another", std::string(240, 'b') + std::string(11, 'c') + ".png", true},
        {"two-byte characters", accents + ".png", true},
    };
    std::vector<fs::path> documents;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = dir / "shots" / c.name;
        ASSERT_TRUE(image::save_file(base, image, ImageFormat::Png, 90));
        const auto pair = sidecar_paths(image);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->document.filename() == c.name + ".json", !c.shortened);
        for (const fs::path& f : {pair->document, pair->base}) EXPECT_LE(f.filename().native().size() + 4, 255u);
        EXPECT_TRUE(std::find(documents.begin(), documents.end(), pair->document) == documents.end());
        EXPECT_TRUE(utf8::is_valid(pair->document.filename().native())) << "cut inside a character";
        documents.push_back(pair->document);

        const Doc d = doc_of({{K::Arrow{{10, 10}, {100, 60}}, kRed}});
        const Status saved = save(d);
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_TRUE(has_sidecar(image));
        EXPECT_EQ(stored().second, d);
        EXPECT_EQ(sidecar_files(image), (std::vector<fs::path>{pair->document, pair->base}));
        ASSERT_TRUE(save(doc_of({{K::Rect{{5, 5, 20, 20}}, kRed}})));  // a second save replaces the pair
        EXPECT_TRUE(stored().second.shapes[0].kind.is<K::Rect>());
    }
    // The pairs of the names before the last are still theirs.
    image = dir / "shots" / cases[2].name;
    EXPECT_TRUE(stored().second.shapes[0].kind.is<K::Rect>());
    ASSERT_TRUE(delete_sidecar(image));
    EXPECT_FALSE(has_sidecar(image));
    image = dir / "shots" / cases[3].name;
    EXPECT_TRUE(has_sidecar(image));
}

TEST_F(Sidecar, SaveWritesBothFilesAndLoadGivesThemBack) {
    const Doc d = doc_of({{K::Arrow{{10, 10}, {100, 60}}, kRed}});
    ASSERT_TRUE(save(d));
    EXPECT_TRUE(fs::is_regular_file(dir / "shots/.quillmark/edit/a.png.base.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "shots/.quillmark/edit/a.png.json"));
    // The unredacted base is the user's alone.
    EXPECT_EQ(fs::status(dir / "shots/.quillmark").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "shots/.quillmark/edit").permissions(), fs::perms::owner_all);
    for (const char* f : {"a.png.base.png", "a.png.json"})
        EXPECT_EQ(fs::status(dir / "shots/.quillmark/edit" / f).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(has_sidecar(image));
    const auto [b, doc] = stored();
    EXPECT_EQ(b, base);
    EXPECT_EQ(doc, d);
    EXPECT_EQ(sidecar_files(image).size(), 2u);
    ASSERT_TRUE(delete_sidecar(image));
    EXPECT_FALSE(has_sidecar(image));
    EXPECT_TRUE(sidecar_files(image).empty());
    EXPECT_TRUE(delete_sidecar(image));  // nothing left to delete is no error
}

TEST_F(Sidecar, ARegionCoveringAShapeBakesItIntoTheBase) {
    const Doc d = doc_of({{K::Rect{{20, 20, 30, 20}}, kRed}, {K::Blur{{10, 10, 50, 40}, 6}, kPlain},
                          {K::Arrow{{80, 70}, {115, 70}}, kRed}});
    ASSERT_TRUE(save(d));
    const auto [b, doc] = stored();
    ASSERT_EQ(doc.shapes.size(), 2u);
    EXPECT_TRUE(doc.shapes[0].kind.is<K::Blur>());
    EXPECT_TRUE(doc.shapes[1].kind.is<K::Arrow>());
    EXPECT_EQ(doc.baked, std::vector<Shape>{doc.shapes[0]});
    EXPECT_EQ(doc.next_id, d.next_id);
    // The base holds the blurred rectangle: exactly the render of the first two shapes.
    const Shape* first_two[] = {&d.shapes[0], &d.shapes[1]};
    EXPECT_EQ(b, draw_shapes(base, first_two, {}, pinned_fonts()));
    EXPECT_NE(b.pixel(20, 30), (Rgba::Pixel{255, 0, 0, 255}));
    // Rendering the stored document over the stored base applies the blur no second time.
    EXPECT_EQ(render(b, doc, pinned_fonts()).crop(PxRect{10, 10, 50, 40}), b.crop(PxRect{10, 10, 50, 40}));
}

TEST_F(Sidecar, AFarRegionIsAppliedButNothingIsBaked) {
    const Doc d = doc_of({{K::Rect{{5, 5, 20, 20}}, kRed}, {K::Blur{{70, 30, 45, 45}, 6}, kPlain},
                          {K::Arrow{{5, 70}, {40, 70}}, kRed}});
    ASSERT_TRUE(save(d));
    const auto [b, doc] = stored();
    EXPECT_EQ(doc.shapes, d.shapes);
    EXPECT_EQ(doc.baked, std::vector<Shape>{d.shapes[1]});
    EXPECT_EQ(b, apply_regions(base, d));
    EXPECT_NE(b, base);
}

TEST_F(Sidecar, FontsAreNeededOnlyWhenShapesMayBeBaked) {
    bool asked = false;
    const auto counting = [&]() -> const fonts::Fonts* {
        asked = true;
        return nullptr;
    };
    const Doc regions = doc_of({{K::Spotlight{{0, 0, 50, 50}, 0.5f}, kPlain}, {K::Blur{{0, 0, 50, 50}, 4}, kPlain},
                                {K::Redact{{60, 0, 20, 20}}, kPlain}});
    ASSERT_TRUE(save(regions, counting));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(has_sidecar(image));

    // A rectangle before a blur needs fonts even far apart; without them the save fails and the
    // previous sidecar goes.
    const Doc covered = doc_of({{K::Rect{{0, 0, 10, 10}}, kRed}, {K::Blur{{100, 60, 10, 10}, 4}, kPlain}});
    const auto r = save(covered, no_fonts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "no fonts to flatten covered shapes with");
    EXPECT_FALSE(has_sidecar(image));
    EXPECT_TRUE(sidecar_files(image).empty());
}

TEST_F(Sidecar, SpotlightsAfterTheLastCoveringRegionAreBaked) {
    const K spot = K::Spotlight{{60, 10, 40, 40}, 0.5f};
    const Doc baking = doc_of({{K::Rect{{20, 20, 30, 20}}, kRed}, {K::Blur{{10, 10, 50, 40}, 6}, kPlain}, {spot, kPlain}});
    ASSERT_TRUE(save(baking));
    auto [b, doc] = stored();
    ASSERT_EQ(doc.shapes.size(), 1u);
    EXPECT_TRUE(doc.shapes[0].kind.is<K::Blur>());
    EXPECT_NE(b.pixel(2, 78), base.pixel(2, 78));  // dimmed outside the spotlight

    const Doc plain = doc_of({{K::Blur{{10, 10, 50, 40}, 6}, kPlain}, {spot, kPlain}});
    ASSERT_TRUE(save(plain));
    std::tie(b, doc) = stored();
    EXPECT_EQ(doc.shapes, plain.shapes);
    EXPECT_EQ(b.pixel(2, 78), base.pixel(2, 78));
}

TEST_F(Sidecar, BakedRegionsAreNotAppliedTwice) {
    ASSERT_TRUE(save(doc_of({{K::Pixelate{{10, 10, 40, 40}, 8}, kPlain}})));
    auto [b1, d1] = stored();
    // Saving the stored pair again leaves the base as it is.
    ASSERT_TRUE(save_sidecar_with(image, b1, d1, pinned));
    auto [b2, d2] = stored();
    EXPECT_EQ(b2, b1);
    EXPECT_EQ(d2, d1);
    // A moved region is applied at its new place; its old effect stays.
    d2.shapes[0].kind.translate(60, 0);
    ASSERT_TRUE(save_sidecar_with(image, b2, d2, pinned));
    auto [b3, d3] = stored();
    EXPECT_EQ(b3.crop(PxRect{10, 10, 40, 40}), b1.crop(PxRect{10, 10, 40, 40}));
    EXPECT_NE(b3.crop(PxRect{70, 10, 40, 40}), b1.crop(PxRect{70, 10, 40, 40}));
    EXPECT_EQ(d3.baked, std::vector<Shape>{d2.shapes[0]});
}

TEST_F(Sidecar, IncompleteStaleAndNewerDocuments) {
    const auto pair = *sidecar_paths(image);
    const auto older = *stem_sidecar_paths(image);
    ASSERT_TRUE(save(doc_of({})));
    fs::copy_file(pair.document, older.document);
    fs::copy_file(pair.base, older.base);
    fs::remove(pair.base);
    {
        log::Capture cap;
        auto r = load_sidecar(image);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);  // the older pair is not consulted while a current file exists
        EXPECT_TRUE(cap.contains("incomplete edit sidecar for " + image.string()));
    }
    EXPECT_TRUE(has_sidecar(image));  // through the older pair

    fs::remove(pair.document);
    ASSERT_TRUE(save(doc_of({})));
    touch(pair.document, std::chrono::seconds(3));
    {
        log::Capture cap;
        auto r = load_sidecar(image);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
        EXPECT_TRUE(cap.contains("edit sidecar for " + image.string() + " is older than the file, ignoring it"));
    }
    EXPECT_TRUE(sidecar_is_stale(image, pair.document));
    touch(pair.document, std::chrono::seconds(2));
    EXPECT_FALSE(sidecar_is_stale(image, pair.document));
    EXPECT_TRUE(*load_sidecar(image));

    std::string text = qm::testing::read_file(pair.document);
    text.replace(text.find("\"version\": 1"), 12, "\"version\": 2");
    write_file(pair.document, text);
    log::Capture cap;
    auto r = load_sidecar(image);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->second.version, 2u);
    EXPECT_TRUE(cap.contains("annotation doc version 2 is newer than supported 1"));
}

TEST_F(Sidecar, TheOlderPairServesUnlessAnotherImageClaimsTheStem) {
    ASSERT_TRUE(save(doc_of({{K::Line{{0, 0}, {9, 9}}, kRed}})));
    const auto pair = *sidecar_paths(image);
    const auto older = *stem_sidecar_paths(image);
    fs::rename(pair.document, older.document);
    fs::rename(pair.base, older.base);
    auto r = load_sidecar(image);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->second.shapes.size(), 1u);
    EXPECT_EQ(sidecar_files(image), (std::vector<fs::path>{older.document, older.base}));

    write_file(dir / "shots/a.jpg", "x");
    EXPECT_TRUE(stem_is_shared(image));
    log::Capture cap;
    r = load_sidecar(image);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_FALSE(has_sidecar(image));
    EXPECT_TRUE(sidecar_files(image).empty());
    // The image's own name never counts as another image.
    fs::remove(dir / "shots/a.jpg");
    EXPECT_FALSE(stem_is_shared(image));
}

TEST_F(Sidecar, BrokenFilesReportTheirPaths) {
    ASSERT_TRUE(save(doc_of({})));
    const auto pair = *sidecar_paths(image);
    write_file(pair.document, "{ \"version\": ");
    auto r = load_sidecar(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "parsing " + pair.document.string());
    write_file(pair.document, "\xFF\xFE");
    r = load_sidecar(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "reading " + pair.document.string());
    ASSERT_TRUE(save(doc_of({})));
    write_file(pair.base, "not a png");
    r = load_sidecar(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "decoding " + pair.base.string());
}

// A save that fails after the new base was written leaves the previous pair as it was: the new
// base never pairs with the previous document, and no staged file stays behind.
TEST_F(Sidecar, AFailedDocumentWriteKeepsThePreviousPair) {
    const Doc before = doc_of({{K::Arrow{{10, 10}, {100, 60}}, kRed}});
    const Doc after = doc_of({{K::Blur{{0, 0, 30, 30}, 5}, kPlain}});
    struct Case {
        const char* name;
        bool document_in_place;  // false: the document's own place is blocked, not its staged copy
    };
    for (const Case c : {Case{"the staged document cannot be written", true},
                         Case{"the document cannot be moved in", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sidecar_dir(image));
        ASSERT_TRUE(save(before));
        const auto pair = *sidecar_paths(image);
        const std::string previous_base = qm::testing::read_file(pair.base);
        fs::path blocked = pair.document;
        if (c.document_in_place) blocked += ".new";
        else fs::remove(pair.document);
        fs::create_directories(blocked / "x");  // a folder there makes the write or the move fail

        ASSERT_FALSE(save(after));
        EXPECT_EQ(qm::testing::read_file(pair.base), previous_base) << "the new base is gone";
        if (c.document_in_place) {
            ASSERT_TRUE(has_sidecar(image));
            const auto [b, d] = stored();
            EXPECT_EQ(d.shapes, before.shapes);
            EXPECT_EQ(b, apply_regions(base, before));
        }
        fs::remove_all(blocked);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(sidecar_dir(image))) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        const std::vector<std::string> expected = c.document_in_place ? std::vector<std::string>{"a.png.base.png", "a.png.json"}
                                                                      : std::vector<std::string>{"a.png.base.png"};
        EXPECT_EQ(left, expected) << "no staged or kept file is left";
    }
}

// A document the reader would refuse is never saved: the save says why, and the previous pair
// stays as it was.
TEST_F(Sidecar, ADocumentTheReaderWouldRefuseKeepsThePreviousPair) {
    const Doc before = doc_of({{K::Arrow{{10, 10}, {100, 60}}, kRed}});
    ASSERT_TRUE(save(before));
    const auto pair = *sidecar_paths(image);
    const std::string previous_base = qm::testing::read_file(pair.base), previous_doc = qm::testing::read_file(pair.document);
    Doc after = doc_of({});
    after.push(K::Pen{std::vector<PtF>(100'001, PtF{1, 2})}, kRed);
    const Status st = save(after);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "serializing annotations: too many points: shape 1 holds 100001, a stroke holds at most 100000");
    EXPECT_EQ(qm::testing::read_file(pair.base), previous_base);
    EXPECT_EQ(qm::testing::read_file(pair.document), previous_doc);
    EXPECT_EQ(stored().second.shapes, before.shapes);
}

// What is left when a save is stopped at any step, as by a kill, reads back as the previous pair
// or the new one, never a mix, and the next start-up settles it to that pair with no staged,
// kept or journal file left.
class SidecarKill : public Sidecar {
protected:
    void TearDown() override { detail::set_pair_step_hook(nullptr); }
    // Stops the next save at `step`; `fail` fails that move instead and stops at `then` while
    // putting the previous pair back.
    void stop_at(std::string step, std::string fail = "", std::string then = "") {
        detail::set_pair_step_hook([=](std::string_view s) {
            if (!fail.empty() && s == fail) return detail::StepOutcome::Fail;
            return s == step || s == then ? detail::StepOutcome::Stop : detail::StepOutcome::Go;
        });
    }
    // Which pair the sidecar reads as: "before", "after" or a description of the mix.
    std::string reads_as() {
        auto loaded = load_sidecar(image);
        if (!loaded) return "error: " + loaded.error().to_string();
        if (!*loaded) return "none";
        const auto& [b, d] = **loaded;
        const bool base_before = b == apply_regions(base, before), base_after = b == apply_regions(base, after);
        if (d.shapes == before.shapes && base_before) return "before";
        if (d.shapes == after.shapes && base_after) return "after";
        return fmt::format("a mix (document {}, base {})", d.shapes == before.shapes ? "before" : "after",
                           base_before ? "before" : "after");
    }
    std::vector<std::string> left() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(sidecar_dir(image))) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Blurs apply to the base: a base of one document never passes for the other's.
    const Doc before = doc_of({{K::Blur{{0, 0, 30, 30}, 5}, kPlain}});
    const Doc after = doc_of({{K::Blur{{60, 20, 40, 40}, 5}, kPlain}, {K::Arrow{{10, 10}, {100, 60}}, kRed}});
};

TEST_F(SidecarKill, EveryStepOfASaveLeavesTheOldOrTheNewPair) {
    struct Case {
        const char* step;
        const char* reads;
    };
    const Case cases[] = {
        {"stage base", "before"},   {"stage document", "before"}, {"keep base", "before"},
        {"journal", "before"},      {"move base", "after"},       {"move document", "after"},
        {"drop kept base", "after"}, {"drop journal", "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(sidecar_dir(image));
        ASSERT_TRUE(save(before));
        stop_at(c.step);
        const Status st = save(after);
        detail::set_pair_step_hook(nullptr);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().to_string(), std::string("stopped before ") + c.step);
        EXPECT_EQ(reads_as(), c.reads);
        EXPECT_TRUE(has_sidecar(image));
        ASSERT_TRUE(repair_sidecars(image.parent_path()));
        EXPECT_EQ(reads_as(), c.reads) << "after the next start";
        EXPECT_EQ(left(), (std::vector<std::string>{"a.png.base.png", "a.png.json"}));
    }
}

// A move that fails puts the previous pair back; a kill while it does so leaves the previous pair
// too, or, before the journal turned back, the new one. A first save has no previous pair: it
// leaves nothing.
TEST_F(SidecarKill, EveryStepOfPuttingThePreviousPairBackLeavesIt) {
    for (const char* fail : {"move base", "move document"}) {
        for (const char* then : {"", "journal back", "restore base", "drop staged", "drop journal back"}) {
            for (const bool first : {false, true}) {
                SCOPED_TRACE(fmt::format("{} fails, stopped at \"{}\", first save {}", fail, then, first));
                fs::remove_all(sidecar_dir(image));
                if (!first) {
                    ASSERT_TRUE(save(before));
                }
                stop_at("", fail, then);
                const Status st = save(after);
                detail::set_pair_step_hook(nullptr);
                ASSERT_FALSE(st);
                const auto pair = *sidecar_paths(image);
                const fs::path target = std::string_view(fail) == "move base" ? pair.base : pair.document;
                EXPECT_EQ(st.error().to_string(), *then ? std::string("stopped before ") + then
                                                        : "renaming into " + target.string() + ": Input/output error (os error 5)");
                // Stopped before the journal turns back, the replacement still stands: the new pair.
                const bool forward = std::string_view(then) == "journal back";
                const std::string expected = forward ? "after" : first ? "none" : "before";
                EXPECT_EQ(reads_as(), expected);
                ASSERT_TRUE(repair_sidecars(image.parent_path()));
                EXPECT_EQ(reads_as(), expected) << "after the next start";
                const std::vector<std::string> pair_files = {"a.png.base.png", "a.png.json"};
                EXPECT_EQ(left(), expected == "none" ? std::vector<std::string>() : pair_files);
            }
        }
    }
}

// An earlier version of the program moved the base in, then the document, with no journal; one
// stopped between the two left the new base, the old document, the staged document and the
// kept base. That reads as the new pair, and the next start settles it.
TEST_F(SidecarKill, AnEarlierVersionsStoppedSaveReadsAsTheNewPair) {
    const auto pair = *sidecar_paths(image);
    const auto names = pair_names(pair);
    ASSERT_TRUE(save(after));
    const std::string new_base = qm::testing::read_file(pair.base), new_doc = qm::testing::read_file(pair.document);
    ASSERT_TRUE(save(before));
    fs::copy_file(pair.base, names.kept_base);
    write_file(pair.base, new_base);
    write_file(names.staged_document, new_doc);
    EXPECT_EQ(reads_as(), "after");
    ASSERT_TRUE(repair_sidecars(image.parent_path()));
    EXPECT_EQ(reads_as(), "after");
    EXPECT_EQ(left(), (std::vector<std::string>{"a.png.base.png", "a.png.json"}));
}

}  // namespace
}  // namespace qm::annotate
