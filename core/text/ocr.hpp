// The records of recognised text that the OCR engine produces and the text analysers read: one
// word with its box, and one line with its words. They live here, below the platform layer, so
// that smart redaction and the table builder can take them without depending on the engine.
#pragma once

#include <string>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm {

struct OcrWord {
    std::string text;
    PxRect rect;  // the word's box in pixels of the recognised image
};

struct OcrLine {
    std::string text;
    std::vector<OcrWord> words;  // in the order the engine reports them; may be empty
    PxRect rect;
};

// The words a line stands for when handed to the analysers: its own words, or, when the engine
// gave none, one word made of the line's text and box.
inline std::vector<OcrWord> words_of(const OcrLine& line) {
    if (!line.words.empty()) return line.words;
    return {OcrWord{line.text, line.rect}};
}

}  // namespace qm
