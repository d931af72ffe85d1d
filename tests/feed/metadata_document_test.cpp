/*
 * Checks how token metadata is pulled out of JSON documents and asset answers, and how IPFS
 * addresses are mapped to gateways. The path tests build small documents from lookup lists kept
 * here, run the readers on them and compare whole results, so an extra field should fail as well
 * as a missing one. The body tests then cover the two stages of reading a document: a typed
 * reading of the top level, and a path search when that reading refuses the body. The rest covers
 * stored fixtures, the asset request text, address rewriting and the gateway cool-down, whose
 * times are passed in rather than waited for.
 */
#include "feed/metadata_document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "feed/ipfs_gateways.hpp"
#include "support/test_data.hpp"

namespace vexarin::feed {
namespace {

using model::TokenMetadataResponse;
using Json = core::Json;

// The lookup order of each field, written out here on their own so that a
// path missing from, added to or moved within the reader's lists shows up.
std::vector<std::string> with_key(const std::vector<std::string>& prefixes, const std::string& key) {
    std::vector<std::string> paths;
    // An empty prefix stands for the top level, so it must not leave a leading dot: "" with "name"
    // gives "name", while "metadata" gives "metadata.name". The order of the prefixes is kept,
    // because it is the order under test.
    for (const auto& prefix : prefixes) paths.push_back(prefix.empty() ? key : prefix + "." + key);
    return paths;
}

// Order is priority: the top level comes first, so a text there beats a nested one.
const std::vector<std::string> kDocumentMetadataPrefixes{
    "", "metadata", "content.metadata", "result.content.metadata", "asset.content.metadata"};
// The first five entries repeat the metadata prefixes in the same order, and the containers that
// hold only links follow. A twitter text under metadata therefore wins over one under links.
const std::vector<std::string> kDocumentLinkPrefixes{
    "",          "metadata",       "content.metadata",      "result.content.metadata",
    "asset.content.metadata", "links", "content.links", "result.content.links",
    "asset.content.links",    "social", "socials",      "extensions",
    "attributes"};

// Gives the full search order for one document field. Most fields are a prefix list joined with
// the field name; image and website get extra paths at the end, where they act as last resorts.
std::vector<std::string> document_paths(const std::string& field) {
    if (field == "image") {
        // The image has six paths: the five metadata ones, then content.links.image. The other
        // link containers are not searched for it.
        auto paths = with_key(kDocumentMetadataPrefixes, "image");
        paths.push_back("content.links.image");
        return paths;
    }
    if (field == "twitter" || field == "telegram") return with_key(kDocumentLinkPrefixes, field);
    if (field == "website") {
        // The thirteen website paths all come before the five external_url paths, so even
        // attributes.website beats a top-level external_url.
        auto paths = with_key(kDocumentLinkPrefixes, "website");
        for (const auto& p : with_key(kDocumentMetadataPrefixes, "external_url")) paths.push_back(p);
        return paths;
    }
    return with_key(kDocumentMetadataPrefixes, field);  // name, symbol, description
}

// Asset answers are searched the other way round from documents: the wrapped result comes first
// and the bare top level last.
const std::vector<std::string> kAssetNamePrefixes{
    "result.content.metadata", "result.metadata", "result.content", "asset.content.metadata",
    "asset.content",           "metadata",        ""};
const std::vector<std::string> kAssetImagePrefixes{
    "result.content.links", "result.content.metadata", "result.metadata", "asset.content.links",
    "asset.content.metadata", "metadata", ""};
// There is no empty prefix here, so a top-level twitter, telegram or website is not read from an
// asset answer. PathsOutsideTheListsAreNotRead checks this for twitter.
const std::vector<std::string> kAssetLinkPrefixes{
    "result.content.metadata", "result.metadata", "result.content.links", "asset.content.metadata",
    "asset.content.links",     "metadata"};

// Any field other than the three identity ones falls to the link list, which serves twitter,
// telegram and website. Unlike the document lists, nothing here leads to external_url.
std::vector<std::string> asset_paths(const std::string& field) {
    if (field == "name" || field == "symbol") return with_key(kAssetNamePrefixes, field);
    if (field == "image") return with_key(kAssetImagePrefixes, field);
    return with_key(kAssetLinkPrefixes, field);
}

// Puts `value` at a dotted path, making the objects on the way.
void put(Json& root, const std::string& dotted, Json value) {
    Json* at = &root;
    std::stringstream steps(dotted);
    std::string step;
    // At least one key is needed, since the last one is taken with back(); an empty path would
    // leave this list empty.
    std::vector<std::string> keys;
    while (std::getline(steps, step, '.')) keys.push_back(step);
    // Stops one key short, because the last key receives the value. For "content.links.image" it
    // walks content and links, then sets image. Objects already there are extended rather than
    // replaced, so two paths that share a parent, such as result.content.metadata.name and
    // result.metadata.name, can live in one document.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) at = &(*at)[keys[i]];
    (*at)[keys.back()] = std::move(value);
}

// Turns a field name into a pointer into `r`, so that one loop can set any field of the expected
// result. The pointer is valid only as long as `r` is.
std::optional<std::string>* member(TokenMetadataResponse& r, const std::string& field) {
    if (field == "name") return &r.name;
    if (field == "symbol") return &r.symbol;
    if (field == "image") return &r.image;
    if (field == "description") return &r.description;
    if (field == "twitter") return &r.twitter;
    if (field == "telegram") return &r.telegram;
    if (field == "website") return &r.website;
    // ADD_FAILURE marks the test as failed but does not stop it, so a usable pointer must still be
    // returned for the caller to write through.
    ADD_FAILURE() << "no field " << field;
    return &r.name;
}

// This overload knows no description, so the asset test must not list that field.
std::optional<std::string>* member(HeliusTokenMeta& r, const std::string& field) {
    if (field == "name") return &r.name;
    if (field == "symbol") return &r.symbol;
    if (field == "image") return &r.image;
    if (field == "twitter") return &r.twitter;
    if (field == "telegram") return &r.telegram;
    if (field == "website") return &r.website;
    ADD_FAILURE() << "no field " << field;
    return &r.name;
}

// A reader returns a result only if it finds at least one of these three. A test of any other
// field must add one of them as an anchor, or it would get nullopt whatever the link paths did.
bool is_identity(const std::string& field) { return field == "name" || field == "symbol" || field == "image"; }

// For every path of a field: a number at the path before it (not a text, so
// the search must go on), the wanted text at the path itself and a decoy at
// the path after it (which must not be looked at).
Json layered_case(const std::vector<std::string>& paths, std::size_t i) {
    Json doc = Json::object();
    // For name with i = 1 the document is
    // {"name":7,"metadata":{"name":"found-1"},"content":{"metadata":{"name":"later"}}}. The guard
    // keeps the unsigned index from wrapping at the first path. Only direct neighbours are filled,
    // yet running every i fixes the whole order, since each path is shown to come before the next.
    if (i > 0) put(doc, paths[i - 1], 7);
    put(doc, paths[i], "found-" + std::to_string(i));
    if (i + 1 < paths.size()) put(doc, paths[i + 1], "later");
    return doc;
}

TEST(MetadataDocumentPaths, EachDocumentFieldTakesTheFirstTextAlongItsPaths) {
    for (const std::string field : {"name", "symbol", "image", "description", "twitter", "telegram", "website"}) {
        const auto paths = document_paths(field);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(field + " via " + paths[i]);
            Json doc = layered_case(paths, i);
            // A field the typed reader knows, of the wrong type: only the path
            // search can read this body.
            doc["showName"] = 1;
            TokenMetadataResponse expected;
            // The anchor is a symbol at the top level, which none of the link or description paths
            // touch, so it cannot disturb the search being tested.
            if (!is_identity(field)) {
                doc["symbol"] = "ANCHOR";
                expected.symbol = "ANCHOR";
            }
            *member(expected, field) = "found-" + std::to_string(i);

            // The same document goes in once parsed and once as text. Equal results show that the
            // text entry point reaches the path search after the typed reading has refused
            // showName.
            EXPECT_EQ(parse_json_metadata(doc), expected);
            EXPECT_EQ(read_metadata_document(core::dump_json(doc)), expected);
        }
    }
}

TEST(MetadataDocumentPaths, EachAssetFieldTakesTheFirstTextAlongItsPaths) {
    for (const std::string field : {"name", "symbol", "image", "twitter", "telegram", "website"}) {
        const auto paths = asset_paths(field);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(field + " via " + paths[i]);
            Json answer = layered_case(paths, i);
            HeliusTokenMeta expected;
            // The anchor sits at the top level, the last place where an asset name is looked up.
            // That is enough here because no other name is present.
            if (!is_identity(field)) {
                answer["name"] = "Anchor";
                expected.name = "Anchor";
            }
            *member(expected, field) = "found-" + std::to_string(i);
            EXPECT_EQ(read_asset_answer(answer), expected);
        }
    }
}

TEST(MetadataDocumentPaths, PathsOutsideTheListsAreNotRead) {
    // Near misses of real paths: each must be ignored.
    const std::vector<std::string> document_misses{
        "data.name", "metadata.content.name", "content.name", "result.name", "asset.metadata.name",
        "links.name", "attributes.name"};
    for (const auto& path : document_misses) {
        SCOPED_TRACE(path);
        Json doc = Json::object();
        doc["showName"] = 1;
        put(doc, path, "Hidden");
        // If one of these paths were read, the name would count as an identity and a result would
        // come back, so nullopt proves that it was ignored.
        EXPECT_EQ(parse_json_metadata(doc), std::nullopt);
    }
    const std::vector<std::string> asset_misses{"result.name", "result.links.image", "twitter", "links.twitter",
                                                "result.twitter"};
    for (const auto& path : asset_misses) {
        SCOPED_TRACE(path);
        Json answer = Json::object();
        // Without this name a wrongly read twitter would go unnoticed, because an answer with
        // links alone yields nullopt anyway. With it, the stray text would show up in the
        // comparison.
        answer["name"] = "Anchor";
        put(answer, path, "Hidden");
        HeliusTokenMeta expected;
        expected.name = "Anchor";
        EXPECT_EQ(read_asset_answer(answer), expected);
    }
}

struct BodyCase {
    const char* what;
    std::string body;
    // nullopt means the body was refused. A present but empty response is a different outcome: the
    // body was accepted and none of its fields was filled.
    std::optional<TokenMetadataResponse> expected;
};

// Fills only the identity fields and leaves the others absent. An empty string is kept apart from
// nullopt, which the case of the empty name relies on.
TokenMetadataResponse response(std::optional<std::string> name, std::optional<std::string> symbol,
                               std::optional<std::string> image = std::nullopt) {
    TokenMetadataResponse r;
    r.name = std::move(name);
    r.symbol = std::move(symbol);
    r.image = std::move(image);
    return r;
}

TEST(MetadataDocumentBodies, TypedReadingFirstThenThePathSearch) {
    TokenMetadataResponse links_only = response("N", std::nullopt);
    links_only.twitter = "@attr";
    TokenMetadataResponse site = response("N", std::nullopt);
    site.website = "https://site.example";
    TokenMetadataResponse typed_all;
    typed_all.name = "Top";
    typed_all.symbol = "T";
    typed_all.show_name = "yes";
    typed_all.created_on = "https://pump.fun";

    // The path search runs only after the typed reading has refused the body. So
    // {"metadata":{"name":"Inner"}} gives an empty response, as nothing at the top level has a
    // wrong type, while adding "name":5 makes the typed reading fail and the search then finds
    // Inner. Cases with "showName":1 use the same trick to force the search.
    const std::vector<BodyCase> cases{
        {"top-level texts are read by the typed reader, nested keys ignored",
         R"({"name":"Top","symbol":"T","metadata":{"image":"nested.png"}})", response("Top", "T")},
        {"the typed reader keeps showName and createdOn",
         R"({"name":"Top","symbol":"T","showName":"yes","createdOn":"https://pump.fun"})", typed_all},
        {"fields only nested pass the typed reader with nothing in them",
         R"({"metadata":{"name":"Inner","symbol":"IN"}})", TokenMetadataResponse{}},
        {"a JSON array fails both readings", R"(["Name","SYM"])", std::nullopt},
        {"a number under name falls through to metadata.name",
         R"({"name":5,"metadata":{"name":"Inner","symbol":"IN"}})", response("Inner", "IN")},
        {"an image alone is a document", R"({"showName":1,"image":"i.png"})",
         response(std::nullopt, std::nullopt, "i.png")},
        {"without name, symbol and image the rest does not count",
         R"({"showName":1,"description":"d","twitter":"t","website":"w","links":{"telegram":"tg"}})", std::nullopt},
        {"attributes as an array are not an object",
         R"({"showName":1,"name":"N","attributes":[{"trait_type":"twitter","value":"@x"}]})", response("N", std::nullopt)},
        {"attributes as an object are searched", R"({"showName":1,"name":"N","attributes":{"twitter":"@attr"}})",
         links_only},
        {"external_url serves the website only",
         R"({"showName":1,"name":"N","external_url":"https://site.example"})", site},
        {"an empty name is a name", R"({"name":"","symbol":"S"})", response("", "S")},
        {"null under a known key is absent", R"({"name":null,"symbol":"S"})", response(std::nullopt, "S")},
        {"a body that is not JSON", "<html>rate limited</html>", std::nullopt},
        {"an empty body", "", std::nullopt},
        {"a JSON string", R"("Frog")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_metadata_document(c.body), c.expected);
    }
}

// The answer is held already parsed, so these cases cover only the reading of its layout, not
// broken JSON text.
struct AnswerCase {
    const char* what;
    Json answer;
    std::optional<HeliusTokenMeta> expected;
};

TEST(MetadataDocumentBodies, AssetAnswers) {
    HeliusTokenMeta name_only;
    name_only.name = "OnlyName";
    // Both texts are present but empty. An empty name still counts as an identity, so a result is
    // expected instead of nullopt.
    HeliusTokenMeta empty_texts;
    empty_texts.name = "";
    empty_texts.symbol = "";

    const std::vector<AnswerCase> cases{
        {"an error object yields nothing",
         Json::parse(R"({"jsonrpc":"2.0","id":"1","error":{"code":-32000,"message":"Asset not found"}})"),
         std::nullopt},
        {"only result.content.metadata.name", Json::parse(R"({"result":{"content":{"metadata":{"name":"OnlyName"}}}})"),
         name_only},
        {"a null result", Json::parse(R"({"jsonrpc":"2.0","id":"1","result":null})"), std::nullopt},
        {"a bare array", Json::parse(R"([{"name":"x"}])"), std::nullopt},
        {"empty texts count as found", Json::parse(R"({"result":{"content":{"metadata":{"name":"","symbol":""}}}})"),
         empty_texts},
        {"links in the answer but no identity",
         Json::parse(R"({"result":{"content":{"metadata":{"twitter":"@x"},"links":{"website":"w"}}}})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_asset_answer(c.answer), c.expected);
    }
}

std::string fixture(const std::string& name) { return testing::read_test_data("metadata", name); }

TEST(MetadataDocumentFixtures, RealisticLayoutsReadAsExpected) {
    // A launcher's flat document: the typed reader takes all of it.
    TokenMetadataResponse pump;
    pump.name = "Frog Wif Hat";
    pump.symbol = "FWH";
    pump.description = "The frog took the hat. Now the hat is on the frog.";
    pump.image = "https://ipfs.io/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
    pump.twitter = "https://x.com/frogwifhat";
    pump.telegram = "https://t.me/frogwifhat";
    pump.website = "https://frogwifhat.example";
    // showName is a boolean there: the typed reader refuses it, and the path
    // search never reads showName or createdOn.
    EXPECT_EQ(read_metadata_document(fixture("pump_document.json")), pump);

    // A nested layout with a numeric createdOn: the path search reads it; the
    // website under content.links is a number, so external_url supplies it.
    TokenMetadataResponse nested;
    nested.name = "Moon Kitten";
    nested.symbol = "MKIT";
    nested.description = "Cats, but on the moon.";
    nested.image = "https://arweave.net/kS2x9YtZ-moonkitten.png";
    nested.twitter = "https://x.com/moonkitten";
    nested.telegram = "https://t.me/moonkitten";
    nested.website = "https://moonkitten.example";
    EXPECT_EQ(read_metadata_document(fixture("launcher_document.json")), nested);

    // The links are left unset on purpose: the comparison also expects that the stored answer
    // yields no twitter, telegram or website.
    HeliusTokenMeta asset;
    asset.name = "Frog Wif Hat";
    asset.symbol = "FWH";
    asset.image = "https://ipfs.io/ipfs/QmZ4tDuvesekSs4qM5ZBKpXiZGun7S2CYtEZRB3DYXkjGx";
    EXPECT_EQ(read_asset_answer(Json::parse(fixture("helius_get_asset.json"))), asset);
}

TEST(MetadataDocumentRequest, GetAssetBodyKeepsItsKeyOrderAndTextId) {
    // Compares the exact text, so key order matters: a JSON type that sorts its keys would put id
    // before jsonrpc. The id must also stay the text "1" and not become a number.
    EXPECT_EQ(core::dump_json(asset_request("7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr")),
              R"({"jsonrpc":"2.0","id":"1","method":"getAsset","params":["7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"]})");
}

// When `ipfs` is false, `url` repeats `uri`, because an address that is not recognised comes back
// unchanged.
struct GatewayUrlCase {
    std::string uri;
    bool ipfs;
    std::string url;  // with the base "https://gw.example/ipfs/"
};

TEST(IpfsGateways, UriRewriting) {
    const std::string base = "https://gw.example/ipfs/";
    const std::vector<GatewayUrlCase> cases{
        {"ipfs://QmAbc", true, base + "QmAbc"},
        {"ipfs://QmAbc/1.json?x=1", true, base + "QmAbc/1.json?x=1"},
        {"ipfs://", true, base},
        {"ipfs://ipfs/QmAbc", true, base + "ipfs/QmAbc"},
        {"https://x.mypinata.cloud/ipfs/QmAbc/1.json", true, base + "QmAbc/1.json"},
        {"https://a.example/ipfs/one/ipfs/two", true, base + "one/ipfs/two"},
        {"http://a.example/ipfs/", true, base},
        {"IPFS://QmAbc", false, "IPFS://QmAbc"},
        {"https://a.example/IPFS/QmAbc", false, "https://a.example/IPFS/QmAbc"},
        {"https://arweave.net/abc", false, "https://arweave.net/abc"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_ipfs_uri(c.uri), c.ipfs);
        EXPECT_EQ(ipfs_uri_to_gateway_url(c.uri, base), c.url);
    }
}

TEST(IpfsGateways, FiveHttpsGatewaysEndingInTheIpfsPath) {
    const auto& gateways = default_ipfs_gateways();
    ASSERT_EQ(gateways.size(), 5u);
    for (const auto& g : gateways) {
        EXPECT_TRUE(g.starts_with("https://")) << g;
        EXPECT_TRUE(g.ends_with("/ipfs/")) << g;
    }
}

TEST(IpfsGateways, RateLimitWindow) {
    using namespace std::chrono_literals;
    const core::Clock::time_point t0 = core::VirtualClock::kDefaultStart;
    GatewayRateLimits limits;
    limits.record_rate_limited("a", t0);

    struct Case {
        const char* gateway;
        core::Clock::duration since;
        bool cooling;
    };
    // The window lasts 300 s and excludes its end: 299999 ms is still cooling, 300 s is not. A
    // time before the record does not count as cooling, and neither does a gateway that was never
    // recorded.
    const std::vector<Case> cases{
        {"a", 0s, true},    {"a", 1s, true},     {"a", 299s, true},  {"a", 299999ms, true},
        {"a", 300s, false}, {"a", 3600s, false}, {"a", -1s, false},  {"b", 0s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gateway) + " +" +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.since).count()) + "ms");
        EXPECT_EQ(limits.is_cooling_down(c.gateway, t0 + c.since), c.cooling);
    }

    // A new 429 restarts the window.
    limits.record_rate_limited("a", t0 + 400s);
    // Counted from the second record at 400 s, the window runs to 700 s. At 500 s only 100 s have
    // passed, although the first window ended long before; at 700 s exactly 300 s have passed and
    // it is over.
    EXPECT_TRUE(limits.is_cooling_down("a", t0 + 500s));
    EXPECT_FALSE(limits.is_cooling_down("a", t0 + 700s));
}

}  // namespace
}  // namespace vexarin::feed
