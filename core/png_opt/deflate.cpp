// The compressors behind the optimiser: libdeflate for the trials and the strongest general
// level, Zopfli for the exhaustive one; zlib inflates the head of an embedded colour profile.
#include <libdeflate.h>
#include <zlib.h>
// Zopfli's lower-level headers carry no C++ linkage guard of their own (deflate.h includes one).
extern "C" {
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
#include <zopfli/tree.h>
#include <zopfli/util.h>
}
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/base/thread.hpp"
#include "core/png_opt/internal.hpp"

namespace qm::png_opt::detail {

// Below twice this much input the general compressor runs in one piece. Each part starts with
// an empty window, so its first rows find nothing above them to match: the parts must be long.
constexpr std::size_t kGeneralMinPart = 512 * 1024;

namespace {

// Room for a compressor's output up to its bound, left unwritten: a stream far smaller than its
// bound touches, and so holds, only the memory it is written to.
std::unique_ptr<uint8_t[]> output_room(std::size_t bound) { return std::unique_ptr<uint8_t[]>(new uint8_t[bound]); }

}  // namespace

Result<std::vector<uint8_t>> zlib_compress(std::span<const uint8_t> data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return Error("out of memory for the deflate compressor");
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    const auto room = output_room(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), room.get(), bound);
    libdeflate_free_compressor(c);
    if (n == 0) return Error("deflate output did not fit its bound");
    return std::vector<uint8_t>(room.get(), room.get() + n);
}

namespace {

// The zlib trailer: the Adler-32 of the uncompressed data, big-endian.
void append_adler32(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
    const uint32_t adler = uint32_t(adler32_z(adler32_z(0, nullptr, 0), data.data(), data.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
}

// A raw deflate stream as the general compressor made it, with where its last block begins and
// where it ends, in bits.
struct RawDeflate {
    std::vector<uint8_t> bytes;
    std::size_t last_block_bit = 0;
    std::size_t end_bit = 0;
};

// Inflates `raw` block by block to find where its last block begins and where that block ends;
// nothing when it does not inflate to exactly `size` bytes.
std::optional<RawDeflate> walk_blocks(std::vector<uint8_t> raw, std::size_t size) {
    z_stream z{};
    if (raw.size() > UINT32_MAX || inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    RawDeflate out;
    std::vector<uint8_t> sink(64 * 1024);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    std::size_t produced = 0;
    bool ended = false;
    while (!ended) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_BLOCK);
        produced += sink.size() - z.avail_out;
        if (rc != Z_OK) break;
        // Stopped on a block boundary: the bits taken so far, less those left unused in the last
        // byte, is where the next block (or, after the last block, nothing) begins.
        if (z.data_type & 128) {
            const std::size_t bit = std::size_t(z.total_in) * 8 - std::size_t(z.data_type & 7);
            if (z.data_type & 64) {
                out.end_bit = bit;
                ended = true;
            } else {
                out.last_block_bit = bit;
            }
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            break;  // the input ran out inside a block
        }
    }
    inflateEnd(&z);
    if (!ended || produced != size) return std::nullopt;
    out.bytes = std::move(raw);
    return out;
}

}  // namespace

Result<std::vector<uint8_t>> general_stream(std::span<const uint8_t> data, int level, unsigned threads,
                                            unsigned run_threads) {
    const std::size_t parts = std::clamp<std::size_t>(data.size() / kGeneralMinPart, 1, std::max(threads, 1u));
    if (parts == 1) return zlib_compress(data, level);
    std::vector<std::optional<RawDeflate>> raws(parts);
    run_jobs(parts, run_threads ? run_threads : threads, "png-opt-deflate", [&](std::size_t i) {
        const std::span<const uint8_t> part = data.subspan(data.size() * i / parts, data.size() * (i + 1) / parts - data.size() * i / parts);
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        if (!c) return;
        const std::size_t bound = libdeflate_deflate_compress_bound(c, part.size());
        const auto room = output_room(bound);
        const std::size_t n = libdeflate_deflate_compress(c, part.data(), part.size(), room.get(), bound);
        libdeflate_free_compressor(c);
        if (n != 0) raws[i] = walk_blocks(std::vector<uint8_t>(room.get(), room.get() + n), part.size());
    });
    // The zlib container around the parts. Every part but the last loses its final-block flag and
    // is followed by an empty stored block, which brings the stream back to a byte boundary: the
    // next part's bytes then follow as they are.
    std::vector<uint8_t> out{0x78, 0xDA};
    for (std::size_t i = 0; i < parts; ++i) {
        if (!raws[i]) return Error("a part did not compress");
        RawDeflate& r = *raws[i];
        if (i + 1 == parts) {
            out.insert(out.end(), r.bytes.begin(), r.bytes.end());
            break;
        }
        r.bytes[r.last_block_bit / 8] &= uint8_t(~(1u << (r.last_block_bit % 8)));
        // The stored block's three header bits (not final, type 0) and its padding to the byte are
        // zeros; then LEN 0 and its complement.
        r.bytes.resize((r.end_bit + 3 + 7) / 8);
        for (std::size_t b = r.end_bit; b < 8 * r.bytes.size(); ++b) r.bytes[b / 8] &= uint8_t(~(1u << (b % 8)));
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
        out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    }
    append_adler32(out, data);
    return out;
}

TrialCompressor::TrialCompressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
TrialCompressor::~TrialCompressor() { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_)); }

Result<std::size_t> TrialCompressor::size(std::span<const uint8_t> data) {
    auto* c = static_cast<libdeflate_compressor*>(compressor_);
    if (!c) return Error("out of memory for the deflate compressor");
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (room_ < bound) {
        out_ = output_room(bound);
        room_ = bound;
    }
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out_.get(), room_);
    if (n == 0) return Error("deflate output did not fit its bound");
    return n;
}

namespace {

// Deflate bits: `bytes`, of which the last holds `last_bits` bits (0: all 8).
struct DeflateBits {
    std::vector<uint8_t> bytes;
    unsigned char last_bits = 0;
    bool ok = false;

    // Appends the `n` low bits of `value`, least significant first (header fields, extra bits).
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put_bit((value >> i) & 1u);
    }
    // Appends a Huffman code of `n` bits, most significant first.
    void put_code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) put_bit((code >> i) & 1u);
    }
    void put_bit(uint32_t bit) {
        if (last_bits == 0) bytes.push_back(0);
        bytes.back() |= uint8_t(bit << last_bits);
        last_bits = (unsigned char)((last_bits + 1) % 8);
    }
};

// Appends the bits of `part` to a stream whose last byte holds `bp` bits (0: all 8).
void append_bits(std::vector<uint8_t>& out, unsigned char& bp, const DeflateBits& part) {
    if (part.bytes.empty()) return;
    const unsigned last = part.last_bits ? part.last_bits : 8u;
    if (bp == 0) {
        out.insert(out.end(), part.bytes.begin(), part.bytes.end());
        bp = (unsigned char)(last % 8);
        return;
    }
    for (uint8_t b : part.bytes) {
        out.back() |= uint8_t(b << bp);
        out.push_back(uint8_t(b >> (8 - bp)));
    }
    // The part's last byte spilled nothing into the byte just pushed when its bits fit the gap.
    if (bp + last <= 8) out.pop_back();
    bp = (unsigned char)((bp + last) % 8);
}

// The first length and distance of each length symbol (257 ...) and distance symbol.
constexpr std::array<uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint16_t, 30> kDistanceBase{1,   2,   3,   4,    5,    7,    9,    13,   17,    25,
                                                 33,  49,  65,  97,   129,  193,  257,  385,  513,   769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Extra bits of the length and distance symbols.
unsigned length_extra_bits(std::size_t s) { return s >= 265 && s <= 284 ? unsigned(s - 261) / 4 : 0; }
unsigned distance_extra_bits(std::size_t s) { return s >= 4 ? unsigned(s - 2) / 2 : 0; }

// Canonical Huffman codes for `counts`, no longer than `max_bits`.
void huffman_code(const std::size_t* counts, std::size_t n, int max_bits, unsigned* lengths, unsigned* codes) {
    ZopfliCalculateBitLengths(counts, n, max_bits, lengths);
    ZopfliLengthsToSymbols(lengths, n, unsigned(max_bits), codes);
}

// Symbols [0, store.size) of `store` as one deflate block with dynamic Huffman codes.
void write_dynamic_block(const ZopfliLZ77Store& store, bool final, DeflateBits& out) {
    std::array<std::size_t, ZOPFLI_NUM_LL> ll_counts{};
    std::array<std::size_t, ZOPFLI_NUM_D> d_counts{};
    ZopfliLZ77GetHistogram(&store, 0, store.size, ll_counts.data(), d_counts.data());
    ll_counts[256] = 1;
    std::array<unsigned, ZOPFLI_NUM_LL> ll_lengths{}, ll_codes{};
    std::array<unsigned, ZOPFLI_NUM_D> d_lengths{}, d_codes{};
    huffman_code(ll_counts.data(), ll_counts.size(), 15, ll_lengths.data(), ll_codes.data());
    ZopfliCalculateBitLengths(d_counts.data(), d_counts.size(), 15, d_lengths.data());
    // Some old inflaters reject a distance code of fewer than two symbols.
    const std::size_t used_d = std::size_t(std::count_if(d_lengths.begin(), d_lengths.begin() + 30, [](unsigned l) { return l; }));
    if (used_d == 0) d_lengths[0] = d_lengths[1] = 1;
    else if (used_d == 1) d_lengths[d_lengths[0] ? 1 : 0] = 1;
    ZopfliLengthsToSymbols(d_lengths.data(), d_lengths.size(), 15, d_codes.data());

    std::size_t hlit = 286, hdist = 30;
    while (hlit > 257 && ll_lengths[hlit - 1] == 0) --hlit;
    while (hdist > 1 && d_lengths[hdist - 1] == 0) --hdist;
    std::vector<unsigned> lengths(ll_lengths.begin(), ll_lengths.begin() + std::ptrdiff_t(hlit));
    lengths.insert(lengths.end(), d_lengths.begin(), d_lengths.begin() + std::ptrdiff_t(hdist));
    // The code lengths, run-length coded: 16 repeats the previous length 3-6 times, 17 and 18
    // give runs of 3-10 and 11-138 zeros.
    struct Rle {
        unsigned symbol, extra, extra_bits;
    };
    std::vector<Rle> rle;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        std::size_t left = run;
        if (lengths[i] == 0) {
            while (left >= 11) {
                const std::size_t r = std::min<std::size_t>(left, 138);
                rle.push_back({18, unsigned(r - 11), 7});
                left -= r;
            }
            if (left >= 3) {
                rle.push_back({17, unsigned(left - 3), 3});
                left = 0;
            }
        } else {
            rle.push_back({lengths[i], 0, 0});
            --left;
            while (left >= 3) {
                const std::size_t r = std::min<std::size_t>(left, 6);
                rle.push_back({16, unsigned(r - 3), 2});
                left -= r;
            }
        }
        for (; left > 0; --left) rle.push_back({lengths[i], 0, 0});
        i += run;
    }
    std::array<std::size_t, 19> cl_counts{};
    for (const Rle& r : rle) ++cl_counts[r.symbol];
    // Inflaters reject a code-length code of one symbol (an incomplete code): give it a second.
    if (std::count_if(cl_counts.begin(), cl_counts.end(), [](std::size_t c) { return c; }) == 1) ++cl_counts[cl_counts[0] ? 1 : 0];
    std::array<unsigned, 19> cl_lengths{}, cl_codes{};
    huffman_code(cl_counts.data(), cl_counts.size(), 7, cl_lengths.data(), cl_codes.data());
    static constexpr std::array<uint8_t, 19> kOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::size_t hclen = 19;
    while (hclen > 4 && cl_lengths[kOrder[hclen - 1]] == 0) --hclen;

    out.put(final ? 1 : 0, 1);
    out.put(2, 2);
    out.put(unsigned(hlit - 257), 5);
    out.put(unsigned(hdist - 1), 5);
    out.put(unsigned(hclen - 4), 4);
    for (std::size_t i = 0; i < hclen; ++i) out.put(cl_lengths[kOrder[i]], 3);
    for (const Rle& r : rle) {
        out.put_code(cl_codes[r.symbol], cl_lengths[r.symbol]);
        out.put(r.extra, r.extra_bits);
    }
    for (std::size_t i = 0; i < store.size; ++i) {
        const unsigned ll = store.ll_symbol[i];
        out.put_code(ll_codes[ll], ll_lengths[ll]);
        if (store.dists[i] == 0) continue;
        out.put(unsigned(store.litlens[i] - kLengthBase[ll - 257]), length_extra_bits(ll));
        const unsigned d = store.d_symbol[i];
        out.put_code(d_codes[d], d_lengths[d]);
        out.put(unsigned(store.dists[i] - kDistanceBase[d]), distance_extra_bits(d));
    }
    out.put_code(ll_codes[256], ll_lengths[256]);
}

// A block is worth a thread of its own when it holds at least this much input, and when the
// stream it will give is long enough that its own block header costs a small share of it.
constexpr std::size_t kZopfliMinPart = 128 * 1024;
constexpr std::size_t kZopfliMinPartOutput = 16 * 1024;
// The greedy matching that block boundaries are chosen on runs in parts of at least this much
// input, side by side.
constexpr std::size_t kGreedyMinPart = 256 * 1024;
// The most blocks one stream is cut into (Zopfli's own limit of block splits).
constexpr std::size_t kMaxBlocks = 15;
// Below this many symbols a block's best cut is searched at every symbol, above it by narrowing
// down on nine evenly spread samples.
constexpr std::size_t kFullSearchSymbols = 192;


// The bits one Huffman code over `counts` costs a dynamic block: the coded symbols, their extra
// bits and an estimate of the code's own description in the header. The code lengths are the
// unlimited Huffman ones, which is close enough for comparing one block with two.
double code_bits(const std::size_t* counts, std::size_t n, unsigned (*extra)(std::size_t)) {
    struct Node {
        std::size_t weight;
        std::size_t parent;
    };
    std::array<std::pair<std::size_t, std::size_t>, ZOPFLI_NUM_LL> leaves;  // count, symbol
    std::size_t m = 0;
    double bits = 0.0;
    for (std::size_t s = 0; s < n; ++s)
        if (counts[s]) {
            leaves[m++] = {counts[s], s};
            bits += double(counts[s]) * extra(s);
        }
    std::array<uint16_t, ZOPFLI_NUM_LL> lengths{};
    if (m == 1) lengths[leaves[0].second] = 1;
    if (m >= 2) {
        std::sort(leaves.begin(), leaves.begin() + std::ptrdiff_t(m));
        // Two queues: the sorted leaves and the internal nodes, which come out sorted as made.
        std::array<Node, 2 * ZOPFLI_NUM_LL> nodes;
        for (std::size_t i = 0; i < m; ++i) nodes[i] = {leaves[i].first, 0};
        std::size_t next_leaf = 0, next_inner = m, made = m;
        auto take = [&] {
            if (next_leaf < m && (next_inner == made || nodes[next_leaf].weight <= nodes[next_inner].weight))
                return next_leaf++;
            return next_inner++;
        };
        while (made < 2 * m - 1) {
            const std::size_t a = take(), b = take();
            nodes[made] = {nodes[a].weight + nodes[b].weight, 0};
            nodes[a].parent = nodes[b].parent = made;
            ++made;
        }
        std::array<uint16_t, 2 * ZOPFLI_NUM_LL> depth;
        depth[made - 1] = 0;
        for (std::size_t i = made - 1; i-- > 0;) depth[i] = uint16_t(depth[nodes[i].parent] + 1);
        for (std::size_t i = 0; i < m; ++i) {
            lengths[leaves[i].second] = depth[i];
            bits += double(leaves[i].first) * depth[i];
        }
    }
    // The header: code lengths as the run-length alphabet codes them, about four bits a code
    // plus the run's extra bits.
    std::size_t used = n;
    while (used > 0 && lengths[used - 1] == 0) --used;
    for (std::size_t i = 0; i < used;) {
        std::size_t run = 1;
        while (i + run < used && lengths[i + run] == lengths[i]) ++run;
        if (lengths[i] == 0) bits += run < 3 ? 4.0 * double(run) : 11.0 * double((run + 137) / 138);
        else bits += 4.0 + (run - 1 < 3 ? 4.0 * double(run - 1) : 6.0 * double((run - 1 + 5) / 6));
        i += run;
    }
    return bits;
}

// The estimated size in bits of symbols [lstart, lend) of `lz77` as one dynamic block.
double block_bits(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend) {
    std::array<std::size_t, ZOPFLI_NUM_LL> ll{};
    std::array<std::size_t, ZOPFLI_NUM_D> d{};
    ZopfliLZ77GetHistogram(&lz77, lstart, lend, ll.data(), d.data());
    ll[256] = 1;  // the end of the block
    return 3 + 14 + 57 + code_bits(ll.data(), ll.size(), length_extra_bits) +
           code_bits(d.data(), d.size(), distance_extra_bits);
}

// Greedy matches of data[start, end), reaching back into the window before `start`, found on a
// short hash chain: statistics to choose block boundaries on, far cheaper than the matching the
// blocks are then compressed with.
void quick_matches(std::span<const uint8_t> data, std::size_t start, std::size_t end, ZopfliLZ77Store& store) {
    constexpr unsigned kHashBits = 15;
    constexpr std::size_t kChain = 16, kMask = ZOPFLI_WINDOW_SIZE - 1;
    std::vector<int64_t> head(std::size_t(1) << kHashBits, -1), prev(ZOPFLI_WINDOW_SIZE, -1);
    auto hash = [&](std::size_t i) {
        const uint32_t v = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    auto insert = [&](std::size_t i) {
        if (i + 3 > data.size()) return;
        const uint32_t h = hash(i);
        prev[i & kMask] = head[h];
        head[h] = int64_t(i);
    };
    for (std::size_t i = start > ZOPFLI_WINDOW_SIZE ? start - ZOPFLI_WINDOW_SIZE : 0; i < start; ++i) insert(i);
    for (std::size_t i = start; i < end;) {
        std::size_t best_len = 0, best_dist = 0;
        if (i + 3 <= end) {
            const std::size_t max_len = std::min<std::size_t>(ZOPFLI_MAX_MATCH, end - i);
            int64_t c = head[hash(i)];
            // A slot of `prev` is only trusted for positions inside the window, before it is reused.
            for (std::size_t n = 0; c >= 0 && i - std::size_t(c) < ZOPFLI_WINDOW_SIZE && n < kChain; ++n) {
                const std::size_t at = std::size_t(c);
                std::size_t len = 0;
                while (len < max_len && data[at + len] == data[i + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = i - at;
                    if (len == max_len) break;
                }
                const int64_t next = prev[at & kMask];
                if (next >= c) break;
                c = next;
            }
        }
        if (best_len >= ZOPFLI_MIN_MATCH) {
            ZopfliStoreLitLenDist((unsigned short)best_len, (unsigned short)best_dist, i, &store);
            for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
            i += best_len;
        } else {
            ZopfliStoreLitLenDist(data[i], 0, i, &store);
            insert(i);
            ++i;
        }
    }
}

// The symbol in (lstart, lend) where cutting [lstart, lend) in two costs least, and that cost.
std::pair<std::size_t, double> best_cut(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend) {
    auto cost = [&](std::size_t i) { return block_bits(lz77, lstart, i) + block_bits(lz77, i, lend); };
    std::size_t start = lstart + 1, end = lend;
    if (end - start < kFullSearchSymbols) {
        std::pair<std::size_t, double> best{start, 1e300};
        for (std::size_t i = start; i < end; ++i)
            if (const double c = cost(i); c < best.second) best = {i, c};
        return best;
    }
    constexpr std::size_t kSamples = 9;
    std::pair<std::size_t, double> best{start, 1e300};
    while (end - start > kSamples) {
        std::array<std::size_t, kSamples> at;
        std::array<double, kSamples> value;
        std::size_t k = 0;
        for (std::size_t i = 0; i < kSamples; ++i) {
            at[i] = start + (i + 1) * ((end - start) / (kSamples + 1));
            value[i] = cost(at[i]);
            if (value[i] < value[k]) k = i;
        }
        if (value[k] > best.second) break;
        best = {at[k], value[k]};
        start = k == 0 ? start : at[k - 1];
        end = k == kSamples - 1 ? end : at[k + 1];
    }
    return best;
}

}  // namespace

std::size_t zopfli_parts(std::size_t size, std::size_t expected_output, unsigned threads) {
    const std::size_t worth = std::min(size / kZopfliMinPart, expected_output / kZopfliMinPartOutput);
    return std::max<std::size_t>(1, std::min<std::size_t>(threads, worth));
}

std::vector<std::size_t> zopfli_block_cuts(std::span<const uint8_t> data, std::size_t expected_output,
                                           unsigned threads, unsigned run_threads) {
    if (data.empty()) return {};
    // Quick greedy matches over the whole input, in parts side by side, joined into one store.
    const std::size_t parts = std::clamp<std::size_t>(data.size() / kGreedyMinPart, 1, std::max(threads, 1u));
    std::vector<ZopfliLZ77Store> stores(parts);
    for (auto& s : stores) ZopfliInitLZ77Store(data.data(), &s);
    qm::run_jobs(parts, run_threads ? run_threads : threads, "png-opt-zopfli", [&](std::size_t i) {
        quick_matches(data, data.size() * i / parts, data.size() * (i + 1) / parts, stores[i]);
    });
    ZopfliLZ77Store lz77;
    ZopfliInitLZ77Store(data.data(), &lz77);
    for (auto& s : stores) {
        ZopfliAppendLZ77Store(&s, &lz77);
        ZopfliCleanLZ77Store(&s);
    }
    // Cut the longest block not yet found not worth cutting, at its best place, until there are
    // 15 blocks or no cut gains (Zopfli's own way of splitting, on an estimate of the cost).
    std::vector<std::size_t> cuts;  // symbol indices, ascending
    std::vector<bool> done(lz77.size + 1, false);
    std::size_t lstart = 0, lend = lz77.size;
    while (lz77.size >= 10 && cuts.size() + 1 < kMaxBlocks) {
        const auto [at, split] = best_cut(lz77, lstart, lend);
        if (split > block_bits(lz77, lstart, lend) || at == lstart + 1 || at == lend) done[lstart] = true;
        else cuts.insert(std::upper_bound(cuts.begin(), cuts.end(), at), at);
        // The longest block not yet done.
        std::size_t longest = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t s = i == 0 ? 0 : cuts[i - 1], e = i == cuts.size() ? lz77.size : cuts[i];
            if (!done[s] && e - s > longest) {
                longest = e - s;
                lstart = s;
                lend = e;
            }
        }
        if (longest < 10) break;
    }
    std::vector<std::size_t> bounds{0};
    for (std::size_t c : cuts) bounds.push_back(lz77.pos[c]);
    bounds.push_back(data.size());
    ZopfliCleanLZ77Store(&lz77);
    // Blocks longer than an even share of the threads are cut further, into equal pieces, when
    // the stream is long enough to be worth it.
    const std::size_t share = data.size() / zopfli_parts(data.size(), expected_output, threads);
    std::vector<std::size_t> byte_cuts;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (i > 0) byte_cuts.push_back(bounds[i]);
        const std::size_t len = bounds[i + 1] - bounds[i], pieces = (len + share - 1) / share;
        for (std::size_t k = 1; k < pieces; ++k) byte_cuts.push_back(bounds[i] + len * k / pieces);
    }
    return byte_cuts;
}

Result<std::vector<uint8_t>> zopfli_stream(std::span<const uint8_t> data, uint8_t iterations,
                                           std::size_t expected_output, unsigned threads,
                                           unsigned run_threads) {
    const unsigned run = run_threads ? run_threads : threads;
    if (iterations <= 1)
        return zopfli_compress(data, 1, zopfli_block_cuts(data, expected_output, threads, run), run, false);
    std::vector<std::size_t> cuts;
    const std::size_t parts = zopfli_parts(data.size(), expected_output, threads);
    for (std::size_t k = 1; k < parts; ++k) cuts.push_back(data.size() * k / parts);
    return zopfli_compress(data, iterations, cuts, run, true);
}

Result<std::vector<uint8_t>> zopfli_compress(std::span<const uint8_t> data, uint8_t iterations,
                                             std::span<const std::size_t> cuts, unsigned threads,
                                             bool split_parts) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = std::clamp<int>(iterations, 1, 15);
    // Dynamic-Huffman blocks, at most 15 to a part when Zopfli splits parts itself. Each part is
    // compressed over the whole input, so its matches reach back across the cut exactly as they
    // would in one pass.
    options.blocksplitting = split_parts ? 1 : 0;
    options.blocksplittingmax = 15;
    std::vector<std::size_t> bounds{0};
    for (std::size_t c : cuts)
        if (c > bounds.back() && c < data.size()) bounds.push_back(c);
    bounds.push_back(data.size());
    const std::size_t n = bounds.size() - 1;
    std::vector<DeflateBits> bits(n);
    // The longest blocks start first.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bounds[a + 1] - bounds[a] > bounds[b + 1] - bounds[b]; });
    qm::run_jobs(n, threads, "png-opt-zopfli", [&](std::size_t k) {
        const std::size_t i = order[k];
        if (split_parts) {
            unsigned char* bytes = nullptr;
            std::size_t size = 0;
            ZopfliDeflatePart(&options, 2, i + 1 == n, data.data(), bounds[i], bounds[i + 1], &bits[i].last_bits, &bytes,
                              &size);
            bits[i].ok = bytes != nullptr || data.empty();
            if (bytes) bits[i].bytes.assign(bytes, bytes + size);
            std::free(bytes);
            return;
        }
        // One block: Zopfli's optimal matches over it, written with dynamic Huffman codes.
        ZopfliBlockState state;
        ZopfliInitBlockState(&options, bounds[i], bounds[i + 1], 1, &state);
        ZopfliLZ77Store store;
        ZopfliInitLZ77Store(data.data(), &store);
        if (bounds[i] < bounds[i + 1])
            ZopfliLZ77Optimal(&state, data.data(), bounds[i], bounds[i + 1], options.numiterations, &store);
        write_dynamic_block(store, i + 1 == n, bits[i]);
        bits[i].ok = true;
        ZopfliCleanLZ77Store(&store);
        ZopfliCleanBlockState(&state);
    });
    // The zlib container: the header 0x78 0xDA, the deflate data and the Adler-32 of the input.
    std::vector<uint8_t> out{0x78, 0xDA};
    unsigned char bp = 0;
    bool failed = false;
    for (const DeflateBits& p : bits) {
        failed |= !p.ok;
        append_bits(out, bp, p);
    }
    if (failed) return Error("no output").context("zopfli failed");
    append_adler32(out, data);
    return out;
}

uint32_t crc32(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // libdeflate gives back the initial value for a null buffer, whatever CRC it is handed, so
    // empty parts are left out rather than passed on.
    uint32_t crc = 0;
    if (!a.empty()) crc = libdeflate_crc32(crc, a.data(), a.size());
    if (!b.empty()) crc = libdeflate_crc32(crc, b.data(), b.size());
    return crc;
}

std::string icc_colour_space(std::span<const uint8_t> payload) {
    // Profile name (1 to 79 bytes), NUL, compression method 0, then a zlib stream.
    const auto nul = std::find(payload.begin(), payload.end(), uint8_t{0});
    const std::size_t name_len = std::size_t(nul - payload.begin());
    if (nul == payload.end() || name_len < 1 || name_len > 79 || name_len + 2 > payload.size()) return {};
    if (payload[name_len + 1] != 0) return {};
    const std::span<const uint8_t> stream = payload.subspan(name_len + 2);
    uint8_t head[20];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), UINT32_MAX));
    z.next_out = head;
    z.avail_out = sizeof head;
    int rc = Z_OK;
    while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
    inflateEnd(&z);
    if (z.avail_out != 0) return {};
    return std::string(reinterpret_cast<const char*>(head + 16), 4);
}

}  // namespace qm::png_opt::detail
