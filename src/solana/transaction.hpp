// The transaction wire format: a compact-u16 count of 64-byte signatures, then
// the message. A message is legacy, or versioned when its first byte has the
// top bit set (0x80 | version; only version 0 exists). Version 0 adds address
// lookup tables, which are carried through as they came (never resolved).
//
// message  = [prefix 0x80] header(3 bytes) keys(compact-u16 n, n x 32)
//            blockhash(32) instructions(compact-u16 n, n x instruction)
//            [lookups(compact-u16 n, n x lookup)]                (v0 only)
// instruction = program index(1) accounts(compact-u16 n, n x 1) data(compact-u16 n, n x 1)
// lookup      = table address(32) writable(compact-u16 n, n x 1) readonly(compact-u16 n, n x 1)
//
// Decoding reads outside bytes: every count is checked against what is left
// before anything is allocated, and a malformed input is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "solana/keys.hpp"

namespace vexarin::solana {

// compact-u16: 7 bits a byte, low bits first, the top bit saying that another
// byte follows; at most 3 bytes.
void append_compact_u16(std::vector<std::uint8_t>& out, std::uint16_t value);
// Reads one compact-u16 at offset and moves offset past it. Errors: the input
// ends inside it, it does not fit 16 bits, or it is not in its shortest form.
core::Result<std::uint16_t> read_compact_u16(std::span<const std::uint8_t> bytes, std::size_t& offset);

struct MessageHeader {
    std::uint8_t num_required_signatures = 0;
    std::uint8_t num_readonly_signed_accounts = 0;
    std::uint8_t num_readonly_unsigned_accounts = 0;
    friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

struct CompiledInstruction {
    std::uint8_t program_id_index = 0;
    std::vector<std::uint8_t> accounts;  // indexes into the message's accounts
    std::vector<std::uint8_t> data;
    friend bool operator==(const CompiledInstruction&, const CompiledInstruction&) = default;
};

struct AddressTableLookup {
    PublicKey account_key;
    std::vector<std::uint8_t> writable_indexes;
    std::vector<std::uint8_t> readonly_indexes;
    friend bool operator==(const AddressTableLookup&, const AddressTableLookup&) = default;
};

struct Message {
    std::optional<std::uint8_t> version;  // none: legacy; 0: version 0
    MessageHeader header;
    std::vector<PublicKey> account_keys;
    Hash recent_blockhash;
    std::vector<CompiledInstruction> instructions;
    std::vector<AddressTableLookup> address_table_lookups;  // version 0 only
    friend bool operator==(const Message&, const Message&) = default;
};

struct Transaction {
    std::vector<Signature> signatures;
    Message message;
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// The bytes that signers sign. Errors: a list longer than a compact-u16 can
// count, or lookup tables on a legacy message.
core::Result<std::vector<std::uint8_t>> encode_message(const Message& message);
// A message read at offset (offset moves past it).
core::Result<Message> decode_message(std::span<const std::uint8_t> bytes, std::size_t& offset);

core::Result<std::vector<std::uint8_t>> encode_transaction(const Transaction& tx);
// A transaction read from the front of bytes; bytes after its message are
// ignored.
core::Result<Transaction> decode_transaction(std::span<const std::uint8_t> bytes);

// The same through standard padded base64, the form peers exchange. Decoding
// errors begin "invalid base64" for text that is not canonical base64.
core::Result<Transaction> decode_transaction_base64(std::string_view text);
core::Result<std::string> encode_transaction_base64(const Transaction& tx);

// Whether `wallet` is the message's one and only signer, in the first account
// slot (and so its fee payer). Errors name which requirement failed.
core::Status check_sole_signer(const Message& message, const PublicKey& wallet);

// Signs tx as its one and only signer: the message must require exactly one
// signature, from keypair's public key in the first account slot. The
// signature list becomes that one signature (whatever slots it had before);
// the message is not changed. Errors name which requirement failed.
core::Status sign_transaction(Transaction& tx, const Keypair& keypair);

}  // namespace vexarin::solana
