// qmtool codes, png-opt, sensitive, redact-findings and table: the content-analysis library
// driven from a shell.
//
// WORDS.json holds recognised lines: an array of lines, each either an array of words or an
// object {"text": ..., "rect": ..., "words": [...]} (a line without words stands for one word of
// its own text and box); a word is {"text": ..., "rect": [x, y, w, h]} or with "rect" as
// {"x": .., "y": .., "w": .., "h": ..}.
#include <fmt/core.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/atomic/write_atomic.hpp"
#include "core/codes/codes.hpp"
#include "core/image/codec.hpp"
#include "core/png_opt/png_opt.hpp"
#include "core/sensitive/sensitive.hpp"
#include "core/table/table.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using qmtool::ArgList;

std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string rect_text(const qm::PxRect& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h); }

// Keeps one code per line: backslash, tab, line feed and carriage return are escaped.
std::string one_line(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

int run_codes(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: qmtool codes IMAGE");
    auto img = qm::image::load_file(args[0]);
    if (!img) {
        std::fprintf(stderr, "qmtool: %s\n", img.error().to_string().c_str());
        return 1;
    }
    for (const auto& c : qm::codes::scan_codes(*img))
        std::printf("%s\t%s\t%s\n", std::string(c.format).c_str(), rect_text(c.rect).c_str(), one_line(c.text).c_str());
    return 0;
}

// The re-compression worker's choice: Zopfli with one iteration up to a million pixels, the
// general compressor beyond (and when the header cannot be read).
qm::png_opt::Deflater default_deflater(const std::vector<uint8_t>& in) {
    const bool ihdr_first = in.size() >= 24 && std::string_view(reinterpret_cast<const char*>(in.data()) + 12, 4) == "IHDR";
    if (!ihdr_first) return qm::png_opt::Miniz{};
    auto be = [&](std::size_t at) { return uint64_t(in[at]) << 24 | uint64_t(in[at + 1]) << 16 | uint64_t(in[at + 2]) << 8 | in[at + 3]; };
    if (be(16) * be(20) <= 1'000'000) return qm::png_opt::Zopfli{1};
    return qm::png_opt::Miniz{};
}

int run_png_opt(qmtool::Args args) {
    const char* usage = "usage: qmtool png-opt IN OUT [--level N]";
    ArgList a(args);
    std::string level;
    const bool has_level = a.option("--level", level);
    if (a.missing_value || a.positional().size() != 2) return qmtool::usage_error(usage);
    const auto in = read_bytes(a.positional()[0]);
    if (!in) {
        std::printf("error: cannot read %s\n", a.positional()[0].c_str());
        return 1;
    }
    qm::png_opt::Deflater deflater = default_deflater(*in);
    if (has_level) {
        unsigned n = 0;
        if (level.empty() || level.size() > 3 || level.find_first_not_of("0123456789") != std::string::npos ||
            (n = unsigned(std::stoul(level))) > 255)
            return qmtool::usage_error("--level takes 0 (strongest general level) or 1 ... 255 (Zopfli iterations)");
        deflater = n == 0 ? qm::png_opt::Deflater{qm::png_opt::Miniz{}} : qm::png_opt::Deflater{qm::png_opt::Zopfli{uint8_t(n)}};
    }
    auto r = qm::png_opt::optimize(*in, deflater);
    if (!r) {
        std::printf("error: %s\n", r.error().to_string().c_str());
        return 1;
    }
    const auto& report = r.value();
    if (const auto* s = std::get_if<qm::png_opt::Smaller>(&report.outcome)) {
        if (auto st = qm::image::write_atomic(a.positional()[1], std::span<const uint8_t>(s->bytes)); !st) {
            std::printf("error: %s\n", st.error().to_string().c_str());
            return 1;
        }
        std::printf("smaller %zu\n", s->bytes.size());
    } else if (const auto* k = std::get_if<qm::png_opt::Skipped>(&report.outcome)) {
        std::printf("skipped: %s\n", std::string(k->reason).c_str());
    } else {
        std::printf("not smaller\n");
    }
    if (!std::holds_alternative<qm::png_opt::Skipped>(report.outcome))
        std::fprintf(stderr, "colour %s, strategy %s, trial %zu bytes, analyse %.1f ms, compress %.1f ms, %s\n",
                     std::string(report.colour).c_str(), std::string(report.strategy).c_str(), report.trial_size,
                     report.analyse_ms, report.compress_ms, qm::png_opt::debug_text(deflater).c_str());
    return 0;
}

int run_sensitive(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: qmtool sensitive TEXT");
    const std::string_view text = args[0];
    for (const auto& s : qm::sensitive::scan_text(text))
        std::printf("%s\t%zu-%zu\t%s\n", std::string(qm::sensitive::kind_name(s.kind)).c_str(), s.start, s.end,
                    qm::sensitive::masked_label(s.kind, text.substr(s.start, s.end - s.start)).c_str());
    return 0;
}

qm::PxRect rect_of(const nlohmann::json& j) {
    qm::PxRect r;
    if (j.is_array() && j.size() == 4) return {j[0].get<int32_t>(), j[1].get<int32_t>(), j[2].get<int32_t>(), j[3].get<int32_t>()};
    if (j.is_object()) return {j.value("x", 0), j.value("y", 0), j.value("w", 0), j.value("h", 0)};
    throw std::runtime_error("a rect is [x, y, w, h] or {\"x\", \"y\", \"w\", \"h\"}");
}

qm::OcrWord word_of(const nlohmann::json& j) {
    return {j.at("text").get<std::string>(), rect_of(j.at("rect"))};
}

// The lines of a WORDS.json file, or an exit status.
std::optional<std::vector<std::vector<qm::OcrWord>>> read_lines(const std::string& path, int& status) {
    const auto bytes = read_bytes(path);
    if (!bytes) {
        std::fprintf(stderr, "qmtool: cannot read %s\n", path.c_str());
        status = 1;
        return std::nullopt;
    }
    try {
        const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end());
        std::vector<std::vector<qm::OcrWord>> lines;
        for (const auto& line : doc) {
            if (line.is_array()) {
                std::vector<qm::OcrWord> words;
                for (const auto& w : line) words.push_back(word_of(w));
                lines.push_back(std::move(words));
                continue;
            }
            qm::OcrLine l;
            l.text = line.value("text", std::string());
            if (line.contains("rect")) l.rect = rect_of(line["rect"]);
            for (const auto& w : line.value("words", nlohmann::json::array())) l.words.push_back(word_of(w));
            lines.push_back(qm::words_of(l));
        }
        return lines;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmtool: %s: %s\n", path.c_str(), e.what());
        status = 1;
        return std::nullopt;
    }
}

int run_redact_findings(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: qmtool redact-findings WORDS.json");
    int status = 0;
    const auto lines = read_lines(args[0], status);
    if (!lines) return status;
    for (const auto& hit : qm::sensitive::find_sensitive(*lines))
        std::printf("%s\t%s\t%s\n", std::string(qm::sensitive::kind_name(hit.kind)).c_str(), rect_text(hit.rect).c_str(),
                    hit.label.c_str());
    return 0;
}

int run_table(qmtool::Args args) {
    if (args.size() != 1) return qmtool::usage_error("usage: qmtool table WORDS.json");
    int status = 0;
    const auto lines = read_lines(args[0], status);
    if (!lines) return status;
    if (const auto t = qm::table::detect_table(*lines)) std::printf("%s\n", qm::table::to_tsv(*t).c_str());
    return 0;
}

qmtool::Command codes_cmd{"codes", "codes IMAGE                 FORMAT<TAB>X,Y,W,H<TAB>TEXT per decoded code (\\t \\n \\r \\\\ escaped)", run_codes};
qmtool::Command png_opt_cmd{"png-opt",
                            "png-opt IN OUT [--level N]  optimise a PNG (N 0: strongest general level, 1..255: Zopfli "
                            "iterations; default as the re-compression worker)",
                            run_png_opt};
qmtool::Command sensitive_cmd{"sensitive", "sensitive TEXT              KIND<TAB>START-END<TAB>MASKED-LABEL per finding", run_sensitive};
qmtool::Command redact_cmd{"redact-findings", "redact-findings WORDS.json  KIND<TAB>X,Y,W,H<TAB>LABEL per smart-redact finding",
                           run_redact_findings};
qmtool::Command table_cmd{"table", "table WORDS.json            the tab-separated table, or nothing", run_table};

}  // namespace
