// Associated token accounts as the chain derives them: known owner, mint and
// address triples under the token program and Token-2022, the last one's
// first bump hashing to a point of the curve that libsodium's validity test
// refuses (still on the curve, so still no program address).
#include <gtest/gtest.h>

#include "solana/program_address.hpp"

namespace vexarin::solana {
namespace {

PublicKey key(std::string_view text) { return PublicKey::from_base58(text).value(); }

TEST(ProgramAddressTest, AssociatedTokenAccountsAreTheChainsOwn) {
    const PublicKey token = key("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    const PublicKey token_2022 = key("TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb");
    struct Case {
        const char* owner;
        const char* mint;
        PublicKey program;
        const char* address;
    };
    const Case cases[] = {
        {"3h1zGmCwsRJnVk5BuRNMLsPaQu1y2aqXqXDWYCgrp5UG", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", token,
         "3uetDDizgTtadDHZzyy9BqxrjQcozMEkxzbKhfZF4tG3"},
        {"5d21Nx19eZBThbExCn1ESAk3RGmE8Rdp9PKMWZ2VedSK", "3CqfBkrmRsK3uXZaxktvTeeBkJp4yeFKs4mUi2jhKExz", token,
         "Aumq2SPVzZccYL3UAhvXoDDkNYLZr2zpyxLuJiyx79te"},
        {"5d21Nx19eZBThbExCn1ESAk3RGmE8Rdp9PKMWZ2VedSK", "3CqfBkrmRsK3uXZaxktvTeeBkJp4yeFKs4mUi2jhKExz", token_2022,
         "4xoV4cxTM3GcaWP7bKbUdu2Gp9P9nEgpmCPV8ykFGo4U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(associated_token_address(key(c.owner), key(c.mint), c.program).to_base58(), c.address);
    }
}

}  // namespace
}  // namespace vexarin::solana
