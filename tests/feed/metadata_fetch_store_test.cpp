/*
 * Follows a token from its announced URI to its stored row, and checks the log lines written on
 * the way. A fetch ends at once for a mint that has a row or is marked in progress; otherwise it
 * gets the document by rotation or directly, asks the clone filter and inserts. If the document or
 * its insert fails, the asset lookup (Helius, then Quicknode) supplies a name, which passes
 * through the same filter and an insert of its own. The mark is released after a store or a final
 * failure but stays after a clone verdict. The last two tests cover how the lookup URLs are taken
 * from the environment and the settings, and they change variables of the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_fetch_fixture.hpp"
#include "feed/metadata_jobs.hpp"

namespace vexarin::feed::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// True when a record has exactly this level and this whole text. A fragment does not match;
// count_containing() is for lines whose end a test cannot know, such as a database error.
bool logged(const core::LogCapture& capture, core::LogLevel level, std::string_view text) {
    for (const auto& record : capture.records()) {
        if (record.level == level && record.message == text) return true;
    }
    return false;
}

// Counts records of any level that contain the fragment. A record counts once however often the
// fragment occurs in it, because the comparison adds 0 or 1.
std::size_t count_containing(const core::LogCapture& capture, std::string_view fragment) {
    std::size_t n = 0;
    for (const auto& record : capture.records()) n += record.message.find(fragment) != std::string::npos;
    return n;
}

CreationFacts sample_facts() {
    CreationFacts facts;
    facts.total_supply = 1e9;
    facts.initial_bonding_curve_supply = 9.65e8;
    facts.dev_initial_buy = 3.5e7;
    facts.initial_price = 2.8e-8;
    facts.dev_address = "DevWa11et9xYz";
    facts.mayhem_mode = true;
    return facts;
}

TEST_F(MetadataFetchTest, ADocumentFromAGatewayIsStoredWithTheCreationFacts) {
    fakes_.gateway(0).answer(FakeAnswer::document(R"({
        "name": "Frog Wif Hat", "symbol": "FWH", "description": "hat on frog",
        "image": "https://img.example/frog.png", "showName": "true", "createdOn": "https://pump.fun",
        "twitter": "https://x.com/frog", "telegram": "https://t.me/frog", "website": "https://frog.example"})"));
    core::LogCapture capture;
    // The time of storing cannot be known beforehand, so it is checked against two clock readings
    // taken around the fetch.
    const std::int64_t before = core::now_millis();

    fetch_and_store(kMint, ipfs_uri(), sample_facts());

    const std::int64_t after = core::now_millis();
    auto row = stored(kMint);
    ASSERT_TRUE(row.has_value());
    model::TokenMetadata expected;
    expected.mint = kMint;
    expected.name = "Frog Wif Hat";
    expected.symbol = "FWH";
    expected.image = "https://img.example/frog.png";
    expected.description = "hat on frog";
    expected.created_on = "https://pump.fun";
    expected.twitter = "https://x.com/frog";
    expected.telegram = "https://t.me/frog";
    expected.website = "https://frog.example";
    expected.uri = ipfs_uri();  // as announced, not the gateway URL
    // Copied from the row itself so that the comparison of the whole struct cannot fail on it; its
    // range is checked separately below.
    expected.fetched_at = row->fetched_at;
    expected.bundle_count = 0;
    expected.decimals = std::nullopt;  // no source of the feed knows them
    expected.mayhem_mode = true;
    expected.total_supply = 1e9;
    expected.initial_bonding_curve_supply = 9.65e8;
    expected.dev_initial_buy = 3.5e7;
    expected.initial_price = 2.8e-8;
    expected.dev_address = "DevWa11et9xYz";
    // Comparing the whole row also catches a field that is filled although nothing supplied it.
    EXPECT_EQ(*row, expected);
    // Milliseconds, like every stored time.
    EXPECT_GE(row->fetched_at, before);
    EXPECT_LE(row->fetched_at, after);

    EXPECT_EQ(fakes_.helius().hits(), 0u);
    EXPECT_FALSE(fetcher().is_in_flight(kMint));
    using L = core::LogLevel;
    EXPECT_TRUE(logged(capture, L::Info, "✅ [METADATA-FETCH] Successfully fetched IPFS metadata for token FrogWifH"));
    EXPECT_TRUE(logged(capture, L::Info,
                       R"(📝 [METADATA-PARSE] Token FrogWifH has name=Some("Frog Wif Hat"), symbol=Some("FWH"))"));
    EXPECT_TRUE(logged(capture, L::Info, "✅ [ANTI-CLONE] Token FrogWifH passed clone filter check"));
    EXPECT_TRUE(logged(capture, L::Info,
                       R"(✅ [METADATA-DB] Successfully stored metadata for token FrogWifH (name=Some("Frog Wif Hat"), symbol=Some("FWH")))"));
    EXPECT_EQ(count_containing(capture, "[METADATA-FINAL]"), 0u);
    EXPECT_EQ(count_containing(capture, "[METADATA-HELIUS]"), 0u);

    // The filter now knows the token.
    auto registration = run(filter_->registration_for("Frog Wif Hat", "FWH"));
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->mint, kMint);
}

TEST_F(MetadataFetchTest, AMintWithAStoredRowCausesNoRequestAndNoLogLine) {
    model::TokenMetadata row;
    row.mint = kMint;
    row.name = "Already";
    row.symbol = "HERE";
    row.uri = "https://old.example/meta.json";
    // Inserted through the pool and not by the fetcher, so the fetcher has no mark for this mint:
    // only the stored row can make it stop.
    ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{row})).ok());
    // A newer document is ready at the gateway. The row must keep its old name, and the empty
    // journal shows that the check comes before the first request.
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("New", "NEW")));
    core::LogCapture capture;

    fetch_and_store(kMint, ipfs_uri());

    EXPECT_THAT(fakes_.journal(), IsEmpty());
    EXPECT_THAT(capture.records(), IsEmpty());
    EXPECT_EQ(stored(kMint)->name, "Already");
}

TEST_F(MetadataFetchTest, ANonIpfsUriGoesStraightToItsHost) {
    // The path has no /ipfs/ segment, so there is nothing to rotate and no gateway appears in the
    // journal.
    fakes_.direct().answer(FakeAnswer::document(document_json("Direct", "DIR")));
    const std::string uri = fakes_.direct().url("/token/meta.json");
    core::LogCapture capture;

    fetch_and_store(kMint, uri);

    EXPECT_THAT(fakes_.journal(), ElementsAre("direct GET /token/meta.json"));
    EXPECT_EQ(stored(kMint)->name, "Direct");
    EXPECT_EQ(stored(kMint)->uri, uri);
    EXPECT_TRUE(logged(capture, core::LogLevel::Info,
                       "🔗 [METADATA-FETCH] Fetching direct metadata for token FrogWifH from " + uri));
}

// The announced URI is a plain HTTP address, but its /ipfs/ segment sends it through the gateways
// first. Its own host is asked only after the rotation has failed, whether by running out of
// gateways or by stopping early at a body that could not be read.
TEST_F(MetadataFetchTest, WhenTheRotationFailsTheAnnouncedUriIsFetchedDirectly) {
    struct Case {
        const char* what;
        std::vector<FakeAnswer> gateways;  // the rest answer 500
        std::vector<std::string> journal_start;
    };
    const std::vector<Case> cases{
        {"every gateway fails", {}, {"gateway0", "gateway1", "gateway2", "gateway3", "gateway4", "direct"}},
        {"a gateway's body cannot be read", {FakeAnswer::server_error(), FakeAnswer::truncated()},
         {"gateway0", "gateway1", "direct"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mint per case, since the row stored by the first case would end the second fetch
        // before any request. The digit goes at the end, so the log still shows FrogWifH.
        const std::string mint = kMint + std::to_string(round++);
        fakes_.clear_journal();
        for (std::size_t i = 0; i < MetadataFakes::kGateways; ++i) {
            fakes_.gateway(i).answer(i < c.gateways.size() ? c.gateways[i] : FakeAnswer::server_error());
        }
        // Both cases use the fixture's one filter. With the same name and symbol the second token
        // would be taken for a clone of the first, so the mint is made part of the name.
        fakes_.direct().answer(FakeAnswer::document(document_json("Own host " + mint, "OWN")));
        const std::string uri = fakes_.direct().url("/ipfs/QmOwn");
        core::LogCapture capture;

        fetch_and_store(mint, uri);

        std::vector<std::string> peers;
        // Keeps the text before the first space: "gateway0 GET /ipfs/QmOwn" becomes "gateway0".
        for (const auto& entry : fakes_.journal()) peers.push_back(entry.substr(0, entry.find(' ')));
        EXPECT_EQ(peers, c.journal_start);
        EXPECT_EQ(fakes_.journal().back(), "direct GET /ipfs/QmOwn");
        EXPECT_EQ(stored(mint)->name, "Own host " + mint);
        EXPECT_EQ(count_containing(capture, "⚠️ [METADATA-FETCH] IPFS rotation failed for token FrogWifH, trying direct: "),
                  1u);
    }
}

// How a lookup URL is configured: the fake's address, no value at all, or a value of blanks only.
// The last two are not the same for Helius. Unset ends the lookup without asking Quicknode, while
// blank counts as a failed Helius and Quicknode is asked next.
enum class Endpoint { fake, unset, blank };

struct FallbackCase {
    const char* what;
    Endpoint helius;
    Endpoint quicknode;
    std::optional<FakeAnswer> helius_answer;
    std::optional<FakeAnswer> quicknode_answer;
    const char* stored_from;  // "helius", "quicknode" or nothing stored
    std::size_t helius_hits;
    std::size_t quicknode_hits;
};

// Runs the whole fetch with a document host that answers 404, so each case reaches the lookup. The
// hit counts show who was asked, and the stored name shows whose answer was used.
TEST_F(MetadataFetchTest, TheAssetLookupAsksHeliusThenQuicknode) {
    auto answer_as = [](const char* who) {
        // The endpoint's name becomes part of the token's name, so a row called "quicknode name"
        // can only come from Quicknode.
        return FakeAnswer::json(testing::asset_answer(std::string(who) + " name", "SYM", "https://img.example/x.png"));
    };
    // A well-formed answer with links but without name, symbol or image. It identifies no token,
    // so the lookup has to go on to Quicknode as after an error.
    const auto links_only = FakeAnswer::json(nlohmann::json::parse(
        R"({"result":{"content":{"metadata":{"twitter":"@x"},"links":{"website":"https://w.example"}}}})"));
    const std::vector<FallbackCase> cases{
        {"helius answers", Endpoint::fake, Endpoint::fake, answer_as("helius"), answer_as("quicknode"), "helius", 1, 0},
        {"helius 500", Endpoint::fake, Endpoint::fake, FakeAnswer::server_error(), answer_as("quicknode"), "quicknode",
         1, 1},
        {"helius error object", Endpoint::fake, Endpoint::fake, FakeAnswer::json(testing::asset_error_answer()),
         answer_as("quicknode"), "quicknode", 1, 1},
        {"helius not JSON", Endpoint::fake, Endpoint::fake, FakeAnswer::document("<html>bad gateway</html>"),
         answer_as("quicknode"), "quicknode", 1, 1},
        {"helius too slow", Endpoint::fake, Endpoint::fake, FakeAnswer::slow("{}"), answer_as("quicknode"),
         "quicknode", 1, 1},
        {"helius cut short", Endpoint::fake, Endpoint::fake, FakeAnswer::truncated(), answer_as("quicknode"),
         "quicknode", 1, 1},
        {"helius knows no identity", Endpoint::fake, Endpoint::fake, links_only, answer_as("quicknode"), "quicknode", 1,
         1},
        {"helius unset", Endpoint::unset, Endpoint::fake, std::nullopt, answer_as("quicknode"), nullptr, 0, 0},
        {"helius blank", Endpoint::blank, Endpoint::fake, std::nullopt, answer_as("quicknode"), "quicknode", 0, 1},
        {"both fail", Endpoint::fake, Endpoint::fake, FakeAnswer::server_error(), FakeAnswer::no_answer(), nullptr, 1,
         1},
        {"quicknode unset", Endpoint::fake, Endpoint::unset, FakeAnswer::server_error(), std::nullopt, nullptr, 1, 0},
        {"quicknode blank", Endpoint::fake, Endpoint::blank, FakeAnswer::server_error(), std::nullopt, nullptr, 1, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its own peers, fetcher, filter and token.
        MetadataFakes fakes;
        // Has to come before config_for(), which copies the current filter pointer into the
        // configuration. Several cases store the same name and symbol under different mints, and
        // with a shared filter the second of them would be rejected as a clone.
        filter_ = std::make_shared<AntiCloneFilter>();
        // The round number sits within the first eight characters, so the log name differs too:
        // "Mint0xxx" for the first case, "Mint11xx" for the twelfth.
        const std::string mint = "Mint" + std::to_string(round++) + "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
        fakes.direct().answer(FakeAnswer::status(404));
        if (c.helius_answer) fakes.helius().answer(*c.helius_answer);
        if (c.quicknode_answer) fakes.quicknode().answer(*c.quicknode_answer);
        auto conf = config_for(fakes);
        auto endpoint = [](Endpoint e, std::string url) -> std::optional<std::string> {
            if (e == Endpoint::unset) return std::nullopt;
            if (e == Endpoint::blank) return " \t ";
            return url;
        };
        conf.helius_url = endpoint(c.helius, fakes.helius_url());
        conf.quicknode_url = endpoint(c.quicknode, fakes.quicknode_url());
        // Only a case with a scripted delay gets the short time-out. The others keep the ten
        // seconds, so that a loaded machine does not turn a good answer into a failure.
        if (c.helius_answer && c.helius_answer->response.delay > std::chrono::seconds::zero()) {
            conf.asset_lookup_timeout = kShortTimeout;
        }
        // Builds the fetcher from the finished configuration. It receives a copy, so a later
        // change to conf would not reach it.
        use_config(conf);
        core::LogCapture capture;

        const std::string uri = fakes.direct().url("/meta.json");
        fetch_and_store(mint, uri, sample_facts());

        EXPECT_EQ(fakes.helius().hits(), c.helius_hits);
        EXPECT_EQ(fakes.quicknode().hits(), c.quicknode_hits);
        // A document host that answers 404 is asked twice in one run, whichever way the lookup
        // ends.
        EXPECT_EQ(fakes.direct().hits(), 2u);
        auto row = stored(mint);
        if (c.stored_from) {
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(row->name, std::string(c.stored_from) + " name");
            EXPECT_EQ(row->symbol, "SYM");
            EXPECT_EQ(row->image, "https://img.example/x.png");
            // The row is built from the lookup's answer alone, which gives no description or
            // creation site here. The URI and the creation facts come from the caller's arguments,
            // not from the endpoint.
            EXPECT_EQ(row->description, std::nullopt);
            EXPECT_EQ(row->created_on, std::nullopt);
            EXPECT_EQ(row->uri, uri);
            EXPECT_EQ(row->dev_address, "DevWa11et9xYz");
            EXPECT_TRUE(row->mayhem_mode);
            EXPECT_EQ(count_containing(capture, "✅ [METADATA-HELIUS-DB] Successfully stored Helius metadata"), 1u);
            EXPECT_EQ(count_containing(capture, "[METADATA-FINAL]"), 0u);
        } else {
            EXPECT_FALSE(row.has_value());
            EXPECT_EQ(count_containing(capture, "❌ [METADATA-HELIUS] Helius also failed to provide metadata"), 1u);
            EXPECT_TRUE(logged(capture, core::LogLevel::Error,
                               "❌ [METADATA-FINAL] Token " + mint.substr(0, 8) +
                                   " completely failed metadata fetch and storage - will NOT appear in radar"));
            EXPECT_TRUE(logged(capture, core::LogLevel::Error, "❌ [METADATA-FINAL] URI was: " + uri));
        }
        // Released on both paths: after a store the row itself keeps later fetches away, and after
        // a failure the mint can be tried again.
        EXPECT_FALSE(fetcher().is_in_flight(mint));
    }
}

TEST_F(MetadataFetchTest, TheAssetLookupSendsItsJsonRpcBodyWithoutAUserAgent) {
    fakes_.helius().answer(FakeAnswer::json(testing::asset_answer("Frog", "F")));

    // Calls the lookup on its own, so neither the filter nor the database takes part in this test.
    auto found = drive(fetcher().fetch_metadata_from_helius(kMint));

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Frog");
    const auto requests = fakes_.helius().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, MetadataFakes::kHeliusPath);  // the URL unchanged, key included
    // Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
    // are part of what is checked.
    EXPECT_EQ(requests[0].body, std::string(R"({"jsonrpc":"2.0","id":"1","method":"getAsset","params":[")") + kMint +
                                    R"("]})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The header must be missing altogether, not merely empty. The gateway requests differ here:
    // they do carry kMetadataUserAgent.
    EXPECT_FALSE(requests[0].header("User-Agent").has_value());
}

// The lookup URLs carry the providers' keys: an endpoint that answers with a
// redirect to another origin is a failed lookup, and nothing is sent there.
TEST_F(MetadataFetchTest, TheAssetLookupFollowsNoRedirectToAnotherOrigin) {
    // A second server listens on its own port, and a different port is already a different origin.
    testing::LoopbackHttpServer elsewhere;
    // It would give a usable answer, so a followed redirect would show up twice: as the name
    // "Moved" and as a request counted here.
    elsewhere.set_fallback(
        [](const testing::HttpRequest&) { return testing::HttpResponse::json(testing::asset_answer("Moved", "MV")); });
    fakes_.helius().answer(FakeAnswer{testing::HttpResponse::redirect(elsewhere.url(MetadataFakes::kHeliusPath))});
    fakes_.quicknode().answer(FakeAnswer::json(testing::asset_answer("Frog", "F")));

    auto found = drive(fetcher().fetch_metadata_from_helius(kMint));

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Frog");
    EXPECT_EQ(fakes_.helius().hits(), 1u);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(MetadataFetchTest, RpcUrlsNeverReachTheLog) {
    fakes_.direct().answer(FakeAnswer::status(404));
    fakes_.helius().answer(FakeAnswer::server_error());
    fakes_.quicknode().answer(FakeAnswer::no_answer());
    core::LogCapture capture;

    fetch_and_store(kMint, fakes_.direct().url("/meta.json"));

    // Both endpoints must really have been asked and have failed; without that, a log free of
    // their URLs would prove nothing.
    ASSERT_EQ(fakes_.helius().hits(), 1u);
    ASSERT_EQ(fakes_.quicknode().hits(), 1u);
    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    }
    // What is logged about them names scheme and host only.
    const std::string host = fakes_.helius_url().substr(0, fakes_.helius_url().find("/rpc"));
    // The expected text is cut from the URL just before "/rpc", so the line must have neither path
    // nor query in it.
    EXPECT_TRUE(logged(capture, core::LogLevel::Debug, "getAsset at " + host + " answered 500 Internal Server Error"));
}

// An image alone gives the fetch nothing to check or store a token by, so it turns to the lookup.
// No parse or clone line is written for such a document.
TEST_F(MetadataFetchTest, ADocumentWithoutNameAndSymbolGoesToTheLookupSilently) {
    fakes_.gateway(0).answer(FakeAnswer::document(R"({"image":"https://img.example/only.png"})"));
    fakes_.helius().answer(FakeAnswer::json(testing::asset_answer("From Lookup", "LK")));
    core::LogCapture capture;

    fetch_and_store(kMint, ipfs_uri());

    EXPECT_EQ(stored(kMint)->name, "From Lookup");
    EXPECT_EQ(stored(kMint)->image, std::nullopt);  // the lookup's row, not the document's
    EXPECT_EQ(count_containing(capture, "[METADATA-PARSE]"), 0u);
    EXPECT_EQ(count_containing(capture, "[ANTI-CLONE]"), 0u);
    EXPECT_TRUE(logged(capture, core::LogLevel::Info, "🔄 [METADATA-HELIUS] Trying Helius fallback for token FrogWifH"));
    EXPECT_TRUE(logged(capture, core::LogLevel::Info,
                       R"(✅ [METADATA-HELIUS] Got Helius metadata for token FrogWifH: name=Some("From Lookup"), symbol=Some("LK"))"));
}

TEST_F(MetadataFetchTest, ASymbolWithoutANameIsCheckedAsUnknownAndStoredWithoutAName) {
    fakes_.gateway(0).answer(FakeAnswer::document(R"({"symbol":"ZZQ"})"));
    core::LogCapture capture;

    fetch_and_store(kMint, ipfs_uri());

    auto row = stored(kMint);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, std::nullopt);
    EXPECT_EQ(row->symbol, "ZZQ");
    // The filter needs a name, so a missing one is checked and registered as "Unknown". That word
    // stays inside the filter: the row keeps an empty name.
    auto registration = run(filter_->registration_for("Unknown", "ZZQ"));
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->mint, kMint);
    EXPECT_TRUE(logged(capture, core::LogLevel::Info,
                       R"(📝 [METADATA-PARSE] Token FrogWifH has name=None, symbol=Some("ZZQ"))"));
}

// A clone verdict is final wherever the name came from. It ends the fetch without a row and
// without the final failure lines, because the token was judged and not lost.
TEST_F(MetadataFetchTest, ARejectedCloneIsNeitherStoredNorFetchedAgain) {
    struct Case {
        const char* what;
        bool from_document;
    };
    for (const Case c : {Case{"clone in the document", true}, Case{"clone in the lookup", false}}) {
        SCOPED_TRACE(c.what);
        MetadataFakes fakes;
        // Replaced before config_for() copies the pointer. The original is then registered in the
        // same filter object the fetcher will ask.
        filter_ = std::make_shared<AntiCloneFilter>();
        use_config(config_for(fakes));
        register_original("OriginalFrogMint1111111111111111111111111", "Frog Wif Hat", "FWH");
        const std::string mint = std::string(kMint) + (c.from_document ? "D" : "L");
        if (c.from_document) {
            // Differs from the registered "Frog Wif Hat" / "FWH" in case and punctuation only,
            // which the filter must see through. The lookup's "Frog-Wif-Hat" differs by its
            // hyphens.
            fakes.gateway(0).answer(FakeAnswer::document(document_json("FROG wif hat!", "fwh")));
        } else {
            fakes.gateway(0).answer(FakeAnswer::server_error());
            fakes.direct().answer(FakeAnswer::status(404));
        }
        // Scripted in both cases. With an answer waiting, zero hits in the document case show that
        // a rejection does not fall through to the lookup.
        fakes.helius().answer(FakeAnswer::json(testing::asset_answer("Frog-Wif-Hat", "FWH")));
        core::LogCapture capture;

        const std::string uri = c.from_document ? ipfs_uri() : fakes.direct().url("/ipfs/QmClone");
        fetch_and_store(mint, uri);

        EXPECT_FALSE(stored(mint).has_value());
        EXPECT_EQ(fakes.helius().hits(), c.from_document ? 0u : 1u);
        EXPECT_EQ(count_containing(capture, "[METADATA-FINAL]"), 0u);
        // The line quotes the name as the document wrote it, so it is expected in the document
        // case and must be absent in the other.
        EXPECT_EQ(logged(capture, core::LogLevel::Warn,
                         "🚫 [ANTI-CLONE] Token FrogWifH REJECTED by clone filter (name=FROG wif hat!, symbol=fwh)"),
                  c.from_document);
        // Unlike a stored or failed mint, a rejected one keeps its mark after the fetch has
        // returned. There is no row to stop a repeat, so this mark is what ends the second call
        // below.
        EXPECT_TRUE(fetcher().is_in_flight(mint));
        auto blacklisted = run(filter_->blacklist_entry(mint));
        EXPECT_TRUE(blacklisted.has_value());

        // Later requests for the mint end before any request, even after the
        // filter has forgiven it.
        EXPECT_TRUE(run(filter_->whitelist_token(mint)));
        const auto seen = fakes.journal().size();
        fetch_and_store(mint, uri);
        EXPECT_EQ(fakes.journal().size(), seen);
        EXPECT_FALSE(stored(mint).has_value());
    }
}

TEST_F(MetadataFetchTest, WithoutAFilterTheTokenIsAllowedWithAWarning) {
    auto conf = config();
    // The configuration holds a function that returns the filter, so it can also return none. The
    // check then reports an error, and an error lets the token through instead of losing it.
    conf.clone_filter = [] { return std::shared_ptr<AntiCloneFilter>(); };
    use_config(conf);
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("Frog", "F")));
    core::LogCapture capture;

    fetch_and_store(kMint, ipfs_uri());

    EXPECT_EQ(stored(kMint)->name, "Frog");
    EXPECT_EQ(count_containing(capture, "⚠️ [ANTI-CLONE] Error checking token FrogWifH"), 1u);
    EXPECT_EQ(count_containing(capture, "passed clone filter check"), 0u);
}

TEST_F(MetadataFetchTest, TwoFetchesOfOneMintAtOnceMakeOneSetOfRequests) {
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("Frog", "F")));
    // Hold the write worker, so the first fetch stops at its insert with its
    // in-progress mark set.
    database_pool::test::Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
    gate.wait_entered();

    // Both tasks are started by hand because drive() is only for one task at a time. The first has
    // to be spawned before the second, so that it is the one to take the mark.
    auto first = core::test::spawn(io_, fetcher().fetch_and_store_metadata_with_ipfs_rotation(kMint, ipfs_uri(), pool_,
                                                                                              8, CreationFacts{}));
    auto second = core::test::spawn(io_, fetcher().fetch_and_store_metadata_with_ipfs_rotation(kMint, ipfs_uri(), pool_,
                                                                                               8, CreationFacts{}));
    // The second fetch must end on its own. Were it to fetch as well, it would
    // stop at the held insert too, after its gateway request: that request
    // ends the wait instead of a hang.
    while (!second->finished() && fakes_.gateway(0).hits() < 2) {
        // An io_context that has run out of work stays stopped, and run_one() would then return at
        // once without waiting. The restart before each call keeps this loop from spinning.
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(second->finished()) << "the second fetch went to the gateway";
    // Still waiting for its insert, which shows that the second fetch ended because of the mark
    // and not because a row was already there.
    EXPECT_TRUE(first->pending());
    EXPECT_TRUE(fetcher().is_in_flight(kMint));

    // Lets the held insert proceed. Without it the loop below would wait for the first fetch
    // without end.
    gate.open();
    while (!first->finished()) {
        io_.restart();
        io_.run_one();
    }
    EXPECT_EQ(fakes_.gateway(0).hits(), 1u);
    EXPECT_EQ(fakes_.journal().size(), 1u);
    EXPECT_EQ(stored(kMint)->name, "Frog");
    EXPECT_FALSE(fetcher().is_in_flight(kMint));
}

TEST_F(MetadataFetchTest, FailedStoresFallBackThenGiveUpAndReleaseTheMint) {
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("Frog", "F")));
    // Same name and symbol as the document, which the filter has already registered for this mint.
    // The lookup's insert is still attempted, so a token does not count as a clone of itself.
    fakes_.helius().answer(FakeAnswer::json(testing::asset_answer("Frog", "F")));
    // With the table gone each insert fails, first the document's and then the lookup's, while the
    // requests and the filter work as usual.
    side().exec("DROP TABLE tokens_metadata");
    core::LogCapture capture;

    fetch_and_store(kMint, ipfs_uri());

    using L = core::LogLevel;
    EXPECT_EQ(count_containing(capture, "❌ [METADATA-DB] Failed to insert metadata for token FrogWifH: "), 1u);
    EXPECT_TRUE(logged(capture, L::Error,
                       R"(❌ [METADATA-DB] Token data: name=Some("Frog"), symbol=Some("F"), uri=ipfs://QmFrogWifHatMetadata)"));
    EXPECT_EQ(count_containing(capture, "❌ [METADATA-HELIUS-DB] Failed to insert Helius metadata for token FrogWifH: "),
              1u);
    // Two lines per lost token: one says that it will not appear, the other gives its URI.
    EXPECT_EQ(count_containing(capture, "❌ [METADATA-FINAL]"), 2u);
    EXPECT_EQ(fakes_.helius().hits(), 1u);
    EXPECT_FALSE(fetcher().is_in_flight(kMint));
}

TEST_F(MetadataFetchTest, WithoutAPoolNothingIsStoredAndTheMintIsReleased) {
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("Frog", "F")));
    fakes_.helius().answer(FakeAnswer::json(testing::asset_answer("Frog", "F")));
    core::LogCapture capture;

    // A missing pool does not stop the fetch at its start. The document is fetched, and the error
    // appears only when the row is to be inserted.
    drive(fetcher().fetch_and_store_metadata_with_ipfs_rotation(kMint, ipfs_uri(), nullptr, 8, CreationFacts{}));

    // Counts the document's insert only: the lookup's line reads "Failed to insert Helius
    // metadata" and does not contain this fragment.
    EXPECT_EQ(count_containing(capture, "Failed to insert metadata for token FrogWifH: Database pool not available"), 1u);
    EXPECT_EQ(count_containing(capture, "❌ [METADATA-FINAL]"), 2u);
    EXPECT_FALSE(fetcher().is_in_flight(kMint));
}

TEST_F(MetadataFetchTest, FetchFailureLinesNameTheError) {
    fakes_.direct().answer(FakeAnswer::status(503));
    core::LogCapture capture;

    fetch_and_store(kMint, fakes_.direct().url("/meta.json"));

    EXPECT_TRUE(logged(capture, core::LogLevel::Warn,
                       "⚠️ [METADATA-PARSE] Token FrogWifH metadata parsing failed or missing name/symbol"));
    // Logged as an error because the lookup fails too; had it settled the token, the same line
    // would be a warning.
    EXPECT_TRUE(logged(capture, core::LogLevel::Error,
                       "❌ [METADATA-FETCH] Fetch error for token FrogWifH: HTTP error: 503 Service Unavailable"));
    EXPECT_TRUE(logged(capture, core::LogLevel::Warn,
                       "❌ [METADATA-HELIUS] Helius also failed to provide metadata for token FrogWifH"));
}

// The loopback market announces documents on 127.0.0.1, which the outside-URL
// rule refuses; the lookup then names its tokens. A token the lookup settles
// (stored, or judged a clone) is no error: the refused document is a warning.
// Only a token that no source settles logs the fetch failure as an error.
TEST_F(MetadataFetchTest, ARefusedDocumentIsAnErrorOnlyWhenTheLookupCannotSettleTheToken) {
    struct Case {
        const char* what;
        FakeAnswer lookup;
        bool clone;  // the lookup names a look-alike of a registered token
        core::LogLevel fetch_line;
        bool stored;
    };
    const std::vector<Case> cases{
        {"the lookup stores it", FakeAnswer::json(testing::asset_answer("Lookup Frog", "LKF")), false,
         core::LogLevel::Warn, true},
        {"the lookup names a clone", FakeAnswer::json(testing::asset_answer("Frog-Wif-Hat", "FWH")), true,
         core::LogLevel::Warn, false},
        {"the lookup fails too", FakeAnswer::server_error(), false, core::LogLevel::Error, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its own peers, fetcher, filter and token (its log name stays FrogWifH).
        const std::string mint = std::string(kMint) + std::to_string(round++);
        MetadataFakes fakes;
        filter_ = std::make_shared<AntiCloneFilter>();
        auto conf = config_for(fakes);
        // The fixture allows loopback addresses so that the fakes can be reached. With the rule
        // back in force the document's address is refused, while the lookup on the same loopback
        // still works: its URL comes from the configuration, not from a token.
        conf.allow_non_public_addresses_for_tests = false;  // the production rule
        // Leaves Helius as the only source, so its 500 in the last case ends the lookup and no
        // second endpoint can settle the token.
        conf.quicknode_url = std::nullopt;
        use_config(conf);
        if (c.clone) register_original("OriginalFrogMint1111111111111111111111111", "Frog Wif Hat", "FWH");
        fakes.helius().answer(c.lookup);
        core::LogCapture capture;

        fetch_and_store(mint, fakes.direct().url("/meta.json"));

        EXPECT_EQ(fakes.direct().hits(), 0u) << "the loopback address is refused before any request";
        EXPECT_EQ(fakes.helius().hits(), 1u);
        EXPECT_EQ(stored(mint).has_value(), c.stored);
        std::vector<core::LogLevel> fetch_lines;
        std::size_t errors = 0;
        for (const auto& record : capture.records()) {
            if (record.message.find("[METADATA-FETCH] Fetch error for token FrogWifH: ") != std::string::npos) {
                fetch_lines.push_back(record.level);
                EXPECT_THAT(record.message, HasSubstr("not allowed"));
            }
            errors += record.level == core::LogLevel::Error;
        }
        // Comparing the whole list checks two things at once: the line appears exactly once, and
        // it has the expected level.
        EXPECT_EQ(fetch_lines, std::vector<core::LogLevel>{c.fetch_line});
        if (c.fetch_line == core::LogLevel::Warn) {
            EXPECT_EQ(errors, 0u) << "no error line for a token a source settled";
        } else {
            EXPECT_EQ(count_containing(capture, "❌ [METADATA-FINAL]"), 2u);
        }
    }
}

// Values are taken as they are, so two blanks stay two blanks and do not become unset. The lookup
// depends on that difference, since a blank Helius URL still lets Quicknode be asked and an unset
// one does not.
TEST(MetadataFetcherConfig, TheEnvironmentGivesTheRpcUrls) {
    struct Case {
        const char* helius;
        const char* quicknode;
        std::optional<std::string> expect_helius;
        std::optional<std::string> expect_quicknode;
    };
    const std::vector<Case> cases{
        {"https://rpc.example/?api-key=k", "https://qn.example/k/", "https://rpc.example/?api-key=k",
         "https://qn.example/k/"},
        {nullptr, "https://qn.example/k/", std::nullopt, "https://qn.example/k/"},
        {"  ", nullptr, "  ", std::nullopt},
        {"https://rpc.example/\xff", nullptr, std::nullopt, std::nullopt},  // not UTF-8: unset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helius ? c.helius : "(unset)");
        // Each case sets or removes both variables, so nothing is left over from the case before.
        // They must be in place before from_environment() reads them.
        c.helius ? setenv("HELIUS_URL", c.helius, 1) : unsetenv("HELIUS_URL");
        c.quicknode ? setenv("QUICKNODE_URL", c.quicknode, 1) : unsetenv("QUICKNODE_URL");
        const auto config = MetadataFetcherConfig::from_environment();
        EXPECT_EQ(config.helius_url, c.expect_helius);
        EXPECT_EQ(config.quicknode_url, c.expect_quicknode);
        EXPECT_EQ(config.gateways, default_ipfs_gateways());
        EXPECT_FALSE(config.allow_non_public_addresses_for_tests);
    }
    // The environment belongs to the whole process: a value left here would be seen by tests that
    // run later.
    unsetenv("HELIUS_URL");
    unsetenv("QUICKNODE_URL");
}

// settings.conf's value wins when it says something; the environment serves
// otherwise.
TEST(MetadataFetcherConfig, ASettingWinsOverTheEnvironment) {
    struct Case {
        const char* name;
        const char* environment;
        std::optional<std::string> setting;
        std::optional<std::string> expect;
    };
    const std::vector<Case> cases{
        {"both: the setting", "http://env.example/", "http://127.0.0.1:9000/rpc", "http://127.0.0.1:9000/rpc"},
        {"setting only", nullptr, " http://127.0.0.1:9000/rpc ", "http://127.0.0.1:9000/rpc"},
        {"empty setting: the environment", "http://env.example/", "", "http://env.example/"},
        {"no setting: the environment", "http://env.example/", std::nullopt, "http://env.example/"},
        {"neither", nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.environment ? setenv("HELIUS_URL", c.environment, 1) : unsetenv("HELIUS_URL");
        c.environment ? setenv("QUICKNODE_URL", c.environment, 1) : unsetenv("QUICKNODE_URL");
        // Both URLs get the same setting and both variables the same value, so one expected result
        // per case serves for Helius and Quicknode alike.
        const auto config = MetadataFetcherConfig::from_settings(c.setting, c.setting);
        EXPECT_EQ(config.helius_url, c.expect);
        EXPECT_EQ(config.quicknode_url, c.expect);
    }
    unsetenv("HELIUS_URL");
    unsetenv("QUICKNODE_URL");
}

}  // namespace
}  // namespace vexarin::feed::test
