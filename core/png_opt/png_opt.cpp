// The optimiser's main line: chunk walk and screening, trials, final compression, the new file
// and its round-trip check.
#include "core/png_opt/png_opt.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/base/thread.hpp"
#include "core/png_opt/internal.hpp"

namespace qm::png_opt {
namespace {

constexpr std::array<uint8_t, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr int kTrialLevel = 3;
constexpr int kStrongestLevel = 12;
// The most that the filtered images of trials running side by side may take together.
constexpr std::size_t kTrialMemoryBudget = std::size_t(128) << 20;

struct Chunk {
    ChunkType type;
    std::span<const uint8_t> data;
    uint32_t stored_crc;
};

constexpr ChunkType type_of(const char (&s)[5]) {
    return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

std::string type_text(const ChunkType& t) { return std::string(t.begin(), t.end()); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

bool is_critical(const ChunkType& t) { return t[0] >= 'A' && t[0] <= 'Z'; }
bool is_safe_to_copy(const ChunkType& t) { return (t[3] & 0x20) != 0; }

// Ancillary chunks this optimiser knows. The unsafe-to-copy ones among them (colour space,
// gamma, suggested palettes, time) stay valid because the pixels do not change; an unknown
// unsafe-to-copy chunk may describe the old image data and is dropped when that data changes.
bool is_known_ancillary(const ChunkType& t) {
    static constexpr ChunkType kKnown[] = {
        type_of("cHRM"), type_of("gAMA"), type_of("iCCP"), type_of("sBIT"), type_of("sRGB"), type_of("cICP"),
        type_of("mDCV"), type_of("cLLI"), type_of("bKGD"), type_of("hIST"), type_of("tRNS"), type_of("eXIf"),
        type_of("pHYs"), type_of("sPLT"), type_of("tIME"), type_of("iTXt"), type_of("tEXt"), type_of("zTXt")};
    for (const auto& k : kKnown)
        if (k == t) return true;
    return false;
}

// The walk over the chunks, up to and including the first IEND.
Result<std::vector<Chunk>> walk(std::span<const uint8_t> in) {
    std::vector<Chunk> chunks;
    std::size_t pos = 8;
    for (;;) {
        if (in.size() - pos < 12) return Error("no IEND chunk");
        const uint32_t len = be32(in.data() + pos);
        if (uint64_t(len) + 12 > in.size() - pos) return Error("truncated chunk");
        Chunk c;
        std::memcpy(c.type.data(), in.data() + pos + 4, 4);
        c.data = in.subspan(pos + 8, len);
        c.stored_crc = be32(in.data() + pos + 8 + len);
        chunks.push_back(c);
        pos += 12 + std::size_t(len);
        if (c.type == type_of("IEND")) return chunks;
    }
}

uint64_t entropy_score(std::span<const uint8_t> row) {
    std::array<uint32_t, 256> counts{};
    for (uint8_t b : row) ++counts[b];
    const double len = double(row.size());
    double h = 0.0;
    for (uint32_t c : counts) {
        if (c == 0) continue;
        const double p = double(c) / len;
        h -= p * std::log2(p);
    }
    const double scaled = h * 1'000'000.0;
    if (!(scaled > 0.0)) return 0;
    return scaled >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(scaled);
}

uint64_t minsum_score(std::span<const uint8_t> row) {
    uint64_t s = 0;
    for (uint8_t b : row) s += std::min<unsigned>(b, 256u - b);
    return s;
}

// The filtered image of a candidate under one strategy: a filter-type byte before every row.
void filter_image(const PixelCandidate& c, FilterStrategy s, std::vector<uint8_t>& out) {
    const std::size_t rb = c.row_bytes;
    const std::size_t height = rb == 0 ? 0 : c.rows.size() / rb;
    out.resize((rb + 1) * height);
    const std::vector<uint8_t> zeros(rb, 0);
    std::vector<uint8_t> best(rb), trial(rb);
    for (std::size_t y = 0; y < height; ++y) {
        const std::span<const uint8_t> cur(c.rows.data() + y * rb, rb);
        const std::span<const uint8_t> prior = y == 0 ? std::span<const uint8_t>(zeros) : std::span<const uint8_t>(c.rows.data() + (y - 1) * rb, rb);
        uint8_t* dst = out.data() + y * (rb + 1);
        if (s.mode == 0) {
            dst[0] = s.filter_type;
            filter_row(s.filter_type, c.filter_step, prior, cur, {dst + 1, rb});
            continue;
        }
        // Adaptive: the strictly lowest score wins, so ties keep the lower filter type.
        uint8_t best_type = 0;
        uint64_t best_score = 0;
        for (uint8_t t = 0; t < 5; ++t) {
            filter_row(t, c.filter_step, prior, cur, trial);
            const uint64_t score = s.mode == 1 ? minsum_score(trial) : entropy_score(trial);
            if (t == 0 || score < best_score) {
                best_score = score;
                best_type = t;
                best.swap(trial);
            }
        }
        dst[0] = best_type;
        std::copy(best.begin(), best.end(), dst + 1);
    }
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

OptimizeReport skip(std::string_view reason) { return OptimizeReport{Skipped{reason}, {}, {}, 0, 0.0, 0.0}; }

}  // namespace

std::string debug_text(const Deflater& d) {
    if (const auto* z = std::get_if<Zopfli>(&d)) return fmt::format("Zopfli({})", z->iterations);
    return "Miniz";
}

void write_chunk(std::vector<uint8_t>& out, const ChunkType& type, std::span<const uint8_t> data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, detail::crc32(type, data));
}

bool is_rebuilt_chunk(const ChunkType& t) {
    for (const char* name : {"IHDR", "PLTE", "IDAT", "IEND", "bKGD", "hIST", "sBIT", "tRNS"})
        if (std::memcmp(t.data(), name, 4) == 0) return true;
    return false;
}

std::vector<uint8_t> palette_rgb(std::span<const std::array<uint8_t, 4>> palette) {
    std::vector<uint8_t> out;
    out.reserve(palette.size() * 3);
    for (const auto& e : palette) out.insert(out.end(), e.begin(), e.begin() + 3);
    return out;
}

std::vector<uint8_t> palette_alphas(std::span<const std::array<uint8_t, 4>> palette) {
    std::vector<uint8_t> out;
    for (const auto& e : palette) {
        if (e[3] == 255) break;
        out.push_back(e[3]);
    }
    return out;
}

Result<OptimizeReport> optimize(std::span<const uint8_t> input, const Deflater& deflater) {
    return optimize(input, deflater, worker_count());
}

Result<OptimizeReport> optimize(std::span<const uint8_t> input, const Deflater& deflater, unsigned max_threads) {
    max_threads = std::max(max_threads, 1u);
    // 1. Signature.
    if (input.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), input.begin()))
        return Error("not a PNG file");
    // 2, 3. Walk and screening.
    const std::vector<Chunk> chunks = QM_TRY(walk(input));
    bool has_iccp = false;
    for (const Chunk& c : chunks) {
        if (c.type == type_of("acTL")) return skip("animated PNG");
        if (is_critical(c.type) && c.type != type_of("IHDR") && c.type != type_of("PLTE") &&
            c.type != type_of("IDAT") && c.type != type_of("IEND"))
            return skip("unknown critical chunk");
        has_iccp |= c.type == type_of("iCCP");
    }
    // A damaged chunk must not come out of the optimiser with a fresh, valid CRC: every chunk
    // that would be copied is checked first, and a mismatch leaves the file alone. This comes
    // before the decode, which may be costly, so a damaged file is refused at once.
    // Critical chunks are checked here too, though rebuilt: the decoder would find a damaged one
    // only after the whole image. 16-bit files are skipped unread, damaged or not.
    for (const Chunk& c : chunks)
        if (c.type == type_of("IHDR") && c.data.size() == 13 && c.data[8] == 16) return skip("16-bit PNG");
    for (const Chunk& c : chunks) {
        if (is_rebuilt_chunk(c.type) && !is_critical(c.type)) continue;
        if (detail::crc32(c.type, c.data) == c.stored_crc) continue;
        Error wrong(fmt::format("chunk {} has a wrong CRC", type_text(c.type)));
        if (is_critical(c.type)) return std::move(wrong.context("PNG data"));
        return wrong;
    }
    // 4-8. Decode and candidates. The file is read twice, a row at a time, so that the picture
    // is never held whole beside the candidates, which hold the pixels in their own forms.
    // (16-bit files were set aside above.)
    const auto analyse_start = std::chrono::steady_clock::now();
    detail::Candidates found = QM_TRY(detail::candidates_of(input, !has_iccp));
    const uint32_t width = found.width, height = found.height;
    std::vector<PixelCandidate> candidates = std::move(found.candidates);

    // 9. Trials, side by side: each thread keeps the best of its own trials, and the best of those
    // is the one the trials would pick in list order (the smallest size, ties to the earlier
    // trial), whatever the threads and the order they ran in.
    struct Trial {
        std::size_t candidate;
        FilterStrategy strategy;
    };
    std::vector<Trial> trials;
    for (std::size_t ci = 0; ci < candidates.size(); ++ci)
        for (const FilterStrategy& s : strategies_for(candidates[ci])) trials.push_back({ci, s});
    // The adaptive strategies filter every row five times: they start first, so that no thread is
    // left with one of them at the end.
    std::vector<std::size_t> order(trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return trials[i].strategy.mode != 0; });
    struct Best {
        std::size_t trial = SIZE_MAX;
        std::size_t size = 0;
        std::optional<Error> error;
    };
    // Every thread holds one filtered image at a time, and only the winner's is made again: as
    // many threads as the memory budget allows, one at least, so that a very large image runs its
    // trials one by one.
    std::size_t filtered_bytes = 0;
    for (const PixelCandidate& c : candidates)
        filtered_bytes = std::max(filtered_bytes, c.rows.size() + (c.row_bytes ? c.rows.size() / c.row_bytes : 0));
    const std::size_t by_memory = kTrialMemoryBudget / std::max<std::size_t>(filtered_bytes, 1);
    const unsigned threads = unsigned(std::clamp<std::size_t>(
        std::min<std::size_t>({max_threads, trials.size(), by_memory}), 1, trials.size()));
    std::vector<Best> bests(threads);
    std::atomic<std::size_t> next{0};
    run_jobs(threads, threads, "png-opt-trials", [&](std::size_t t) {
        Best& mine = bests[t];
        detail::TrialCompressor trial(kTrialLevel);
        std::vector<uint8_t> filtered;
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
            const std::size_t i = order[k];
            const PixelCandidate& cand = candidates[trials[i].candidate];
            filter_image(cand, trials[i].strategy, filtered);
            auto compressed = trial.size(filtered);
            if (!compressed) {
                if (!mine.error) mine.error = std::move(compressed).error();
                continue;
            }
            const std::size_t size = *compressed + 4 * cand.palette.size();
            if (mine.trial == SIZE_MAX || size < mine.size || (size == mine.size && i < mine.trial)) {
                mine.trial = i;
                mine.size = size;
            }
        }
    });
    const Best* best = nullptr;
    for (const Best& b : bests) {
        if (b.error) return *b.error;
        if (b.trial != SIZE_MAX && (!best || b.size < best->size || (b.size == best->size && b.trial < best->trial)))
            best = &b;
    }
    if (!best) return Error("no trial ran");
    const std::size_t best_candidate = trials[best->trial].candidate, best_size = best->size;
    const FilterStrategy best_strategy = trials[best->trial].strategy;
    std::vector<uint8_t> best_filtered;
    filter_image(candidates[best_candidate], best_strategy, best_filtered);
    // The unfiltered rows are done with; the palette and the colour form stay for the new file.
    for (PixelCandidate& c : candidates) std::vector<uint8_t>().swap(c.rows);
    const double analyse_ms = ms_since(analyse_start);

    // 10, 11. Final compression: cut into the parts of this machine's threads whatever threads
    // run them, so that the stream is the same.
    const auto compress_start = std::chrono::steady_clock::now();
    std::vector<uint8_t> stream;
    if (const auto* z = std::get_if<Zopfli>(&deflater))
        stream = QM_TRY(detail::zopfli_stream(best_filtered, z->iterations, best_size, worker_count(), max_threads));
    else
        stream = QM_TRY(detail::general_stream(best_filtered, kStrongestLevel, worker_count(), max_threads));
    const double compress_ms = ms_since(compress_start);
    std::vector<uint8_t>().swap(best_filtered);

    // 12. The new file.
    const PixelCandidate& win = candidates[best_candidate];
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {win.bit_depth, win.colour_type, 0, 0, 0});
    const std::vector<uint8_t> plte = palette_rgb(win.palette);

    // Whether the image data changed: then unknown unsafe-to-copy chunks no longer apply.
    std::vector<uint8_t> old_idat, old_plte;
    std::span<const uint8_t> old_ihdr;
    for (const Chunk& c : chunks) {
        if (c.type == type_of("IDAT")) old_idat.insert(old_idat.end(), c.data.begin(), c.data.end());
        if (c.type == type_of("PLTE")) old_plte.assign(c.data.begin(), c.data.end());
        if (c.type == type_of("IHDR") && old_ihdr.empty()) old_ihdr = c.data;
    }
    const bool data_changed = !std::equal(old_ihdr.begin(), old_ihdr.end(), ihdr.begin(), ihdr.end()) ||
                              old_plte != plte || old_idat != stream;
    // An embedded profile must describe the output's colour model: GRAY for gray types, RGB for
    // colour and palette types.
    const bool gray_out = win.colour_type == 0 || win.colour_type == 4;
    auto keep = [&](const Chunk& c) {
        if (is_rebuilt_chunk(c.type)) return false;
        if (data_changed && !is_safe_to_copy(c.type) && !is_known_ancillary(c.type)) return false;
        if (c.type == type_of("iCCP")) return detail::icc_colour_space(c.data) == (gray_out ? "GRAY" : "RGB ");
        return true;
    };

    std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
    write_chunk(out, type_of("IHDR"), ihdr);
    std::size_t first_idat = chunks.size();
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type_of("IDAT")) {
            first_idat = i;
            break;
        }
    for (std::size_t i = 0; i < first_idat; ++i)
        if (keep(chunks[i])) write_chunk(out, chunks[i].type, chunks[i].data);
    if (win.colour_type == 3) {
        write_chunk(out, type_of("PLTE"), plte);
        const std::vector<uint8_t> alphas = palette_alphas(win.palette);
        if (!alphas.empty()) write_chunk(out, type_of("tRNS"), alphas);
    }
    write_chunk(out, type_of("IDAT"), stream);
    for (std::size_t i = first_idat; i < chunks.size(); ++i)
        if (keep(chunks[i])) write_chunk(out, chunks[i].type, chunks[i].data);
    write_chunk(out, type_of("IEND"), {});

    OptimizeReport report{NotSmaller{}, win.name, strategy_name(best_strategy), best_size, analyse_ms, compress_ms};
    // 13. Size test.
    if (out.size() >= input.size()) return report;
    // 14. Round trip, a row at a time: the new file decodes, and to the input's pixels.
    auto back = detail::RgbaRows::open(out);
    if (!back) return std::move(back).error().context("re-encoded PNG does not decode");
    auto original = QM_TRY(detail::RgbaRows::open(input));
    if ((*back)->width() != original->width() || (*back)->height() != original->height())
        return Error("re-encoded PNG does not match the original pixels");
    for (uint32_t y = 0; y < original->height(); ++y) {
        auto again = (*back)->next_row();
        if (!again) return std::move(again).error().context("re-encoded PNG does not decode");
        const std::span<const uint8_t> was = QM_TRY(original->next_row());
        if (!std::equal(was.begin(), was.end(), again->begin(), again->end()))
            return Error("re-encoded PNG does not match the original pixels");
    }
    report.outcome = Smaller{std::move(out)};
    return report;
}

}  // namespace qm::png_opt
