#include "swap/lookup_tables.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vexarin::swap {
namespace {

constexpr std::uint32_t kTableState = 1;  // 0 is an account not yet made a table

// The index past which the message reads `lookup`'s table: one more than its
// largest index.
std::size_t needed_length(const solana::AddressTableLookup& lookup) {
    std::size_t needed = 0;
    for (const std::uint8_t i : lookup.writable_indexes) needed = std::max<std::size_t>(needed, i + 1u);
    for (const std::uint8_t i : lookup.readonly_indexes) needed = std::max<std::size_t>(needed, i + 1u);
    return needed;
}

}  // namespace

core::Result<std::vector<solana::PublicKey>> read_lookup_table(std::span<const std::uint8_t> data) {
    if (data.size() < LOOKUP_TABLE_HEADER_BYTES) {
        return core::make_error(fmt::format("its {} bytes are fewer than a table's header", data.size()));
    }
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < 4; ++i) state |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    if (state != kTableState) return core::make_error(fmt::format("its state ({}) is not a lookup table's", state));
    const std::span<const std::uint8_t> body = data.subspan(LOOKUP_TABLE_HEADER_BYTES);
    if (body.size() % 32 != 0) {
        return core::make_error(fmt::format("its {} bytes of addresses are no whole number of addresses", body.size()));
    }
    std::vector<solana::PublicKey> addresses(body.size() / 32);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(i * 32), 32, addresses[i].bytes.begin());
    }
    return addresses;
}

core::Result<std::vector<solana::PublicKey>> loaded_addresses(const solana::Message& message,
                                                              const TableAddresses& tables) {
    std::vector<solana::PublicKey> writable;
    std::vector<solana::PublicKey> readonly;
    for (const auto& lookup : message.address_table_lookups) {
        const std::vector<solana::PublicKey>* addresses = tables(lookup.account_key);
        if (addresses == nullptr) {
            return core::make_error(fmt::format("lookup table {} is not known", lookup.account_key.to_base58()));
        }
        const auto take = [&](const std::vector<std::uint8_t>& indexes,
                              std::vector<solana::PublicKey>& into) -> core::Status {
            for (const std::uint8_t i : indexes) {
                if (i >= addresses->size()) {
                    return core::make_error(fmt::format("lookup table {} holds {} addresses, index {} is past its end",
                                                        lookup.account_key.to_base58(), addresses->size(), i));
                }
                into.push_back((*addresses)[i]);
            }
            return {};
        };
        if (auto fine = take(lookup.writable_indexes, writable); !fine) return fine.take_error();
        if (auto fine = take(lookup.readonly_indexes, readonly); !fine) return fine.take_error();
    }
    writable.insert(writable.end(), readonly.begin(), readonly.end());
    return writable;
}

const LookupTableCache::Table* LookupTableCache::find(const solana::PublicKey& key) const {
    const auto it = std::find_if(tables_.begin(), tables_.end(), [&](const Table& t) { return t.key == key; });
    return it == tables_.end() ? nullptr : &*it;
}

std::vector<solana::PublicKey> LookupTableCache::missing(const solana::Message& message) const {
    std::lock_guard lock(mutex_);
    std::vector<solana::PublicKey> out;
    for (const auto& lookup : message.address_table_lookups) {
        const Table* kept = find(lookup.account_key);
        const bool short_of = kept == nullptr || kept->addresses.size() < needed_length(lookup);
        if (short_of && std::find(out.begin(), out.end(), lookup.account_key) == out.end()) {
            out.push_back(lookup.account_key);
        }
    }
    return out;
}

void LookupTableCache::keep(const LookupTable& table) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(tables_.begin(), tables_.end(), [&](const Table& t) { return t.key == table.key; });
    if (it != tables_.end()) {
        // A later read of a table that only grows: the longer list is the truer.
        if (table.addresses.size() > it->addresses.size()) it->addresses = table.addresses;
        return;
    }
    if (capacity_ == 0) return;
    while (tables_.size() >= capacity_) tables_.pop_front();
    tables_.push_back(table);
}

core::Result<std::vector<solana::PublicKey>> LookupTableCache::loaded(const solana::Message& message,
                                                                      std::span<const LookupTable> fresh) const {
    std::lock_guard lock(mutex_);
    return loaded_addresses(message, [&](const solana::PublicKey& key) -> const std::vector<solana::PublicKey>* {
        for (const LookupTable& table : fresh) {
            if (table.key == key) return &table.addresses;
        }
        const Table* kept = find(key);
        return kept == nullptr ? nullptr : &kept->addresses;
    });
}

}  // namespace vexarin::swap
