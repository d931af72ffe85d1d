// How much of a peer's own text an error text may carry.
#include "net/peer_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "net/json_rpc.hpp"

namespace vexarin::net {
namespace {

TEST(PeerText, ShortTextStaysWholeLongTextKeepsItsBeginningAtAWholeCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t kept;  // bytes of the text kept before the marker; npos: whole
    };
    const std::string at_limit(kPeerTextMaxBytes, 'a');
    // "é" (two bytes) starting at the last kept byte: left out whole.
    const std::string straddling = std::string(kPeerTextMaxBytes - 1, 'a') + "é" + std::string(1000, 'b');
    const Case cases[] = {
        {"empty", "", std::string::npos},
        {"at the limit", at_limit, std::string::npos},
        {"one byte over", at_limit + "b", kPeerTextMaxBytes},
        {"a character across the limit", straddling, kPeerTextMaxBytes - 1},
        {"a megabyte", std::string(1024 * 1024, 'z'), kPeerTextMaxBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = peer_text(c.text);
        if (c.kept == std::string::npos) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_EQ(shown, c.text.substr(0, c.kept) + "…(+" + std::to_string(c.text.size() - c.kept) + " bytes)");
        EXPECT_TRUE(core::is_valid_utf8(shown));
    }
}

TEST(PeerText, AJsonRpcErrorMemberIsCompactJsonCut) {
    EXPECT_EQ(json_rpc_error_text(core::Json{{"code", -32005}, {"message", "Node is behind"}}),
              R"({"code":-32005,"message":"Node is behind"})");
    const std::string text = json_rpc_error_text(core::Json{{"code", 1}, {"message", std::string(1 << 20, 'm')}});
    EXPECT_LE(text.size(), kPeerTextMaxBytes + 32);
    EXPECT_TRUE(text.starts_with(R"({"code":1,"message":"mmm)")) << text;
}

}  // namespace
}  // namespace vexarin::net
