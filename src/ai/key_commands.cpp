// get_ai_api_keys, save_ai_api_keys and test_ai_api_key.
#include <array>
#include <utility>

#include "ai/advisor.hpp"
#include "ai/key_box.hpp"
#include "ai/keyed_call.hpp"
#include "core/log.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "net/peer_text.hpp"

namespace vexarin::ai {
namespace {

const core::Logger LOG{"vexarin::ai::keys"};

constexpr std::string_view kAppNotInitialized = "App not initialized";
constexpr std::string_view kInvalidKeysFormat = "Invalid keys format";

// The order the rows are written in, and the order of the listing's members.
constexpr std::array<std::string_view, 3> kSaveOrder{"gemini", "openai", "anthropic"};
constexpr std::array<std::string_view, 3> kListOrder{"anthropic", "gemini", "openai"};

core::Result<std::filesystem::path> config_dir(const AiServices& s) {
    if (!s.config_dir) return core::Error{"no configuration directory"};
    return s.config_dir();
}

std::string row_key(std::string_view service) { return std::string(kKeyRowPrefix) + std::string(service); }

// The stored row opened: nullopt without a row, the empty text for a key
// removed by saving the empty text.
core::Task<core::Result<std::optional<std::string>>> read_key(const AiServices& s, database_pool::DatabasePool& pool,
                                                              std::string_view service) {
    using Answer = core::Result<std::optional<std::string>>;
    auto task = database_pool::get_config(pool, row_key(service));
    auto row = co_await std::move(task);
    if (!row) co_return row.take_error();
    if (!*row || (*row)->empty()) co_return std::move(*row);
    auto dir = config_dir(s);
    if (!dir) co_return dir.take_error();
    auto plain = open_key(*dir, **row);
    if (!plain) co_return plain.take_error();
    co_return Answer(std::optional<std::string>(std::move(*plain)));
}

}  // namespace

std::string mask_key(std::string_view key) {
    if (key.empty()) return {};
    // The last four characters, counted in UTF-8 code points.
    std::size_t start = key.size();
    int chars = 0;
    while (start > 0 && chars < 4) {
        --start;
        if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++chars;
    }
    if (start == 0) return std::string(kMaskDots);
    return std::string(kMaskDots) + std::string(key.substr(start));
}

core::Task<core::Result<std::optional<std::string>>> load_stored_key(const AiServices& s, std::string service) {
    auto pool = co_await find_pool(s);
    if (!pool) co_return core::Error{std::string(kAppNotInitialized), core::ErrorKind::not_initialized};
    auto task = read_key(s, *pool, service);
    co_return co_await std::move(task);
}

core::Task<core::Result<core::OrderedJson>> get_ai_api_keys(const AiServices& s) {
    auto pool = co_await find_pool(s);
    if (!pool) co_return core::Error{std::string(kAppNotInitialized)};
    core::OrderedJson answer = core::OrderedJson::object();
    for (std::string_view service : kListOrder) {
        auto task = read_key(s, *pool, service);
        auto key = co_await std::move(task);
        if (!key) {
            co_return core::Error{"Failed to read " + std::string(find_provider(service)->name) +
                                  " API key: " + key.error()};
        }
        const bool configured = *key && !(*key)->empty();
        core::OrderedJson entry = core::OrderedJson::object();
        entry["configured"] = configured;
        entry["masked"] = configured ? mask_key(**key) : std::string();
        if (*key) wipe(**key);
        answer[std::string(service)] = std::move(entry);
    }
    co_return answer;
}

core::Task<core::Status> save_ai_api_keys(const AiServices& s, core::Json keys) {
    auto pool = co_await find_pool(s);
    if (!pool) co_return core::Status::failure(std::string(kAppNotInitialized));
    // Checked whole before the first write: a malformed request stores nothing.
    if (!keys.is_object()) co_return core::Status::failure(std::string(kInvalidKeysFormat));
    for (std::string_view service : kSaveOrder) {
        const core::Json* member = core::find_member(keys, service);
        if (member && !member->is_string() && !member->is_null()) {
            co_return core::Status::failure(std::string(kInvalidKeysFormat));
        }
    }
    for (std::string_view service : kSaveOrder) {
        const core::Json* member = core::find_member(keys, service);
        if (!member || !member->is_string()) continue;
        const std::string failed = "Failed to save " + std::string(find_provider(service)->name) + " API key: ";
        const std::string& plain = member->get_ref<const std::string&>();
        std::string stored_value;
        if (!plain.empty()) {
            // The page shows a stored key as its mask; handing the mask back
            // unchanged keeps the stored key.
            if (plain.starts_with(kMaskDots)) {
                auto task = read_key(s, *pool, service);
                auto current = co_await std::move(task);
                const bool unchanged = current && *current && !(*current)->empty() && mask_key(**current) == plain;
                if (current && *current) wipe(**current);
                if (unchanged) continue;
            }
            auto dir = config_dir(s);
            if (!dir) co_return core::Status::failure(failed + dir.error());
            auto sealed = seal_key(*dir, plain);
            if (!sealed) co_return core::Status::failure(failed + sealed.error());
            stored_value = std::move(*sealed);
        }
        auto task = database_pool::update_config(*pool, row_key(service), std::move(stored_value));
        auto written = co_await std::move(task);
        if (!written) co_return core::Status::failure(failed + written.error());
    }
    LOG.info("✅ AI API keys saved successfully");
    co_return core::Status::success();
}

core::Task<core::Result<core::OrderedJson>> test_ai_api_key(const AiServices& s, std::string service,
                                                           std::string api_key) {
    LOG.info("🧪 Testing {} API key...", service);
    auto outcome = [&]() -> core::Task<core::Result<std::string>> {
        const Provider* p = find_provider(service);
        if (!p) co_return core::Error{"Unsupported AI service: " + service};
        const std::string failed = std::string(p->name) + " API test failed: ";
        std::string key = api_key;
        if (key.starts_with(kMaskDots)) {
            auto task = load_stored_key(s, service);
            auto stored = co_await std::move(task);
            if (!stored) co_return core::Error{failed + stored.error()};
            if (*stored && !(*stored)->empty() && mask_key(**stored) == key) key = std::move(**stored);
            if (*stored) wipe(**stored);
        }
        if (!usable_key(key)) {
            wipe(key);
            co_return core::Error{failed + "invalid key"};
        }
        const ProviderModels models = s.models();
        auto sent = send_with_key({.connect_timeout = std::min(s.key_test_timeout, std::chrono::milliseconds(5000)),
                                   .total_timeout = s.key_test_timeout},
                                  key_test_request(*p, s.addresses(), models, key), key);
        auto response = co_await std::move(sent);
        if (!response) {
            wipe(key);
            co_return core::Error{failed + response.error()};
        }
        if (!response->success()) {
            std::string body = std::move(response->body);
            wipe(key);
            // A shut-down or unknown model says nothing of the key.
            if (model_not_found(*p, models.of(p->id), response->status, body)) {
                co_return core::Error{model_not_found_text(*p, models.of(p->id), response->status, body)};
            }
            co_return core::Error{std::string(p->name) + " API key invalid (status: " + net::status_text(response->status) +
                                  "): " + net::peer_text(body)};
        }
        wipe(key);
        co_return std::string(p->name) + " API key is valid";
    };
    auto task = outcome();
    auto result = co_await std::move(task);
    wipe(api_key);
    if (!result) {
        LOG.error("❌ {} API key test failed: {}", service, result.error());
        co_return result.take_error();
    }
    LOG.info("✅ {} API key test successful", service);
    core::OrderedJson answer = core::OrderedJson::object();
    answer["success"] = true;
    answer["message"] = std::move(*result);
    co_return answer;
}

core::Task<std::shared_ptr<database_pool::DatabasePool>> find_pool(const AiServices& s) {
    if (!s.pool) co_return nullptr;
    auto task = s.pool();
    co_return co_await std::move(task);
}

}  // namespace vexarin::ai
