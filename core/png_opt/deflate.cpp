// The compressors behind the optimiser: libdeflate for the trials and the strongest general
// level, Zopfli for the exhaustive one; zlib inflates the head of an embedded colour profile.
#include <libdeflate.h>
#include <zlib.h>
// Zopfli's lower-level headers carry no C++ linkage guard of their own (deflate.h includes one).
extern "C" {
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/util.h>
}
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "core/base/thread.hpp"
#include "core/png_opt/internal.hpp"

namespace qm::png_opt::detail {

Result<std::vector<uint8_t>> zlib_compress(std::span<const uint8_t> data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return Error("out of memory for the deflate compressor");
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) return Error("deflate output did not fit its bound");
    out.resize(n);
    return out;
}

TrialCompressor::TrialCompressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
TrialCompressor::~TrialCompressor() { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_)); }

Result<std::size_t> TrialCompressor::size(std::span<const uint8_t> data) {
    auto* c = static_cast<libdeflate_compressor*>(compressor_);
    if (!c) return Error("out of memory for the deflate compressor");
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (out_.size() < bound) out_.resize(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out_.data(), out_.size());
    if (n == 0) return Error("deflate output did not fit its bound");
    return n;
}

namespace {

// One block's deflate bits: `bytes`, of which the last holds `last_bits` bits (0: all 8).
struct DeflateBits {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    unsigned char last_bits = 0;
};

// Appends the bits of `part` to a stream whose last byte holds `bp` bits (0: all 8).
void append_bits(std::vector<uint8_t>& out, unsigned char& bp, const DeflateBits& part) {
    if (part.size == 0) return;
    const unsigned last = part.last_bits ? part.last_bits : 8u;
    if (bp == 0) {
        out.insert(out.end(), part.bytes, part.bytes + part.size);
        bp = (unsigned char)(last % 8);
        return;
    }
    for (std::size_t i = 0; i < part.size; ++i) {
        out.back() |= uint8_t(part.bytes[i] << bp);
        out.push_back(uint8_t(part.bytes[i] >> (8 - bp)));
    }
    // The part's last byte spilled nothing into the byte just pushed when its bits fit the gap.
    if (bp + last <= 8) out.pop_back();
    bp = (unsigned char)((bp + last) % 8);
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

// Extra bits of the length and distance symbols.
unsigned length_extra_bits(std::size_t s) { return s >= 265 && s <= 284 ? unsigned(s - 261) / 4 : 0; }
unsigned distance_extra_bits(std::size_t s) { return s >= 4 ? unsigned(s - 2) / 2 : 0; }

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
                                           unsigned threads) {
    if (data.empty()) return {};
    // Quick greedy matches over the whole input, in parts side by side, joined into one store.
    const std::size_t parts = std::clamp<std::size_t>(data.size() / kGreedyMinPart, 1, std::max(threads, 1u));
    std::vector<ZopfliLZ77Store> stores(parts);
    for (auto& s : stores) ZopfliInitLZ77Store(data.data(), &s);
    qm::run_jobs(parts, threads, "png-opt-zopfli", [&](std::size_t i) {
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
                                           std::size_t expected_output, unsigned threads) {
    if (iterations <= 1) return zopfli_compress(data, 1, zopfli_block_cuts(data, expected_output, threads), threads, false);
    std::vector<std::size_t> cuts;
    const std::size_t parts = zopfli_parts(data.size(), expected_output, threads);
    for (std::size_t k = 1; k < parts; ++k) cuts.push_back(data.size() * k / parts);
    return zopfli_compress(data, iterations, cuts, threads, true);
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
        ZopfliDeflatePart(&options, 2, i + 1 == n, data.data(), bounds[i], bounds[i + 1], &bits[i].last_bits,
                          &bits[i].bytes, &bits[i].size);
    });
    // The zlib container: the header 0x78 0xDA, the deflate data and the Adler-32 of the input.
    std::vector<uint8_t> out{0x78, 0xDA};
    unsigned char bp = 0;
    bool failed = false;
    for (const DeflateBits& p : bits) {
        failed |= p.bytes == nullptr && !data.empty();
        append_bits(out, bp, p);
        std::free(p.bytes);
    }
    if (failed) return Error("no output").context("zopfli failed");
    const uint32_t adler = uint32_t(adler32_z(adler32_z(0, nullptr, 0), data.data(), data.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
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
