// JSON text written piece by piece, each value exactly as dump_json writes it,
// for answers too large to build as a document first: the caller writes the
// keys, brackets and commas itself and hands the values here.
//
//   std::string out;
//   JsonTextWriter w(out);
//   w.raw("{\"price\":");
//   w.number(0.1);       // 0.1, as dump_json writes it; a value that is not finite as null
//   w.raw(",\"mint\":");
//   w.text(mint);        // quoted and escaped as json_string_text
//   w.raw("}");
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace vexarin::core {

class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    // Written as it is: keys with their quotes and colon, brackets, commas.
    void raw(std::string_view text) { out_.append(text); }
    void text(std::string_view value);
    // nlohmann's own shortest round-trip digits ("0.1", "1e-08", "100000.0").
    void number(double value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value) {
        char buffer[24];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, written.ptr);
    }
    template <typename T>
    void number(const std::optional<T>& value) {
        if (value) {
            number(*value);
        } else {
            out_.append("null");
        }
    }
    void boolean(bool value) { out_.append(value ? "true" : "false"); }

private:
    std::string& out_;
};

}  // namespace vexarin::core
