// Tesseract's C interface as the engine calls it, forwarded to the library loaded on first use.
#include "platform/ocr/tesseract_library.hpp"

#include <tesseract/capi.h>
#include <tesseract/version.h>

// Gives the engine definitions of the Tesseract C functions it calls, so those calls link without
// the real library. One shared loader object, built on first use, names the shared library, and
// each forwarding line at the end of the file ties one C function to that loader. The signatures
// and the library's file name both come from the same Tesseract headers, which keeps the two in
// step.
#define QM_STRINGIFY_(x) #x
// The extra level is needed because # does not expand its operand: used directly, it would yield
// the text TESSERACT_MAJOR_VERSION instead of the number.
#define QM_STRINGIFY(x) QM_STRINGIFY_(x)

namespace qm::ocr {

dynlib::LazyLibraries& tesseract_library() {
    // Adjacent literals join, so a major version of 5 gives "libtesseract.so.5". A function-local
    // static is built once, even when threads race to the first call.
    static dynlib::LazyLibraries libs("Tesseract", {"libtesseract.so." QM_STRINGIFY(TESSERACT_MAJOR_VERSION)});
    return libs;
}

}  // namespace qm::ocr

// Both lists keep their parentheses so that their commas do not split them into further macro
// arguments; args must repeat the names in params in the same order.
#define QM_TESS_FORWARD(ret, name, params, args) QM_DYNLIB_FORWARD(qm::ocr::tesseract_library(), 0, ret, name, params, args)

// These stand outside the namespace because capi.h declares the functions globally, and each
// signature must match its declaration there. A newly used Tesseract function needs its own line
// here.
QM_TESS_FORWARD(TessBaseAPI*, TessBaseAPICreate, (), ())
QM_TESS_FORWARD(void, TessBaseAPIDelete, (TessBaseAPI* handle), (handle))
QM_TESS_FORWARD(BOOL, TessBaseAPISetVariable, (TessBaseAPI* handle, const char* name, const char* value),
                (handle, name, value))
QM_TESS_FORWARD(int, TessBaseAPIInit2, (TessBaseAPI* handle, const char* datapath, const char* language, TessOcrEngineMode oem),
                (handle, datapath, language, oem))
QM_TESS_FORWARD(void, TessBaseAPISetPageSegMode, (TessBaseAPI* handle, TessPageSegMode mode), (handle, mode))
QM_TESS_FORWARD(void, TessBaseAPISetImage,
                (TessBaseAPI* handle, const unsigned char* imagedata, int width, int height, int bytes_per_pixel,
                 int bytes_per_line),
                (handle, imagedata, width, height, bytes_per_pixel, bytes_per_line))
QM_TESS_FORWARD(void, TessBaseAPISetSourceResolution, (TessBaseAPI* handle, int ppi), (handle, ppi))
QM_TESS_FORWARD(TessPageIterator*, TessBaseAPIAnalyseLayout, (TessBaseAPI* handle), (handle))
QM_TESS_FORWARD(int, TessBaseAPIRecognize, (TessBaseAPI* handle, ETEXT_DESC* monitor), (handle, monitor))
QM_TESS_FORWARD(TessResultIterator*, TessBaseAPIGetIterator, (TessBaseAPI* handle), (handle))
QM_TESS_FORWARD(void, TessBaseAPIClear, (TessBaseAPI* handle), (handle))
QM_TESS_FORWARD(void, TessDeleteText, (const char* text), (text))
QM_TESS_FORWARD(void, TessPageIteratorDelete, (TessPageIterator* handle), (handle))
QM_TESS_FORWARD(BOOL, TessPageIteratorNext, (TessPageIterator* handle, TessPageIteratorLevel level), (handle, level))
QM_TESS_FORWARD(BOOL, TessPageIteratorIsAtBeginningOf, (const TessPageIterator* handle, TessPageIteratorLevel level),
                (handle, level))
QM_TESS_FORWARD(BOOL, TessPageIteratorBoundingBox,
                (const TessPageIterator* handle, TessPageIteratorLevel level, int* left, int* top, int* right, int* bottom),
                (handle, level, left, top, right, bottom))
QM_TESS_FORWARD(TessPolyBlockType, TessPageIteratorBlockType, (const TessPageIterator* handle), (handle))
QM_TESS_FORWARD(void, TessResultIteratorDelete, (TessResultIterator* handle), (handle))
QM_TESS_FORWARD(const TessPageIterator*, TessResultIteratorGetPageIteratorConst, (const TessResultIterator* handle),
                (handle))
QM_TESS_FORWARD(BOOL, TessResultIteratorNext, (TessResultIterator* handle, TessPageIteratorLevel level), (handle, level))
QM_TESS_FORWARD(char*, TessResultIteratorGetUTF8Text, (const TessResultIterator* handle, TessPageIteratorLevel level),
                (handle, level))
