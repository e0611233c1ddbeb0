// The headless text recognition of an image file.
#include "platform/ocr/ocr_cli.hpp"

#include <optional>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/ocr/prepare.hpp"

namespace qm::ocr_cli {

Status print_image_text(const std::filesystem::path& file, std::FILE* out) {
    // The language data loads on its own thread while the image is read and brought to the
    // size the engine reads.
    std::optional<Result<std::shared_ptr<ocr::TesseractOcr>>> created;
    std::thread init = spawn_named("ocr-init", [&] {
        created.emplace(ocr::TesseractOcr::new_(ocr::TesseractOcr::kDefaultTimeLimit, ocr::TesseractOcr::Helpers::Once));
    });
    auto loaded = image::load_file(file);
    std::optional<ocr::WorkImage> work;
    if (loaded) work = ocr::work_image(*loaded, ocr::kDefaultMaxDimension);
    init.join();
    if (!loaded) {
        // The file is named once, by this step: the reader's own "reading {}" or "decoding {}"
        // would name it a second time, so the chain keeps only the contexts that do not.
        const std::string shown = utf8::display(file);
        Error chain(loaded.error().message(), loaded.error().code());
        for (const std::string& c : loaded.error().contexts())
            if (c.find(shown) == std::string::npos) chain.context(c);
        return std::move(chain.context("read " + shown));
    }
    const Rgba& image = *loaded;
    auto engine = QM_TRY_CTX(std::move(*created), "no OCR language installed");
    const ocr::OcrOutput result = QM_TRY(engine->recognize(image, *work));
    std::fprintf(out, "%s\n", result.text.c_str());
    std::fflush(out);
    return ok();
}

int run_ocr_file(const std::filesystem::path& file) {
    auto done = print_image_text(file);
    if (done.ok()) return 0;
    const std::string chain = done.error().to_string();
    log::error("quillmark::startup", "headless job failed: {}", chain);
    std::fprintf(stderr, "quillmark: %s\n", chain.c_str());
    return 1;
}

}  // namespace qm::ocr_cli
