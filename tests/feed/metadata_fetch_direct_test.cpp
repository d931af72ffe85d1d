/*
 * Runs the direct metadata fetch against local fake servers and checks its result, the number of
 * requests and the pauses between them. Each test queues answers on a fake, drives one fetch to
 * its end and then inspects what the fake and the fixture recorded. Configuration must be applied
 * before the fetcher is used. The tests cover retries, refused addresses, time limits and
 * redirects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/metadata_fetch_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One scripted fetch. If `name` is set the fetch must succeed and `error_start` is not looked at;
// otherwise the error must begin with `error_start`.
struct DirectCase {
    const char* what;
    std::vector<FakeAnswer> answers;  // one per request, in order
    std::optional<std::string> name;  // the document's name on success
    std::string error_start;          // otherwise, how the error begins
    std::size_t requests;
    // Expected waits in order; an empty list means that the fetch must not pause at all.
    std::vector<core::Clock::duration> pauses;
};

TEST_F(MetadataFetchTest, DirectFetchMakesTwoAttemptsAndPausesOnlyAfter429) {
    const std::string doc = document_json("Frog", "F");
    // The length of a pause follows the attempt, not the number of 429s seen: a 500 and then a 429
    // waits 10 s, because the 429 came on the second attempt. That last pause happens even though
    // no further attempt follows. With two bad statuses the error names the later one, 503 rather
    // than 404.
    const std::vector<DirectCase> cases{
        {"a document at once", {FakeAnswer::document(doc)}, "Frog", "", 1, {}},
        {"a 500, then the document", {FakeAnswer::server_error(), FakeAnswer::document(doc)}, "Frog", "", 2, {}},
        {"two bad statuses", {FakeAnswer::status(404), FakeAnswer::status(503)}, std::nullopt,
         "HTTP error: 503 Service Unavailable", 2, {}},
        {"429 twice waits 5 s then 10 s", {FakeAnswer::rate_limited(), FakeAnswer::rate_limited()}, std::nullopt,
         "Failed to fetch metadata after retries", 2, {5s, 10s}},
        {"429, then the document", {FakeAnswer::rate_limited(), FakeAnswer::document(doc)}, "Frog", "", 2, {5s}},
        {"a 500, then 429", {FakeAnswer::server_error(), FakeAnswer::rate_limited()}, std::nullopt,
         "Failed to fetch metadata after retries", 2, {10s}},
        {"no document twice", {FakeAnswer::document("not json"), FakeAnswer::document("[1,2]")}, std::nullopt,
         "Failed to parse metadata JSON", 2, {}},
        {"no document, then one", {FakeAnswer::document("<html/>"), FakeAnswer::document(doc)}, "Frog", "", 2, {}},
        {"too slow twice", {FakeAnswer::slow(), FakeAnswer::slow()}, std::nullopt,
         "Failed to fetch metadata: request timed out", 2, {}},
        {"too slow, then the document", {FakeAnswer::slow(), FakeAnswer::document(doc)}, "Frog", "", 2, {}},
        {"no answer twice", {FakeAnswer::no_answer(), FakeAnswer::no_answer()}, std::nullopt,
         "Failed to fetch metadata: ", 2, {}},
        {"a cut body ends the fetch without a second attempt", {FakeAnswer::truncated(), FakeAnswer::document(doc)},
         std::nullopt, "transfer closed", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh fakes for each case keep hit counts and unused answers from leaking into the next
        // one, such as the document left over after the cut body.
        testing::MetadataFakes fakes;
        bool has_slow = false;
        for (const auto& answer : c.answers) {
            fakes.direct().then(answer);
            has_slow = has_slow || answer.response.delay > std::chrono::seconds::zero();
        }
        auto conf = config();
        // Only the cases with a delayed answer get the short limit, so they time out quickly while
        // the others keep the normal one.
        if (has_slow) conf.direct_timeout = kShortTimeout;
        use_config(conf);
        // The list belongs to the fixture and would otherwise still hold the pauses of earlier
        // cases.
        pauses_.clear();

        auto document = drive(fetcher().fetch_metadata_direct(fakes.direct().url("/token/meta.json"), 8));

        if (c.name) {
            // The ASSERT leaves the test on failure, so the next line never reads a document that
            // is not there.
            ASSERT_TRUE(document.ok()) << document.error();
            EXPECT_EQ(document->name, c.name);
        } else {
            ASSERT_FALSE(document.ok());
            EXPECT_THAT(document.error(), StartsWith(c.error_start));
        }
        EXPECT_EQ(fakes.direct().hits(), c.requests);
        EXPECT_THAT(pauses_, ElementsAreArray(c.pauses));
        for (const auto& request : fakes.direct().requests()) {
            EXPECT_EQ(request.target, "/token/meta.json");
            EXPECT_EQ(request.header("User-Agent"), std::string(kMetadataUserAgent));
        }
    }
}

TEST_F(MetadataFetchTest, WithoutTheTestAllowanceOnlyPublicHttpAddressesAreFetched) {
    auto production = config();
    production.allow_non_public_addresses_for_tests = false;
    use_config(production);
    // The fakes are ready with good documents, so an address check that let a request through
    // would end in success and fail the test.
    fakes_.direct().answer(FakeAnswer::document(document_json("Frog", "F")));
    for (std::size_t i = 0; i < MetadataFakes::kGateways; ++i) {
        fakes_.gateway(i).answer(FakeAnswer::document(document_json("Frog", "F")));
    }

    struct Case {
        std::string uri;
        const char* error_part;
    };
    // Refused before a connection is made: no packet leaves for the private
    // addresses, and the loopback fake never sees a request.
    const std::vector<Case> cases{
        {fakes_.direct().url("/meta.json"), "destination address not allowed"},
        {"http://10.20.30.40:8080/meta.json", "destination address not allowed"},
        {"http://192.168.1.20/meta.json", "destination address not allowed"},
        {"http://169.254.169.254/latest/meta-data", "destination address not allowed"},
        {"http://[::1]:9/meta.json", "destination address not allowed"},
        {"ipfs://QmFrog", "unsupported protocol"},
        {"file:///etc/passwd", "unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto document = drive(fetcher().fetch_metadata_direct(c.uri, 8));
        ASSERT_FALSE(document.ok());
        // The refusal carries the general fetch prefix first and the particular reason later in
        // the text, hence the two separate checks.
        EXPECT_THAT(document.error(), StartsWith("Failed to fetch metadata: "));
        EXPECT_THAT(document.error(), HasSubstr(c.error_part));
    }

    // The rotation goes to the gateways, which are local fakes too, so it must be refused as well.
    // The journal is checked last so that it covers the direct fetches above and this one.
    auto rotated = drive(fetcher().fetch_metadata_with_ipfs_rotation(kMint, "ipfs://QmFrog"));
    EXPECT_FALSE(rotated.ok());
    EXPECT_TRUE(fakes_.journal().empty());
}

TEST_F(MetadataFetchTest, ACallerTimeoutOfZeroStillBoundsTheDirectFetch) {
    // libcurl reads a zero time-out as none at all; the fetch must not.
    fakes_.direct().answer(FakeAnswer::slow());

    auto document = drive(fetcher().fetch_metadata_direct(fakes_.direct().url("/meta.json"), 0));

    ASSERT_FALSE(document.ok());
    EXPECT_THAT(document.error(), StartsWith("Failed to fetch metadata: request timed out"));
    // The limit holds for each attempt, and a time-out is tried again, so the slow answer is met
    // twice.
    EXPECT_EQ(fakes_.direct().hits(), 2u);
}

TEST_F(MetadataFetchTest, RedirectsAreFollowedAtMostThreeTimes) {
    auto redirect_to = [&](const char* path) {
        return FakeAnswer{testing::HttpResponse::text("", 302).with_header("Location", fakes_.direct().url(path))};
    };
    // Answers are handed out in order of arrival, not by path: the request for /a gets the
    // redirect to /b, and so on until /d receives the document. That makes three hops and four
    // requests.
    for (const char* next : {"/b", "/c", "/d"}) fakes_.direct().then(redirect_to(next));
    fakes_.direct().then(FakeAnswer::document(document_json("Frog", "F")));

    auto followed = drive(fetcher().fetch_metadata_direct(fakes_.direct().url("/a"), 8));
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed->name, "Frog");
    EXPECT_EQ(fakes_.direct().hits(), 4u);

    // A fourth hop is one too many, on both attempts.
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const char* next : {"/b", "/c", "/d", "/e"}) fakes_.direct().then(redirect_to(next));
    }
    // Each attempt asks for /a, /b, /c and /d and stops at the redirect to /e, which is never
    // requested.
    auto too_far = drive(fetcher().fetch_metadata_direct(fakes_.direct().url("/a"), 8));
    ASSERT_FALSE(too_far.ok());
    EXPECT_THAT(too_far.error(), HasSubstr("too many redirects"));
    // The fake keeps counting across both halves of the test: 4 requests from the first fetch plus
    // 2 attempts of 4 make 12.
    EXPECT_EQ(fakes_.direct().hits(), 12u);
}

}  // namespace
}  // namespace vexarin::feed::test
