/*
 * Tests the path a transaction takes from compact lengths through message compilation and wire
 * encoding to signing, base64 and back. Most tests start from one signed-by-nobody fixture or from
 * hex written out by hand, change one thing, and compare exact bytes or exact error text. Byte
 * offsets written into the tests, such as 65 for the start of the message, follow from that
 * fixture's layout, so changing the fixture means recomputing them. The fuzz tests at the end
 * damage valid inputs with fixed random seeds, so a failing round can be repeated.
 */
#include "solana/transaction.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "solana/hex.hpp"
#include "solana/instruction.hpp"

namespace vexarin::solana {
namespace {

using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kWalletSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half is written out instead of derived, so the expected wire bytes do not depend on
// the key code under test.
constexpr const char* kWalletPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

Keypair wallet() { return Keypair::from_seed(from_hex(kWalletSeed)).value(); }

// A key made of one repeated byte is easy to spot in a hex dump and can be written as repeat_hex
// of the same byte. No private key belongs to it here, so these keys serve as accounts, tables and
// blockhashes, not as signing keys.
PublicKey filled(std::uint8_t b) {
    PublicKey k;
    k.bytes.fill(b);
    return k;
}

std::string repeat_hex(const char* byte_hex, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += byte_hex;
    return out;
}

// A version 0 swap-like transaction: the wallet pays, two more accounts in the
// message, two lookup tables, one instruction with a 300-byte payload (its
// length needs two compact-u16 bytes), and the unfilled signature slot a
// service leaves for the wallet.
Transaction v0_fixture() {
    // Offsets on the wire: byte 0 is the signature count, 1 to 64 the empty signature, 65 the
    // version prefix, 66 to 68 the header, 69 the key count, 70 to 197 the four keys, and 198 to
    // 229 the blockhash.
    Transaction tx;
    tx.signatures.push_back(Signature{});
    Message& m = tx.message;
    m.version = 0;
    // One signer that is writable, no read-only signer, and two read-only accounts at the end of
    // the key list: 0x32 and the token program. That leaves 0x31 writable.
    m.header = {1, 0, 2};
    m.account_keys = {wallet().public_key(), filled(0x31), filled(0x32), token_program_id()};
    m.recent_blockhash = filled(0x22);
    // Program index 3 is the token program. Only four keys are in the message, so accounts 4 and 5
    // point at addresses loaded from the lookup tables. The length 300 is written as ac 02: the
    // low seven bits 0x2c with the continuation bit, then 300 >> 7 = 2.
    m.instructions.push_back({3, {0, 1, 4, 5}, Bytes(300, 0xab)});
    // An instruction without accounts or data covers zero-length lists, which still take one count
    // byte each.
    m.instructions.push_back({2, {}, {}});
    m.address_table_lookups.push_back({filled(0x41), {0, 7}, {3}});
    // This table has an empty writable list before a filled read-only one, so a decoder that mixes
    // up the two lists fails the comparison.
    m.address_table_lookups.push_back({filled(0x42), {}, {1, 2, 9}});
    return tx;
}

// Each byte carries seven bits, lowest first, and its top bit says that another byte follows. The
// cases sit where the length grows: 0x7f fits one byte, 0x80 becomes 80 01, 0x3fff is the last
// two-byte value and 0x4000 needs three.
TEST(CompactU16, EncodesAndDecodesTheBoundaries) {
    struct Case {
        std::uint16_t value;
        std::string hex;
    };
    const Case cases[] = {
        {0, "00"},     {1, "01"},       {0x7f, "7f"},         {0x80, "8001"},
        {0xff, "ff01"}, {0x3fff, "ff7f"}, {0x4000, "808001"}, {0xffff, "ffff03"},
    };
    for (const auto& c : cases) {
        Bytes out;
        append_compact_u16(out, c.value);
        EXPECT_EQ(to_hex(out), c.hex);
        std::size_t offset = 0;
        auto back = read_compact_u16(out, offset);
        ASSERT_TRUE(back.ok()) << c.hex;
        EXPECT_EQ(*back, c.value);
        EXPECT_EQ(offset, out.size());
    }
}

// Each value has one accepted spelling. 80 00 would read as 0 with a useless second byte, and ff
// ff 04 would be 0x3fff + (4 << 14) = 81919, above 65535. A continuation bit on the third byte is
// refused as well, since no 16-bit value needs a fourth.
TEST(CompactU16, RefusesTruncatedOversizedAndAliasForms) {
    struct Case {
        std::string hex;
        std::string error;
    };
    const Case cases[] = {
        {"", "transaction truncated: compact-u16 at byte 0"},
        {"80", "transaction truncated: compact-u16 at byte 1"},
        {"ffff", "transaction truncated: compact-u16 at byte 2"},
        {"8000", "compact-u16 not in its shortest form"},
        {"808000", "compact-u16 not in its shortest form"},
        {"ffff04", "compact-u16 does not fit 16 bits"},
        {"ffff83", "compact-u16 does not fit 16 bits"},
        {"808080", "compact-u16 does not fit 16 bits"},
    };
    for (const auto& c : cases) {
        std::size_t offset = 0;
        auto value = read_compact_u16(from_hex(c.hex), offset);
        ASSERT_FALSE(value.ok()) << c.hex;
        EXPECT_EQ(value.error(), c.error) << c.hex;
        // The caller's offset stays put on failure, even though the error text names the later
        // byte where the input gave out.
        EXPECT_EQ(offset, 0u);
    }
}

TEST(Transaction, CloseAccountCompilesToTheExpectedLegacyBytes) {
    const auto owner = wallet().public_key();
    const auto account = filled(0x11);
    // The owner is passed both as the receiver of the balance and as the authority, so three
    // account references must shrink to two keys plus the program.
    auto message = compile_legacy_message({close_account_instruction(account, owner, owner)}, owner, filled(0x22));
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_FALSE(message->version.has_value());

    // Piece by piece: the header 1, 0, 1; three keys (owner, account, token program); the
    // blockhash; one instruction with program index 2, three accounts 1, 0, 0, and one data byte
    // 9. No version prefix precedes the header, which is what marks the message as legacy.
    const std::string expected = std::string("010001") + "03" + kWalletPublic + repeat_hex("11", 32) +
                                 "06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9" +
                                 repeat_hex("22", 32) + "01" + "02" + "03010000" + "0109";
    auto bytes = encode_message(*message);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(to_hex(*bytes), expected);

    // The transaction starts with no signature slot at all; signing has to create it.
    Transaction tx{{}, *message};
    ASSERT_TRUE(sign_transaction(tx, wallet()).ok());
    ASSERT_EQ(tx.signatures.size(), 1u);
    EXPECT_TRUE(verify(owner, *bytes, tx.signatures[0]));
    auto wire = encode_transaction(tx);
    ASSERT_TRUE(wire.ok());
    EXPECT_EQ(to_hex(*wire), "01" + to_hex(tx.signatures[0].bytes) + expected);
}

TEST(Transaction, CompilerMergesRolesAndOrdersSignersFirst) {
    const auto payer = filled(0x01);
    const auto cosigner = filled(0x02);
    const auto program = filled(0x03);
    const auto written = filled(0x04);
    const auto read = filled(0x05);
    // The payer appears with neither flag and `read` appears twice with different flags. A key's
    // roles are joined over all its uses, so a weaker mention must not take away signing or
    // writing.
    const Instruction ix{program, {{read, false, false}, {written, false, true}, {cosigner, true, false},
                                   {read, false, true}, {payer, false, false}}, {1, 2}};
    auto m = compile_legacy_message({ix}, payer, filled(0x09));
    ASSERT_TRUE(m.ok());
    // payer (signer, writable), cosigner (signer, read-only), read then written
    // (both writable now: `read` was written by its second use), program.
    EXPECT_EQ(m->account_keys, (std::vector<PublicKey>{payer, cosigner, read, written, program}));
    // Two signers, one of them read-only (the cosigner), and one read-only account that does not
    // sign (the program).
    EXPECT_EQ(m->header, (MessageHeader{2, 1, 1}));
    ASSERT_EQ(m->instructions.size(), 1u);
    EXPECT_EQ(m->instructions[0].program_id_index, 4);
    // Indexes follow the order of the instruction's own account list, with the repeated key kept:
    // read, written, cosigner, read, payer. `read` comes before `written` in the key list because
    // it was mentioned first, although it became writable later.
    EXPECT_EQ(m->instructions[0].accounts, (Bytes{2, 3, 1, 2, 0}));
}

TEST(Transaction, VersionZeroRoundTripKeepsLookupTablesAndReplacesOnlyTheSignature) {
    const auto fixture = v0_fixture();
    auto wire = encode_transaction(fixture);
    ASSERT_TRUE(wire.ok()) << wire.error();
    // One signature slot, then the version prefix and the header.
    EXPECT_EQ(to_hex(Bytes(wire->begin(), wire->begin() + 1)), "01");
    // The message starts at 65, after one count byte and one 64-byte signature. 0x80 is version 0
    // with the top bit set, followed by the header 1, 0, 2.
    EXPECT_EQ(to_hex(Bytes(wire->begin() + 65, wire->begin() + 69)), "80010002");

    auto base64 = encode_transaction_base64(fixture);
    ASSERT_TRUE(base64.ok());
    auto decoded = decode_transaction_base64(*base64);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, fixture);

    auto signed_tx = *decoded;
    ASSERT_TRUE(sign_transaction(signed_tx, wallet()).ok());
    auto signed_wire = encode_transaction(signed_tx);
    ASSERT_TRUE(signed_wire.ok());
    ASSERT_EQ(signed_wire->size(), wire->size());
    // Everything after the signature is the service's message, byte for byte.
    EXPECT_EQ(Bytes(signed_wire->begin() + 65, signed_wire->end()), Bytes(wire->begin() + 65, wire->end()));
    const Bytes message_bytes(wire->begin() + 65, wire->end());
    // The signature is checked against the bytes cut from the first encoding, version prefix
    // included, so it covers exactly what the service sent and not a rebuilt message.
    EXPECT_TRUE(verify(wallet().public_key(), message_bytes, signed_tx.signatures[0]));
    EXPECT_EQ(to_hex(encode_message(signed_tx.message).value()), to_hex(message_bytes));
}

// Bytes put together by hand catch a mistake made alike in encoder and decoder, which a round trip
// would let through.
TEST(Transaction, VersionZeroDecodesAHandAssembledMessage) {
    // One empty signature slot, prefix 0x80, header, two keys, blockhash, one
    // instruction (program 1, accounts 0 and 2, data 09 01), one lookup table
    // (writable index 5, read-only 6 and 7).
    const std::string hex = "01" + repeat_hex("00", 64) + "80" + "010001" + "02" + kWalletPublic +
                            "06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9" +
                            repeat_hex("22", 32) + "01" + "01" + "020002" + "020901" + "01" +
                            repeat_hex("41", 32) + "0105" + "020607";
    auto tx = decode_transaction(from_hex(hex));
    ASSERT_TRUE(tx.ok()) << tx.error();
    const Message& m = tx->message;
    ASSERT_EQ(tx->signatures.size(), 1u);
    EXPECT_EQ(m.version, std::optional<std::uint8_t>(0));
    EXPECT_EQ(m.header, (MessageHeader{1, 0, 1}));
    EXPECT_EQ(m.account_keys, (std::vector<PublicKey>{wallet().public_key(), token_program_id()}));
    EXPECT_EQ(m.recent_blockhash, filled(0x22));
    ASSERT_EQ(m.instructions.size(), 1u);
    // Account 2 lies past the two keys in the message, so it refers to an address from the lookup
    // table. The decoder keeps such indexes as they are.
    EXPECT_EQ(m.instructions[0], (CompiledInstruction{1, {0, 2}, {9, 1}}));
    ASSERT_EQ(m.address_table_lookups.size(), 1u);
    EXPECT_EQ(m.address_table_lookups[0], (AddressTableLookup{filled(0x41), {5}, {6, 7}}));
    EXPECT_EQ(to_hex(encode_transaction(*tx).value()), hex);
}

// However many slots come in, three or none, one remains after signing, matching the single signer
// the header asks for.
TEST(Transaction, SigningDiscardsEverySlotTheServiceLeft) {
    auto tx = v0_fixture();
    tx.signatures.assign(3, Signature{});
    ASSERT_TRUE(sign_transaction(tx, wallet()).ok());
    EXPECT_EQ(tx.signatures.size(), 1u);
    tx.signatures.clear();
    ASSERT_TRUE(sign_transaction(tx, wallet()).ok());
    EXPECT_EQ(tx.signatures.size(), 1u);
}

TEST(Transaction, SigningRefusesMessagesTheWalletCannotSignAlone) {
    const auto other = filled(0x77);
    struct Case {
        std::string name;
        // A plain function pointer takes only lambdas that capture nothing, so the foreign key is
        // handed in as an argument.
        void (*change)(Message&, const PublicKey&);
        std::string error;
    };
    const Case cases[] = {
        {"no signer", [](Message& m, const PublicKey&) { m.header.num_required_signatures = 0; },
         "the message requires no signature"},
        {"two signers", [](Message& m, const PublicKey&) { m.header.num_required_signatures = 2; },
         "the message requires 2 signers, only the wallet can sign"},
        {"no accounts", [](Message& m, const PublicKey&) { m.account_keys.clear(); },
         "the message names no signer account"},
        {"another payer", [](Message& m, const PublicKey& o) { m.account_keys[0] = o; },
         "the message's signer " + other.to_base58() + " is not the wallet " + wallet().public_key().to_base58()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = v0_fixture();
        c.change(tx.message, other);
        // A refused signing must leave the whole transaction as it was, the empty signature slot
        // included.
        const auto before = tx;
        auto status = sign_transaction(tx, wallet());
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(tx, before);
    }
}

TEST(Transaction, DecodingIgnoresBytesAfterTheMessage) {
    auto wire = encode_transaction(v0_fixture()).value();
    // The message is read by its own counts, so extra bytes are not an error. They are also not
    // kept: encoding the decoded value again gives the shorter input.
    wire.insert(wire.end(), {1, 2, 3});
    auto decoded = decode_transaction(wire);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, v0_fixture());
}

TEST(Transaction, MalformedInputsAreErrors) {
    const auto wire = encode_transaction(v0_fixture()).value();
    // Keeps the first `at` bytes and drops the rest, then appends the replacement. Each case thus
    // ends right at the field it breaks.
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> replacement) {
        Bytes out(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(at));
        out.insert(out.end(), replacement);
        return out;
    };
    struct Case {
        std::string name;
        Bytes bytes;
        std::string error;
    };
    // Where a count promises too much, the error gives two positions: where the count began and
    // where the items should start. For ff 01 at byte 69 that is 255 keys declared at 69, with
    // reading stopped at 71. The alias case 84 00 would even give the correct count, 4, and is
    // refused for its form alone.
    const Case cases[] = {
        {"empty", {}, "signatures count: transaction truncated: compact-u16 at byte 0"},
        {"signatures beyond the input", from_hex("ffff03"),
         "transaction truncated: 65535 signatures declared at byte 0 at byte 3"},
        {"no message", with(65, {}), "transaction truncated: message at byte 65"},
        {"version 1", with(65, {0x81, 1, 0, 0}), "unsupported message version 1"},
        {"version 127", with(65, {0xff}), "unsupported message version 127"},
        {"short header", with(66, {1, 0}), "transaction truncated: message header at byte 66"},
        {"keys beyond the input", with(69, {0xff, 0x01}),
         "transaction truncated: 255 account keys declared at byte 69 at byte 71"},
        {"alias count", with(69, {0x84, 0x00}), "account keys count: compact-u16 not in its shortest form"},
        {"no blockhash", with(70 + 4 * 32, {}), "transaction truncated: recent blockhash at byte 198"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_transaction(c.bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.error);
    }
    // Every proper prefix of a valid transaction is an error.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        // Counts stand before their items, so a cut anywhere leaves a promised item or a later
        // field missing. Starting at 0 covers the empty input too.
        ASSERT_FALSE(decode_transaction(std::span(wire).first(n)).ok()) << n;
    }
}

TEST(Transaction, Base64MustBeCanonical) {
    // The fixture encodes to 617 bytes, two more than a multiple of three, so its text ends in
    // exactly one padding sign. The missing-padding case relies on this: with a length divisible
    // by three it would cut off a data character instead.
    const auto text = encode_transaction_base64(v0_fixture()).value();
    struct Case {
        std::string name;
        std::string text;
    };
    // In "AR==" the second character carries the bits 010001, of which the last four belong to no
    // byte. The one byte is 1, whose canonical text is "AQ==".
    const Case cases[] = {
        {"empty", ""},
        {"not base64", "!!!!"},
        {"url alphabet", "AQ-_"},
        {"missing padding", text.substr(0, text.size() - 1)},
        {"trailing text", text + "AAAA!"},
        {"inner white space", text.substr(0, 8) + " " + text.substr(8)},
        {"unused bits set", "AR=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_transaction_base64(c.text).ok());
    }
    EXPECT_EQ(decode_transaction_base64("!!!!").error(), "invalid base64 at character 0");
}

TEST(Transaction, EncodingRefusesWhatTheFormatCannotHold) {
    auto too_long = v0_fixture();
    // One byte more than a compact-u16 length can state. The largest length that fits, 65535, must
    // make the full round trip further down, which also shows that the encoder applies no network
    // packet limit.
    too_long.message.instructions[0].data.assign(65536, 0);
    EXPECT_EQ(encode_transaction(too_long).error(), "too many instruction data bytes (65536, at most 65535)");
    auto legacy_with_lookups = v0_fixture();
    // Without a version the message counts as legacy, while the fixture's two lookup tables are
    // still attached.
    legacy_with_lookups.message.version.reset();
    EXPECT_EQ(encode_message(legacy_with_lookups.message).error(),
              "a legacy message cannot carry address lookup tables");
    auto long_data = v0_fixture();
    long_data.message.instructions[0].data.assign(65535, 1);
    auto wire = encode_transaction(long_data);
    ASSERT_TRUE(wire.ok());
    EXPECT_EQ(decode_transaction(*wire).value(), long_data);
}

// Random damage to valid transactions: flipped bits, counts raised, pieces cut
// out or repeated, random bytes. Decoding must answer (under the sanitizers
// too: no read outside the input), and whatever decodes must survive its own
// round trip.
TEST(TransactionFuzz, RandomMutationsNeverCrashAndDecodedValuesRoundTrip) {
    // The raw generator is used with a remainder, because the standard distributions may give
    // different numbers in different libraries and a failing round could not be repeated
    // elsewhere.
    std::mt19937 rng(20261214);
    Transaction legacy;
    {
        const auto owner = wallet().public_key();
        legacy.message = compile_legacy_message({close_account_instruction(filled(0x11), owner, owner)}, owner,
                                                filled(0x22)).value();
        ASSERT_TRUE(sign_transaction(legacy, wallet()).ok());
    }
    const Bytes seeds[] = {encode_transaction(v0_fixture()).value(), encode_transaction(legacy).value()};
    int decoded_count = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = seeds[rng() % 2];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // Truncating at position 0 or erasing the last byte can empty the input, and the remainder
        // by its size would then divide by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 6) {
                case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
                case 2: bytes[at] = 0xff; break;
                case 3: bytes.resize(at); break;
                case 4: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
            }
        }
        // Each tenth round throws the mutated bytes away and tries 0 to 299 purely random ones.
        if (round % 10 == 0) {
            bytes.resize(rng() % 300);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        }
        // Exact-size heap copy, so the address sanitizer sees any over-read.
        auto exact = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        auto decoded = decode_transaction(std::span<const std::uint8_t>(exact.get(), bytes.size()));
        if (!decoded.ok()) {
            ASSERT_FALSE(decoded.error().empty());
            continue;
        }
        ++decoded_count;
        auto again = encode_transaction(*decoded);
        ASSERT_TRUE(again.ok()) << again.error();
        // Shorter is possible because trailing bytes are ignored. Longer is not, because counts
        // are accepted in their shortest form only.
        ASSERT_LE(again->size(), bytes.size());
        ASSERT_EQ(decode_transaction(*again).value(), *decoded);
        // Base64 text damaged the same way is an error or a transaction, too.
        auto text = encode_transaction_base64(*decoded).value();
        text[rng() % text.size()] = static_cast<char>(rng());
        (void)decode_transaction_base64(text);
    }
    // Mutations that keep a valid transaction (a flipped signature or key
    // bit) are common: the round trip above was really exercised.
    EXPECT_GT(decoded_count, 1000);
}

TEST(KeyTextFuzz, RandomTextsNeverCrash) {
    std::mt19937 rng(58);
    // The Base58 characters plus those of a JSON number array, so that many texts get past the
    // first character of either parser. About one character in eight is an arbitrary byte, and
    // lengths run from 0 to 99, beyond the 88 characters a 64-byte key can take.
    const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz[],- 0\n";
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 100, '\0');
        for (auto& c : text) c = rng() % 8 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        (void)decode_base58(text);
        (void)decode_base58_key(text);
        (void)parse_json_byte_array(text);
        (void)Keypair::from_base58(text);
        (void)PublicKey::from_base58(text);
        (void)decode_transaction_base64(text);
    }
}

}  // namespace
}  // namespace vexarin::solana
