// The events of the database's writing: the page shows a lasting warning
// from the first until the second.
//
//   database-write-error      {failed, held, message}
//   database-write-recovered  {dropped, failed, stored}
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"

namespace vexarin::events {

// Writes fail (a full disk, an I/O error): `failed` writes have failed since
// the spell began, `held` feed trades wait to be written again, `message` is
// the database's own error text.
Event database_write_error(std::uint64_t failed, std::uint64_t held, std::string_view message);

// Writing works again: of the spell's `failed` writes, `stored` held feed
// trades have now been written and `dropped` were given up (the hold was full).
Event database_write_recovered(std::uint64_t failed, std::uint64_t stored, std::uint64_t dropped);

}  // namespace vexarin::events
