// qmtool ocr | clip | sysinfo: text recognition, the clipboard and the system report from a shell.
#include <cstdio>
#include <string>

#include "core/image/codec.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/system/sysinfo.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int fail(const qm::Error& e) {
    std::fprintf(stderr, "qmtool: %s\n", e.to_string().c_str());
    return 1;
}

int run_ocr(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: ocr IMAGE");
    auto image = qm::image::load_file(args[0]);
    if (!image) return fail(image.error());
    auto engine = qm::ocr::TesseractOcr::new_();
    if (!engine) return fail(engine.error());
    auto out = (*engine)->recognize(*image);
    if (!out) return fail(out.error());
    std::printf("%s\n", out->text.c_str());
    for (const auto& line : out->lines)
        for (const auto& w : line.words)
            std::printf("%d,%d,%d,%d\t%s\n", w.rect.x, w.rect.y, w.rect.w, w.rect.h, w.text.c_str());
    return 0;
}

// Keeps serving what was put until another client takes the clipboard or 30 s pass.
int serve(qm::Status put) {
    if (!put.ok()) return fail(put.error());
    const bool taken = qm::clipboard::wait_until_taken(std::chrono::seconds(30));
    qm::clipboard::release();
    std::printf("%s\n", taken ? "taken by another client" : "served for 30 s");
    return 0;
}

int run_clip(qmtool::Args args) {
    const std::string sub = args.empty() ? "" : args[0];
    if (sub == "copy-image" && args.size() == 2) {
        auto image = qm::image::load_file(args[1]);
        if (!image) return fail(image.error());
        auto set = qm::clipboard::image_formats(*image, std::nullopt);
        if (!set) return fail(set.error());
        return serve(qm::clipboard::put_formats(std::move(*set)));
    }
    if (sub == "copy-text" && args.size() == 2) return serve(qm::clipboard::copy_text(args[1]));
    if (sub == "copy-file" && args.size() == 2) return serve(qm::clipboard::file_formats(args[1]));
    if (sub == "read-text" && args.size() == 1) {
        auto text = qm::clipboard::read_text();
        if (!text) return fail(qm::Error("the clipboard holds no text"));
        std::fwrite(text->data(), 1, text->size(), stdout);
        return 0;
    }
    if (sub == "read-image" && args.size() == 2) {
        auto image = qm::clipboard::read_image();
        if (!image) return fail(qm::Error("the clipboard holds no image"));
        auto saved = qm::image::save_file(*image, args[1], qm::ImageFormat::Png, 90);
        if (!saved.ok()) return fail(saved.error());
        std::printf("%ux%u\n", image->width(), image->height());
        return 0;
    }
    return qmtool::usage_error("usage: clip copy-image IMAGE | copy-text TEXT | copy-file PATH | read-text | read-image OUT.png");
}

int run_sysinfo(qmtool::Args args) {
    if (!args.empty()) return qmtool::usage_error("sysinfo takes no arguments");
    std::fputs(qm::system::collect_system_info().to_text().c_str(), stdout);
    return 0;
}

qmtool::Command ocr_cmd{"ocr", "ocr IMAGE                     the recognised text, then X,Y,W,H<TAB>WORD per word", run_ocr};
qmtool::Command clip_cmd{"clip",
                         "clip copy-image IMAGE         put an image and serve it until taken or 30 s pass\n"
                         "clip copy-text TEXT           put a text, likewise\n"
                         "clip copy-file PATH           put a file, likewise\n"
                         "clip read-text                print the clipboard's text\n"
                         "clip read-image OUT.png       write the clipboard's image",
                         run_clip};
qmtool::Command sysinfo_cmd{"sysinfo", "sysinfo                       the system information report", run_sysinfo};

}  // namespace
