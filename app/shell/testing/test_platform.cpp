// The shared shell test platform and fixture base, compiled once for every shell test.
#include "app/shell/test_platform.hpp"

namespace qm::shell::test {

Clock::time_point FakePlatform::now() { return t; }
bool FakePlatform::packaged() { return is_packaged; }
std::optional<std::uint64_t> FakePlatform::color_scheme() { return scheme; }
std::optional<std::array<std::uint8_t, 4>> FakePlatform::system_accent() { return accent; }
void FakePlatform::open_url(const workers::WorkerContext&, std::string url) { urls.push_back(std::move(url)); }
bool FakePlatform::restart(std::string_view) { return restarts; }
void FakePlatform::error_box(std::string text) { boxes.push_back(std::move(text)); }
void FakePlatform::flush_log() {}
// Throwing keeps the [[noreturn]] promise and still hands control back to the test, with the code
// in Exited.
void FakePlatform::exit_process(int code) { throw Exited{code}; }
Status FakePlatform::spawn_thread(std::string name, std::function<void()> body) {
    // Tested before either list is touched, so a refused start leaves no trace and the names and
    // bodies stay paired by index.
    if (threads_fail) return Error(thread_error);
    thread_names.push_back(std::move(name));
    threads.push_back(std::move(body));
    return ok();
}
Clearing FakePlatform::window_cleared(uint64_t window, const PxRect&) {
    cleared_asked.push_back(window);
    if (cleared.empty()) return Clearing::Cleared;
    // Copied out first, because the erase below destroys the element.
    const Clearing c = cleared.front();
    cleared.erase(cleared.begin());
    return c;
}

ShellHandlers with_stand_ins(ShellHandlers h) {
    // One generic lambda serves every slot signature: Result() is an empty value, and for a void
    // slot a plain return.
    h.for_each_slot([](std::string_view, auto& slot) {
        using Result = typename std::decay_t<decltype(slot)>::result_type;
        if (!slot) slot = [](auto&&...) { return Result(); };
    });
    return h;
}

ShellFixtureBase::ShellFixtureBase() = default;
ShellFixtureBase::~ShellFixtureBase() = default;

// The count is shared by the whole process, so it is cleared before and after each test.
void ShellFixtureBase::SetUp() { workers::LIVE_JOBS = 0; }
void ShellFixtureBase::TearDown() { workers::LIVE_JOBS = 0; }

std::unique_ptr<Shell> ShellFixtureBase::construct(StartupState st, ShellHandlers handlers) {
    ctx.begin_frame();
    auto s = std::make_unique<Shell>(ctx, std::move(st), platform, with_stand_ins(std::move(handlers)));
    platform->thread_names.clear();
    platform->threads.clear();
    auto [tx, rx] = channel<bool>();
    // Swapped in after the constructor has run, so maintenance_rx holds only wake-ups sent from
    // here on.
    s->maintenance_tx = std::move(tx);
    maintenance_rx = std::move(rx);
    return s;
}

std::vector<std::string> ShellFixtureBase::notices(const Shell& s) {
    std::vector<std::string> out;
    // Other queued commands are skipped, and the titles keep the queue's order.
    for (const auto& c : s.command_queue)
        if (const auto* n = std::get_if<cmd::Notify>(&c)) out.push_back(n->title);
    return out;
}

}  // namespace qm::shell::test
