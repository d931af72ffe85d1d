#include "solana/transaction.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace vexarin::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

constexpr std::uint8_t kVersionPrefix = 0x80;

core::Error truncated(std::string_view what, std::size_t offset) {
    return core::make_error(fmt::format("transaction truncated: {} at byte {}", what, offset));
}

core::Status append_count(Bytes& out, std::size_t n, std::string_view what) {
    if (n > std::numeric_limits<std::uint16_t>::max()) {
        return core::make_error(fmt::format("too many {} ({}, at most 65535)", what, n));
    }
    append_compact_u16(out, static_cast<std::uint16_t>(n));
    return {};
}

core::Status append_byte_list(Bytes& out, const Bytes& list, std::string_view what) {
    if (auto s = append_count(out, list.size(), what); !s) return s;
    out.insert(out.end(), list.begin(), list.end());
    return {};
}

template <std::size_t N>
void append_fixed(Bytes& out, const FixedBytes<N>& value) {
    out.insert(out.end(), value.bytes.begin(), value.bytes.end());
}

// A compact-u16 count of items of item_size bytes each, checked against what
// is left so that no allocation exceeds the input.
core::Result<std::uint16_t> read_count(Input in, std::size_t& offset, std::size_t item_size, std::string_view what) {
    const std::size_t at = offset;
    auto n = read_compact_u16(in, offset);
    if (!n) return core::make_error(fmt::format("{} count: {}", what, n.error()));
    if (static_cast<std::size_t>(*n) * item_size > in.size() - offset) {
        return truncated(fmt::format("{} {} declared at byte {}", *n, what, at), in.size());
    }
    return n;
}

core::Result<Bytes> read_byte_list(Input in, std::size_t& offset, std::string_view what) {
    auto n = read_count(in, offset, 1, what);
    if (!n) return n.take_error();
    Bytes out(in.begin() + static_cast<std::ptrdiff_t>(offset), in.begin() + static_cast<std::ptrdiff_t>(offset + *n));
    offset += *n;
    return out;
}

template <std::size_t N>
FixedBytes<N> read_fixed(Input in, std::size_t& offset) {
    FixedBytes<N> out;
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.bytes.begin());
    offset += N;
    return out;
}

}  // namespace

void append_compact_u16(Bytes& out, std::uint16_t value) {
    unsigned v = value;
    for (;;) {
        const auto low = static_cast<std::uint8_t>(v & 0x7f);
        v >>= 7;
        if (v == 0) {
            out.push_back(low);
            return;
        }
        out.push_back(static_cast<std::uint8_t>(low | 0x80));
    }
}

core::Result<std::uint16_t> read_compact_u16(Input bytes, std::size_t& offset) {
    unsigned value = 0;
    for (unsigned i = 0; i < 3; ++i) {
        if (offset + i >= bytes.size()) return truncated("compact-u16", offset + i);
        const std::uint8_t b = bytes[offset + i];
        value |= static_cast<unsigned>(b & 0x7f) << (7 * i);
        const bool more = (b & 0x80) != 0;
        if (i == 2 && (more || b > 0x03)) return core::make_error("compact-u16 does not fit 16 bits");
        // A last byte of zero after the first adds nothing: an alias of a
        // shorter form, which would let one value have two encodings.
        if (!more && b == 0 && i > 0) return core::make_error("compact-u16 not in its shortest form");
        if (!more) {
            offset += i + 1;
            return static_cast<std::uint16_t>(value);
        }
    }
    return core::make_error("compact-u16 does not fit 16 bits");  // not reached
}

core::Result<Bytes> encode_message(const Message& m) {
    Bytes out;
    if (m.version) {
        if (*m.version > 0x7f) return core::make_error(fmt::format("invalid message version {}", *m.version));
        out.push_back(static_cast<std::uint8_t>(kVersionPrefix | *m.version));
    } else if (!m.address_table_lookups.empty()) {
        return core::make_error("a legacy message cannot carry address lookup tables");
    }
    out.push_back(m.header.num_required_signatures);
    out.push_back(m.header.num_readonly_signed_accounts);
    out.push_back(m.header.num_readonly_unsigned_accounts);
    if (auto s = append_count(out, m.account_keys.size(), "account keys"); !s) return s.take_error();
    for (const auto& key : m.account_keys) append_fixed(out, key);
    append_fixed(out, m.recent_blockhash);
    if (auto s = append_count(out, m.instructions.size(), "instructions"); !s) return s.take_error();
    for (const auto& ix : m.instructions) {
        out.push_back(ix.program_id_index);
        if (auto s = append_byte_list(out, ix.accounts, "instruction accounts"); !s) return s.take_error();
        if (auto s = append_byte_list(out, ix.data, "instruction data bytes"); !s) return s.take_error();
    }
    if (m.version) {
        if (auto s = append_count(out, m.address_table_lookups.size(), "address table lookups"); !s) {
            return s.take_error();
        }
        for (const auto& lookup : m.address_table_lookups) {
            append_fixed(out, lookup.account_key);
            if (auto s = append_byte_list(out, lookup.writable_indexes, "lookup indexes"); !s) return s.take_error();
            if (auto s = append_byte_list(out, lookup.readonly_indexes, "lookup indexes"); !s) return s.take_error();
        }
    }
    return out;
}

core::Result<Message> decode_message(Input in, std::size_t& offset) {
    Message m;
    if (offset >= in.size()) return truncated("message", offset);
    if ((in[offset] & kVersionPrefix) != 0) {
        const std::uint8_t version = in[offset] & 0x7f;
        if (version != 0) return core::make_error(fmt::format("unsupported message version {}", version));
        m.version = version;
        ++offset;
    }
    if (in.size() - offset < 3) return truncated("message header", offset);
    m.header.num_required_signatures = in[offset];
    m.header.num_readonly_signed_accounts = in[offset + 1];
    m.header.num_readonly_unsigned_accounts = in[offset + 2];
    offset += 3;

    auto keys = read_count(in, offset, 32, "account keys");
    if (!keys) return keys.take_error();
    m.account_keys.reserve(*keys);
    for (std::size_t i = 0; i < *keys; ++i) m.account_keys.push_back(read_fixed<32>(in, offset));

    if (in.size() - offset < 32) return truncated("recent blockhash", offset);
    m.recent_blockhash = read_fixed<32>(in, offset);

    // Each instruction takes at least 3 bytes (index and two empty lists).
    auto count = read_count(in, offset, 3, "instructions");
    if (!count) return count.take_error();
    m.instructions.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        CompiledInstruction ix;
        if (offset >= in.size()) return truncated("instruction", offset);
        ix.program_id_index = in[offset++];
        auto accounts = read_byte_list(in, offset, "instruction accounts");
        if (!accounts) return accounts.take_error();
        ix.accounts = std::move(*accounts);
        auto data = read_byte_list(in, offset, "instruction data bytes");
        if (!data) return data.take_error();
        ix.data = std::move(*data);
        m.instructions.push_back(std::move(ix));
    }

    if (m.version) {
        // Each lookup takes at least 34 bytes (address and two empty lists).
        auto lookups = read_count(in, offset, 34, "address table lookups");
        if (!lookups) return lookups.take_error();
        m.address_table_lookups.reserve(*lookups);
        for (std::size_t i = 0; i < *lookups; ++i) {
            AddressTableLookup lookup;
            if (in.size() - offset < 32) return truncated("lookup table address", offset);
            lookup.account_key = read_fixed<32>(in, offset);
            auto writable = read_byte_list(in, offset, "lookup indexes");
            if (!writable) return writable.take_error();
            lookup.writable_indexes = std::move(*writable);
            auto readonly = read_byte_list(in, offset, "lookup indexes");
            if (!readonly) return readonly.take_error();
            lookup.readonly_indexes = std::move(*readonly);
            m.address_table_lookups.push_back(std::move(lookup));
        }
    }
    return m;
}

core::Result<Bytes> encode_transaction(const Transaction& tx) {
    Bytes out;
    if (auto s = append_count(out, tx.signatures.size(), "signatures"); !s) return s.take_error();
    for (const auto& sig : tx.signatures) append_fixed(out, sig);
    auto message = encode_message(tx.message);
    if (!message) return message.take_error();
    out.insert(out.end(), message->begin(), message->end());
    return out;
}

core::Result<Transaction> decode_transaction(Input in) {
    Transaction tx;
    std::size_t offset = 0;
    auto sigs = read_count(in, offset, 64, "signatures");
    if (!sigs) return sigs.take_error();
    tx.signatures.reserve(*sigs);
    for (std::size_t i = 0; i < *sigs; ++i) tx.signatures.push_back(read_fixed<64>(in, offset));
    auto message = decode_message(in, offset);
    if (!message) return message.take_error();
    tx.message = std::move(*message);
    return tx;
}

core::Result<Transaction> decode_transaction_base64(std::string_view text) {
    ensure_sodium();
    Bytes bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        const std::size_t at = end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
        return core::make_error(fmt::format("invalid base64 at character {}", at));
    }
    bytes.resize(length);
    return decode_transaction(bytes);
}

core::Result<std::string> encode_transaction_base64(const Transaction& tx) {
    auto bytes = encode_transaction(tx);
    if (!bytes) return bytes.take_error();
    ensure_sodium();
    std::string text(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes->data(), bytes->size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

core::Status check_sole_signer(const Message& message, const PublicKey& wallet) {
    const auto required = message.header.num_required_signatures;
    if (required == 0) return core::make_error("the message requires no signature");
    if (required > 1) {
        return core::make_error(fmt::format("the message requires {} signers, only the wallet can sign", required));
    }
    if (message.account_keys.empty()) return core::make_error("the message names no signer account");
    if (message.account_keys.front() != wallet) {
        return core::make_error(fmt::format("the message's signer {} is not the wallet {}",
                                            message.account_keys.front().to_base58(), wallet.to_base58()));
    }
    return {};
}

core::Status sign_transaction(Transaction& tx, const Keypair& keypair) {
    if (auto sole = check_sole_signer(tx.message, keypair.public_key()); !sole) return sole;
    auto message = encode_message(tx.message);
    if (!message) return message.take_error();
    tx.signatures.assign(1, keypair.sign(*message));
    return {};
}

}  // namespace vexarin::solana
