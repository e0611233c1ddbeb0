// The single-instance listener's frame parser on any bytes, delivered in any pieces: the state
// only moves forward as bytes arrive, a whole message's payload decodes, and a list of arguments
// sent through encode and decode comes back.
#include "core/naming/utf8.hpp"
#include "fuzz/fuzz.hpp"
#include "platform/instance/instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    using Kind = system::FrameState::Kind;
    const std::string_view bytes = fuzz::text_of(data, size);
    Kind last = Kind::Incomplete;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto f = system::frame_state(bytes.substr(0, n));
        if (last != Kind::Incomplete) fuzz::check(f.kind == last, "a settled frame stays settled");
        if (f.kind == Kind::Incomplete) fuzz::check(n < f.need, "incomplete means bytes are missing");
        if (f.kind == Kind::Complete) {
            fuzz::check(n >= 12 + std::size_t(f.len) && f.len <= system::kMaxPayload, "complete within the limit");
            (void)system::decode_payload(bytes.substr(12, f.len));
        }
        last = f.kind;
        if (n > 64 && f.kind == Kind::Incomplete) n = std::max(n, std::min(bytes.size(), f.need) - 1);
    }
    // Arguments: the input split at NUL bytes, each valid UTF-8, round-trips.
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i)
        if (i == bytes.size() || bytes[i] == '\0') {
            args.push_back(utf8::to_lossy(bytes.substr(start, i - start)));
            start = i + 1;
        }
    const auto back = system::decode_payload(system::encode_payload(args));
    if (!(args.size() == 1 && args[0].empty())) fuzz::check(back == args, "arguments round-trip");
    return 0;
}
