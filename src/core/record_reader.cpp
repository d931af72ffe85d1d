#include "core/record_reader.hpp"

#include <fmt/format.h>

#include "core/json_limits.hpp"

namespace vexarin::core {
namespace {

using core::Json;

// What a container being parsed stands for.
enum class Role {
    record,        // an object read as a record: its fields may not repeat
    record_array,  // an array read as a record's values: no more than its fields
    list,          // an array whose elements are records
    other          // anything else: free-form, unknown keys, wrong types
};

struct Frame {
    Role role = Role::other;
    const RecordShape* shape = nullptr;
    bool is_object = false;
    std::size_t index = 0;    // arrays: elements seen so far
    std::string key;          // objects: the key whose value comes next
    std::vector<bool> seen;   // records: fields met so far
};

// The shape and role a child container takes under `parent`. Called once per
// child, before the parent's element count moves on.
std::pair<Role, const RecordShape*> child_role(const Frame& parent, bool child_is_object) {
    const FieldShape* field = nullptr;
    switch (parent.role) {
        case Role::record:
            if (const auto i = parent.shape->find(parent.key)) field = &parent.shape->fields[*i];
            break;
        case Role::record_array:
            if (parent.index < parent.shape->fields.size()) field = &parent.shape->fields[parent.index];
            break;
        case Role::list:
            return {child_is_object ? Role::record : Role::record_array, parent.shape};
        case Role::other:
            break;
    }
    if (field == nullptr || field->nested == nullptr) return {Role::other, nullptr};
    if (field->list) return {child_is_object ? Role::other : Role::list, field->nested};
    return {child_is_object ? Role::record : Role::record_array, field->nested};
}

// Follows the parser's events and remembers the first shape fault.
class ShapeChecker {
public:
    ShapeChecker(const RecordShape& shape, TextRoot root) : shape_(shape), root_(root) {}

    bool on_event(Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open(true);
                break;
            case Json::parse_event_t::array_start:
                open(false);
                break;
            case Json::parse_event_t::key:
                on_key(parsed.get_ref<const Json::string_t&>());
                break;
            case Json::parse_event_t::value:
                if (!stack_.empty() && !stack_.back().is_object) ++stack_.back().index;
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                close();
                break;
        }
        return true;
    }

    const std::optional<std::string>& fault() const { return fault_; }

private:
    void open(bool is_object) {
        Frame frame;
        frame.is_object = is_object;
        if (stack_.empty()) {
            frame.shape = &shape_;
            if (root_ == TextRoot::record) {
                frame.role = is_object ? Role::record : Role::record_array;
            } else {
                frame.role = is_object ? Role::other : Role::list;
            }
        } else {
            Frame& parent = stack_.back();
            std::tie(frame.role, frame.shape) = child_role(parent, is_object);
            if (!parent.is_object) ++parent.index;
        }
        if (frame.role == Role::record) frame.seen.assign(frame.shape->fields.size(), false);
        stack_.push_back(std::move(frame));
    }

    void on_key(const std::string& key) {
        Frame& frame = stack_.back();
        frame.key = key;
        if (frame.role != Role::record) return;
        const auto index = frame.shape->find(key);
        if (!index) return;
        if (frame.seen[*index]) {
            note(duplicate_field_text(key));
        } else {
            frame.seen[*index] = true;
        }
    }

    void close() {
        const Frame& frame = stack_.back();
        if (frame.role == Role::record_array && frame.index > frame.shape->fields.size()) {
            note("trailing characters");
        }
        stack_.pop_back();
    }

    void note(std::string text) {
        if (!fault_) fault_ = std::move(text);
    }

    const RecordShape& shape_;
    TextRoot root_;
    std::vector<Frame> stack_;
    std::optional<std::string> fault_;
};

}  // namespace

core::Result<Json> parse_shaped_text(std::string_view text, const RecordShape& shape, TextRoot root) {
    if (auto checked = core::check_json_text(text); !checked) return checked.take_error();
    ShapeChecker checker(shape, root);
    Json doc;
    // The parser throws parse_error for bad syntax and out_of_range for a
    // number beyond the double range; both stay inside this call.
    try {
        doc = Json::parse(
            text.begin(), text.end(),
            [&checker](int, Json::parse_event_t event, Json& parsed) { return checker.on_event(event, parsed); });
    } catch (const Json::exception& e) {
        return core::Result<Json>::failure(core::json_reader_message(e));
    }
    if (checker.fault()) return core::Result<Json>::failure(*checker.fault());
    return doc;
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_text(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_length_text(std::size_t n, std::string_view what) {
    return fmt::format("invalid length {}, expected {}", n, what);
}

}  // namespace vexarin::core
