#include "support/trade_stream_fake.hpp"

#include "support/test_data.hpp"

namespace vexarin::testing {

std::string TradeStreamFake::trade(const nlohmann::json& price) {
    static const nlohmann::json fixture = nlohmann::json::parse(read_test_data("sol_usd_stream", "trade.json"));
    nlohmann::json message = fixture;
    if (price.is_discarded()) {
        message.erase("p");
    } else {
        message["p"] = price;
    }
    return message.dump();
}

}  // namespace vexarin::testing
