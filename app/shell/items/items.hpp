// The history item commands: the actions a window takes on a saved capture by its item id.
// Starring runs at once; the others start their named job, and an edit of an item that an
// Editor Window already shows raises that window instead.
#pragma once

#include "app/shell/shell.hpp"

namespace qm::shell::items {

void history_item(Shell& shell, const ShellCommand& command);

void install_item_handlers(ShellHandlers& handlers);

}  // namespace qm::shell::items
