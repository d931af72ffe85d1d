#include "fees/holdings_fee_tier.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::fees {
namespace {

struct Tier {
    double from_percent;
    std::uint64_t fee_bps;
};

// Tested from the top; the first that holds wins.
constexpr Tier kTiers[] = {{2.5, 50}, {2.0, 60}, {1.5, 70}, {1.0, 80}, {0.5, 90}};
constexpr std::uint64_t kBaseFeeBps = 100;

std::string separator() {
    std::string line;
    for (int i = 0; i < 45; ++i) line += "━";
    return line;
}

}  // namespace

HoldingsFeeInfo fee_info(std::uint64_t holdings) {
    HoldingsFeeInfo info;
    info.holdings = holdings;
    info.holding_percentage = static_cast<double>(holdings) / PRODUCT_TOKEN_SUPPLY * 100.0;
    info.fee_bps = kBaseFeeBps;
    for (const Tier& tier : kTiers) {
        if (info.holding_percentage >= tier.from_percent) {
            info.fee_bps = tier.fee_bps;
            break;
        }
    }
    info.fee_percentage = static_cast<double>(info.fee_bps) / 100.0;
    return info;
}

HoldingsFeeInfo get_fee_info_with_logs(std::uint64_t holdings, std::string_view operation) {
    const HoldingsFeeInfo info = fee_info(holdings);
    std::string heading(operation);
    std::transform(heading.begin(), heading.end(), heading.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string line = separator();
    core::console("{}", line);
    core::console("💎 VEXARIN DYNAMIC FEES - {}", heading);
    core::console("{}", line);
    core::console("👛 User Vexarin Tokens: {}", format_tokens(info.holdings));
    core::console("📊 Holding %: {}% of total supply", core::format_fixed(info.holding_percentage, 4));
    core::console("💰 Applied Fee: {}bps ({}%)", info.fee_bps, core::format_fixed(info.fee_percentage, 2));
    core::console("{}", line);
    return info;
}

std::string format_tokens(std::uint64_t amount) {
    const std::string digits = std::to_string(amount);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::uint64_t holding_of_balance(const core::Json& balance) {
    const core::Json* tokens = core::find_member(balance, "vexarin_tokens");
    if (tokens == nullptr) return 0;
    if (tokens->is_number_unsigned()) return tokens->get<std::uint64_t>();
    if (tokens->is_number_integer() && tokens->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(tokens->get<std::int64_t>());
    }
    return 0;
}

core::Json fee_reply(const HoldingsFeeInfo& info) {
    core::Json reply = core::Json::object();
    reply["fee_bps"] = info.fee_bps;
    reply["fee_percentage"] = core::json_number<core::Json>(info.fee_percentage);
    reply["holding_percentage"] = core::json_number<core::Json>(info.holding_percentage);
    reply["user_tokens"] = info.holdings;
    return reply;
}

}  // namespace vexarin::fees
