/*
 * Checks in what order a rotation asks the gateways and what makes it move on, stop or skip one.
 * Each test scripts one answer per fake gateway, runs the fetch through drive() and then reads the
 * journal, which lists the requests in order as peer, method and path. The fixture builds its
 * fetcher on first use and keeps it, so rate-limit memory carries over between fetches of one
 * test. Calling use_config() puts a new fetcher in its place, and the old one's memory goes with
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/metadata_fetch_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(MetadataFetchTest, RotationAsksTheGatewaysInOrderUntilOneHasADocument) {
    fakes_.gateway(0).answer(FakeAnswer::server_error());
    fakes_.gateway(1).answer(FakeAnswer::status(404, "no such content"));
    // Served as a document but not JSON: an HTML page has to count as a failed gateway, just like
    // the 500 and the 404 before it.
    fakes_.gateway(2).answer(FakeAnswer::document("<html>gateway error page</html>"));
    fakes_.gateway(3).answer(FakeAnswer::document(document_json("Frog Wif Hat", "FWH")));
    // A valid document that would be returned only if the rotation went past gateway 3; the
    // journal below must end before it.
    fakes_.gateway(4).answer(FakeAnswer::document(document_json("Wrong", "WRONG")));

    auto document = drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, "ipfs://QmCid/meta.json"));

    ASSERT_TRUE(document.ok()) << document.error();
    EXPECT_EQ(document->name, "Frog Wif Hat");
    EXPECT_EQ(document->symbol, "FWH");
    EXPECT_THAT(fakes_.journal(), ElementsAre("gateway0 GET /ipfs/QmCid/meta.json", "gateway1 GET /ipfs/QmCid/meta.json",
                                              "gateway2 GET /ipfs/QmCid/meta.json", "gateway3 GET /ipfs/QmCid/meta.json"));
    for (std::size_t i = 0; i < 4; ++i) {
        const auto requests = fakes_.gateway(i).requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("User-Agent"), std::string(kMetadataUserAgent));
    }
}

// The path is everything after the first /ipfs/, here QmA/ipfs/b.json. Cutting at the last segment
// would ask for /ipfs/b.json, which is other content.
TEST_F(MetadataFetchTest, AnHttpsUriIsRewrittenAfterItsFirstIpfsSegment) {
    fakes_.gateway(0).answer(FakeAnswer::document(document_json("Frog", "F")));

    auto document =
        drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, "https://host.example/ipfs/QmA/ipfs/b.json"));

    ASSERT_TRUE(document.ok()) << document.error();
    EXPECT_THAT(fakes_.journal(), ElementsAre("gateway0 GET /ipfs/QmA/ipfs/b.json"));
}

TEST_F(MetadataFetchTest, EveryKindOfGatewayFailureMovesOnAndAllFailingNamesTheWholeMint) {
    auto conf = config();
    // Gateway 2 answers too late on purpose, so the time-out is waited out in real time: one
    // second here instead of the fixture's ten.
    conf.gateway_timeout = kShortTimeout;
    use_config(conf);
    fakes_.gateway(0).answer(FakeAnswer::server_error());
    fakes_.gateway(1).answer(FakeAnswer::rate_limited());
    fakes_.gateway(2).answer(FakeAnswer::slow());
    fakes_.gateway(3).answer(FakeAnswer::no_answer());
    // Valid JSON is not enough: with none of name, symbol and image the answer still counts as a
    // failure.
    fakes_.gateway(4).answer(FakeAnswer::document(R"({"description":"no name, symbol or image","showName":1})"));

    auto document = drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, ipfs_uri()));

    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error(), std::string("All IPFS gateways failed for token ") + kMint);
    for (std::size_t i = 0; i < MetadataFakes::kGateways; ++i) EXPECT_EQ(fakes_.gateway(i).hits(), 1u) << i;
    EXPECT_TRUE(pauses_.empty()) << "the rotation never pauses between gateways";
}

TEST_F(MetadataFetchTest, A429KeepsEveryFetchAwayFromThatGatewayForThreeHundredSeconds) {
    fakes_.gateway(0).answer(FakeAnswer::rate_limited());
    fakes_.gateway(1).answer(FakeAnswer::rate_limited());
    fakes_.gateway(2).answer(FakeAnswer::document(document_json("Frog", "F")));

    auto rotate = [&](const std::string& cid) {
        fakes_.clear_journal();
        auto document = drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, ipfs_uri(cid)));
        EXPECT_TRUE(document.ok());
        return fakes_.journal();
    };

    EXPECT_THAT(rotate("Qm1"), ElementsAre("gateway0 GET /ipfs/Qm1", "gateway1 GET /ipfs/Qm1", "gateway2 GET /ipfs/Qm1"));
    // Another token's fetch shares the memory of both 429s.
    EXPECT_THAT(rotate("Qm2"), ElementsAre("gateway2 GET /ipfs/Qm2"));

    fetch_clock_.advance(299s);
    EXPECT_THAT(rotate("Qm3"), ElementsAre("gateway2 GET /ipfs/Qm3"));

    // Gateway 0 is fine again; gateway 1 answers 429 once more and starts a
    // new window, so at 300 s + 299 s it is still left alone.
    fakes_.gateway(0).answer(FakeAnswer::server_error());
    fetch_clock_.advance(1s);
    // The windows opened at 0 s end at 300 s, so both gateways are asked. Gateway 1's next window
    // runs from 300 s to 600 s; gateway 0's 500 opens none, so at 599 s only gateway 1 is skipped.
    EXPECT_THAT(rotate("Qm4"), ElementsAre("gateway0 GET /ipfs/Qm4", "gateway1 GET /ipfs/Qm4", "gateway2 GET /ipfs/Qm4"));
    fetch_clock_.advance(299s);
    EXPECT_THAT(rotate("Qm5"), ElementsAre("gateway0 GET /ipfs/Qm5", "gateway2 GET /ipfs/Qm5"));
}

TEST_F(MetadataFetchTest, AFetcherDoesNotShareItsRateLimitsWithAnother) {
    fakes_.gateway(0).answer(FakeAnswer::rate_limited());
    fakes_.gateway(1).answer(FakeAnswer::document(document_json("Frog", "F")));
    ASSERT_TRUE(drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, ipfs_uri())).ok());

    // Same gateways and same virtual clock, with no time passed: gateway 0 is asked first only
    // because the 429 is remembered per fetcher.
    MetadataFetcher other(config());
    fakes_.clear_journal();
    ASSERT_TRUE(drive(other.fetch_metadata_with_ipfs_rotation(kMint, ipfs_uri())).ok());
    EXPECT_EQ(fakes_.journal().front(), "gateway0 GET /ipfs/QmFrogWifHatMetadata");
}

struct ReadErrorCase {
    const char* what;
    FakeAnswer answer;
    const char* error_part;
};

TEST_F(MetadataFetchTest, A2xxBodyThatCannotBeReadEndsTheRotationAtOnce) {
    auto capped = config();
    // The oversized case sends 4096 spaces before a valid document. JSON allows leading blanks, so
    // only the cap of 1024 bytes can refuse it.
    capped.max_body_bytes = 1024;
    const std::vector<ReadErrorCase> cases{
        {"body shorter than its Content-Length", FakeAnswer::truncated(), "transfer closed"},
        {"chunked body cut before its last chunk", FakeAnswer::truncated_chunked(), "transfer closed"},
        {"body above the cap", FakeAnswer::document(std::string(4096, ' ') + document_json("Big", "BIG")),
         "response body exceeds 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_config(capped);
        fakes_.clear_journal();
        fakes_.gateway(0).answer(FakeAnswer::server_error());
        fakes_.gateway(1).answer(c.answer);
        // The remaining gateways all hold a good document, so an error result means that the
        // rotation stopped at gateway 1 and did not run out of gateways.
        for (std::size_t i = 2; i < MetadataFakes::kGateways; ++i) {
            fakes_.gateway(i).answer(FakeAnswer::document(document_json("Frog", "F")));
        }

        auto document = drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, ipfs_uri()));

        ASSERT_FALSE(document.ok());
        EXPECT_THAT(document.error(), HasSubstr(c.error_part));
        EXPECT_THAT(fakes_.journal(), ElementsAre("gateway0 GET /ipfs/QmFrogWifHatMetadata",
                                                  "gateway1 GET /ipfs/QmFrogWifHatMetadata"));
    }
}

}  // namespace
}  // namespace vexarin::feed::test
