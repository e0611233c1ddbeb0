// Text recognition: one interface, `OcrBackend`, behind every feature that reads text out of
// pixels, and its implementation over the Tesseract engine. The engine is created once and shared
// by reference count; `recognize` adapts any image to what the engine reads well (enlarging small
// images, cutting tall ones into overlapping bands, padding tiny bands, compositing transparency
// over white) and maps every box back into pixels of the image it was given.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::ocr {

struct RecognizedWord {
    std::string text;
    PxRect rect;
    friend bool operator==(const RecognizedWord&, const RecognizedWord&) = default;
};

struct RecognizedLine {
    std::string text;
    PxRect rect;  // the union of its words' boxes
    std::vector<RecognizedWord> words;  // never empty
    friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

struct OcrOutput {
    std::string text;  // the lines' texts joined by "\n", no trailing line feed
    std::vector<RecognizedLine> lines;
};

struct WorkImage;

class OcrBackend {
public:
    virtual ~OcrBackend() = default;
    virtual std::string name() const = 0;
    // Blocks until the engine has answered; callers run it on worker threads.
    virtual Result<OcrOutput> recognize(const Rgba& image) = 0;
    // As recognize, for reading that nobody waits on (the history's backlog of texts): the engine
    // reads with what it keeps loaded and loads nothing further for it, so such a backlog costs
    // the memory of one reading at a time. The image is the reading's own: its pixels go as soon
    // as the engine no longer needs them.
    virtual Result<OcrOutput> recognize_in_background(Rgba image) { return recognize(image); }
    // Gives back what the engine keeps only to answer faster next time, when no recognition is
    // running; never blocks. The engine answers as before, the next time a little slower.
    virtual void release_memory() {}
    // Recognises the text of an image file (on the engine's own instance when `background`, as
    // recognize_in_background does): the output recognising the decoded picture gives, but a
    // picture larger than the engine reads is read band by band as its rows are decoded, never
    // held whole. When the file cannot be read, its error ("reading {}", "decoding {}") is
    // returned and `unreadable` set.
    virtual Result<OcrOutput> recognize_file(const std::filesystem::path& path, bool background, bool* unreadable);
};

// The error of an engine that cannot be created for want of language data.
inline constexpr const char* kNoLanguageText =
    "no OCR language is installed (install a Tesseract language package such as tesseract-ocr-eng or "
    "tesseract-ocr-spa)";

// Where Tesseract's language data is looked for: $TESSDATA_PREFIX when set, else the system
// folder of Tesseract 5.
std::filesystem::path tessdata_dir();

class TesseractOcr : public OcrBackend {
public:
    // The longest one band may take in the engine before the call gives up.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{60000};

    // The further Tesseract instances that read a band's lines side by side load in the
    // background from the first band of several lines on. Each costs a whole load of the language
    // data: a lasting engine loads as many as the machine has cores for and keeps them until it is
    // asked to give memory back (Later); a caller that recognises only once loads only as many as
    // the band's lines repay, none for a band of a few lines (Once).
    enum class Helpers { Later, Once };

    // Creates the engine for the user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) when its
    // data is installed, else for the first installed language. Error: kNoLanguageText.
    static Result<std::shared_ptr<TesseractOcr>> new_(std::chrono::milliseconds time_limit = kDefaultTimeLimit,
                                                      Helpers helpers = Helpers::Later);
    ~TesseractOcr() override;

    std::string name() const override;  // "Tesseract OCR"
    // The language code the engine was created for ("eng", "spa").
    const std::string& language() const;
    Result<OcrOutput> recognize(const Rgba& image) override;
    // Reads every line with the engine's own instance: no further instance is loaded or used.
    Result<OcrOutput> recognize_in_background(Rgba image) override;
    // Drops the further instances once they have loaded; the engine's own instance stays.
    void release_memory() override;
    Result<OcrOutput> recognize_file(const std::filesystem::path& path, bool background, bool* unreadable) override;
    // As recognize, from the working image made ahead by work_image (platform/ocr/prepare.hpp).
    Result<OcrOutput> recognize(const Rgba& image, const WorkImage& work);
    // How many further instances were started beside the engine's own.
    std::size_t helpers_started() const;

    struct Engine;

private:
    explicit TesseractOcr(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

// The order in which languages are tried: the user's languages mapped to Tesseract's codes, then
// every installed language (sorted), without repeats. Data files are not checked here.
std::vector<std::string> language_candidates(const std::vector<std::string>& installed);

}  // namespace qm::ocr
