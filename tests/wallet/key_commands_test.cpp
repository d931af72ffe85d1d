/*
 * Drives the private key commands through the router and checks both their answers and the
 * settings file they leave behind. A typical test writes a settings text, saves a key, then reads
 * the file back raw, as a parsed map or through stored_key, so a correct answer over a wrong file
 * still fails. Two rules run through the tests: a refused command leaves the file as it was, and a
 * stored key is replaced, changed or removed only with its current password. The migration and
 * removal tests also set SOLANA_PRIVATE_KEY in the process environment and expect the command to
 * clear it.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "wallet/key_record.hpp"
#include "wallet_fixture.hpp"

namespace vexarin::wallet::test {
namespace {

using core::Json;

// Both meet the eight-character minimum, so a refusal of either one is about the match and not the
// length.
const std::string kPassword = "password-one";
const std::string kOther = "password-two";

// Builds the full status answer from three facts and the public key, deriving the other two flags.
// A legacy key alone, (false, false, true), gives migration_needed true and secure_storage false;
// a saved key, (true, true, false), gives the reverse.
Json status_of(bool enabled, bool encrypted, bool legacy, Json public_key) {
    return Json{{"encryption_enabled", enabled},
                {"has_encrypted_key", encrypted},
                {"has_legacy_key", legacy},
                {"migration_needed", legacy && !encrypted},
                {"public_key", std::move(public_key)},
                {"secure_storage", encrypted && enabled}};
}

using KeyCommands = WalletCommandsTest;

TEST_F(KeyCommands, SaveStoresOnlyTheEncryptedRecordAndThePublicKey) {
    const TestKey key = make_test_key(1);
    // Before the first save there is no public key to report, so the field is present but null.
    EXPECT_EQ(call("get_encryption_status"), status_of(false, false, false, nullptr));
    EXPECT_EQ(save(key.keypair_base58, kPassword), "Private key encrypted and saved successfully");

    // Parsed anew from the file, so these checks see what was written and not what the command
    // answered.
    const auto map = settings();
    EXPECT_EQ(map.at("ENCRYPTION_ENABLED"), "true");
    EXPECT_EQ(map.at("SOLANA_PUBLIC_KEY"), key.public_key);
    EXPECT_EQ(map.count("SOLANA_PRIVATE_KEY"), 0u);
    auto record = EncryptedPrivateKey::from_json_text(map.at("SOLANA_PRIVATE_KEY_ENCRYPTED"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 2u);
    // Searches the raw file, which would also catch the key under another name or in a comment.
    EXPECT_EQ(settings_text().find(key.keypair_base58), std::string::npos);

    EXPECT_EQ(call("get_encryption_status"), status_of(true, true, false, key.public_key));
    EXPECT_EQ(call("extract_public_key", {{"privateKey", key.keypair_base58}}), (Json{{"publicKey", key.public_key}}));
    // Opening the stored record must give back the text that was typed in, not a converted form of
    // the key.
    EXPECT_EQ(stored_key(kPassword), key.keypair_base58);
}

// Loading proves the password and names the wallet: the decrypted key stays
// in the agent, whatever form it was saved in.
TEST_F(KeyCommands, LoadAnswersThePublicKeyNeverThePrivateKey) {
    const TestKey key = make_test_key(12);
    for (const std::string& form : {key.keypair_base58, key.secret_json}) {
        SCOPED_TRACE(form);
        // Empties the settings so that each form is a first save and not a replacement of the
        // previous one.
        write_settings("");
        ASSERT_EQ(save(form, kPassword), "Private key encrypted and saved successfully");
        const Json answer = call("load_encrypted_private_key", {{"password", kPassword}});
        EXPECT_EQ(answer, key.public_key);
        const std::string wire = answer.dump();
        // Both spellings are searched for whichever was saved, since an answer that converted the
        // key would leak it just the same.
        EXPECT_EQ(wire.find(key.keypair_base58), std::string::npos);
        EXPECT_EQ(wire.find(key.secret_json), std::string::npos);
    }
}

TEST_F(KeyCommands, RefusedSavesLeaveTheFileAsItWas) {
    // An unrelated setting gives the file some content, so a rewrite that dropped or reordered it
    // would be noticed.
    write_settings("WEBSOCKET_URL=wss://feed.example/\n");
    const std::string before = settings_text();
    const std::string prefix = "error: Failed to save encrypted private key: ";
    struct Case {
        std::string key;
        std::string password;
        std::string expected;
    };
    // The last case pairs a usable key with a seven-character password, so only the password can
    // be the reason for the refusal.
    const std::vector<Case> cases{
        {"   ", kPassword, prefix + "Private key cannot be empty"},
        {"", kPassword, prefix + "Private key cannot be empty"},
        {make_test_key(2).keypair_base58, "seven77",
         prefix + "Failed to encrypt private key: Password must be at least 8 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(save(c.key, c.password), c.expected);
        // Compared as raw text: even a rewrite with equal settings but other formatting would
        // fail.
        EXPECT_EQ(settings_text(), before);
    }
}

// Only a text the page's check accepts (extract_public_key: base58 of 32 or
// 64 bytes, or a JSON array of 32 or 64 bytes) whose public half, when it has
// one, is its secret half's own is stored; anything else is refused before
// the file changes, in words that never repeat the text.
TEST_F(KeyCommands, OnlyAKeyThePageAcceptsIsStored) {
    const TestKey key = make_test_key(13);
    const TestKey other = make_test_key(14);
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Must give the same seed as make_test_key(13), because the seed and keypair forms built from
    // it are expected to store that key's public key. The cast wraps: 13 * 31 is 403, so the bytes
    // run from 147 upwards.
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(13 * 31 + i);
    crypto_sign_seed_keypair(pk, sk, seed);
    // Writes bytes as a JSON array with a space after each comma, so {1, 2} becomes "[1, 2]". The
    // spacing matters because the stored text must equal the input exactly.
    const auto json_of = [](const unsigned char* bytes, std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(bytes[i]);
        return text + "]";
    };
    // Only the 32-byte secret half, so the public key has to be derived from it.
    const std::string seed_base58 = solana::encode_base58({seed, sizeof seed});
    const std::string keypair_json = json_of(sk, sizeof sk);
    // The secret half of one key with the public half of another.
    unsigned char mixed[crypto_sign_SECRETKEYBYTES];
    // In libsodium a 64-byte secret key is the 32-byte seed followed by the 32-byte public key.
    // Joining the halves of two keys gives the right length and encoding, so only comparing the
    // public half with the derived one can expose it.
    std::memcpy(mixed, sk, crypto_sign_SEEDBYTES);
    auto other_public = solana::PublicKey::from_base58(other.public_key);
    ASSERT_TRUE(other_public);
    std::memcpy(mixed + crypto_sign_SEEDBYTES, other_public->bytes.data(), crypto_sign_PUBLICKEYBYTES);
    const std::string mixed_base58 = solana::encode_base58({mixed, sizeof mixed});
    std::string thirty_three = key.secret_json;
    // Inserted just behind the opening bracket, turning an array of 32 bytes into a well-formed
    // one of 33.
    thirty_three.insert(1, "7,");

    const std::string prefix = "error: Failed to save encrypted private key: ";
    const std::string invalid = prefix + "Invalid private key format. Expected base58 string or JSON array of 32 or 64 bytes";
    const std::string halves = prefix + "Invalid keypair: the public half is not the secret key's own";
    struct Case {
        std::string text;
        std::string expected;  // the refusal, or "" when stored
    };
    // In base58 each leading '1' is a zero byte, so 88 of them decode to 88 bytes and fail on
    // length, although 88 characters is a usual length for a keypair. White space around a JSON
    // array is accepted, but a space before base58 is not.
    const std::vector<Case> cases{
        {"x", invalid},
        {"\x1b[31mred\x1b[0m", invalid},
        {std::string(88, '1'), invalid},
        {"  not a key at all ", invalid},
        {thirty_three, invalid},
        {" " + key.keypair_base58, invalid},
        {mixed_base58, halves},
        {json_of(mixed, sizeof mixed), halves},
        {key.keypair_base58, ""},
        {key.secret_json, ""},
        {" " + key.secret_json + "\n", ""},
        {seed_base58, ""},
        {keypair_json, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Resets the file each round: an accepted case leaves a stored key, and the next save
        // would then count as a replacement.
        write_settings("WEBSOCKET_URL=wss://feed.example/\n");
        const std::string before = settings_text();
        const Json answer = save(c.text, kPassword);
        if (!c.expected.empty()) {
            EXPECT_EQ(answer, c.expected);
            EXPECT_EQ(settings_text(), before);
            // Skips the one-letter case, because "x" also occurs in the wording of the message
            // itself.
            if (c.text.size() > 8) {
                EXPECT_EQ(answer.dump().find(c.text), std::string::npos);
            }
        } else {
            EXPECT_EQ(answer, "Private key encrypted and saved successfully");
            // The accepted texts are all spellings of one key, so each must store the same public
            // key.
            EXPECT_EQ(settings().at("SOLANA_PUBLIC_KEY"), key.public_key);
            // The text is kept as given, including the space and newline around the JSON form.
            EXPECT_EQ(stored_key(kPassword), c.text);
        }
    }
}

// Replacing a stored key takes its password: the one given, or currentPassword.
TEST_F(KeyCommands, SavingOverAStoredKeyNeedsItsCurrentPassword) {
    const TestKey first = make_test_key(3);
    const TestKey second = make_test_key(4);
    ASSERT_EQ(save(first.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    const std::string stored = settings_text();

    // Without currentPassword the new password is tried on the stored record, and it does not fit.
    EXPECT_EQ(save(second.keypair_base58, kOther), "error: Failed to save encrypted private key: Invalid password");
    // Naming a current password is not enough; it has to open the stored record.
    EXPECT_EQ(call("save_encrypted_private_key",
                   {{"privateKey", second.keypair_base58}, {"password", kOther}, {"currentPassword", kOther}}),
              "error: Failed to save encrypted private key: Invalid password");
    // One comparison covers both refusals, as either could have changed the file.
    EXPECT_EQ(settings_text(), stored);

    EXPECT_EQ(call("save_encrypted_private_key",
                   {{"privateKey", second.keypair_base58}, {"password", kOther}, {"currentPassword", kPassword}}),
              "Private key encrypted and saved successfully");
    EXPECT_EQ(stored_key(kOther), second.keypair_base58);
    // Key, password and public key must change together, otherwise the wallet would show one
    // address and sign with another.
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kOther}}), second.public_key);
    EXPECT_EQ(settings().at("SOLANA_PUBLIC_KEY"), second.public_key);
    // Needs no currentPassword, since the password given is already the one protecting the stored
    // key.
    EXPECT_EQ(save(first.keypair_base58, kOther), "Private key encrypted and saved successfully");
}

TEST_F(KeyCommands, LoadAndVerifyAnswers) {
    const std::string load = "error: Failed to load encrypted private key: ";
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}),
              load + "Encryption is not enabled. Use legacy method or enable encryption first.");
    // With nothing stored the answer is an error, not false, so a caller can tell a missing key
    // from a wrong password.
    EXPECT_EQ(call("verify_encryption_password", {{"password", kPassword}}),
              "error: Failed to verify password: No encrypted private key found");

    const TestKey key = make_test_key(5);
    ASSERT_EQ(save(key.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    EXPECT_EQ(call("verify_encryption_password", {{"password", kPassword}}), true);
    EXPECT_EQ(call("verify_encryption_password", {{"password", kOther}}), false);
    // Load wraps the wrong password in two prefixes, while verify above answers a plain false.
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kOther}}),
              load + "Failed to decrypt private key: Invalid password");

    // Only the exact value "true" switches encryption on. The record stays intact and the password
    // is right, so the flag alone causes the refusal.
    for (const char* flag : {"True", "1"}) {
        auto map = settings();
        map["ENCRYPTION_ENABLED"] = flag;
        ASSERT_TRUE(app::save_config_to_file(map));
        EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}),
                  load + "Encryption is not enabled. Use legacy method or enable encryption first.");
        EXPECT_EQ(call("has_encrypted_private_key"), false);
    }
    auto map = settings();
    // The flag has to be valid again, or load would stop there and never reach the broken record.
    map["ENCRYPTION_ENABLED"] = "true";
    // Lacks the version field. The parse error is reported before the password plays a part.
    map["SOLANA_PRIVATE_KEY_ENCRYPTED"] = R"({"encoded_key":"a","password_hash":"b","salt":"c"})";
    ASSERT_TRUE(app::save_config_to_file(map));
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}),
              load + "Failed to parse encrypted key: missing field `version`");
}

// An altered record never yields a key, through the command either.
TEST_F(KeyCommands, AnAlteredStoredRecordFailsAuthentication) {
    ASSERT_EQ(save(make_test_key(6).keypair_base58, kPassword), "Private key encrypted and saved successfully");
    auto map = settings();
    auto record = *EncryptedPrivateKey::from_json_text(map.at("SOLANA_PRIVATE_KEY_ENCRYPTED"));
    auto bytes = *base64_decode(record.encoded_key);
    // Only the sealed field is altered, and it is encoded and stored as a well-formed record
    // again. Parsing and the password check therefore still succeed, which leaves authentication
    // to stop it.
    bytes[40] = static_cast<char>(bytes[40] ^ 0x20);
    record.encoded_key = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    map["SOLANA_PRIVATE_KEY_ENCRYPTED"] = record.to_json_text();
    ASSERT_TRUE(app::save_config_to_file(map));
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}),
              "error: Failed to load encrypted private key: Failed to decrypt private key: Encrypted key failed "
              "authentication: the stored record was altered");
    // Unlocking has its own outer prefix but must fail for the same inner reason, so neither way
    // in skips the check.
    EXPECT_EQ(call("unlock_wallet_with_password", {{"password", kPassword}}),
              "error: Failed to decrypt wallet: Failed to decrypt private key: Encrypted key failed "
              "authentication: the stored record was altered");
}

TEST_F(KeyCommands, ChangePassword) {
    const std::string prefix = "error: Failed to change encryption password: ";
    // The length check comes first, whatever is stored.
    EXPECT_EQ(call("change_encryption_password", {{"oldPassword", "wrong"}, {"newPassword", "seven77"}}),
              "error: New password must be at least 8 characters");
    // Both passwords are long enough here, so the command gets past the length check and finds
    // nothing to change.
    EXPECT_EQ(call("change_encryption_password", {{"oldPassword", kPassword}, {"newPassword", kOther}}),
              prefix + "No encrypted private key found");

    const TestKey key = make_test_key(7);
    ASSERT_EQ(save(key.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    const std::string stored = settings_text();
    // A wrong old password is refused even though the new one is acceptable, and the stored record
    // must survive unchanged.
    EXPECT_EQ(call("change_encryption_password", {{"oldPassword", kOther}, {"newPassword", kOther}}),
              prefix + "Failed to change password: Invalid password");
    EXPECT_EQ(settings_text(), stored);

    EXPECT_EQ(call("change_encryption_password", {{"oldPassword", kPassword}, {"newPassword", kOther}}),
              "Encryption password changed successfully");
    // The old password must stop working at once; the key text, the public key and the enabled
    // flag stay the same under the new one.
    EXPECT_EQ(call("verify_encryption_password", {{"password", kPassword}}), false);
    EXPECT_EQ(stored_key(kOther), key.keypair_base58);
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kOther}}), key.public_key);
    EXPECT_EQ(settings().at("SOLANA_PUBLIC_KEY"), key.public_key);
    EXPECT_EQ(settings().at("ENCRYPTION_ENABLED"), "true");
}

// The plain key of an older settings file becomes the encrypted record and
// leaves both the settings file and the process environment.
TEST_F(KeyCommands, MigrateTheLegacyPlainKey) {
    const std::string prefix = "error: Failed to migrate to encrypted storage: ";
    // The length check answers without the migration prefix, and it does so although there is no
    // key to migrate either.
    EXPECT_EQ(call("migrate_to_encrypted_storage", {{"password", "seven77"}}),
              "error: Password must be at least 8 characters");
    EXPECT_EQ(call("migrate_to_encrypted_storage", {{"password", kPassword}}),
              prefix + "No unencrypted private key found to migrate");

    const TestKey key = make_test_key(8);
    // The plain key is placed in the file and, next, in the environment, so that the migration has
    // both copies to remove.
    write_settings("SOLANA_PRIVATE_KEY=" + key.keypair_base58 + "\n");
    ::setenv("SOLANA_PRIVATE_KEY", key.keypair_base58.c_str(), 1);
    // The file has no SOLANA_PUBLIC_KEY yet, so the public key in this answer is derived from the
    // plain key.
    EXPECT_EQ(call("get_encryption_status"), status_of(false, false, true, key.public_key));
    EXPECT_EQ(call("has_legacy_private_key"), true);

    EXPECT_EQ(call("migrate_to_encrypted_storage", {{"password", kPassword}}),
              "Successfully migrated to encrypted storage");
    // Clearing the file alone would leave the plain key readable in the running process and
    // inherited by its children.
    EXPECT_EQ(std::getenv("SOLANA_PRIVATE_KEY"), nullptr);
    // Looks for the key anywhere in the raw text; the count below only rules out its old name.
    EXPECT_EQ(settings_text().find(key.keypair_base58), std::string::npos);
    EXPECT_EQ(settings().count("SOLANA_PRIVATE_KEY"), 0u);
    EXPECT_EQ(call("get_encryption_status"), status_of(true, true, false, key.public_key));
    EXPECT_EQ(call("has_legacy_private_key"), false);
    EXPECT_EQ(stored_key(kPassword), key.keypair_base58);
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}), key.public_key);

    // A legacy key beside a stored record is not migrated over it.
    write_settings(settings_text() + "SOLANA_PRIVATE_KEY=" + key.keypair_base58 + "\n");
    // The right password does not help: an existing record is never overwritten by migrating.
    EXPECT_EQ(call("migrate_to_encrypted_storage", {{"password", kPassword}}),
              prefix + "Encrypted key already exists. Migration not needed.");
}

TEST_F(KeyCommands, RemovingAStoredKeyNeedsItsPassword) {
    const std::string prefix = "error: Failed to remove encrypted private key: ";
    // Nothing stored: nothing to protect.
    write_settings("SOLANA_PUBLIC_KEY=Kept111111111111111111111111111111111111111\n");
    // Succeeds without a password, and the public key that was already there is left alone.
    EXPECT_EQ(call("remove_encrypted_private_key"), "Encrypted private key removed successfully");
    EXPECT_EQ(settings().at("SOLANA_PUBLIC_KEY"), "Kept111111111111111111111111111111111111111");

    const TestKey key = make_test_key(9);
    ASSERT_EQ(save(key.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    const std::string stored = settings_text();
    // A missing password and a wrong one have different messages, and the comparison below shows
    // that neither touched the file.
    EXPECT_EQ(call("remove_encrypted_private_key"), prefix + "Current password required");
    EXPECT_EQ(call("remove_encrypted_private_key", {{"password", kOther}}), prefix + "Invalid password");
    EXPECT_EQ(settings_text(), stored);

    ::setenv("SOLANA_PRIVATE_KEY", "plain key", 1);
    EXPECT_EQ(call("remove_encrypted_private_key", {{"password", kPassword}}),
              "Encrypted private key removed successfully");
    // The variable is cleared although its value is not the stored key, so no plain key stays
    // behind in the process.
    EXPECT_EQ(std::getenv("SOLANA_PRIVATE_KEY"), nullptr);
    const auto map = settings();
    EXPECT_EQ(map.count("SOLANA_PRIVATE_KEY_ENCRYPTED"), 0u);
    EXPECT_EQ(map.count("ENCRYPTION_ENABLED"), 0u);
    // The public key outlives the removal, and the status below goes on naming the wallet with all
    // its flags off.
    EXPECT_EQ(map.at("SOLANA_PUBLIC_KEY"), key.public_key);
    EXPECT_EQ(call("get_encryption_status"), status_of(false, false, false, key.public_key));
}

// Both flags are read from the settings alone: values such as "abc" and "x" count as present
// without being valid keys or records.
TEST_F(KeyCommands, PresenceFlags) {
    struct Case {
        std::string settings;
        bool legacy;
        bool encrypted;
    };
    // A legacy key counts even when its value is empty, but not beside an encrypted record,
    // whatever the enabled flag says. The encrypted flag needs a record plus the value "true" in
    // lower case; blanks around name and value are ignored. The last text is not valid UTF-8, so
    // the file cannot be read and both flags are false.
    const std::vector<Case> cases{
        {"", false, false},
        {"SOLANA_PRIVATE_KEY=abc\n", true, false},
        {"SOLANA_PRIVATE_KEY=\n", true, false},
        {"SOLANA_PRIVATE_KEY=abc\nSOLANA_PRIVATE_KEY_ENCRYPTED=x\n", false, false},
        {"SOLANA_PRIVATE_KEY=abc\nSOLANA_PRIVATE_KEY_ENCRYPTED=x\nENCRYPTION_ENABLED=true\n", false, true},
        {"SOLANA_PRIVATE_KEY_ENCRYPTED=x\nENCRYPTION_ENABLED=TRUE\n", false, false},
        {"SOLANA_PRIVATE_KEY_ENCRYPTED=x\nENCRYPTION_ENABLED=yes\n", false, false},
        {"SOLANA_PRIVATE_KEY_ENCRYPTED=x\nENCRYPTION_ENABLED =  true \n", false, true},
        {"SOLANA_PRIVATE_KEY_ENCRYPTED=\xff\n", false, false},  // unreadable file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        write_settings(c.settings);
        EXPECT_EQ(call("has_legacy_private_key"), c.legacy);
        EXPECT_EQ(call("has_encrypted_private_key"), c.encrypted);
    }
}

TEST_F(KeyCommands, StatusDerivesThePublicKeyOfALegacyKey) {
    const TestKey key = make_test_key(10);
    write_settings("SOLANA_PRIVATE_KEY=" + key.secret_json + "\n");
    EXPECT_EQ(call("get_encryption_status"), status_of(false, false, true, key.public_key));
    // A value that is no key still counts as a legacy key, so migration_needed stays true; only
    // the public key becomes null instead of the whole status failing.
    write_settings("SOLANA_PRIVATE_KEY=not-a-key\n");
    EXPECT_EQ(call("get_encryption_status"), status_of(false, false, true, nullptr));
}

TEST_F(KeyCommands, ExtractPublicKeyForms) {
    const TestKey key = make_test_key(11);
    const std::string invalid = "error: Invalid private key format. Expected base58 string or JSON array of 32 or 64 bytes";
    std::string thirty_three = key.secret_json;
    thirty_three.insert(1, "7,");
    // The expected value is JSON because an answer is either an object with the public key or an
    // error string.
    struct Case {
        std::string text;
        Json expected;
    };
    // The same rules as for saving: a leading space is fine before a JSON array and refused before
    // base58. Blank text gets a message of its own, apart from the one for a wrong format.
    const std::vector<Case> cases{
        {key.keypair_base58, Json{{"publicKey", key.public_key}}},
        {key.secret_json, Json{{"publicKey", key.public_key}}},
        {" " + key.secret_json, Json{{"publicKey", key.public_key}}},
        {"", "error: Private key cannot be empty"},
        {" \t\n", "error: Private key cannot be empty"},
        {thirty_three, invalid},
        {" " + key.keypair_base58, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(call("extract_public_key", {{"privateKey", c.text}}), c.expected);
    }
}

}  // namespace
}  // namespace vexarin::wallet::test
