#include "shell/csp.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace vexarin::shell {
namespace {

constexpr CspContext kContext{5173};

// Hands out the given nonces, then reports a failed random source.
NonceSource scripted_nonces(std::vector<std::uint64_t> values) {
    auto next = std::make_shared<std::size_t>(0);
    return [values = std::move(values), next]() -> std::optional<std::uint64_t> {
        if (*next >= values.size()) return std::nullopt;
        return values[(*next)++];
    };
}

std::string joined_global_hashes() {
    std::string out;
    for (const std::string_view h : global_script_hashes()) out += " " + std::string(h);
    return out;
}

std::string own_hashes_of(std::string_view page) {
    std::string out;
    for (const PageScriptHashes& entry : page_script_hashes()) {
        if (entry.page != page) continue;
        for (std::size_t i = 0; i < entry.count; ++i) out += " " + std::string(entry.hashes[i]);
    }
    return out;
}

const std::string kConnect =
    "connect-src 'self' wss: https: ws://127.0.0.1:5173 ws://localhost:5173";

TEST(CspPolicy, ConfiguredTextParsesIntoItsDirectivesAndRendersWithoutTrailingSeparator) {
    const CspPolicy policy = CspPolicy::parse(kConfiguredPolicy);
    ASSERT_EQ(policy.directives.size(), 5u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'unsafe-inline'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "https:"}},
        {"connect-src", {"'self'", "wss:", "https:"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(policy.directives[i].name, expected[i].first);
        EXPECT_EQ(policy.directives[i].sources, expected[i].second);
    }
    EXPECT_EQ(policy.render(),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: https:; connect-src 'self' wss: https:");
    EXPECT_EQ(kConfiguredPolicy.size(), 149u);
}

TEST(CspPolicy, ParsingToleratesExtraBlanksAndEmptyDirectives) {
    const CspPolicy policy = CspPolicy::parse("  ;default-src   'self'\t;; img-src ;  ");
    ASSERT_EQ(policy.directives.size(), 2u);
    EXPECT_EQ(policy.render(), "default-src 'self'; img-src");
    EXPECT_TRUE(CspPolicy::parse("").directives.empty());
}

TEST(EffectivePolicy, PageWithoutPlaceholdersOrOwnHashesStillGetsTheGlobalHashes) {
    ASSERT_FALSE(global_script_hashes().empty());
    std::string html = "<html><body><p>no scripts here</p></body></html>";
    const std::string original = html;
    auto policy = effective_policy("/about.html", html, kContext, scripted_nonces({}));
    ASSERT_TRUE(policy.ok()) << policy.error();
    EXPECT_EQ(*policy, "default-src 'self'; script-src 'self' 'unsafe-inline'" + joined_global_hashes() +
                           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; " + kConnect);
    EXPECT_EQ(html, original);
}

TEST(EffectivePolicy, GlobalHashesComeBeforeThePagesOwn) {
    const std::string own = own_hashes_of("/index.html");
    ASSERT_FALSE(own.empty());
    std::string html = "<div id=\"root\"></div>";
    auto policy = effective_policy("/index.html", html, kContext, scripted_nonces({}));
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(*policy, "default-src 'self'; script-src 'self' 'unsafe-inline'" + joined_global_hashes() + own +
                           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; " + kConnect);
}

TEST(EffectivePolicy, EveryPlaceholderGetsItsOwnNonceListedBeforeTheHashes) {
    std::string html =
        "<style nonce=\"{{VEXARIN_STYLE_NONCE}}\"></style>"
        "<script nonce=\"{{VEXARIN_SCRIPT_NONCE}}\">go()</script>"
        "<style nonce=\"{{VEXARIN_STYLE_NONCE}}\"></style>";
    // Script placeholders are handled first, then style placeholders.
    auto policy = effective_policy("/about.html", html, kContext, scripted_nonces({11, 22, 18446744073709551615u}));
    ASSERT_TRUE(policy.ok()) << policy.error();
    EXPECT_EQ(html,
              "<style nonce=\"22\"></style><script nonce=\"11\">go()</script>"
              "<style nonce=\"18446744073709551615\"></style>");
    EXPECT_EQ(*policy, "default-src 'self'; script-src 'self' 'unsafe-inline' 'nonce-11'" + joined_global_hashes() +
                           "; style-src 'self' 'unsafe-inline' 'nonce-22' 'nonce-18446744073709551615'; "
                           "img-src 'self' data: https:; " +
                           kConnect);
}

TEST(EffectivePolicy, FailedRandomSourceStopsServingAndLeavesTheTextAlone) {
    const std::string original =
        "<script nonce=\"{{VEXARIN_SCRIPT_NONCE}}\"></script><style nonce=\"{{VEXARIN_STYLE_NONCE}}\"></style>";
    for (std::size_t available = 0; available < 2; ++available) {
        std::string html = original;
        std::vector<std::uint64_t> values(available, 7);
        auto policy = effective_policy("/about.html", html, kContext, scripted_nonces(values));
        ASSERT_FALSE(policy.ok());
        EXPECT_EQ(policy.error(), "failed to get random bytes");
        EXPECT_EQ(html, original);
    }
}

TEST(EffectivePolicy, SystemNoncesAreFreshPerOccurrence) {
    std::string html =
        "<style nonce=\"{{VEXARIN_STYLE_NONCE}}\"></style><style nonce=\"{{VEXARIN_STYLE_NONCE}}\"></style>";
    auto policy = effective_policy("/about.html", html, kContext);
    ASSERT_TRUE(policy.ok());
    const std::size_t first = html.find("nonce=\"") + 7;
    const std::size_t second = html.find("nonce=\"", first) + 7;
    const std::string a = html.substr(first, html.find('"', first) - first);
    const std::string b = html.substr(second, html.find('"', second) - second);
    EXPECT_NE(a, b);
    EXPECT_NE(policy->find("'nonce-" + a + "'"), std::string::npos);
    EXPECT_NE(policy->find("'nonce-" + b + "'"), std::string::npos);
    for (const std::string& n : {a, b}) {
        ASSERT_FALSE(n.empty());
        EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
    }
}

}  // namespace
}  // namespace vexarin::shell
