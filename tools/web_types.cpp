// Build tool: prints the TypeScript module the page types its traffic with
// the agent by (web/src/generated/native.ts): the records it reads, as their
// field lists write them, and every command of the command table with the
// keys it takes and, where the body's parameter says, their kinds; and every
// event of the event table with its payload's forms.
//
//   vexarin_web_types > web/src/generated/native.ts      (`make web-types`)
//
// The module is checked in, so building the page needs no native program;
// the web_types_check test fails when it differs from what this prints.
//
// Records are written with every key, always: a float that is not finite
// and an absent optional arrive as null. Arguments are read strictly: a key
// whose parameter is optional may be left out or null, every other one is
// required and has no null.
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/system_runtime.hpp"
#include "backtest/records.hpp"
#include "core/fields.hpp"
#include "core/type_shape.hpp"
#include "events/event_table.hpp"
#include "model/token_json.hpp"
#include "model/trade_state.hpp"
#include "model/trading_config.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "strategy/entry_readiness.hpp"

namespace {

using vexarin::core::RecordShape;
using vexarin::core::TypeKind;
using vexarin::core::TypeShape;

// The records the page reads, in the order they are printed; records under
// their fields follow their first user.
std::vector<const RecordShape*> page_records() {
    namespace model = vexarin::model;
    namespace backtest = vexarin::backtest;
    return {&model::live_token_data_shape(), &model::global_trading_config_shape(),
            &model::strategy_parameters_shape(), &backtest::backtest_result_shape(),
            &backtest::optimization_progress_shape(), &vexarin::strategy::entry_readiness_shape()};
}

// The enumerations the records hold, with their text forms.
std::map<std::string, std::vector<std::string>> page_enumerations() {
    namespace model = vexarin::model;
    std::vector<std::string> modes;
    for (const auto mode : {model::TimeframeMode::live, model::TimeframeMode::timeframe}) {
        modes.emplace_back(model::timeframe_mode_text(mode));
    }
    const auto texts = [](auto... values) {
        return std::vector<std::string>{std::string(model::to_string(values))...};
    };
    using model::StepStatus;
    using model::TradeMode;
    using model::TradeStatus;
    return {{"TimeframeMode", modes},
            {"TradeStatus", texts(TradeStatus::open, TradeStatus::partial, TradeStatus::closed, TradeStatus::stemps)},
            {"TradeMode", texts(TradeMode::simulation, TradeMode::real)},
            {"StepStatus", texts(StepStatus::pending, StepStatus::executed, StepStatus::cancelled)}};
}

struct Failure {
    std::string text;
};

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A property name: bare when it is an identifier, else quoted.
std::string property_name(std::string_view key) {
    bool identifier = !key.empty() && !(key.front() >= '0' && key.front() <= '9');
    for (const char c : key) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '$';
        identifier = identifier && word;
    }
    return identifier ? std::string(key) : quoted(key);
}

bool is_union(const std::string& type) { return type.find(" | ") != std::string::npos; }

std::string with_null(const std::string& type) {
    if (type == "unknown" || type.ends_with(" | null")) return type;
    return type + " | null";
}

std::string list_of(const std::string& item) { return (is_union(item) ? "(" + item + ")" : item) + "[]"; }

// ---------------------------------------------------------------- records

class RecordWriter {
public:
    explicit RecordWriter(std::map<std::string, std::vector<std::string>> enumerations)
        : enumerations_(std::move(enumerations)) {}

    void add(const RecordShape& record) {
        if (!seen_.insert(std::string(record.name)).second) return;
        std::ostringstream body;
        body << "export type " << record.name << " = {\n";
        std::vector<const RecordShape*> nested;
        for (const auto& field : record.fields) {
            if (field.type == nullptr) throw Failure{std::string(record.name) + "." + std::string(field.key) + ": no type"};
            body << "  " << property_name(field.key) << ": " << written(*field.type, field, record, nested) << ";\n";
        }
        body << "};\n";
        out_.push_back(body.str());
        for (const auto* shape : nested) add(*shape);
    }

    void print(std::ostream& out) const {
        for (const auto& text : out_) out << "\n" << text;
        for (const auto& name : used_enumerations_) {
            out << "\nexport type " << name << " =";
            const auto& values = enumerations_.at(name);
            for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? " " : " | ") << quoted(values[i]);
            out << ";\n";
        }
    }

private:
    // How the field list writes a member.
    std::string written(const TypeShape& type, const vexarin::core::FieldShape& field, const RecordShape& record,
                        std::vector<const RecordShape*>& nested) {
        switch (type.kind) {
            case TypeKind::number:
                return "number | null";
            case TypeKind::integer:
                return "number";
            case TypeKind::text:
                return "string";
            case TypeKind::boolean:
                return "boolean";
            case TypeKind::json:
                return "unknown";
            case TypeKind::optional:
                return with_null(written(*type.inner, field, record, nested));
            case TypeKind::list:
                return list_of(written(*type.inner, field, record, nested));
            case TypeKind::enumeration:
                if (!enumerations_.contains(type.name)) break;
                used_enumerations_.insert(type.name);
                return type.name;
            case TypeKind::record:
                // Only a record whose field list is at hand can be described.
                if (field.nested == nullptr || field.nested->name != type.name) break;
                nested.push_back(field.nested);
                return type.name;
            case TypeKind::other:
                break;
        }
        throw Failure{std::string(record.name) + "." + std::string(field.key) +
                      ": no TypeScript form for a member of kind " + (type.name.empty() ? "other" : type.name) +
                      " (give the field its nested record's shape, or list the enumeration in tools/web_types.cpp)"};
    }

    std::map<std::string, std::vector<std::string>> enumerations_;
    std::set<std::string> seen_;
    std::set<std::string> used_enumerations_;
    std::vector<std::string> out_;
};

// ---------------------------------------------------------------- commands

// How an argument reader takes a value; `unknown` where the table cannot say.
std::string taken(const TypeShape* type) {
    if (type == nullptr) return "unknown";
    switch (type->kind) {
        case TypeKind::number:
        case TypeKind::integer:
            return "number";
        case TypeKind::text:
            return "string";
        case TypeKind::boolean:
            return "boolean";
        case TypeKind::list: {
            const std::string item = taken(type->inner);
            return item == "unknown" ? "unknown" : list_of(item);
        }
        default:
            return "unknown";
    }
}

struct Command {
    std::string name;
    std::vector<std::string> keys;
    std::vector<const TypeShape*> types;  // may be shorter: unknown
};

std::string arguments(const Command& command) {
    if (command.keys.empty()) return "Record<string, never>";
    std::string out = "{ ";
    for (std::size_t i = 0; i < command.keys.size(); ++i) {
        const TypeShape* type = i < command.types.size() ? command.types[i] : nullptr;
        if (i > 0) out += "; ";
        out += property_name(command.keys[i]);
        if (type != nullptr && type->kind == TypeKind::optional) {
            out += "?: " + with_null(taken(type->inner));
        } else {
            out += ": " + taken(type);
        }
    }
    return out + " }";
}

std::vector<Command> command_table() {
    vexarin::shell::CommandRouter router;
    vexarin::app::register_command_table(router, vexarin::app::system_runtime());
    if (auto status = router.status(); !status) throw Failure{"the command table: " + status.error()};
    std::vector<Command> commands;
    for (const auto& name : router.names()) commands.push_back({name, router.keys(name), router.key_types(name)});
    for (const auto& plugin : vexarin::shell::served_plugin_commands()) {
        Command command{std::string(plugin.name), {}, {}};
        for (const auto key : plugin.keys) command.keys.emplace_back(key);
        commands.push_back(std::move(command));
    }
    return commands;
}

// ---------------------------------------------------------------- events

// An event's payload: the union of its forms, null, or unknown when the table
// does not describe it.
std::string payload_type(const vexarin::events::EventShape& event) {
    if (event.null_payload) return "null";
    if (event.forms.empty()) return "unknown";
    std::string out;
    for (const auto* form : event.forms) out += (out.empty() ? "" : " | ") + std::string(form->name);
    return out;
}

void print_module(std::ostream& out) {
    RecordWriter records(page_enumerations());
    for (const auto* record : page_records()) records.add(*record);
    const auto commands = command_table();
    RecordWriter event_forms(page_enumerations());
    for (const auto& event : vexarin::events::event_table()) {
        for (const auto* form : event.forms) event_forms.add(*form);
    }

    out << "// Generated by `make web-types` (tools/web_types.cpp) from the agent's record field lists,\n"
           "// command table and event table: do not edit; change those and regenerate. The web_types_check test fails\n"
           "// while this file differs from what the generator prints.\n"
           "\n"
           "// ---- records the page reads, keyed as the agent writes them: every key is\n"
           "// always there; a float that is not finite, or an absent value, is null.\n";
    records.print(out);
    out << "\n"
           "// ---- commands: the keys each one takes. A key that may be left out is\n"
           "// optional (null counts as left out); `unknown` where the table does not say.\n"
           "\n"
           "export type CommandArgs = {\n";
    for (const auto& command : commands) out << "  " << property_name(command.name) << ": " << arguments(command) << ";\n";
    out << "};\n"
           "\n"
           "export type CommandName = keyof CommandArgs;\n"
           "\n"
           "// ---- events: each payload form with every key, always (a float that is not\n"
           "// finite, or an absent value, is null); `unknown` where the table does not say.\n";
    event_forms.print(out);
    out << "\n"
           "export type EventPayloads = {\n";
    for (const auto& event : vexarin::events::event_table()) {
        out << "  " << property_name(event.name) << ": " << payload_type(event) << ";\n";
    }
    out << "};\n"
           "\n"
           "export type EventName = keyof EventPayloads;\n";
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: vexarin_web_types > web/src/generated/native.ts\n";
        return 2;
    }
    try {
        std::ostringstream text;
        print_module(text);
        std::cout << text.str();
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const Failure& failure) {
        std::cerr << "vexarin_web_types: " << failure.text << "\n";
        return 1;
    }
}
