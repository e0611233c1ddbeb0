// The OCR engine over Tesseract 5: one engine, created for one installed language and used by one
// recognition at a time. A band is laid out once, and its lines are then read one by one, side by
// side on a few Tesseract instances. Every band read has a time limit, and a caller that cannot
// get the engine within that limit (another recognition is stuck in it) gets an error instead of
// waiting for ever.
#include <omp.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/ocr/prepare.hpp"
#include "platform/ocr/tesseract_library.hpp"

namespace qm::ocr {
namespace {

constexpr const char* kDefaultTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Two-letter language codes of the locale variables and Tesseract's names for them.
struct LangName {
    const char* iso;
    const char* tess;
};
constexpr LangName kLangNames[] = {
    {"en", "eng"}, {"es", "spa"}, {"de", "deu"}, {"fr", "fra"}, {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},
    {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"fi", "fin"}, {"pl", "pol"}, {"cs", "ces"}, {"ru", "rus"},
    {"uk", "ukr"}, {"tr", "tur"}, {"el", "ell"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"}, {"ar", "ara"},
};

std::vector<std::string> installed_languages(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".traineddata") continue;
        const std::string name = e.path().stem().string();
        // Script detection and equation data recognise no language.
        if (name != "osd" && name != "equ") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string trim(std::string s) {
    const auto not_space = [](unsigned char c) { return c != ' ' && c != '\n' && c != '\t' && c != '\r'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

std::string take_text(char* t) {
    std::string s = t ? t : "";
    if (t) TessDeleteText(t);
    return trim(std::move(s));
}

}  // namespace

std::filesystem::path tessdata_dir() {
    const char* env = std::getenv("TESSDATA_PREFIX");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path(kDefaultTessdata);
}

std::vector<std::string> language_candidates(const std::vector<std::string>& installed) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& s) {
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    };
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v) continue;
        std::string list = v;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            const std::string entry = list.substr(start, end - start);
            const std::string iso = entry.substr(0, entry.find_first_of("_.@"));
            for (const auto& n : kLangNames)
                if (iso == n.iso) add(n.tess);
            start = end + 1;
        }
    }
    for (const auto& l : installed) add(l);
    return out;
}

// A Tesseract instance, deleted through its own call. Outside the anonymous namespace: the
// engine, a class of the header, holds one.
struct ApiDelete {
    void operator()(TessBaseAPI* a) const { TessBaseAPIDelete(a); }
};
using Api = std::unique_ptr<TessBaseAPI, ApiDelete>;

namespace {

using Clock = std::chrono::steady_clock;

// The lines a helper instance must have left to read to repay its load in a one-off
// recognition: loading the language data takes about as long as reading this many lines.
constexpr std::size_t kLinesPerHelper = 6;

// Tesseract's network asks OpenMP for a team of four threads per layer and time step; their
// hand-overs cost more than the arithmetic they share, and on a busy machine the spinning team
// members wait for cores for many times the work itself. One thread with a dynamic team size
// holds every team to the calling thread.
void one_openmp_thread() {
    omp_set_dynamic(1);
    omp_set_num_threads(1);
}

// Tesseract's iterators, each deleted through its own call.
struct PageIteratorDelete {
    void operator()(TessPageIterator* it) const { TessPageIteratorDelete(it); }
};
struct ResultIteratorDelete {
    void operator()(TessResultIterator* it) const { TessResultIteratorDelete(it); }
};

// A Tesseract instance with the language's data loaded; null when Tesseract refuses it.
Api load_api(const std::filesystem::path& dir, const std::string& lang) {
    Api api(TessBaseAPICreate());
    if (!api) return nullptr;
    TessBaseAPISetVariable(api.get(), "debug_file", "/dev/null");
    if (TessBaseAPIInit2(api.get(), dir.string().c_str(), lang.c_str(), tesseract::OEM_DEFAULT) != 0) return nullptr;
    return api;
}

struct LineBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The layout of a band: its text lines in reading order, and whether it found nothing at all on a
// band laid out as it is read (not at half its size), so that no reading of the whole band could
// find text either.
struct Layout {
    std::vector<LineBox> lines;
    bool empty_page = false;
};

// The piece of the band one text line is read from: the line's box grown by a third of its
// height on every side, but never past halfway to another line above or below it, so no part of
// a neighbour's letters comes along.
LineBox line_crop(const std::vector<LineBox>& lines, std::size_t i, int width, int height) {
    const LineBox& b = lines[i];
    const int pad = std::max(2, (b.bottom - b.top) / 3);
    LineBox c{std::max(0, b.left - pad), std::max(0, b.top - pad), std::min(width, b.right + pad),
              std::min(height, b.bottom + pad)};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const LineBox& o = lines[k];
        if (k == i || o.right <= c.left || o.left >= c.right) continue;
        if (o.bottom <= b.top) c.top = std::max(c.top, (o.bottom + b.top) / 2);
        if (o.top >= b.bottom) c.bottom = std::min(c.bottom, (o.top + b.bottom + 1) / 2);
    }
    return c;
}

// The band at half its size, each pixel the mean of four (an odd last row or column dropped).
BandImage half_size(const BandImage& band) {
    BandImage out;
    out.width = std::max(band.width / 2, 1u);
    out.height = std::max(band.height / 2, 1u);
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    const std::size_t stride = std::size_t(band.width) * 3;
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* r0 = band.rgb.data() + std::min<std::size_t>(2 * y, band.height - 1) * stride;
        const uint8_t* r1 = band.rgb.data() + std::min<std::size_t>(2 * y + 1, band.height - 1) * stride;
        uint8_t* dst = out.rgb.data() + std::size_t(y) * out.width * 3;
        for (uint32_t x = 0; x < out.width; ++x) {
            const std::size_t i0 = std::min<std::size_t>(2 * x, band.width - 1) * 3;
            const std::size_t i1 = std::min<std::size_t>(2 * x + 1, band.width - 1) * 3;
            for (int ch = 0; ch < 3; ++ch) dst[x * 3 + ch] = uint8_t((r0[i0 + ch] + r0[i1 + ch] + r1[i0 + ch] + r1[i1 + ch] + 2) / 4);
        }
    }
    return out;
}

}  // namespace

struct TesseractOcr::Engine : BandEngine {
    std::filesystem::path dir;
    std::string language;
    Api api;
    std::timed_mutex lock;
    std::chrono::milliseconds time_limit{0};

    // Further instances for reading lines side by side: they load their data on threads of their
    // own, started by the first band of several lines, and take part as soon as loaded.
    Helpers policy = Helpers::Later;
    std::mutex helpers_lock;
    std::vector<std::shared_future<std::shared_ptr<TessBaseAPI>>> helpers;
    std::vector<std::thread> loaders;

    ~Engine() override {
        for (auto& t : loaders) t.join();
    }

    // Tesseract reads a line of light text on a dark ground only after a first, failed try on
    // the line as it is.
    bool prefers_dark_text() const override { return true; }

    enum class Outcome { Read, OutOfTime, Failed };

    // The error of a read that did not end in Read.
    Error failure(Outcome o) const {
        if (o == Outcome::Failed) return Error("Tesseract could not recognise the image");
        log::warn("quillmark_platform::ocr", "text recognition gave up after {} s",
                  std::chrono::duration<double>(time_limit).count());
        return Error(fmt::format("text recognition did not finish within {} s",
                                 std::chrono::duration<double>(time_limit).count()));
    }

    // Recognises `w` x `h` RGB pixels at `pixels` (rows `stride` bytes apart) on `a`, with what
    // is left of the time limit; on Read, `lines` gets the words with boxes moved by (dx, dy).
    static Outcome read_piece(TessBaseAPI& a, const uint8_t* pixels, int w, int h, int stride, int dx,
                              int dy, Clock::time_point deadline, std::vector<EngineLine>& lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Outcome::OutOfTime;
        TessBaseAPISetImage(&a, pixels, w, h, 3, stride);
        TessBaseAPISetSourceResolution(&a, 144);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(int32_t(std::min<int64_t>(left, INT32_MAX)));
        const int rc = TessBaseAPIRecognize(&a, &monitor);
        const Outcome o = monitor.deadline_exceeded() ? Outcome::OutOfTime : rc == 0 ? Outcome::Read : Outcome::Failed;
        if (o == Outcome::Read) lines = read_lines(a, dx, dy);
        TessBaseAPIClear(&a);
        return o;
    }

    // The words of the last recognition on `a`, grouped by text line, boxes moved by (dx, dy).
    static std::vector<EngineLine> read_lines(TessBaseAPI& a, int dx, int dy) {
        std::vector<EngineLine> lines;
        std::unique_ptr<TessResultIterator, ResultIteratorDelete> it(TessBaseAPIGetIterator(&a));
        if (!it) return lines;
        const TessPageIterator* page = TessResultIteratorGetPageIteratorConst(it.get());
        do {
            // An empty place (no word) has no text.
            char* word = TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_WORD);
            if (!word) continue;
            if (lines.empty() || TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_TEXTLINE)) {
                lines.push_back({take_text(TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_TEXTLINE)), {}});
            }
            EngineWord w;
            w.text = take_text(word);
            int l, t, r, b;
            if (w.text.empty() || !TessPageIteratorBoundingBox(page, tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
            w.x0 = float(l + dx), w.y0 = float(t + dy), w.x1 = float(r + dx), w.y1 = float(b + dy);
            lines.back().words.push_back(std::move(w));
        } while (TessResultIteratorNext(it.get(), tesseract::RIL_WORD));
        return lines;
    }

    // Starts loading the helper instances for a band of `lines` lines, once: as many as the
    // machine has cores for, or, for a one-off recognition, one for each kLinesPerHelper lines
    // after the first line (the engine's own instance reads the first ones while they load).
    void start_helpers(std::size_t lines) {
        std::lock_guard g(helpers_lock);
        if (!helpers.empty()) return;
        const std::size_t cores = worker_count(4) - 1;
        const std::size_t count = policy == Helpers::Later ? cores : std::min(cores, (lines - 1) / kLinesPerHelper);
        for (std::size_t i = 0; i < count; ++i) {
            auto done = std::make_shared<std::promise<std::shared_ptr<TessBaseAPI>>>();
            helpers.push_back(done->get_future().share());
            loaders.push_back(spawn_named("ocr-init", [this, done] {
                std::shared_ptr<TessBaseAPI> a = load_api(dir, language);
                if (a) TessBaseAPISetPageSegMode(a.get(), tesseract::PSM_SINGLE_LINE);
                done->set_value(std::move(a));
            }));
        }
    }

    // The text lines of the band, in reading order. A band worked at twice the caller's size is
    // laid out at half its size: the page's layout does not need the enlargement, and costs
    // four times less there.
    Layout layout(const BandImage& band) {
        const bool half = band.scale >= 2.0f && band.width >= 2 && band.height >= 2;
        const BandImage small = half ? half_size(band) : BandImage{};
        const BandImage& shown = half ? small : band;
        TessBaseAPISetPageSegMode(api.get(), tesseract::PSM_AUTO);
        TessBaseAPISetImage(api.get(), shown.rgb.data(), int(shown.width), int(shown.height), 3, int(shown.width) * 3);
        TessBaseAPISetSourceResolution(api.get(), half ? 72 : 144);
        Layout found;
        std::vector<LineBox>& boxes = found.lines;
        std::unique_ptr<TessPageIterator, PageIteratorDelete> it{TessBaseAPIAnalyseLayout(api.get())};
        found.empty_page = !it && !half;
        if (it) {
            do {
                // Pictures, rules and other blocks without text have no line to read.
                LineBox b;
                if (!tesseract::PTIsTextType(TessPageIteratorBlockType(it.get()))) continue;
                if (!TessPageIteratorBoundingBox(it.get(), tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom))
                    continue;
                if (half) b = {b.left * 2, b.top * 2, std::min(int(band.width), b.right * 2), std::min(int(band.height), b.bottom * 2)};
                boxes.push_back(b);
            } while (TessPageIteratorNext(it.get(), tesseract::RIL_TEXTLINE));
        }
        it.reset();
        TessBaseAPIClear(api.get());
        return found;
    }

    // Reads every line on its own, the engine's instance and (with `helpers_too`) every loaded
    // helper taking the next line not yet taken; the lines come back in the layout's order.
    Result<std::vector<EngineLine>> read_each_line(const BandImage& band, const std::vector<LineBox>& boxes,
                                                   Clock::time_point deadline, bool helpers_too) {
        // One line is read fastest by the instance that has it; helpers serve bands of several.
        const bool side_by_side = helpers_too && boxes.size() > 1;
        if (side_by_side) start_helpers(boxes.size());
        std::vector<std::vector<EngineLine>> found(boxes.size());
        std::atomic<std::size_t> next{0};
        std::mutex failed_lock;
        std::optional<Outcome> failed;  // the first line that was not read ends the band
        const auto work = [&](TessBaseAPI& a) {
            for (std::size_t i; (i = next.fetch_add(1)) < boxes.size();) {
                const LineBox c = line_crop(boxes, i, int(band.width), int(band.height));
                if (c.right <= c.left || c.bottom <= c.top) continue;
                const Outcome o = read_piece(a, band.rgb.data() + (std::size_t(c.top) * band.width + std::size_t(c.left)) * 3,
                                             c.right - c.left, c.bottom - c.top, int(band.width) * 3, c.left, c.top,
                                             deadline, found[i]);
                if (o == Outcome::Read) continue;
                std::lock_guard g(failed_lock);
                if (!failed) failed = o;
                next = boxes.size();
                return;
            }
        };
        std::vector<std::thread> threads;
        if (side_by_side) {
            for (const auto& helper : helpers) {
                threads.push_back(spawn_named("ocr-lines", [&, helper] {
                    // A helper still loading joins while lines are left.
                    while (helper.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
                        if (next.load() >= boxes.size()) return;
                    if (!helper.get()) return;
                    one_openmp_thread();
                    work(*helper.get());
                }));
            }
        }
        TessBaseAPISetPageSegMode(api.get(), tesseract::PSM_SINGLE_LINE);
        work(*api);
        for (auto& t : threads) t.join();
        if (failed) return failure(*failed);
        std::vector<EngineLine> lines;
        for (auto& f : found) {
            if (f.empty()) continue;
            // One line is read here; should the engine split it, the pieces are joined again.
            EngineLine line = std::move(f[0]);
            for (std::size_t k = 1; k < f.size(); ++k) {
                line.text += ' ' + f[k].text;
                for (auto& w : f[k].words) line.words.push_back(std::move(w));
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // The whole band in one pass, for a band whose layout found no line.
    Result<std::vector<EngineLine>> read_whole(const BandImage& band, Clock::time_point deadline) {
        TessBaseAPISetPageSegMode(api.get(), tesseract::PSM_AUTO);
        std::vector<EngineLine> lines;
        const Outcome o = read_piece(*api, band.rgb.data(), int(band.width), int(band.height), int(band.width) * 3, 0, 0,
                                     deadline, lines);
        if (o != Outcome::Read) return failure(o);
        return lines;
    }

    Result<std::vector<EngineLine>> read_band(const BandImage& band) override { return read_band(band, true); }

    Result<std::vector<EngineLine>> read_band(const BandImage& band, bool helpers_too) {
        std::unique_lock guard(lock, std::defer_lock);
        if (!guard.try_lock_for(time_limit))
            return Error(fmt::format("the text recognition engine is still busy after {} s",
                                     std::chrono::duration<double>(time_limit).count()));
        const Clock::time_point deadline = Clock::now() + time_limit;
        one_openmp_thread();
        const Layout page = layout(band);
        if (Clock::now() >= deadline) return failure(Outcome::OutOfTime);
        // A reading of the whole band lays it out the same way again: on a page without a single
        // block it would find nothing.
        if (page.empty_page) return std::vector<EngineLine>{};
        return page.lines.empty() ? read_whole(band, deadline) : read_each_line(band, page.lines, deadline, helpers_too);
    }
};

namespace {
// The engine as a background reading sees it: its own instance reads every line.
struct OwnInstanceOnly : BandEngine {
    TesseractOcr::Engine& engine;
    explicit OwnInstanceOnly(TesseractOcr::Engine& e) : engine(e) {}
    uint32_t max_dimension() const override { return engine.max_dimension(); }
    bool prefers_dark_text() const override { return engine.prefers_dark_text(); }
    Result<std::vector<EngineLine>> read_band(const BandImage& band) override { return engine.read_band(band, false); }
};
}  // namespace

TesseractOcr::TesseractOcr(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
TesseractOcr::~TesseractOcr() = default;

Result<std::shared_ptr<TesseractOcr>> TesseractOcr::new_(std::chrono::milliseconds time_limit, Helpers helpers) {
    QM_TRY(tesseract_library().load());
    const auto dir = tessdata_dir();
    const auto installed = installed_languages(dir);
    for (const auto& lang : language_candidates(installed)) {
        // A language is tried only when its data is there, so Tesseract never prints its own
        // complaint about a missing file.
        if (std::find(installed.begin(), installed.end(), lang) == installed.end()) continue;
        auto engine = std::make_unique<Engine>();
        engine->dir = dir;
        engine->language = lang;
        engine->time_limit = time_limit;
        engine->policy = helpers;
        engine->api = load_api(dir, lang);
        if (!engine->api) continue;  // (its helpers are waited for and dropped with it)
        return std::shared_ptr<TesseractOcr>(new TesseractOcr(std::move(engine)));
    }
    return Error(kNoLanguageText);
}

std::string TesseractOcr::name() const { return "Tesseract OCR"; }
const std::string& TesseractOcr::language() const { return engine_->language; }

void TesseractOcr::release_memory() {
    Engine& e = *engine_;
    std::unique_lock reading(e.lock, std::try_to_lock);
    if (!reading) return;
    std::lock_guard g(e.helpers_lock);
    // An instance still loading is left to finish; the next idle stretch drops it.
    for (const auto& h : e.helpers)
        if (h.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    for (auto& t : e.loaders) t.join();
    e.loaders.clear();
    e.helpers.clear();
}

std::size_t TesseractOcr::helpers_started() const {
    std::lock_guard g(engine_->helpers_lock);
    return engine_->helpers.size();
}

Result<OcrOutput> TesseractOcr::recognize(const Rgba& image) { return recognize_bands(image, *engine_); }
Result<OcrOutput> TesseractOcr::recognize_in_background(Rgba image) {
    OwnInstanceOnly own(*engine_);
    return recognize_bands(std::move(image), own);
}
Result<OcrOutput> TesseractOcr::recognize_file(const std::filesystem::path& path, bool background, bool* unreadable) {
    if (!background) return ocr::recognize_file(path, *engine_, unreadable);
    OwnInstanceOnly own(*engine_);
    return ocr::recognize_file(path, own, unreadable);
}

Result<OcrOutput> TesseractOcr::recognize(const Rgba& image, const WorkImage& work) {
    return recognize_bands(image, work, *engine_);
}

}  // namespace qm::ocr
