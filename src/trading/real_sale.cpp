// Placeholder until the real sales land.
#include "trading/real_sale.hpp"

namespace vexarin::trading {

core::Task<core::Result<SellData>> extract_jupiter_sell_data(const core::Json&, const std::string&,
                                                             database_pool::DatabasePool&, double) {
    co_return core::make_error("Real sales not available");
}

core::Task<core::Result<RealSaleResult>> run_real_sale(IndividualSellEngine&, RealSaleKind, const model::TradeRecord&,
                                                       double, double) {
    co_return core::make_error("Real sales not available");
}

core::Task<core::Status> execute_real_full_sale(IndividualSellEngine&, const runtime::AppHandlePtr&, RealSaleKind,
                                                const SaleInputs&, double) {
    co_return core::make_error("Real sales not available");
}

}  // namespace vexarin::trading
