// Reading the aggregator's reply bodies straight from their text, value by
// value, into typed records: no document is built on the way, and every
// refusal names its place in the body ("missing field `feeMint` at line 1
// column 812"). The JSON grammar is applied in full (RFC 8259: no comments,
// no trailing commas, no NaN, strings of valid UTF-8 without raw control
// characters); nesting deeper than kMaxDepth is refused.
//
//   StrictJsonReader in(body);
//   in.begin_object();
//   std::string key;
//   while (in.next_key(key)) {
//       if (key == "amount") amount = in.read_string();
//       else in.skip_value();
//   }
//   in.finish();
//
// A fault throws StrictJsonError from inside the reader; the record readers
// of this folder catch it and answer a Result, so it never leaves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexarin::swap {

class StrictJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StrictJsonReader {
public:
    static constexpr std::size_t kMaxDepth = 128;

    enum class Kind { object, array, string, number, boolean, null };

    explicit StrictJsonReader(std::string_view text) : text_(text) {}

    // The kind of the value that comes next (white space skipped). Fails at
    // the end of the text or on a character that begins no value.
    Kind peek();

    // Objects: begin_object(), then next_key() before each member's value;
    // next_key() is false once the closing brace has been read.
    void begin_object();
    bool next_key(std::string& key);
    // Arrays: begin_array(), then next_element() before each element.
    void begin_array();
    bool next_element();

    // Typed values. A value of another kind fails with "invalid type:
    // {what was there}, expected {expected}"; a number out of an integer
    // kind's range (negative included) with "invalid value: …".
    std::string read_string(std::string_view expected = "a string");
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
    // Any JSON number, integer or not.
    double read_number(std::string_view expected = "f64");
    void read_null();
    // Any value, checked and thrown away.
    void skip_value();
    // Nothing but white space may follow the document.
    void finish();

    // Throws StrictJsonError with the message and the current place.
    [[noreturn]] void fail(std::string_view message) const;
    // The same for the value that comes next: "invalid type: {it}, expected {expected}".
    [[noreturn]] void fail_type(std::string_view expected);

    // How a failure names the place of `offset`: "line L column C" (1-based;
    // the column counts bytes).
    std::string place(std::size_t offset) const;

private:
    void skip_space();
    char next_char();
    void expect_literal(std::string_view word);
    void parse_string_into(std::string& out);
    std::string_view scan_number();
    void enter();
    void leave() { --depth_; }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    // After an opening bracket: whether the first member or element is still
    // to come (no comma before it).
    bool first_ = false;
};

}  // namespace vexarin::swap
