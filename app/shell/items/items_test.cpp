// The history item commands: their jobs, the raise of an open editor, starring with a reload.
#include "app/shell/items/items.hpp"

#include "app/l10n/l10n.hpp"
#include "app/shell/windows/test_shell.hpp"
#include "history/store.hpp"

namespace qm::shell::test {
namespace {

// Installs the window handlers next to the item handlers, because raising an editor and reloading
// the history go through the windows code.
class ItemsTest : public ShellFixture {
protected:
    std::unique_ptr<Shell> shell() {
        ShellHandlers h;
        windows::install_window_handlers(h);
        items::install_item_handlers(h);
        return make(h);
    }
};

// The names are compared as one ordered list, so a missing, extra or swapped job fails the test.
// DeleteItem stands in the table twice to show that equal commands are not merged.
TEST_F(ItemsTest, EachCommandStartsItsJob) {
    auto s = shell();
    const std::pair<ShellCommand, std::string> cases[] = {
        {cmd::OpenItem{1}, "open-item"},       {cmd::RevealItem{1}, "reveal-item"},
        {cmd::DeleteItem{1}, "delete-item"},   {cmd::DeleteItem{1}, "delete-item"},
        {cmd::CopyItemText{1}, "copy-text"},   {cmd::CopyItemImage{1}, "copy-image"},
        {cmd::PinItem{1}, "pin-item"},         {cmd::AddToCanvas{1}, "add-to-canvas"},
        {cmd::EditItem{1}, "edit-item"},
    };
    std::vector<std::string> want;
    for (const auto& [c, name] : cases) {
        s->perform_action(c);
        want.push_back(name);
    }
    EXPECT_EQ(jobs, want) << "two deletes of one item are two jobs";
}

TEST_F(ItemsTest, EditItemRaisesTheWindowThatEditsIt) {
    auto s = shell();
    EditorRequest r;
    r.base = Rgba::new_(10, 10);
    r.editing = 9;
    r.name = "n";
    windows::open_editor_window(*s, r);
    s->perform_action(cmd::EditItem{9});
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(side.raised, (std::vector<std::string>{"n - Quillmark Editor"}));
    // With the editor gone the same command finds no match in editor_windows and has to fall
    // through to the job.
    s->editor_windows.clear();
    s->perform_action(cmd::EditItem{9});
    EXPECT_EQ(jobs, (std::vector<std::string>{"edit-item"}));
}

TEST_F(ItemsTest, StarringReloadsTheWindowEvenWhenItFailsKeepingItsThumbnails) {
    qm::testing::TempDir dir;
    auto s = shell();
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store.ok());
    s->state.history = *store;
    // Only the dirty flag is checked here, so this step holds whether or not the store accepts the
    // id.
    s->perform_action(cmd::StarItem{12345, true});
    EXPECT_TRUE(s->dirty);
    windows::open_history(*s);
    auto& w = windows::window_set(*s).history->state;
    // Cleared by hand so that the true expected below can only come from the failing star.
    w.reload = false;
    // One entry goes into each thumbnail set: the reload must forget the failed one, so that it
    // can be tried again, and keep the loaded and the requested ones.
    w.thumbs_failed.insert({1, 1});
    w.thumbs.insert({2, 300}, gui::Texture{});
    w.thumbs_requested.insert({3, 400});
    s->command_queue.clear();
    s->state.history = nullptr;  // the store is gone: the star cannot be written
    s->perform_action(cmd::StarItem{12345, true});
    EXPECT_TRUE(w.reload);
    EXPECT_TRUE(w.thumbs_failed.empty());
    EXPECT_TRUE(w.thumbs.contains({2, 300})) << "the reload keeps the thumbnails of unchanged files";
    EXPECT_TRUE(w.thumbs_requested.contains({3, 400})) << "and the requests on their way";
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.star.failed"))}));
}

}  // namespace
}  // namespace qm::shell::test
