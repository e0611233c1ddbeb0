// Texts are looked up for every visible label on every frame, so English and Spanish lookups must
// not allocate. This file counts allocations of the test executable's own thread.
#include <gtest/gtest.h>

#include "app/l10n/l10n.hpp"
#include "core/alloc_testing/alloc_count.hpp"

namespace qm::l10n {
namespace {

TEST(LookupCost, EnglishAndSpanishLookupsDoNotAllocate) {
    const std::string_view keys[] = {"shell.tray.quit", "overlay.px_suffix", "settings.language.es", "history.nope",
                                     "tray.quit", "", "overlay.keys.k.shift_drag_outside"};
    for (Language lang : {Language::english, Language::spanish}) {
        const long before = testing::thread_allocations();
        std::size_t total = 0;
        for (auto key : keys) total += tr_in(lang, key).size();
        EXPECT_EQ(testing::thread_allocations(), before) << "language " << int(lang);
        EXPECT_GT(total, 0u);
    }
    // The pseudo-locale builds a key's text once; later lookups find it without allocating.
    (void)tr_in(Language::pseudo, "shell.tray.settings");
    const long before = testing::thread_allocations();
    (void)tr_in(Language::pseudo, "shell.tray.settings");
    EXPECT_EQ(testing::thread_allocations(), before);
}

}  // namespace
}  // namespace qm::l10n
