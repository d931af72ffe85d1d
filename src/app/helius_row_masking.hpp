// The key-value row "HELIUS_RPC_URL", which the page reads (get_config), is
// kept masked by the command that writes it. A database of an older version
// holds the whole address there, its provider's key in the clear: when the
// agent opens such a file the row is masked. The key itself lives in
// settings.conf, where that version kept it as well; a settings file without
// a Helius URL takes the row's first, so the key is never lost. A row the
// settings cannot take (the file unreadable, an address the settings
// refuse) stays as it is, and is answered masked all the same.
//
//   auto masking = mask_older_helius_row(pool);
//   co_await std::move(masking);
#pragma once

#include "core/asio.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::app {

// Never fails the opening: a row left as it is is logged, without its key.
core::Task<void> mask_older_helius_row(database_pool::DatabasePool& pool);

}  // namespace vexarin::app
