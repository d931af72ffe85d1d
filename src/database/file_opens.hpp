// SQLite maps the index beside a WAL-mode file once per process, whichever
// connection of the process maps it first, and every other connection of the
// process to that file shares the mapping. A look at a file
// (database/file_check.hpp) maps that index read-only, so a writer of the
// agent opening the file meanwhile would find its own index read-only and
// fail at its first write ("attempt to write a readonly database"). The
// agent's connections to its files are therefore opened, and their index
// mapped, under one hold, and a look is made under the same hold: a look
// waits for an opening, an opening for a look. Held by one thread at a time,
// again by the same thread (an opening looks at its file first).
#pragma once

#include <functional>
#include <mutex>

namespace vexarin::database {

[[nodiscard]] std::unique_lock<std::recursive_mutex> hold_file_opens();

// Tests: `waiting` runs when a caller finds the hold taken by another thread,
// before it waits for it; `looking` runs while a look has the file open,
// after its first read. An empty function removes a hook.
void set_file_opens_wait_hook_for_testing(std::function<void()> waiting);
void set_look_hook_for_testing(std::function<void()> looking);
void run_look_hook();

}  // namespace vexarin::database
