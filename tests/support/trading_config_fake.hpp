// A trading configuration whose reads a test scripts: each read runs the
// test's own function (none: the read fails), so that a test can count,
// fail or hold a read where it needs to.
//
//   s.trading_config = testing::fresh_config([this]() -> core::Task<core::Result<model::TradingConfiguration>> {
//       co_return config_;
//   });
//   services.trading_config = testing::config_invalidation([this] { ++invalidations_; });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "fees/trading_config_access.hpp"

namespace vexarin::testing {

class TradingConfigFake final : public fees::TradingConfigAccess {
public:
    using Fresh = std::function<core::Task<core::Result<model::TradingConfiguration>>()>;
    using Stored = std::function<core::Task<core::Result<std::optional<model::TradingConfiguration>>>()>;

    core::Task<core::Result<model::TradingConfiguration>> fresh() const override {
        if (!on_fresh) co_return core::Error{"no configuration in this test"};
        auto reading = on_fresh();
        co_return co_await std::move(reading);
    }
    core::Task<core::Result<std::optional<model::TradingConfiguration>>> stored_global() const override {
        if (!on_stored) co_return core::Error{"no configuration in this test"};
        auto reading = on_stored();
        co_return co_await std::move(reading);
    }
    void invalidate() const override {
        if (on_invalidate) on_invalidate();
    }

    Fresh on_fresh;
    Stored on_stored;
    std::function<void()> on_invalidate;
};

inline std::shared_ptr<TradingConfigFake> fresh_config(TradingConfigFake::Fresh read) {
    auto fake = std::make_shared<TradingConfigFake>();
    fake->on_fresh = std::move(read);
    return fake;
}

inline std::shared_ptr<TradingConfigFake> stored_config(TradingConfigFake::Stored read) {
    auto fake = std::make_shared<TradingConfigFake>();
    fake->on_stored = std::move(read);
    return fake;
}

inline std::shared_ptr<TradingConfigFake> config_invalidation(std::function<void()> invalidate) {
    auto fake = std::make_shared<TradingConfigFake>();
    fake->on_invalidate = std::move(invalidate);
    return fake;
}

}  // namespace vexarin::testing
