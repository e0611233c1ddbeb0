// Tesseract, loaded the first time a text-recognition engine is made: the program links none of
// it, as starting it would otherwise cost the loading of it and of the image, archive and
// compression libraries it pulls in, on every start. tesseract_library.cpp defines every
// function of Tesseract's C interface the engine calls, each forwarding to the one in the loaded
// library.
#pragma once

#include "platform/dynlib/dynlib.hpp"

namespace qm::ocr {

// Opened by `load` ("could not load Tesseract (...)"), which every engine calls before it is made.
dynlib::LazyLibraries& tesseract_library();

}  // namespace qm::ocr
