#include "database/custom_configs.hpp"

#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/wall_clock.hpp"
#include "database/sql.hpp"

namespace vexarin::database {

core::Result<std::optional<core::Json>> read_custom_config(Database& db, std::string_view key) {
    std::optional<std::string> text;
    try {
        auto lent_q = db.statement("SELECT config FROM custom_configs WHERE key = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(key));
        if (q.executeStep() && !q.getColumn(0).isNull()) text = q.getColumn(0).getString();
    } catch (const std::exception& e) {
        return sql::error_from(e, "Database error: ");
    }
    if (!text) return std::optional<core::Json>{};
    auto parsed = core::parse_json(*text);
    if (!parsed) return core::make_error(fmt::format("JSON parse error: {}", parsed.error()));
    return std::optional<core::Json>(std::move(*parsed));
}

core::Status write_custom_config(Database& db, std::string_view key, const core::Json& value) {
    std::string text;
    try {
        // Strict: a value holding invalid UTF-8 is refused rather than stored
        // altered or empty.
        text = value.dump();
    } catch (const std::exception& e) {
        return sql::error_from(e, "Save custom config failed: ");
    }
    try {
        auto lent_q = db.statement("INSERT OR REPLACE INTO custom_configs (key, config, updated_at) VALUES (?1, ?2, ?3)");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(key));
        q.bind(2, text);
        q.bind(3, static_cast<std::int64_t>(core::now_millis()));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e, "Save custom config failed: ");
    }
}

}  // namespace vexarin::database
