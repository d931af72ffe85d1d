#include "radar/radar_operations.hpp"

#include <utility>

#include "radar/emit_all_cached_tokens.hpp"
#include "radar/transaction_processing.hpp"

namespace vexarin::radar {

core::Task<core::Status> RadarOperationsImpl::process_token_transaction(model::RawTransaction transaction) {
    auto task = radar::process_token_transaction(std::move(transaction));
    co_return co_await std::move(task);
}

core::Task<core::Status> RadarOperationsImpl::emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) {
    auto task = radar::emit_all_cached_tokens(std::move(app));
    co_return co_await std::move(task);
}

void install_radar_operations() { feed::set_radar_operations(std::make_shared<RadarOperationsImpl>()); }

}  // namespace vexarin::radar
