// The tokens_metadata store: whole-row replacement, batches that skip a
// failing record, and the two readings of a row.
#include "database/token_metadata_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db_test_util.hpp"
#include "token_store_fixtures.hpp"

namespace vexarin::database::test {
namespace {

// Opens the store for each test. Records are written and read through the functions under test,
// while exec_raw and count_of work on file() directly, to plant values those functions would not
// write and to see columns they do not return.
class TokenMetadataStoreTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }

    Database& db() { return *db_; }

    // ASSERT_TRUE leaves only this helper when it fails; the test itself runs on with the failure
    // recorded.
    void store(const model::TokenMetadata& m) {
        auto st = insert_token_metadata(db(), m);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    // Sets one column of a stored row to a raw SQL value.
    void set_column(const std::string& mint, const std::string& column, const std::string& sql_value) {
        // `sql_value` goes into the statement as it stands, so it must be a complete SQL literal:
        // 'six' with its quotes for text, x'00' for a blob, NULL bare. A mint that is not stored
        // matches no row and changes nothing, without an error.
        exec_raw(file(), "UPDATE tokens_metadata SET " + column + " = " + sql_value + " WHERE mint = '" + mint + "'");
    }

    // For reads that must succeed and find a row. The checks are non-fatal because the function
    // returns a value; on failure it hands back a default record instead of dereferencing an empty
    // result.
    model::TokenMetadata read_full(const std::string& mint) {
        auto read = get_token_metadata(db(), mint);
        EXPECT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read.ok() && read->has_value()) << mint;
        return read.ok() && read->has_value() ? **read : model::TokenMetadata{};
    }

    std::optional<Database> db_;
};

TEST_F(TokenMetadataStoreTest, StoredRecordReadsBackWhole) {
    model::TokenMetadata m = token_metadata("Mint111");
    // Outside text is kept byte for byte, invalid UTF-8 and quotes included.
    m.name = std::string("Pe\xffpe 'x' \"y\"");
    // The length is given because the text holds a NUL byte: 4 + 1 + 5 + 1 + 3 = 14. Built from
    // the bare literal, the string would end after "break", and a store that cut text at the NUL
    // would go unnoticed.
    m.description = std::string("line\nbreak\0nul", 14);
    store(m);
    EXPECT_EQ(read_full("Mint111"), m);

    auto narrow = get_token_metadata_by_mint(db(), "Mint111");
    ASSERT_TRUE(narrow.ok()) << narrow.error();
    ASSERT_TRUE(narrow->has_value());
    model::TokenMetadata expected = m;
    // The narrow reading does not report these two columns, so both are expected at their empty
    // values although the row holds more.
    expected.decimals = std::nullopt;
    expected.mayhem_mode = false;
    EXPECT_EQ(**narrow, expected);
}

TEST_F(TokenMetadataStoreTest, StoringAgainReplacesTheWholeRow) {
    store(token_metadata("Mint111"));
    // Makes the stored count differ from the 0 written below, so that a replacement which skipped
    // the column would be seen.
    set_column("Mint111", "bundle_count", "12");
    // Leaves every other field at its default. Those fields must overwrite the values of the first
    // record instead of letting them shine through.
    model::TokenMetadata again;
    again.mint = "Mint111";
    again.uri = "https://other.example";
    again.fetched_at = 5;
    again.bundle_count = 0;
    store(again);
    // Every column but the decimals a source gave the earlier row.
    model::TokenMetadata expected = again;
    // The new record has no decimals, so the 6 of the first one is kept.
    expected.decimals = 6;
    EXPECT_EQ(read_full("Mint111"), expected);
    EXPECT_EQ(count_of(file(), "SELECT bundle_count FROM tokens_metadata WHERE mint = 'Mint111'"), 0);
    // Checks the row itself: the absent name is stored as NULL, not as an empty string, and the
    // kept decimals are in the column.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM tokens_metadata WHERE name IS NULL AND decimals = 6"), 1);
}

// Decimals count only when a source gave them: a row without them (the feed
// does not know them) reads none, also the placeholder 9 of a row written
// before the mark existed; decimals stored by a lookup are kept when the feed
// stores the row again without them, and replaced by decimals a source gives.
TEST_F(TokenMetadataStoreTest, DecimalsReadOnlyWhenASourceGaveThem) {
    model::TokenMetadata unknown = token_metadata("Mint111");
    unknown.decimals.reset();
    // Nothing is stored for this mint yet, so there are no earlier decimals to keep and the column
    // gets the placeholder 9, unmarked.
    store(unknown);
    EXPECT_EQ(read_full("Mint111").decimals, std::nullopt);
    EXPECT_EQ(count_of(file(), "SELECT decimals FROM tokens_metadata WHERE mint = 'Mint111'"), 9)
        << "older readers of the file still find a number";

    // A row of an older file: the placeholder 9 without the mark.
    store(token_metadata("Old111"));
    set_column("Old111", "decimals", "9");
    // decimals_known is the mark. With 0 here, the number in decimals must not be reported,
    // whatever it is.
    set_column("Old111", "decimals_known", "0");
    EXPECT_EQ(read_full("Old111").decimals, std::nullopt);

    // Must set the mark along with the number; otherwise the next reading would still give none.
    auto updated = update_token_decimals(db(), "Mint111", 6);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(read_full("Mint111").decimals, std::optional<std::uint8_t>(6));

    // The feed refetches the metadata: the decimals stay.
    store(unknown);
    EXPECT_EQ(read_full("Mint111").decimals, std::optional<std::uint8_t>(6));
    auto all = get_all_token_metadata(db());
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), 2u);
    // The list is in byte order of the mint, so Mint111 comes before Old111 and is the front
    // element.
    EXPECT_EQ(all->front().decimals, std::optional<std::uint8_t>(6));

    // A source that says otherwise wins.
    model::TokenMetadata nine = unknown;
    // The same number as the placeholder, chosen on purpose: the two can be told apart only by the
    // mark, so this fails if 9 itself is taken to mean unknown.
    nine.decimals = 9;
    store(nine);
    EXPECT_EQ(read_full("Mint111").decimals, std::optional<std::uint8_t>(9));
}

TEST_F(TokenMetadataStoreTest, BatchSkipsTheFailingRecordAndReportsIt) {
    // RAISE(ABORT) undoes the one refused insert and keeps the transaction open, so the records
    // before and after it can still be committed together.
    exec_raw(file(),
             "CREATE TRIGGER refuse_mint BEFORE INSERT ON tokens_metadata WHEN NEW.mint = 'Bad222' "
             "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const std::vector<model::TokenMetadata> batch = {token_metadata("Good111"), token_metadata("Bad222"),
                                              token_metadata("Good333")};
    ::testing::internal::CaptureStderr();
    // The skipped record is reported on stderr only; the return value gives just the number
    // stored, here 2 of 3. Hence the capture around the call.
    auto stored = insert_token_metadata_batch(db(), batch);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, 2u);
    EXPECT_EQ(err, "Failed to insert metadata for Bad222: refused by test\n");
    EXPECT_EQ(read_full("Good111"), batch[0]);
    EXPECT_EQ(read_full("Good333"), batch[2]);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM tokens_metadata"), 2);
    // The batch must have ended its transaction even though one record failed, or later writes on
    // this connection would land inside it.
    EXPECT_FALSE(in_transaction(db()));
}

TEST_F(TokenMetadataStoreTest, EmptyBatchTouchesNothing) {
    // Inside a transaction of the caller's, a batch that began its own would
    // fail; an empty one must not even try.
    db().connection().exec("BEGIN");
    auto empty = insert_token_metadata_batch(db(), {});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, 0u);
    // The control for the empty case: a batch of one does begin a transaction and is refused
    // inside the open one, so the success above shows that the empty batch returned before that
    // step.
    auto one = insert_token_metadata_batch(db(), std::vector{token_metadata("Mint111")});
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), "cannot start a transaction within a transaction");
    // The refused BEGIN does not end the caller's transaction, so it is still open here and has to
    // be closed by the caller.
    db().connection().exec("ROLLBACK");
}

// RAISE(ROLLBACK) ends the whole transaction, not just one insert, and takes Good111 with it. The
// batch has to notice this and stop: going on would store Good333 outside any transaction and
// report records that are no longer there.
TEST_F(TokenMetadataStoreTest, BatchWhoseTransactionSQLiteEndsStoresNothing) {
    exec_raw(file(),
             "CREATE TRIGGER abandon BEFORE INSERT ON tokens_metadata WHEN NEW.mint = 'Bad222' "
             "BEGIN SELECT RAISE(ROLLBACK, 'whole batch refused'); END");
    const std::vector<model::TokenMetadata> batch = {token_metadata("Good111"), token_metadata("Bad222"),
                                              token_metadata("Good333")};
    ::testing::internal::CaptureStderr();
    auto stored = insert_token_metadata_batch(db(), batch);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(stored.ok());
    // The caller gets the message of the insert that ended the transaction, not that of a later
    // commit failing for want of one.
    EXPECT_EQ(stored.error(), "whole batch refused");
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM tokens_metadata"), 0);
    EXPECT_FALSE(in_transaction(db()));
}

// The late columns of the full reading fall back; the narrow reading ignores
// decimals and mayhem_mode and is strict about the rest.
struct LateColumnCase {
    // One stored value and its effect on the full reading. The function changes a copy of the
    // fixture record into the expected one, so each case states only the field that differs.
    const char* column;
    const char* stored;  // SQL literal
    std::function<void(model::TokenMetadata&)> expect_full;
};

TEST_F(TokenMetadataStoreTest, FullReadingFallsBackOnUnusableLateColumns) {
    // Decimals must fit std::uint8_t: 300 and -1 read as none, while the limits 0 and 255 are
    // kept. Values of another type, such as 'six' or 6.5, fall back as well. A mayhem_mode of 2
    // shows that a number other than 1 also reads as true, and bundle_count keeps a negative
    // number as it is.
    const std::vector<LateColumnCase> cases = {
        {"decimals", "NULL", [](model::TokenMetadata& m) { m.decimals.reset(); }},
        {"decimals", "300", [](model::TokenMetadata& m) { m.decimals.reset(); }},
        {"decimals", "-1", [](model::TokenMetadata& m) { m.decimals.reset(); }},
        {"decimals", "'six'", [](model::TokenMetadata& m) { m.decimals.reset(); }},
        {"decimals", "6.5", [](model::TokenMetadata& m) { m.decimals.reset(); }},
        {"decimals", "0", [](model::TokenMetadata& m) { m.decimals = 0; }},
        {"decimals", "255", [](model::TokenMetadata& m) { m.decimals = 255; }},
        {"mayhem_mode", "2", [](model::TokenMetadata& m) { m.mayhem_mode = true; }},
        {"mayhem_mode", "0", [](model::TokenMetadata& m) { m.mayhem_mode = false; }},
        {"mayhem_mode", "NULL", [](model::TokenMetadata& m) { m.mayhem_mode = false; }},
        {"mayhem_mode", "'yes'", [](model::TokenMetadata& m) { m.mayhem_mode = false; }},
        {"bundle_count", "-5", [](model::TokenMetadata& m) { m.bundle_count = -5; }},
        {"bundle_count", "NULL", [](model::TokenMetadata& m) { m.bundle_count = 0; }},
        {"bundle_count", "'many'", [](model::TokenMetadata& m) { m.bundle_count = 0; }},
        {"total_supply", "'lots'", [](model::TokenMetadata& m) { m.total_supply.reset(); }},
        {"total_supply", "1000", [](model::TokenMetadata& m) { m.total_supply = 1000.0; }},
        {"initial_price", "x'00'", [](model::TokenMetadata& m) { m.initial_price.reset(); }},
        {"dev_initial_buy", "NULL", [](model::TokenMetadata& m) { m.dev_initial_buy.reset(); }},
        // A TEXT column turns numbers into text; only a blob is not text.
        {"dev_address", "x'07'", [](model::TokenMetadata& m) { m.dev_address.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        // Replaces the row the previous case spoiled. This resets decimals too, because the
        // fixture record carries its own; a record without them would keep what was stored.
        store(token_metadata("Mint111"));
        set_column("Mint111", c.column, c.stored);
        model::TokenMetadata expected = token_metadata("Mint111");
        c.expect_full(expected);
        EXPECT_EQ(read_full("Mint111"), expected);
        // The list must apply the same fallbacks as the reading of a single mint.
        auto all = get_all_token_metadata(db());
        ASSERT_TRUE(all.ok()) << all.error();
        ASSERT_EQ(all->size(), 1u);
        EXPECT_EQ(all->front(), expected);
    }
}

struct NarrowCase {
    const char* column;
    const char* stored;
    // Empty: the read fails with this text; else the record is changed so.
    std::string error;
    // Does nothing by default, so cases that expect the unchanged record or an error can leave it
    // out.
    std::function<void(model::TokenMetadata&)> expect = [](model::TokenMetadata&) {};
};

TEST_F(TokenMetadataStoreTest, NarrowReadingIsStrictAndIgnoresDecimalsAndMayhem) {
    // Differs from the full reading on the same values: bundle_count -5 becomes 0 instead of
    // staying -5, and NULL in that column is an error instead of 0. Text in total_supply also
    // fails where the full reading gives none. Junk in decimals does no harm, as that column is
    // not reported.
    const std::vector<NarrowCase> cases = {
        {"decimals", "6", ""},
        {"mayhem_mode", "1", ""},
        {"decimals", "'junk'", ""},
        {"bundle_count", "-5", "", [](model::TokenMetadata& m) { m.bundle_count = 0; }},
        {"bundle_count", "12", "", [](model::TokenMetadata& m) { m.bundle_count = 12; }},
        {"total_supply", "1000", "", [](model::TokenMetadata& m) { m.total_supply = 1000.0; }},
        {"total_supply", "NULL", "", [](model::TokenMetadata& m) { m.total_supply.reset(); }},
        {"total_supply", "'lots'", "Invalid column type Text at index: 13, name: total_supply"},
        {"bundle_count", "NULL", "Invalid column type Null at index: 12, name: bundle_count"},
        {"dev_address", "x'07'", "Invalid column type Blob at index: 17, name: dev_address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        store(token_metadata("Mint111"));
        set_column("Mint111", c.column, c.stored);
        auto read = get_token_metadata_by_mint(db(), "Mint111");
        if (!c.error.empty()) {
            ASSERT_FALSE(read.ok());
            // Compared whole, so the stored type, the column index and the column name are all
            // part of what is fixed here.
            EXPECT_EQ(read.error(), c.error);
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_TRUE(read->has_value());
        model::TokenMetadata expected = token_metadata("Mint111");
        expected.decimals = std::nullopt;
        expected.mayhem_mode = false;
        c.expect(expected);
        EXPECT_EQ(**read, expected);
    }
}

// These columns have no fallback in either reading. The type decides, not the content: x'4e' holds
// the byte of a plain letter but is a blob, and 1.5 is a number but not an integer.
TEST_F(TokenMetadataStoreTest, LeadingColumnsMustReadCleanlyInBothReadings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"name", "x'4e'"},
        {"website", "x'00'"},
        {"fetched_at", "'yesterday'"},
        {"creation_block", "1.5"},
    };
    for (const auto& [column, stored] : cases) {
        SCOPED_TRACE(column + " = " + stored);
        store(token_metadata("Mint111"));
        set_column("Mint111", column, stored);
        auto full = get_token_metadata(db(), "Mint111");
        ASSERT_FALSE(full.ok());
        // Looks only for the column name in the message, since the type and index differ from case
        // to case; the narrow reading is then held to the identical text.
        EXPECT_NE(full.error().find("name: " + column), std::string::npos) << full.error();
        auto narrow = get_token_metadata_by_mint(db(), "Mint111");
        ASSERT_FALSE(narrow.ok());
        EXPECT_EQ(narrow.error(), full.error());
        // One unreadable row fails the whole list.
        store(token_metadata("Mint000"));
        // Mint000 is readable and sorts before Mint111, so the list meets a good row first and
        // must still fail as a whole instead of returning a part.
        EXPECT_FALSE(get_all_token_metadata(db()).ok());
        // Removes both rows, so the next case starts from an empty table.
        exec_raw(file(), "DELETE FROM tokens_metadata");
    }
}

TEST_F(TokenMetadataStoreTest, MissingMintIsAbsentNotAnError) {
    auto exists = check_token_exists_in_metadata(db(), "Nope");
    ASSERT_TRUE(exists.ok()) << exists.error();
    EXPECT_FALSE(*exists);
    // Both readings have the same signature, so one loop over function pointers can hold them to
    // the same answer: success with no record.
    for (auto* read : {&get_token_metadata, &get_token_metadata_by_mint}) {
        auto absent = read(db(), "Nope");
        ASSERT_TRUE(absent.ok()) << absent.error();
        EXPECT_FALSE(absent->has_value());
    }
    store(token_metadata("Mint111"));
    // The fallback is the wrong answer in both checks, so an error fails them as well. The second
    // one shows that mints are matched by case: mint111 is not Mint111.
    EXPECT_TRUE(check_token_exists_in_metadata(db(), "Mint111").value_or(false));
    EXPECT_FALSE(check_token_exists_in_metadata(db(), "mint111").value_or(true));
}

TEST_F(TokenMetadataStoreTest, ListsComeInByteOrderOrAsStored) {
    auto none = get_all_token_metadata(db());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // Stored in an order that differs from the expected one. By bytes, B (0x42) comes before a
    // (0x61) and b (0x62), and the two-byte letter starting with 0xC3 comes last; an order that
    // ignored case would put B next to b.
    for (const char* mint : {"b", "a", "B", "\xc3\xa9"}) store(token_metadata(mint));
    auto all = get_all_token_metadata(db());
    ASSERT_TRUE(all.ok()) << all.error();
    std::vector<std::string> order;
    for (const auto& m : *all) order.push_back(m.mint);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));

    auto mints = list_metadata_mints(db());
    ASSERT_TRUE(mints.ok()) << mints.error();
    // This list promises no order, so it is sorted before comparing. std::string compares chars as
    // unsigned bytes, which gives the same order as the list above.
    std::sort(mints->begin(), mints->end());
    EXPECT_EQ(*mints, order);
}

TEST_F(TokenMetadataStoreTest, DatabaseErrorsComeBackAsSQLitesMessage) {
    exec_raw(file(), "DROP TABLE tokens_metadata");
    const std::string expected = "no such table: tokens_metadata";
    EXPECT_EQ(insert_token_metadata(db(), token_metadata("m")).error(), expected);
    // A missing table fails the batch as a whole, unlike a record refused by a trigger, which is
    // skipped. The next check makes sure that this way out leaves no transaction open either.
    EXPECT_EQ(insert_token_metadata_batch(db(), std::vector{token_metadata("m")}).error(), expected);
    EXPECT_FALSE(in_transaction(db()));
    EXPECT_EQ(get_token_metadata(db(), "m").error(), expected);
    EXPECT_EQ(get_token_metadata_by_mint(db(), "m").error(), expected);
    EXPECT_EQ(list_metadata_mints(db()).error(), expected);
    EXPECT_EQ(get_all_token_metadata(db()).error(), expected);
    EXPECT_EQ(check_token_exists_in_metadata(db(), "m").error(), expected);
}

}  // namespace
}  // namespace vexarin::database::test
