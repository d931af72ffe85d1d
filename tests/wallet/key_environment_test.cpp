#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wallet/key_storage.hpp"

extern char** environ;

namespace vexarin::wallet {
namespace {

constexpr std::string_view kPrefix = "SOLANA_PRIVATE_KEY=";

// The process environment with extra entries appended, in buffers the test
// owns, the way a parent can hand a process one name several times (a
// crafted envp): setenv and putenv would replace the first entry instead.
class DoubledEnvironment {
public:
    explicit DoubledEnvironment(const std::vector<std::string>& extra) : saved_(environ) {
        for (const auto& entry : extra) {
            buffers_.emplace_back(entry.begin(), entry.end());
            buffers_.back().push_back('\0');
        }
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries_.push_back(*e);
        for (auto& buffer : buffers_) entries_.push_back(buffer.data());
        entries_.push_back(nullptr);
        environ = entries_.data();
    }
    ~DoubledEnvironment() { environ = saved_; }
    DoubledEnvironment(const DoubledEnvironment&) = delete;
    DoubledEnvironment& operator=(const DoubledEnvironment&) = delete;

    // The bytes of an extra entry as they stand now, wherever environ points.
    std::string_view buffer(std::size_t i) const { return {buffers_[i].data(), buffers_[i].size() - 1}; }

private:
    char** saved_;
    std::vector<std::vector<char>> buffers_;
    std::vector<char*> entries_;
};

std::size_t entries_named_key() {
    std::size_t n = 0;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with(kPrefix)) ++n;
    }
    return n;
}

// Every entry of the name is wiped where it stands and removed, however many
// the process was given; the entries around them stay.
TEST(KeyEnvironment, EveryEntryOfTheLegacyKeyIsWipedAndRemoved) {
    ASSERT_EQ(entries_named_key(), 0u);
    const std::vector<std::string> extra{
        "SOLANA_PRIVATE_KEY=first-secret-text",
        "VEXARIN_TEST_NEIGHBOUR=kept",
        "SOLANA_PRIVATE_KEY=second-secret-text-longer",
        "SOLANA_PRIVATE_KEY=third",
    };
    DoubledEnvironment env(extra);
    ASSERT_EQ(entries_named_key(), 3u);

    EXPECT_TRUE(drop_legacy_key_from_environment());

    EXPECT_EQ(entries_named_key(), 0u);
    EXPECT_EQ(std::getenv("SOLANA_PRIVATE_KEY"), nullptr);
    EXPECT_STREQ(std::getenv("VEXARIN_TEST_NEIGHBOUR"), "kept");
    for (std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(extra[i]);
        const std::string_view bytes = env.buffer(i);
        const std::string_view value = bytes.substr(kPrefix.size());
        EXPECT_EQ(value.find_first_not_of('\0'), std::string_view::npos) << "value bytes left: " << value;
    }
    EXPECT_EQ(env.buffer(1), "VEXARIN_TEST_NEIGHBOUR=kept");
    EXPECT_FALSE(drop_legacy_key_from_environment());
}

}  // namespace
}  // namespace vexarin::wallet
