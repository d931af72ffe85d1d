// get_ai_models and save_ai_models: the model asked of each service, as the
// settings file names it, read and changed from the settings page.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/advisor.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::ai {
namespace {

const core::Logger LOG{"vexarin::ai::models"};

constexpr std::string_view kInvalidModelsFormat = "Invalid models format";

// The listing's members in the order of the key listing.
constexpr std::array<std::string_view, 3> kListOrder{"anthropic", "gemini", "openai"};

core::Result<SettingsMap> load_settings(const AiServices& s) {
    if (!s.settings.load) return core::Error{"no settings file"};
    auto settings = s.settings.load();
    if (!settings) return core::Error{"Failed to read the settings: " + settings.error()};
    return settings;
}

core::OrderedJson listing(const SettingsMap& settings) {
    const ProviderModels models = models_of(settings);
    core::OrderedJson answer = core::OrderedJson::object();
    for (std::string_view service : kListOrder) {
        const Provider& p = *find_provider(service);
        const auto it = settings.find(std::string(p.model_setting));
        core::OrderedJson entry = core::OrderedJson::object();
        entry["setting"] = p.model_setting;
        entry["value"] = it == settings.end() ? std::string() : it->second;
        entry["default"] = p.default_model;
        entry["model"] = models.of(p.id);
        answer[std::string(service)] = std::move(entry);
    }
    return answer;
}

// A model name goes into a request body or, percent-encoded, into a path; a
// control character is never part of one, and CR, LF or NUL would break the
// settings file's line.
bool holds_control(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

core::Result<core::OrderedJson> get_ai_models(const AiServices& s) {
    auto settings = load_settings(s);
    if (!settings) return settings.take_error();
    return listing(*settings);
}

core::Result<core::OrderedJson> save_ai_models(const AiServices& s, const core::Json& models) {
    // Checked whole before the file is touched: a request with one bad
    // member changes nothing.
    if (!models.is_object()) return core::Error{std::string(kInvalidModelsFormat)};
    for (const auto& [key, value] : models.items()) {
        if (!find_provider(key)) return core::Error{std::string(kInvalidModelsFormat) + ": unknown service " + key};
    }
    std::vector<std::pair<const Provider*, std::string>> changes;
    for (std::string_view service : kListOrder) {
        const core::Json* member = core::find_member(models, service);
        if (!member || member->is_null()) continue;
        if (!member->is_string()) return core::Error{std::string(kInvalidModelsFormat)};
        const Provider* p = find_provider(service);
        const std::string& text = member->get_ref<const std::string&>();
        // Checked before the blanks are cut: a trailing CR or LF is refused, never dropped.
        if (holds_control(text)) {
            return core::Error{std::string(p->model_setting) +
                               ": a model name holds no control character (line break, NUL)"};
        }
        changes.emplace_back(p, std::string(core::trim(text)));
    }
    if (!s.settings.update) return core::Error{"no settings file"};
    SettingsMap saved;
    auto written = s.settings.update([&](SettingsMap& map) {
        for (const auto& [p, model] : changes) {
            const std::string key(p->model_setting);
            // The empty text brings the default back; a line the file already
            // has stays, empty, with the user's comment above it.
            if (model.empty() && !map.contains(key)) continue;
            map[key] = model;
        }
        saved = map;
        return core::Status::success();
    });
    if (!written) return core::Error{"Failed to save the AI models: " + written.error()};
    for (const auto& [p, model] : changes) {
        LOG.info("✅ {} model set to {}", p->name, core::log_text(model.empty() ? std::string(p->default_model) : model));
    }
    return listing(saved);
}

}  // namespace vexarin::ai
