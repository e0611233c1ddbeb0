// The headless text recognition of an image file.
#include "platform/ocr/ocr_cli.hpp"

#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::ocr_cli {

Status print_image_text(const std::filesystem::path& file, std::FILE* out) {
    const Rgba image = QM_TRY_CTX(image::load_file(file), "read " + utf8::display(file));
    auto engine = QM_TRY_CTX(ocr::TesseractOcr::new_(), "no OCR language installed");
    const ocr::OcrOutput result = QM_TRY(engine->recognize(image));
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
