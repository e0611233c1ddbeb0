// Helpers of the tools' tests: a recognition engine that answers from a script, and a capture
// session with a region selected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/tools/tools.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::overlay::test {

class FakeOcr : public ocr::OcrBackend {
public:
    std::string name() const override { return "fake"; }
    Result<ocr::OcrOutput> recognize(const Rgba& image) override {
        seen.push_back(image);
        if (fails) return Error("the engine gave up");
        return output;
    }
    // One line per entry: its words (text, x) on a row at y, 10 pixels high, 8 pixels a letter.
    void lines(const std::vector<std::vector<std::pair<std::string, int32_t>>>& rows, int32_t height = 10) {
        output = {};
        int32_t y = 10;
        for (const auto& row : rows) {
            ocr::RecognizedLine line;
            for (const auto& [text, x] : row) {
                const PxRect r{x, y, int32_t(text.size()) * 8, height};
                line.words.push_back(ocr::RecognizedWord{text, r});
                if (!line.text.empty()) line.text += ' ';
                line.text += text;
                line.rect = line.words.size() == 1 ? r : PxRect{line.rect.x, y, r.x + r.w - line.rect.x, height};
            }
            if (!output.text.empty()) output.text += '\n';
            output.text += line.text;
            output.lines.push_back(std::move(line));
            y += 2 * height;
        }
    }

    ocr::OcrOutput output;
    bool fails = false;
    std::vector<Rgba> seen;
};

// A capture with a 300 × 100 region at the desktop's corner; `ocr` is the shell's engine.
inline std::unique_ptr<Session> with_region(std::shared_ptr<FakeOcr> ocr) {
    auto s = Session::capture(400, 300);
    s->shell.ocr_backend = std::move(ocr);
    (*s)->set_region(PxRect{0, 0, 300, 100});
    return s;
}

inline std::string notice_of(Overlay& ov) { return ov.notice ? ov.notice->first : std::string(); }

}  // namespace qm::overlay::test
