// Pictures inside the sidecar: base64, the header probe and the "image" member.
#include "core/annotate/sidecar_image.hpp"

#include <array>

#include "core/annotate/json_reader.hpp"
#include "core/annotate/json_writer.hpp"
#include "core/image/codec.hpp"

namespace qm::annotate {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPngQuality = 90;

// 0..63 for the alphabet, 0xFF for every other byte.
constexpr std::array<uint8_t, 256> make_decode_table() {
    // 0 is a real value here, the one for 'A', so the zero-filled table must be set to 0xFF first;
    // otherwise every foreign byte would decode as 'A'.
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kDecode = make_decode_table();

bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

using Size = std::pair<uint32_t, uint32_t>;

Error bad_header() { return Error("image header could not be read"); }

// The 24 bytes cover all that is read: the chunk name at 12, the width at 16 to 19 and the height
// at 20 to 23.
Result<Size> png_size(std::span<const uint8_t> b) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
    if (b.size() < 24 || std::string_view(reinterpret_cast<const char*>(&b[12]), 4) != "IHDR")
        return bad_header();
    return Size{be32(&b[16]), be32(&b[20])};
}

Result<Size> gif_size(std::span<const uint8_t> b) {
    if (b.size() < 10) return bad_header();
    return Size{le16(&b[6]), le16(&b[8])};  // the logical screen
}

Result<Size> webp_size(std::span<const uint8_t> b) {
    // The furthest read below ends at byte 29, so this one check covers all three chunk kinds. The
    // chunk's data starts at 20, after its name and length.
    if (b.size() < 30) return bad_header();
    const std::string_view chunk(reinterpret_cast<const char*>(&b[12]), 4);
    const uint8_t* d = &b[20];
    // VP8X stores each side less one in three bytes, so a stored 0 means one pixel.
    if (chunk == "VP8X") return Size{le24(d + 4) + 1, le24(d + 7) + 1};
    if (chunk == "VP8L") {
        if (d[0] != 0x2F) return bad_header();
        // Width less one sits in bits 0 to 13 and height less one in bits 14 to 27. A 7 x 3
        // picture stores 6 + (2 << 14) = 32774, which unpacks to 7 and 3.
        const uint32_t bits = uint32_t(d[1]) | uint32_t(d[2]) << 8 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 24;
        return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8 ") {
        if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return bad_header();
        // The top two bits of each field hold a scaling hint, not size, so they are masked off.
        return Size{le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF};
    }
    return bad_header();
}

Result<Size> jpeg_size(std::span<const uint8_t> b) {
    // Walk the marker segments up to the first start-of-frame.
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        if (b[i] != 0xFF) return bad_header();
        const uint8_t m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a segment
        if (m == 0xD9 || m == 0xDA) return bad_header();       // no frame before the scan
        if (i + 2 > b.size()) break;
        // The length counts its own two bytes but not the marker. With i on the length field,
        // adding len lands on the next marker, and a value below 2 cannot be valid.
        const uint32_t len = be16(&b[i]);
        if (len < 2) return bad_header();
        // C4, C8 and CC lie inside the start-of-frame range but mark other segments, which hold no
        // picture size.
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 7 > b.size()) break;
            // Length takes two bytes and precision one, then height comes before width, hence
            // offset 5 for the width and 3 for the height.
            return Size{be16(&b[i + 5]), be16(&b[i + 3])};
        }
        i += len;
    }
    return bad_header();
}

bool starts_with(std::span<const uint8_t> b, std::string_view sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin(),
                                                [](char c, uint8_t x) { return uint8_t(c) == x; });
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and "==", two give three and "=". For "f" (0x66)
        // v is 0x660000, whose top sextets are 25 and 32: "Zg==".
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (!is_base64_space(c)) s += c;
    std::size_t pad = 0;
    while (!s.empty() && s.back() == '=') {
        s.pop_back();
        ++pad;
    }
    // Each character carries six bits, so a single one in the last group cannot fill a byte. Two
    // or three leave one or two bytes.
    if (pad > 2 || s.size() % 4 == 1) return std::nullopt;

    std::vector<uint8_t> out;
    out.reserve(s.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const uint8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == 0xFF) return std::nullopt;
        // At most 12 bits are pending at once. "Zm8" runs 25, 38, 60: after two characters 12 bits
        // yield 'f' and keep 4, and the third makes 10 bits, which yield 'o' and leave 2.
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover low bits of a short final group are ignored.
    return out;
}

Result<Size> probe_image_size(std::span<const uint8_t> b) {
    if (starts_with(b, "\x89PNG\r\n\x1A\n")) return png_size(b);
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_size(b);
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return gif_size(b);
    // RIFF is a container shared with other formats, so the name at byte 8 decides. The size check
    // must come first, as subspan(8) needs at least 8 bytes.
    if (b.size() >= 12 && starts_with(b, "RIFF") && starts_with(b.subspan(8), "WEBP")) return webp_size(b);
    return Error("unrecognised image format");
}

Status image_to_json(JsonWriter& w, const CursorImage& image) {
    // The key is already written when encoding fails, so after an error the writer holds a key
    // with no value and its text must be dropped.
    w.key("image");
    const auto png = image::encode(image.image(), ImageFormat::Png, kPngQuality);
    if (!png) return png.error();
    w.string(base64_encode(*png));
    return ok();
}

Result<CursorImage> image_from_json(JsonReader& r) {
    const JsonToken& t = r.next();
    if (t.kind != JsonToken::String) return r.invalid_type(t, "a string");
    const auto bytes = base64_decode(t.s);
    if (!bytes) return r.error_at(t, "bad base64");
    const auto size = probe_image_size(*bytes);
    if (!size) return r.error_at(t, size.error().message());
    const auto [width, height] = *size;
    // This stands before the decode because a header of a few bytes can declare an enormous
    // picture. 16384 on a side passes, while 16385 or 0 is refused.
    if (width == 0 || height == 0 || width > kMaxStoredImageSide || height > kMaxStoredImageSide)
        return r.error_at(t, "bad stored image size");
    auto decoded = image::decode(*bytes);
    if (!decoded) return r.error_at(t, decoded.error().outermost());
    return shared_image(std::move(decoded).value());
}

}  // namespace qm::annotate
