// The OCR engine over Tesseract 5: one engine instance, created for one installed language and
// used by one recognition at a time. Every band read has a time limit, and a caller that cannot
// get the engine within that limit (another recognition is stuck in it) gets an error instead of
// waiting for ever.
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/base/log.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/ocr/prepare.hpp"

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
    delete[] t;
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

struct TesseractOcr::Engine : BandEngine {
    tesseract::TessBaseAPI api;
    std::string language;
    std::timed_mutex lock;
    std::chrono::milliseconds time_limit{0};

    // Tesseract reads a line of light text on a dark ground only after a first, failed try on
    // the line as it is.
    bool prefers_dark_text() const override { return true; }

    Result<std::vector<EngineLine>> read_band(const BandImage& band) override {
        std::unique_lock guard(lock, std::defer_lock);
        if (!guard.try_lock_for(time_limit))
            return Error(fmt::format("the text recognition engine is still busy after {} s",
                                     std::chrono::duration<double>(time_limit).count()));
        // The engine's network asks OpenMP for a team of four threads per layer and time step;
        // their hand-overs cost more than the arithmetic they share, and on a busy machine the
        // spinning team members wait for cores for many times the work itself. One thread with
        // a dynamic team size holds every team to the calling thread.
        omp_set_dynamic(1);
        omp_set_num_threads(1);
        api.SetImage(band.rgb.data(), int(band.width), int(band.height), 3, int(band.width) * 3);
        api.SetSourceResolution(144);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(int32_t(std::max<int64_t>(time_limit.count(), 1)));
        const int rc = api.Recognize(&monitor);
        if (monitor.deadline_exceeded()) {
            api.Clear();
            log::warn("quillmark_platform::ocr", "text recognition gave up after {} s",
                      std::chrono::duration<double>(time_limit).count());
            return Error(fmt::format("text recognition did not finish within {} s",
                                     std::chrono::duration<double>(time_limit).count()));
        }
        if (rc != 0) {
            api.Clear();
            return Error("Tesseract could not recognise the image");
        }
        std::vector<EngineLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_WORD)) continue;
                if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    lines.push_back({take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)), {}});
                }
                EngineWord w;
                w.text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
                int l, t, r, b;
                if (w.text.empty() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
                w.x0 = float(l), w.y0 = float(t), w.x1 = float(r), w.y1 = float(b);
                lines.back().words.push_back(std::move(w));
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
        return lines;
    }
};

TesseractOcr::TesseractOcr(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
TesseractOcr::~TesseractOcr() = default;

Result<std::shared_ptr<TesseractOcr>> TesseractOcr::new_(std::chrono::milliseconds time_limit) {
    const auto dir = tessdata_dir();
    const auto installed = installed_languages(dir);
    for (const auto& lang : language_candidates(installed)) {
        // A language is tried only when its data is there, so Tesseract never prints its own
        // complaint about a missing file.
        if (std::find(installed.begin(), installed.end(), lang) == installed.end()) continue;
        auto engine = std::make_unique<Engine>();
        engine->api.SetVariable("debug_file", "/dev/null");
        if (engine->api.Init(dir.string().c_str(), lang.c_str(), tesseract::OEM_DEFAULT) != 0) continue;
        engine->api.SetPageSegMode(tesseract::PSM_AUTO);
        engine->language = lang;
        engine->time_limit = time_limit;
        return std::shared_ptr<TesseractOcr>(new TesseractOcr(std::move(engine)));
    }
    return Error(kNoLanguageText);
}

std::string TesseractOcr::name() const { return "Tesseract OCR"; }
const std::string& TesseractOcr::language() const { return engine_->language; }

Result<OcrOutput> TesseractOcr::recognize(const Rgba& image) { return recognize_bands(image, *engine_); }
Result<OcrOutput> TesseractOcr::recognize(const Rgba& image, const WorkImage& work) {
    return recognize_bands(image, work, *engine_);
}

}  // namespace qm::ocr
