// The start plan chosen from the command line, and small text helpers of the start-up.
#include "app/startup/startup.hpp"

#include "core/base/debug_text.hpp"

#include <fmt/core.h>

namespace qm::startup {

StartPlan choose_plan(const cli::Cli& cli, std::span<const std::string> args) {
    if (cli::runs_in_instance(cli))
        return plan::Forward{cli::forwarded_line(cli, args),
                             cli.command ? std::optional(cli::to_shell_command(*cli.command)) : std::nullopt};
    // Reading the command here relies on `runs_in_instance` having returned true for a command
    // line without one.
    const auto& c = *cli.command;
    if (std::holds_alternative<cli::Quit>(c)) return plan::Quit{};
    if (auto* w = std::get_if<cli::Window>(&c)) return plan::Headless{WindowJob{*w->out, w->cursor}};
    if (auto* f = std::get_if<cli::Full>(&c)) return plan::Headless{FullJob{f->monitor, *f->out, f->cursor}};
    // Whatever is left must be `Ocr`: `std::get` throws `std::bad_variant_access` for any other
    // command, so a new headless command needs its own branch above.
    return plan::Headless{OcrJob{*std::get<cli::Ocr>(c).file}};
}

std::optional<std::uint32_t> parse_u32_env(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view v = *value;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!v.empty() && space(v.front())) v.remove_prefix(1);
    while (!v.empty() && space(v.back())) v.remove_suffix(1);
    // Only one plus sign is dropped, after the trimming: " +42\n" gives 42, while "++5", "+ 5" and
    // "-1" fail at the digit check, and a lone "+" is empty.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps `n` below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap however long the text: 4294967295 passes, 4294967296 does not.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

std::string debug_list(std::span<const std::string> list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives "[]".
        if (i) out += ", ";
        out += debug_quote(list[i]);
    }
    return out + "]";
}

}  // namespace qm::startup
