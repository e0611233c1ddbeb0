// The bytes of clipboard payloads, built and read without touching any clipboard: the bitmap
// layouts that Windows programs exchange (a 124-byte BITMAPV5HEADER with straight alpha, a plain
// 40-byte BITMAPINFOHEADER composited on white, DROPFILES with one wide path), the BMP file that
// X11 programs ask for as image/bmp, the file lists of X11 file managers, and the readers of text
// and bitmaps that other programs put. Readers take bytes from other programs and therefore
// check every size in 64 bits before they touch a pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba.hpp"

namespace qm::clipboard {

using Bytes = std::vector<uint8_t>;

// The image's pixels as B, G, R, A with the rows reversed (the image's top row comes last).
Bytes to_bgra_bottom_up(const Rgba& image);

// A BITMAPV5HEADER (bottom-up, BI_BITFIELDS, sRGB) followed by straight-alpha BGRA pixels.
Bytes dibv5_payload(const Rgba& image);
// A BITMAPINFOHEADER (bottom-up, BI_RGB, 32 bits) followed by the pixels composited on white.
Bytes dib_payload(const Rgba& image);
// A BMP file: the 14-byte file header in front of a DIB payload.
Bytes bmp_file(std::span<const uint8_t> dib);
// DROPFILES (wide) holding the one path, then its terminating unit and the list's.
Bytes dropfiles_payload(const std::filesystem::path& absolute_path);
// A 32-bit little-endian value, the form of the small marker payloads.
Bytes u32_payload(uint32_t value);
// UTF-16LE with one terminating NUL unit (malformed UTF-8 becomes U+FFFD).
Bytes utf16_payload(std::string_view utf8);

// "file:///..." with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);
// text/uri-list: the URI and CR LF.
std::string uri_list(const std::filesystem::path& absolute_path);
// x-special/gnome-copied-files: "copy", a line feed and the URI.
std::string gnome_copied_files(const std::filesystem::path& absolute_path);

// UTF-16LE units up to the first NUL (all of them when there is none; an odd last byte is
// ignored), decoded with every unpaired surrogate replaced by U+FFFD.
std::string text_from_utf16(std::span<const uint8_t> bytes);
// UTF-8 text up to the first NUL byte, every malformed sequence replaced by U+FFFD.
std::string text_from_utf8(std::span<const uint8_t> bytes);
// ISO 8859-1 (the X11 STRING target) up to the first NUL, as UTF-8.
std::string text_from_latin1(std::span<const uint8_t> bytes);

// Widest and highest bitmap the reader accepts.
inline constexpr int64_t kMaxDibSide = 32768;

// Reads a DIB (a BITMAPINFOHEADER or a later header, then the pixels) of 24 or 32 bits; none
// for anything it cannot read or that does not fit in the bytes.
std::optional<Rgba> read_dib(std::span<const uint8_t> bytes);
// Reads a BMP file: the file header, then the DIB.
std::optional<Rgba> read_bmp_file(std::span<const uint8_t> bytes);

}  // namespace qm::clipboard
