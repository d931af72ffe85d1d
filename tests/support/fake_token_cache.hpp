// An in-memory stand-in for the token cache, as the store sees it: tests put
// records in and take them out; lookups answer copies.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/token_cache_view.hpp"

namespace vexarin::testing {

class FakeTokenCache final : public database::TokenCacheView {
public:
    FakeTokenCache() = default;
    explicit FakeTokenCache(const std::vector<model::LiveTokenData>& tokens) {
        for (const auto& t : tokens) put(t);
    }

    void put(const model::LiveTokenData& token) {
        std::lock_guard lock(mutex_);
        tokens_[token.mint] = token;
    }
    void remove(std::string_view mint) {
        std::lock_guard lock(mutex_);
        tokens_.erase(std::string(mint));
    }
    int lookups() const {
        std::lock_guard lock(mutex_);
        return lookups_;
    }

    std::optional<model::LiveTokenData> get_cached_token_mem(std::string_view mint) const override {
        std::lock_guard lock(mutex_);
        ++lookups_;
        auto it = tokens_.find(std::string(mint));
        if (it == tokens_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mutex_;
    mutable int lookups_ = 0;
    std::map<std::string, model::LiveTokenData> tokens_;
};

}  // namespace vexarin::testing
