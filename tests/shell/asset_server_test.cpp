/*
 * Tests how a request path becomes a response: the path is resolved to a table entry, the entry is
 * decompressed, and an HTML page also gets nonces and a content security policy. Expected bodies
 * come from decompressing the table directly, and expected hashes from a separate SHA-256, so the
 * stored hashes are checked against the bytes really served. Nonces change between responses, so
 * comparisons that may contain them are masked first. The helpers record a failure without
 * stopping and return an empty value, leaving the calling test to carry on.
 */
#include "shell/asset_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace vexarin::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr CspContext kContext{43117};

// gtest's ASSERT macros need a function returning void, so this uses EXPECT and hands back a
// default ServedAsset on failure. A test that depends on the content must still check it.
ServedAsset serve(std::string_view path) {
    auto served = serve_asset(path, kContext);
    EXPECT_TRUE(served.ok()) << path << ": " << (served.ok() ? "" : served.error());
    return served.ok() ? std::move(served).value() : ServedAsset{};
}

// Goes straight to the table and skips path resolution, so the key must match exactly. The bytes
// come back as stored, with any placeholders still unfilled.
std::string bytes_of(std::string_view key) {
    const EmbeddedAsset* asset = find_asset(key);
    EXPECT_NE(asset, nullptr) << key;
    if (asset == nullptr) return {};
    auto bytes = decompress_asset(*asset);
    EXPECT_TRUE(bytes.ok()) << key;
    return bytes.ok() ? std::move(bytes).value() : std::string{};
}

// Pointers refer to the table's own entries and keep table order. The hash test relies on that
// order when it compares whole lists.
std::vector<const EmbeddedAsset*> assets_ending_with(std::string_view suffix) {
    std::vector<const EmbeddedAsset*> found;
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.path.ends_with(suffix)) found.push_back(&asset);
    }
    return found;
}

// Nonces differ per response; everything else must not.
std::string mask_nonces(const std::string& text) {
    // The two alternatives cover the policy form and the HTML attribute form: 'nonce-123' becomes
    // 'nonce-N' and nonce="123" becomes nonce="N". Only digits match, so an unfilled placeholder
    // stays visible and makes a comparison fail.
    static const std::regex nonce(R"((nonce-|nonce=")[0-9]+)");
    return std::regex_replace(text, nonce, "$1N");
}

// "'sha256-<base64>'", computed independently of the build tool.
std::string csp_hash(std::string_view text) {
    // sodium_init returns 1 when the library is already initialised, and this helper runs many
    // times in a process, so only a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The length macro counts the terminating NUL, which lets b64 be appended below as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

// The text inside every <script> element, in document order.
std::vector<std::string> script_texts(const std::string& html) {
    std::vector<std::string> texts;
    // Searching for the tag without its closing bracket also finds elements that carry attributes.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at)) {
        const std::size_t open_end = html.find('>', at);
        // When no '>' was found, open_end is npos and this search gives npos as well, so the
        // single check below covers both cases before any arithmetic is done.
        const std::size_t close = html.find("</script>", open_end);
        if (open_end == std::string::npos || close == std::string::npos) break;
        // For "<script>ab</script>", open_end is 7 and close is 10, so two characters are taken
        // from position 8.
        texts.push_back(html.substr(open_end + 1, close - open_end - 1));
        // Resuming at the closing tag cannot match it again, because "</script" does not contain
        // "<script".
        at = close;
    }
    return texts;
}

// Sources keep their policy order, so callers compare order as well as content. They are returned
// by value because the parsed policy lives only inside this call.
std::vector<std::string> sources_of(const ServedAsset& served, std::string_view directive) {
    EXPECT_TRUE(served.content_security_policy.has_value()) << served.key;
    if (!served.content_security_policy) return {};
    const CspPolicy policy = CspPolicy::parse(*served.content_security_policy);
    const CspDirective* d = policy.find(directive);
    EXPECT_NE(d, nullptr) << directive;
    return d ? d->sources : std::vector<std::string>{};
}

TEST(EmbeddedTable, EveryEntryDecompressesToItsServedSize) {
    // Without this check an empty table would pass the loop without testing anything.
    ASSERT_FALSE(embedded_assets().empty());
    for (const EmbeddedAsset& asset : embedded_assets()) {
        auto bytes = decompress_asset(asset);
        ASSERT_TRUE(bytes.ok()) << asset.path << ": " << bytes.error();
        EXPECT_EQ(bytes->size(), asset.served_size) << asset.path;
        EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
        // Compares addresses, not contents, so two entries sharing a path would fail here: the
        // lookup can return only one of them.
        EXPECT_EQ(find_asset(asset.path), &asset);
    }
    EXPECT_NE(find_asset("/index.html"), nullptr);
    EXPECT_NE(find_asset("/splashscreen.html"), nullptr);
    EXPECT_EQ(find_asset("index.html"), nullptr);  // keys are exact
    EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
}

// Each case alters a copy of a valid entry, so the table is untouched and exactly one property is
// wrong at a time.
TEST(EmbeddedTable, CorruptOrMissizedStreamIsAnError) {
    const EmbeddedAsset* index = find_asset("/index.html");
    ASSERT_NE(index, nullptr);

    EmbeddedAsset shorter = *index;
    shorter.served_size -= 1;  // the stream holds one byte more than recorded
    EXPECT_FALSE(decompress_asset(shorter).ok());

    EmbeddedAsset longer = *index;
    // Now the stream ends one byte before the recorded size, the opposite mismatch to the case
    // above.
    longer.served_size += 1;
    EXPECT_FALSE(decompress_asset(longer).ok());

    EmbeddedAsset truncated = *index;
    // Only the compressed length is halved; the recorded output size stays right, so the failure
    // has to come from the cut-off input.
    truncated.stored_size /= 2;
    EXPECT_FALSE(decompress_asset(truncated).ok());

    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    const EmbeddedAsset bogus{"/bogus", "text/plain", garbage, sizeof garbage, 10};
    auto result = decompress_asset(bogus);
    ASSERT_FALSE(result.ok());
    // The error must name the entry, since that is what identifies the broken asset in a message.
    EXPECT_THAT(result.error(), HasSubstr("/bogus"));
}

TEST(AssetServer, RootAndIndexAreTheSamePageWithTheSamePolicy) {
    const ServedAsset index = serve("/index.html");
    EXPECT_EQ(index.key, "/index.html");
    // The right-hand side is unprocessed table data, so equality also shows that serving fills no
    // placeholder into this page.
    EXPECT_EQ(mask_nonces(index.body), mask_nonces(bytes_of("/index.html")));
    EXPECT_THAT(index.content_type, HasSubstr("text/html"));
    ASSERT_TRUE(index.content_security_policy.has_value());

    // Covers the bare root, a query, a query with a fragment, a missing extension and a trailing
    // slash.
    for (const char* path : {"/", "", "/index.html?x=1", "/?code=abc#frag", "/index", "/index.html/"}) {
        SCOPED_TRACE(path);
        const ServedAsset other = serve(path);
        EXPECT_EQ(other.key, "/index.html");
        EXPECT_EQ(mask_nonces(other.body), mask_nonces(index.body));
        ASSERT_TRUE(other.content_security_policy.has_value());
        EXPECT_EQ(mask_nonces(*other.content_security_policy), mask_nonces(*index.content_security_policy));
    }
}

// A miss is a successful response carrying the index page, not an error. Paths that climb
// directories, in plain or escaped form, end the same way, as do malformed escapes, invalid UTF-8
// and known file names with extra segments or a doubled extension.
TEST(AssetServer, UnknownPathsAtAnyDepthServeTheIndexPage) {
    const std::string index = mask_nonces(serve("/index.html").body);
    for (const char* path : {"/trades", "/radar/token/So11111111111111111111111111111111111111112", "/a/b/c/d/e/",
                             "/assets/missing.js", "/../etc/passwd", "/..%2F..%2Fetc%2Fpasswd",
                             "/%2e%2e/%2e%2e/etc/passwd", "//", "///", "/%", "/%zz", "/\xff\xfe",
                             "/placeholder-token.svg/index.html/x", "/index.html%00.png", "/splashscreen.html.html"}) {
        SCOPED_TRACE(path);
        auto served = serve_asset(path, kContext);
        ASSERT_TRUE(served.ok());
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(mask_nonces(served->body), index);
    }
}

// Checks resolution alone, without decompressing. For "/%70laceholder-token.svg?v=2" the query is
// dropped and %70 decodes to 'p', giving the stored key. A missing leading slash is tolerated
// here, although find_asset demands it, and "/splashscreen" is found with ".html" added.
TEST(AssetServer, FallbacksFindFilesByDecodedAndShortenedPaths) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"/placeholder-token.svg", "/placeholder-token.svg"},
        {"/placeholder%2Dtoken.svg", "/placeholder-token.svg"},
        {"/placeholder%2dtoken.svg", "/placeholder-token.svg"},
        {"/%70laceholder-token.svg?v=2", "/placeholder-token.svg"},
        {"placeholder-token.svg", "/placeholder-token.svg"},
        {"/splashscreen", "/splashscreen.html"},
        {"/splashscreen/", "/splashscreen.html"},
        {"splashscreen.html", "/splashscreen.html"},
        {"/splashscreen.html?launch=1", "/splashscreen.html"},
    };
    for (const Case& c : cases) {
        const EmbeddedAsset* asset = resolve_request_path(c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->path, c.key) << c.path;
    }
}

// The slash must not send the request to the index page: the browser would then receive HTML where
// it expects a script.
TEST(AssetServer, ScriptPathWithTrailingSlashServesTheScript) {
    const auto scripts = assets_ending_with(".js");
    ASSERT_FALSE(scripts.empty());
    for (const EmbeddedAsset* script : scripts) {
        const std::string path = std::string(script->path) + "/";
        const ServedAsset served = serve(path);
        EXPECT_EQ(served.key, script->path);
        EXPECT_EQ(served.body, bytes_of(script->path));
        EXPECT_THAT(served.content_type, HasSubstr("javascript"));
        EXPECT_FALSE(served.content_security_policy.has_value());
    }
}

TEST(AssetServer, NonHtmlFilesAreServedVerbatimWithoutPolicy) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        // Pages are skipped because they carry a policy and their bodies may differ from the
        // stored bytes once nonces are filled in.
        if (asset.path.ends_with(".html")) continue;
        SCOPED_TRACE(std::string(asset.path));
        const ServedAsset served = serve(asset.path);
        EXPECT_EQ(served.key, asset.path);
        EXPECT_EQ(served.body, bytes_of(asset.path));  // byte for byte, binary included
        EXPECT_EQ(served.content_type, asset.content_type);
        EXPECT_FALSE(served.content_security_policy.has_value());
    }
}

TEST(AssetServer, HashesMatchTheServedScriptsAndAreInEveryPagesPolicy) {
    std::vector<std::string> global;
    // Hashes the decompressed scripts in table order; the vector comparison below fails on a wrong
    // order as well as on a wrong hash.
    for (const EmbeddedAsset* script : assets_ending_with(".js")) global.push_back(csp_hash(bytes_of(script->path)));
    ASSERT_FALSE(global.empty());
    const auto table_global = global_script_hashes();
    EXPECT_EQ(std::vector<std::string>(table_global.begin(), table_global.end()), global);

    const auto pages = assets_ending_with(".html");
    ASSERT_GE(pages.size(), 2u);
    for (const EmbeddedAsset* page : pages) {
        SCOPED_TRACE(std::string(page->path));
        const ServedAsset served = serve(page->path);
        std::vector<std::string> own;
        // Uses the served body, not the stored one, because a browser hashes the script text it
        // receives.
        for (const std::string& text : script_texts(served.body)) own.push_back(csp_hash(text));

        // Stays empty for a page with no entry in the hash table, which is right only if that page
        // has no script elements either.
        std::vector<std::string> table_own;
        for (const PageScriptHashes& entry : page_script_hashes()) {
            if (entry.page == page->path) table_own.assign(entry.hashes, entry.hashes + entry.count);
        }
        EXPECT_EQ(table_own, own);

        // 'self' first, then the configured 'unsafe-inline', then global and own hashes in order.
        std::vector<std::string> expected{"'self'", "'unsafe-inline'"};
        expected.insert(expected.end(), global.begin(), global.end());
        expected.insert(expected.end(), own.begin(), own.end());
        EXPECT_EQ(sources_of(served, "script-src"), expected);
    }
    // index.html loads its bundle by src: its one element is empty.
    const auto index_scripts = script_texts(serve("/index.html").body);
    ASSERT_EQ(index_scripts.size(), 1u);
    EXPECT_EQ(index_scripts[0], "");
}

TEST(AssetServer, SplashStyleNonceIsFreshAndMatchesThePolicy) {
    // The custom delimiter is needed because the pattern contains )" and that would end a plain
    // raw string early.
    static const std::regex style_nonce(R"re(<style nonce="([0-9]+)">)re");
    std::vector<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        const ServedAsset served = serve("/splashscreen");
        EXPECT_EQ(served.key, "/splashscreen.html");
        EXPECT_THAT(served.body, Not(HasSubstr("{{VEXARIN_")));
        // The match holds iterators into served.body, so the body must outlive it; the nonce is
        // copied out before the iteration ends.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(served.body, m, style_nonce));
        const std::string nonce = m[1];
        EXPECT_EQ(sources_of(served, "style-src"),
                  (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonce + "'"}));
        // No script placeholder on the page: no script nonce.
        for (const std::string& s : sources_of(served, "script-src")) EXPECT_THAT(s, Not(HasSubstr("nonce")));
        nonces.push_back(nonce);
    }
    // Both elements exist here, since a failed match in the loop would already have left the test.
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST(AssetServer, EveryPageMayReachTheEventSocketOfItsServer) {
    for (const EmbeddedAsset* page : assets_ending_with(".html")) {
        const ServedAsset served = serve(page->path);
        EXPECT_EQ(sources_of(served, "connect-src"),
                  (std::vector<std::string>{"'self'", "wss:", "https:", "ws://127.0.0.1:43117",
                                            "ws://localhost:43117"}));
        EXPECT_EQ(sources_of(served, "default-src"), std::vector<std::string>{"'self'"});
        EXPECT_EQ(sources_of(served, "img-src"), (std::vector<std::string>{"'self'", "data:", "https:"}));
    }
    // A second port shows that the socket sources follow the context passed in and are not fixed
    // when the table is built.
    auto other_port = serve_asset("/", CspContext{8080});
    ASSERT_TRUE(other_port.ok());
    EXPECT_THAT(*other_port->content_security_policy, HasSubstr("ws://localhost:8080"));
    EXPECT_THAT(*other_port->content_security_policy, Not(HasSubstr("43117")));
}

TEST(RequestPathDecoding, PercentEscapesAndInvalidUtf8) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string in;
        std::string out;
    };
    // Malformed escapes stay as written, while "%2541" turns %25 into '%' and copies "41"
    // unchanged. Replacement counts follow how far a sequence was valid: E2 82 is a good start cut
    // short and gives one mark, but C0 can never start a character and A0 cannot follow ED, so
    // there each byte gets its own.
    const Case cases[] = {
        {"/placeholder%2Dtoken.svg", "/placeholder-token.svg"},
        {"%41%62", "Ab"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        {"%25", "%"},
        {"%2541", "%41"},  // decoded once only
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"%FF", r},
        {"a%E2%82b", "a" + r + "b"},            // truncated sequence: one replacement
        {"%C0%AF", r + r},                       // overlong
        {"%ED%A0%80", r + r + r},                // UTF-16 surrogate
        {"%F4%90%80%80", r + r + r + r},         // above U+10FFFF
        {"%F0%9F%9A%80", "\xF0\x9F\x9A\x80"},   // a real 4-byte character
    };
    for (const Case& c : cases) EXPECT_EQ(decode_request_path(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vexarin::shell
