/*
 * Registers small commands on a CommandRouter, sends them requests and compares the answers, each
 * a success flag plus a text. A request carries its arguments as JSON. The router turns them into
 * the parameters of the registered body, runs the body on the spot for an inline command or as a
 * task on an executor for an async one, and answers through a callback. Async answers therefore
 * need the test to run the io_context between handing over the request and reading the replies.
 * The last group checks the real inline commands, which read and write process-wide flags that
 * have to be put back afterwards.
 */
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "core/log.hpp"
#include "shell/event_hub.hpp"
#include "app/inline_commands.hpp"
#include "strategy/status.hpp"

namespace vexarin::shell {
namespace {

using core::Json;
using core::OrderedJson;
using core::Result;
using core::Task;

// ---------------------------------------------------------------- fixture

class FakeWindows : public WindowHost {
public:
    // The actions report success without doing anything and the queries find no window, so no
    // result in these tests can come from window handling. One test uses the object's address to
    // recognise the application it belongs to.
    core::Status close(const std::string&) override { return core::Status::success(); }
    core::Status show(const std::string&) override { return core::Status::success(); }
    core::Status maximize(const std::string&) override { return core::Status::success(); }
    core::Status unminimize(const std::string&) override { return core::Status::success(); }
    core::Status set_focus(const std::string&) override { return core::Status::success(); }
    std::optional<WindowState> window(const std::string&) const override { return std::nullopt; }
    std::vector<WindowState> windows() const override { return {}; }
    void set_event_listener(WindowEventListener) override {}
};

// A managed-state type the way the optimiser's state is handed to its commands.
struct OptimizerLikeState {
    // An atomic member cannot be copied, so neither can this struct. Commands have to reach it
    // through a shared pointer, and a test can then see their changes in its own object.
    std::atomic<int> runs{0};
};

// Wires one application to one io_context that runs only when a test runs it. Between start() and
// io_.run() a test can therefore look at what the router did by itself, before any async body has
// had a chance to run.
class RouterTest : public ::testing::Test {
protected:
    // Uses io_, windows_ and managed_ to build app_, so those three must stay declared before it.
    // router_ is default-constructed, without an executor of its own, which makes its async bodies
    // run on the one held by app_.
    RouterTest()
        : windows_(std::make_shared<FakeWindows>()),
          managed_(std::make_shared<ManagedState>()),
          app_(std::make_shared<AppHandle>(io_.get_executor(), std::make_shared<EventHub>(io_.get_executor()),
                                           windows_, managed_)) {}

    // Builds a request as the main window would send it. Malformed JSON in a test is recorded as a
    // failure, and the request then carries an empty object, so the test goes on instead of
    // reading a failed parse result.
    CommandRequest request(std::string command, std::string_view args_json = "{}") {
        auto args = core::parse_json(args_json);
        EXPECT_TRUE(args.ok()) << args_json;
        CommandRequest r;
        r.command = std::move(command);
        r.args = args.ok() ? *args : Json::object();
        r.window_label = kMainWindow;
        r.app = app_;
        return r;
    }

    // Hands the request over and collects every answer it gets.
    struct Call {
        // What handle() returned: whether the router knew the name. It says nothing about success,
        // since a request with bad arguments is also handled and gets a failed reply.
        bool handled = false;
        // Shared with the reply callback, so a late answer still has a place to go after the Call
        // has been moved, for instance into a vector. It is a list rather than a single slot so
        // that a second answer would be noticed.
        std::shared_ptr<std::vector<CommandReply>> replies = std::make_shared<std::vector<CommandReply>>();
    };
    // Does not run io_. An async command normally has no reply yet when this returns, while an
    // inline one already has its reply.
    Call start(CommandRequest r, const CommandRouter& router) {
        Call call;
        call.handled = router.handle(std::move(r), [replies = call.replies](CommandReply reply) {
            replies->push_back(std::move(reply));
        });
        return call;
    }

    // Handles the request, runs the runtime until no work is left, and
    // expects exactly one answer.
    CommandReply call(CommandRequest r, const CommandRouter& router) {
        // Copied before the request is moved away, because the failure messages below still need
        // the name.
        const std::string name = r.command;
        Call c = start(std::move(r), router);
        EXPECT_TRUE(c.handled) << name;
        // run() returns once no work is left and leaves the context stopped. Without restart() the
        // next call() in the same test would return at once and its async body would never run.
        io_.run();
        io_.restart();
        EXPECT_EQ(c.replies->size(), 1u) << name;
        // The size check above does not end the test, so an empty list gets here too. A default
        // reply avoids calling front() on an empty vector.
        return c.replies->empty() ? CommandReply{} : c.replies->front();
    }
    CommandReply call(std::string command, std::string_view args_json = "{}") {
        return call(request(std::move(command), args_json), router_);
    }

    // Declared first and so destroyed last: the members below hold its executor or may own things
    // that do. Moving it down would let it go away before them.
    asio::io_context io_;
    std::shared_ptr<FakeWindows> windows_;
    std::shared_ptr<ManagedState> managed_;
    std::shared_ptr<AppHandle> app_;
    CommandRouter router_;
};

// The text of a successful reply is JSON, so a string result needs its own quotes: the string So1
// is expected as "So1" with the quotes included. A failed reply carries plain text without quotes.
CommandReply ok(std::string text) { return CommandReply{true, std::move(text)}; }
CommandReply failed(std::string text) { return CommandReply{false, std::move(text)}; }

// ---------------------------------------------------------------- records used as arguments and results

// A record that reads itself without throwing.
struct SetupLike {
    std::string db_path;
    // Absent and null both read as no value, while a value of another type is an error.
    std::optional<std::string> private_key;

    // Reads the fields in order and returns the first error, so with several bad fields only the
    // earliest is described. Keys it does not ask for are ignored, as the case with "extra" shows.
    static Result<SetupLike> from_json(const Json& j) {
        if (auto s = core::expect_record_object(j, "SetupLike"); !s) return s.take_error();
        auto db_path = core::read_field<std::string>(j, "db_path");
        if (!db_path) return db_path.take_error();
        auto private_key = core::read_optional_field<std::string>(j, "private_key");
        if (!private_key) return private_key.take_error();
        // Each dereference opens the Result only. For private_key what remains is still an
        // optional, which may be empty.
        return SetupLike{*db_path, *private_key};
    }
};

// A record with a nlohmann reader, which throws on a mismatch.
struct FeesLike {
    double priority = 0;
    bool dynamic = false;
};
// Found by nlohmann through the argument's namespace. at() throws on a missing key and get_to() on
// a wrong type, so the router has to turn an exception into the same kind of failed reply that
// SetupLike produces with a returned error. A whole number is accepted for priority: 5 becomes
// 5.0.
void from_json(const Json& j, FeesLike& f) {
    j.at("priority").get_to(f.priority);
    j.at("dynamic").get_to(f.dynamic);
}

// A result record whose members come out in declaration order, not sorted.
struct TradeRow {
    std::string id;
    double amount = 0;
    bool open = false;
};
// OrderedJson keeps the order of insertion, so these assignments fix the order in the answer: id,
// amount, open. A sorted object would put amount first. Reordering the lines changes the text the
// tests expect.
void to_json(OrderedJson& j, const TradeRow& t) {
    j = OrderedJson::object();
    j["id"] = t.id;
    j["amount"] = t.amount;
    j["open"] = t.open;
}

// ---------------------------------------------------------------- argument kinds

class ArgumentKinds : public RouterTest {
protected:
    // The parameter type of each lambda selects the conversion under test, and returning the value
    // shows what the conversion made of it. All commands use the key v, so one table can drive
    // them all.
    ArgumentKinds() {
        router_.add_inline("echo_string", {"v"}, [](std::string v) { return v; });
        router_.add_inline("echo_number", {"v"}, [](double v) { return v; });
        router_.add_inline("echo_integer", {"v"}, [](std::int64_t v) { return v; });
        router_.add_inline("echo_u64", {"v"}, [](std::uint64_t v) { return v; });
        router_.add_inline("echo_u32", {"v"}, [](std::uint32_t v) { return v; });
        router_.add_inline("echo_u8", {"v"}, [](std::uint8_t v) { return v; });
        router_.add_inline("echo_bool", {"v"}, [](bool v) { return v; });
        router_.add_inline("echo_strings", {"v"}, [](std::vector<std::string> v) { return v; });
        // The value passes through Json, which sorts object keys. The members keep their values
        // but may change places: {"b":…,"a":{}} comes back with a first.
        router_.add_inline("echo_any", {"v"}, [](Json v) { return v; });
        router_.add_inline("echo_setup", {"v"}, [](SetupLike v) {
            // The dash makes an absent key visible in the answer, so the table can tell it from a
            // key that was given.
            OrderedJson out = {{"db_path", v.db_path}, {"private_key", v.private_key.value_or("-")}};
            return out;
        });
        // Answers with the count, because SetupLike has a reader but no writer. One unreadable
        // element fails the whole list, and the error is that element's own, without its index.
        router_.add_inline("echo_setups", {"v"}, [](std::vector<SetupLike> v) { return v.size(); });
        router_.add_inline("echo_fees", {"v"}, [](FeesLike v) {
            return OrderedJson{{"priority", v.priority}, {"dynamic", v.dynamic}};
        });
        router_.add_inline("echo_fees_list", {"v"}, [](std::vector<FeesLike> v) { return v.size(); });
    }
};

// One row of the table below. The value is pasted into the request as it stands, so a JSON string
// must bring its own quotes: "5" in C++ is the number 5, while R"("5")" is a string.
struct KindCase {
    const char* command;
    const char* value;     // JSON text of the argument `v`
    bool accepted;
    const char* expected;  // the reply text when accepted, else the reader's description
};

// The wording separates two kinds of refusal. "invalid type" means the JSON value is of the wrong
// kind, "invalid value" that it is an integer outside the range of the parameter. For u8, 255
// passes, 256 is an invalid value and 2.5 an invalid type.
TEST_F(ArgumentKinds, EachKindAcceptsAndRefusesWithTheReadersDescription) {
    // How the parser stores a number decides the message. 9223372036854775808 is one too large for
    // int64 but still fits an unsigned 64-bit integer, so it is called an integer.
    // 18446744073709551616 fits neither and is parsed as a double, so it is called a floating
    // point. 1e3 and 5.0 are whole but written as floating point, and integer parameters refuse
    // them.
    const KindCase cases[] = {
        // string
        {"echo_string", R"("abc")", true, R"("abc")"},
        {"echo_string", R"("")", true, R"("")"},
        {"echo_string", "5", false, "invalid type: integer `5`, expected a string"},
        {"echo_string", "null", false, "invalid type: null, expected a string"},
        {"echo_string", "true", false, "invalid type: boolean `true`, expected a string"},
        {"echo_string", "[\"a\"]", false, "invalid type: sequence, expected a string"},
        {"echo_string", "{}", false, "invalid type: map, expected a string"},
        // number: any JSON number as a double
        {"echo_number", "5", true, "5.0"},
        {"echo_number", "-2", true, "-2.0"},
        {"echo_number", "1.5", true, "1.5"},
        {"echo_number", "1e3", true, "1000.0"},
        {"echo_number", R"("5")", false, R"(invalid type: string "5", expected f64)"},
        {"echo_number", "null", false, "invalid type: null, expected f64"},
        // integer: whole JSON integers inside int64
        {"echo_integer", "42", true, "42"},
        {"echo_integer", "-7", true, "-7"},
        {"echo_integer", "9223372036854775807", true, "9223372036854775807"},
        {"echo_integer", "-9223372036854775808", true, "-9223372036854775808"},
        {"echo_integer", "9223372036854775808", false,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"echo_integer", "1.5", false, "invalid type: floating point `1.5`, expected i64"},
        {"echo_integer", "1e3", false, "invalid type: floating point `1000.0`, expected i64"},
        {"echo_integer", "5.0", false, "invalid type: floating point `5.0`, expected i64"},
        {"echo_integer", R"("1")", false, R"(invalid type: string "1", expected i64)"},
        // unsigned 64
        {"echo_u64", "0", true, "0"},
        {"echo_u64", "18446744073709551615", true, "18446744073709551615"},
        {"echo_u64", "-1", false, "invalid value: integer `-1`, expected u64"},
        {"echo_u64", "1.5", false, "invalid type: floating point `1.5`, expected u64"},
        {"echo_u64", "18446744073709551616", false,
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        // unsigned 32
        {"echo_u32", "4294967295", true, "4294967295"},
        {"echo_u32", "4294967296", false, "invalid value: integer `4294967296`, expected u32"},
        {"echo_u32", "-1", false, "invalid value: integer `-1`, expected u32"},
        {"echo_u32", "2.5", false, "invalid type: floating point `2.5`, expected u32"},
        // unsigned 8
        {"echo_u8", "0", true, "0"},
        {"echo_u8", "255", true, "255"},
        {"echo_u8", "256", false, "invalid value: integer `256`, expected u8"},
        {"echo_u8", "300", false, "invalid value: integer `300`, expected u8"},
        {"echo_u8", "-1", false, "invalid value: integer `-1`, expected u8"},
        {"echo_u8", "2.5", false, "invalid type: floating point `2.5`, expected u8"},
        // boolean
        {"echo_bool", "true", true, "true"},
        {"echo_bool", "false", true, "false"},
        {"echo_bool", R"("abc")", false, R"(invalid type: string "abc", expected a boolean)"},
        {"echo_bool", "1", false, "invalid type: integer `1`, expected a boolean"},
        {"echo_bool", "null", false, "invalid type: null, expected a boolean"},
        // array of strings
        {"echo_strings", R"(["a","b"])", true, R"(["a","b"])"},
        {"echo_strings", "[]", true, "[]"},
        {"echo_strings", R"(["a",1])", false, "invalid type: integer `1`, expected a string"},
        {"echo_strings", R"("a")", false, R"(invalid type: string "a", expected a sequence)"},
        {"echo_strings", R"({"a":"b"})", false, "invalid type: map, expected a sequence"},
        // any JSON value, unchanged
        {"echo_any", R"({"b":[1,null,"x"],"a":{}})", true, R"({"a":{},"b":[1,null,"x"]})"},
        {"echo_any", "null", true, "null"},
        {"echo_any", "-0.25", true, "-0.25"},
        // a record that reads itself
        {"echo_setup", R"({"db_path":"/d.db"})", true, R"({"db_path":"/d.db","private_key":"-"})"},
        {"echo_setup", R"({"db_path":"/d.db","private_key":"k","extra":1})", true,
         R"({"db_path":"/d.db","private_key":"k"})"},
        {"echo_setup", R"({"private_key":"k"})", false, "missing field `db_path`"},
        {"echo_setup", R"({"db_path":5})", false, "invalid type: integer `5`, expected a string"},
        {"echo_setup", R"({"db_path":"/d","private_key":false})", false,
         "invalid type: boolean `false`, expected a string"},
        {"echo_setup", R"("/d.db")", false, R"(invalid type: string "/d.db", expected struct SetupLike)"},
        {"echo_setups", R"([{"db_path":"a"},{"db_path":"b"}])", true, "2"},
        {"echo_setups", R"([{"db_path":"a"},{}])", false, "missing field `db_path`"},
        {"echo_setups", R"({"db_path":"a"})", false, "invalid type: map, expected a sequence"},
        // a record with a nlohmann reader: its own words, without the exception tag
        {"echo_fees", R"({"priority":5,"dynamic":true})", true, R"({"priority":5.0,"dynamic":true})"},
        {"echo_fees", R"({"dynamic":true})", false, "key 'priority' not found"},
        {"echo_fees", R"({"priority":"high","dynamic":true})", false, "type must be number, but is string"},
        {"echo_fees_list", R"([{"priority":1,"dynamic":false}])", true, "1"},
        {"echo_fees_list", R"([{"priority":1}])", false, "key 'dynamic' not found"},
    };
    // The rows run on the same router one after another, so each also shows that a refused request
    // leaves the router usable for the next. The trace names the row when a comparison fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.value);
        // For echo_u8 and 256 this builds {"v":256}.
        const CommandReply reply = call(c.command, std::string(R"({"v":)") + c.value + "}");
        if (c.accepted) {
            EXPECT_EQ(reply, ok(c.expected));
        } else {
            // The prefix with key and command is the same for every kind, so the table holds only
            // what follows it.
            EXPECT_EQ(reply, failed(std::string("invalid args `v` for command `") + c.command + "`: " + c.expected));
        }
    }
}

// The text passes through two layers: JSON decoding first gives say "hi" followed by a backslash
// and a line break, then the description escapes those characters again. The expected text
// therefore shows the escaped form, on a single line.
TEST_F(ArgumentKinds, StringsInDescriptionsAreQuotedAndEscaped) {
    EXPECT_EQ(call("echo_bool", R"({"v":"say \"hi\"\\\n"})").text,
              R"(invalid args `v` for command `echo_bool`: invalid type: string "say \"hi\"\\\n", expected a boolean)");
    EXPECT_EQ(call("echo_bool", R"({"v":"\u0001"})").text,
              R"(invalid args `v` for command `echo_bool`: invalid type: string "\u{1}", expected a boolean)");
}

// A missing key is not the same as null. echo_any accepts an explicit null but still refuses {},
// so the presence check comes before the conversion and does not depend on the kind.
TEST_F(ArgumentKinds, MissingRequiredKeyIsReportedForEveryKind) {
    for (const char* command : {"echo_string", "echo_number", "echo_u8", "echo_any", "echo_setup"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, "{}"), failed(std::string("invalid args `v` for command `") + command +
                                              "`: command " + command + " missing required key v"));
    }
}

// ---------------------------------------------------------------- taking parameters in order

class TakingParameters : public RouterTest {
protected:
    // Keys are matched to the body's parameters by position: the second key fills price, the third
    // legacy. The names in the lambda play no part, so changing the order of one list means
    // changing the other as well.
    TakingParameters() {
        router_.add_async("close_trade_by_id", {"id", "sellPrice", "sellPriceLegacy", "timestamp"},
                          [this](std::string id, std::optional<double> price, std::optional<double> legacy,
                                 std::int64_t timestamp) -> Task<OrderedJson> {
                              // Counted before anything else in the body, so a count of zero
                              // proves that the body never began.
                              ++body_runs_;
                              // json_number writes an empty optional as null and a present one as
                              // a double, which is why a sellPrice of 2 is answered as 2.0.
                              co_return OrderedJson{{"id", id},
                                                    {"sellPrice", core::json_number<OrderedJson>(price)},
                                                    {"sellPriceLegacy", core::json_number<OrderedJson>(legacy)},
                                                    {"timestamp", timestamp}};
                          });
        // A coroutine keeps only the reference for a parameter like this, not the string. The
        // caller therefore has to hold the converted argument until the task has finished, not
        // merely until its first wait.
        router_.add_async("get_token_metadata", {"mint"}, [this](const std::string& mint) -> Task<Result<std::string>> {
            ++body_runs_;
            // The reference must still be good after the body has waited.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            co_return mint;
        });
    }
    // Counts the runs of both bodies in this fixture. GoogleTest builds a new fixture for each
    // test, so it starts at zero every time.
    int body_runs_ = 0;
};

TEST_F(TakingParameters, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    struct Case {
        const char* args;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"id":"t1","timestamp":7})", R"({"id":"t1","sellPrice":null,"sellPriceLegacy":null,"timestamp":7})"},
        {R"({"id":"t1","sellPrice":null,"sellPriceLegacy":null,"timestamp":7})",
         R"({"id":"t1","sellPrice":null,"sellPriceLegacy":null,"timestamp":7})"},
        // sell_price is not a key of this command: ignored, the price stays absent
        {R"({"id":"t1","sell_price":2.5,"timestamp":7,"extra":{"x":1}})",
         R"({"id":"t1","sellPrice":null,"sellPriceLegacy":null,"timestamp":7})"},
        {R"({"id":"t1","sellPrice":2,"sellPriceLegacy":0.5,"timestamp":7})",
         R"({"id":"t1","sellPrice":2.0,"sellPriceLegacy":0.5,"timestamp":7})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("close_trade_by_id", c.args), ok(c.reply));
    }
    // One run for each of the four rows. A row that was refused, or a body that ran twice, would
    // change the count even if the text looked right.
    EXPECT_EQ(body_runs_, 4);
}

// Parameters are taken from left to right and the first failure ends the request. With id good,
// sellPrice "x", sellPriceLegacy "y" and no timestamp, three keys are at fault but only sellPrice
// is reported. Being optional does not move a key to the back of the order.
TEST_F(TakingParameters, FirstFailingKeyInParameterOrderIsReportedAndTheBodyDoesNotRun) {
    struct Case {
        const char* args;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"id":"t1","sellPrice":2})",
         "invalid args `timestamp` for command `close_trade_by_id`: "
         "command close_trade_by_id missing required key timestamp"},
        {R"({"id":"t1","timestamp":1.5})",
         "invalid args `timestamp` for command `close_trade_by_id`: "
         "invalid type: floating point `1.5`, expected i64"},
        // a present optional value must still satisfy its kind
        {R"({"id":"t1","sellPrice":"2"})",
         "invalid args `sellPrice` for command `close_trade_by_id`: invalid type: string \"2\", expected f64"},
        // every key is bad: id comes first
        {R"({"id":1,"sellPrice":"x","sellPriceLegacy":"y","timestamp":1.5})",
         "invalid args `id` for command `close_trade_by_id`: invalid type: integer `1`, expected a string"},
        {R"({"sellPriceLegacy":"y"})",
         "invalid args `id` for command `close_trade_by_id`: command close_trade_by_id missing required key id"},
        {R"({"id":"t1","sellPrice":"x","sellPriceLegacy":"y"})",
         "invalid args `sellPrice` for command `close_trade_by_id`: invalid type: string \"x\", expected f64"},
        // arguments that are no object carry no keys at all
        {R"(["t1",7])",
         "invalid args `id` for command `close_trade_by_id`: command close_trade_by_id missing required key id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("close_trade_by_id", c.args), failed(c.reply));
    }
    EXPECT_EQ(call("get_token_metadata", "{}"),
              failed("invalid args `mint` for command `get_token_metadata`: "
                     "command get_token_metadata missing required key mint"));
    EXPECT_EQ(body_runs_, 0);
}

// Neither another case nor a trailing space fills the key mint; such a key counts as unknown and
// mint as missing. The last call shows that the command itself works when the key is spelled
// exactly.
TEST_F(TakingParameters, KeysMatchExactly) {
    EXPECT_FALSE(call("get_token_metadata", R"({"Mint":"So1"})").ok);
    EXPECT_FALSE(call("get_token_metadata", R"({"mint ":"So1"})").ok);
    EXPECT_EQ(call("get_token_metadata", R"({"mint":"So1"})"), ok(R"("So1")"));
}

TEST_F(TakingParameters, BytesPayloadFailsTheFirstKeyedParameter) {
    CommandRequest r = request("get_token_metadata");
    // The arguments are still the empty object, yet the answer speaks of bytes and not of a
    // missing key. The flag must therefore be looked at before the object is searched.
    r.bytes_payload = true;
    EXPECT_EQ(call(std::move(r), router_),
              failed("invalid args `mint` for command `get_token_metadata`: command get_token_metadata "
                     "expected a value for key mint but the IPC call used a bytes payload"));

    // Optional keys cannot be taken from bytes either.
    router_.add_async("get_recent_transactions", {"limit"},
                      [](std::optional<std::uint64_t> limit) -> Task<bool> { co_return limit.has_value(); });
    // With JSON arguments, leaving out limit would simply give an empty optional and the body
    // would run. With bytes the same parameter is an error.
    r = request("get_recent_transactions");
    r.bytes_payload = true;
    EXPECT_EQ(call(std::move(r), router_),
              failed("invalid args `limit` for command `get_recent_transactions`: command get_recent_transactions "
                     "expected a value for key limit but the IPC call used a bytes payload"));

    // A command that takes no key runs.
    router_.add_async("init_optimizer", []() -> Task<std::string> { co_return "ready"; });
    r = request("init_optimizer");
    r.bytes_payload = true;
    EXPECT_EQ(call(std::move(r), router_), ok(R"("ready")"));
    EXPECT_EQ(body_runs_, 0);
}

// ---------------------------------------------------------------- framework-supplied parameters

TEST_F(RouterTest, AppHandleAndManagedStateTakeNoKey) {
    // Kept by the test as well as by the managed state, so the count can be read directly at the
    // end and compared with what the commands answered.
    auto state = std::make_shared<OptimizerLikeState>();
    ASSERT_TRUE(managed_->manage(state).ok());

    // Only params is listed as a key. The application handle and the shared state are recognised
    // by their types and filled in by the router, so they neither use up a key nor shift the ones
    // that are listed.
    router_.add_async("run_optimization", {"params"},
                      [this](Json params, AppHandle app, std::shared_ptr<OptimizerLikeState> s) -> Task<Result<int>> {
                          // The handle arrives by value, so its own address would prove nothing.
                          // The window host behind it must be the same object as the fixture's.
                          if (&app.windows() != windows_.get()) co_return core::make_error("a different application");
                          s->runs += params.value("times", 1);
                          co_return s->runs.load();
                      });
    router_.add_async("init_optimizer", [](std::shared_ptr<OptimizerLikeState> s) -> Task<int> {
        co_return ++s->runs;
    });

    // Both commands work on the one managed object: the first adds 3 to 0 and answers 3, the
    // second adds 1 and answers 4. Separate copies would have made the second answer 1.
    EXPECT_EQ(call("run_optimization", R"({"params":{"times":3}})"), ok("3"));
    EXPECT_EQ(call("init_optimizer", "{}"), ok("4"));
    EXPECT_EQ(state->runs.load(), 4);
    EXPECT_EQ(call("run_optimization", "{}"),
              failed("invalid args `params` for command `run_optimization`: "
                     "command run_optimization missing required key params"));
}

// The lack of state shows up when the command is called, not when it is registered. The request
// still gets its one answer, a failed reply that names the command, and the rest of its wording is
// left open here.
TEST_F(RouterTest, StateThatIsNotManagedFailsWithoutRunningTheBody) {
    bool ran = false;
    router_.add_async("init_optimizer", [&ran](std::shared_ptr<OptimizerLikeState>) -> Task<void> {
        ran = true;
        co_return;
    });
    const CommandReply reply = call("init_optimizer");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.text.find("init_optimizer"), std::string::npos) << reply.text;
    EXPECT_FALSE(ran);
}

// ---------------------------------------------------------------- names

TEST_F(RouterTest, OnlyTheExactNameIsHandled) {
    int runs = 0;
    router_.add_async("get_balance", [&runs]() -> Task<double> {
        ++runs;
        co_return 1.5;
    });
    // Variants in case, surrounding space, length and line ending, plus names that were not
    // registered. For an unhandled name the callback must stay uncalled, because answering is then
    // left to whoever called handle().
    for (const char* name : {"Get_balance", "GET_BALANCE", "get_balance ", " get_balance", "get_balances",
                             "get_balanc", "get_balance\n", "log_message", "", "plugin:event|listen"}) {
        SCOPED_TRACE(std::string("[") + name + "]");
        Call c = start(request(name), router_);
        EXPECT_FALSE(c.handled);
        // run() returns the number of handlers it executed, so zero shows that no task was posted.
        // It also stops the context when there is no work, hence the restart.
        EXPECT_EQ(io_.run(), 0u);  // nothing was started for it
        io_.restart();
        EXPECT_TRUE(c.replies->empty());
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(call("get_balance"), ok("1.5"));
    EXPECT_EQ(not_found_text("log_message"), "Command log_message not found");
    // The two spaces before "not" are intended: the first belongs to the requested name, which is
    // repeated unchanged.
    EXPECT_EQ(not_found_text("get_balance "), "Command get_balance  not found");
}

// The second registration is dropped whole, including its inline kind: the command still answers 1
// and still counts as async. The error stays in status() although a later registration succeeds,
// so it can be checked once after all commands are added.
TEST_F(RouterTest, ANameGivenTwiceKeepsTheFirstAndIsReported) {
    EXPECT_TRUE(router_.status().ok());
    router_.add_async("get_balance", []() -> Task<int> { co_return 1; });
    router_.add_inline("get_balance", [] { return 2; });
    router_.add_inline("strategy_status", [] { return 3; });
    ASSERT_FALSE(router_.status().ok());
    EXPECT_EQ(router_.status().error(), "command get_balance is registered twice");
    EXPECT_EQ(call("get_balance"), ok("1"));
    EXPECT_EQ(router_.names(), (std::vector<std::string>{"get_balance", "strategy_status"}));
    EXPECT_FALSE(router_.is_inline("get_balance"));
    EXPECT_TRUE(router_.is_inline("strategy_status"));
    EXPECT_TRUE(router_.contains("get_balance"));
    EXPECT_FALSE(router_.contains("get_balance "));
}

// ---------------------------------------------------------------- running and answering

TEST_F(RouterTest, AsyncBodyRunsOnTheExecutorAfterHandleReturnsAndAnswersOnce) {
    bool on_runtime = false;
    router_.add_async("count_open_trades", [&]() -> Task<Result<std::uint64_t>> {
        // True only on a thread that is inside run() of this context at that moment. A body run
        // directly by handle() would record false, even though the test uses a single thread.
        on_runtime = io_.get_executor().running_in_this_thread();
        // Waiting inside the body keeps the answer back until the body is done.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return std::uint64_t{3};
    });
    Call c = start(request("count_open_trades"), router_);
    ASSERT_TRUE(c.handled);
    EXPECT_TRUE(c.replies->empty());  // handed to a task, not run here
    io_.run();
    EXPECT_TRUE(on_runtime);
    ASSERT_EQ(c.replies->size(), 1u);
    EXPECT_EQ(c.replies->front(), ok("3"));
}

TEST_F(RouterTest, RouterWithItsOwnExecutorRunsBodiesThere) {
    asio::io_context runtime;
    // An executor given here takes precedence over the application's. The request still carries
    // app_, whose io_ then has nothing to do. The context is declared before the router so that it
    // outlives it.
    CommandRouter router(runtime.get_executor());
    bool on_runtime = false;
    router.add_async("get_cache_stats", [&]() -> Task<std::string> {
        on_runtime = runtime.get_executor().running_in_this_thread();
        co_return "ok";
    });
    Call c = start(request("get_cache_stats"), router);
    ASSERT_TRUE(c.handled);
    EXPECT_EQ(io_.run(), 0u);  // the application's executor is not used
    EXPECT_TRUE(c.replies->empty());
    runtime.run();
    EXPECT_TRUE(on_runtime);
    ASSERT_EQ(c.replies->size(), 1u);
    EXPECT_EQ(c.replies->front(), ok(R"("ok")"));
}

TEST_F(RouterTest, StartedTaskOutlivesTheRouter) {
    auto router = std::make_unique<CommandRouter>();
    std::string prefix = "price of ";
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine. After
    // the wait the body still reads prefix, so the task has to keep the lambda itself alive, along
    // with the argument.
    router->add_async("get_price", {"mint"}, [prefix](std::string mint) -> Task<std::string> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return prefix + mint;  // the capture lives as long as the task, not the router
    });
    Call c = start(request("get_price", R"({"mint":"So1"})"), *router);
    ASSERT_TRUE(c.handled);
    // Destroyed after the request was handed over but before the body has run, so everything from
    // here on works with what the task owns.
    router.reset();
    io_.run();
    ASSERT_EQ(c.replies->size(), 1u);
    EXPECT_EQ(c.replies->front(), ok(R"("price of So1")"));
}

// With neither executor there is nowhere to start the task. The name is known, so the request
// counts as handled and the failed reply is given inside handle(): it is checked without running
// io_. A caller waiting for an answer is thus not left hanging.
TEST_F(RouterTest, RequestWithoutApplicationOrRouterExecutorStillGetsOneAnswer) {
    router_.add_async("get_balance", []() -> Task<int> { co_return 1; });
    CommandRequest r = request("get_balance");
    r.app = nullptr;
    Call c = start(std::move(r), router_);
    EXPECT_TRUE(c.handled);
    ASSERT_EQ(c.replies->size(), 1u);
    EXPECT_FALSE(c.replies->front().ok);
}

TEST_F(RouterTest, ConcurrentRequestsAreIndependent) {
    router_.add_async("get_config", {"key"}, [](std::string key) -> Task<Result<std::string>> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (key == "bad") co_return core::make_error("Failed to get config: no such key");
        co_return "value of " + key;
    });
    // All four requests are started before any body runs, so their tasks wait side by side. The
    // one without a key fails while its parameters are taken, and this must not disturb its
    // neighbours.
    std::vector<Call> calls;
    for (const char* args : {R"({"key":"a"})", R"({"key":"bad"})", R"({})", R"({"key":"b"})"}) {
        calls.push_back(start(request("get_config", args), router_));
    }
    // Run on two threads, as the runtime does.
    std::thread second([this] { io_.run(); });
    io_.run();
    // Joined before the replies are read, so that both threads have finished writing them. It also
    // has to come before the ASSERT below, which may leave the test early: destroying a thread
    // that is still joinable ends the program.
    second.join();
    const CommandReply expected[] = {
        ok(R"("value of a")"),
        failed("Failed to get config: no such key"),
        failed("invalid args `key` for command `get_config`: command get_config missing required key key"),
        ok(R"("value of b")"),
    };
    // Compared by the order of the requests, not by the order of completion, which two threads do
    // not guarantee. Each Call has its own reply list, so an answer given to the wrong request
    // would show.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].replies->size(), 1u) << i;
        EXPECT_EQ(calls[i].replies->front(), expected[i]) << i;
    }
}

// An error from the body gets no prefix, unlike a bad argument. The backquotes, braces and percent
// sign in the texts would reveal a step that treats them as a format string. Result and Status are
// covered, and both async and inline bodies.
TEST_F(RouterTest, BodyErrorTextIsAnsweredUnchanged) {
    router_.add_async("get_open_trades", []() -> Task<Result<OrderedJson>> {
        co_return core::make_error("Failed to load trades: database is locked `trades` {}");
    });
    router_.add_async("clear_trades", []() -> Task<core::Status> {
        co_return core::Status::failure("App not initialized");
    });
    router_.add_inline("inline_failure", []() -> Result<int> { return core::make_error("nope: 100%"); });
    EXPECT_EQ(call("get_open_trades"), failed("Failed to load trades: database is locked `trades` {}"));
    EXPECT_EQ(call("clear_trades"), failed("App not initialized"));
    EXPECT_EQ(call("inline_failure"), failed("nope: 100%"));
}

TEST_F(RouterTest, ThrowingBodyIsAnsweredWithItsTextAndLogged) {
    router_.add_async("throws_at_once", []() -> Task<int> {
        // The unreachable co_return is what makes this lambda a coroutine. Without it the
        // exception would leave an ordinary function call rather than the task, and another path
        // would be tested.
        throw std::runtime_error("index 7 out of range");
        co_return 0;
    });
    router_.add_async("throws_after_waiting", []() -> Task<Result<int>> {
        // After this wait the body resumes from the runtime, when handle() has long returned. The
        // exception can then be caught only around the task itself.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        throw std::logic_error("broken invariant");
        co_return 0;
    });
    router_.add_async("throws_no_exception_type", []() -> Task<int> {
        // An int has no what(), so a handler for std::exception does not match it. The fixed text
        // "unknown exception" is expected instead.
        throw 42;
        co_return 0;
    });
    router_.add_inline("throws_inline", [](/* no keys */) -> int { throw std::out_of_range("inline slot 3"); });

    // Created before the calls so that their log records are captured.
    core::LogCapture logs;
    EXPECT_EQ(call("throws_at_once"), failed("index 7 out of range"));
    EXPECT_EQ(call("throws_after_waiting"), failed("broken invariant"));
    EXPECT_EQ(call("throws_no_exception_type"), failed("unknown exception"));
    EXPECT_EQ(call("throws_inline"), failed("inline slot 3"));

    int errors = 0;
    for (const auto& record : logs.records()) {
        if (record.level == core::LogLevel::Error && record.target == "vexarin::shell::router") ++errors;
    }
    // One error record for each of the four throwing commands, whatever was thrown and whether the
    // command was async or inline. The count is limited to the router's own target, so other log
    // output does not affect it.
    EXPECT_EQ(errors, 4);
    EXPECT_TRUE(logs.contains("throws_after_waiting"));
    EXPECT_TRUE(logs.contains("broken invariant"));
}

// The type a body returns decides how the answer is written. The same two members come back as a,
// z from Json and as z, a from OrderedJson. Void, a successful Status and an empty optional all
// become null, so the caller gets valid JSON in each case.
TEST_F(RouterTest, ResultsAreWrittenAsJsonKeepingRecordOrder) {
    router_.add_async("get_trade", []() -> Task<TradeRow> { co_return TradeRow{"t1", 1.5, true}; });
    router_.add_async("list_trades", []() -> Task<Result<std::vector<TradeRow>>> {
        co_return std::vector<TradeRow>{{"a", 1, false}, {"b", 2, true}};
    });
    router_.add_async("sorted_payload", []() -> Task<Json> { co_return Json{{"z", 1}, {"a", 2}}; });
    router_.add_async("ordered_payload", []() -> Task<OrderedJson> { co_return OrderedJson{{"z", 1}, {"a", 2}}; });
    router_.add_async("nothing", []() -> Task<void> { co_return; });
    router_.add_async("ok_status", []() -> Task<core::Status> { co_return core::Status::success(); });
    router_.add_async("maybe_price", []() -> Task<std::optional<double>> { co_return std::nullopt; });
    // JSON has no way to write NaN, so it is answered as null, just like an absent price.
    router_.add_async("nan_price", []() -> Task<double> { co_return std::nan(""); });
    router_.add_inline("inline_void", [] {});

    EXPECT_EQ(call("get_trade"), ok(R"({"id":"t1","amount":1.5,"open":true})"));
    EXPECT_EQ(call("list_trades"),
              ok(R"([{"id":"a","amount":1.0,"open":false},{"id":"b","amount":2.0,"open":true}])"));
    EXPECT_EQ(call("sorted_payload"), ok(R"({"a":2,"z":1})"));
    EXPECT_EQ(call("ordered_payload"), ok(R"({"z":1,"a":2})"));
    EXPECT_EQ(call("nothing"), ok("null"));
    EXPECT_EQ(call("ok_status"), ok("null"));
    EXPECT_EQ(call("maybe_price"), ok("null"));
    EXPECT_EQ(call("nan_price"), ok("null"));
    EXPECT_EQ(call("inline_void"), ok("null"));
}

// ---------------------------------------------------------------- the inline commands

class InlineCommands : public RouterTest {
protected:
    InlineCommands() { app::register_inline_commands(router_); }
    // Runs after a failed test too, so a test that stops half way does not hand its flag values to
    // the next one.
    ~InlineCommands() override {
        // The flags are process-wide: leave them as every start finds them.
        strategy::strategy_enabled().store(true);
        app::state::set_dashboard_active(true);
    }

    // Runs an inline command without ever running the runtime: the answer
    // must be there when handle() returns, given on this thread.
    CommandReply call_inline(const char* name, std::string_view args) {
        // The callback captures these locals by reference, which works because the answer has to
        // arrive before handle() returns. The count is checked as well, since a second answer
        // would otherwise silently replace the first.
        std::thread::id answered_on;
        std::optional<CommandReply> reply;
        int answers = 0;
        const bool handled = router_.handle(request(name, args), [&](CommandReply r) {
            answered_on = std::this_thread::get_id();
            reply = std::move(r);
            ++answers;
        });
        EXPECT_TRUE(handled);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answered_on, std::this_thread::get_id());
        // poll() runs whatever is ready without waiting and returns the count, so zero shows that
        // the command posted no work. As with run(), the context is stopped afterwards and needs
        // the restart.
        EXPECT_EQ(io_.poll(), 0u);  // nothing was left for the runtime
        io_.restart();
        return reply.value_or(CommandReply{});
    }
};

// The router starts empty, so this list is exactly what register_inline_commands adds. The status
// check also rules out a name registered twice, which the list alone would not show.
TEST_F(InlineCommands, AreTheThreeInlineEntries) {
    EXPECT_EQ(router_.names(),
              (std::vector<std::string>{"set_dashboard_active_state", "strategy_enable", "strategy_status"}));
    for (const auto& name : router_.names()) EXPECT_TRUE(router_.is_inline(name)) << name;
    EXPECT_TRUE(router_.status().ok());
}

// The flag is checked from both sides: through the answer of strategy_status and by reading it
// directly. strategy_enable answers with the value it was given. The second status request carries
// an unknown key, which is ignored.
TEST_F(InlineCommands, StrategyEnableIsReportedByStrategyStatus) {
    EXPECT_EQ(call_inline("strategy_status", "{}"),
              ok(R"({"architecture":"event_driven","enabled":true,"system":"modern_trading_system","version":"2.0"})"));
    EXPECT_EQ(call_inline("strategy_enable", R"({"enabled":false})"), ok("false"));
    EXPECT_FALSE(strategy::strategy_enabled().load());
    EXPECT_EQ(call_inline("strategy_status", R"({"ignored":1})"),
              ok(R"({"architecture":"event_driven","enabled":false,"system":"modern_trading_system","version":"2.0"})"));
    EXPECT_EQ(call_inline("strategy_enable", R"({"enabled":true})"), ok("true"));
    EXPECT_TRUE(strategy::strategy_enabled().load());
}

TEST_F(InlineCommands, BadArgumentsLeaveTheFlagsUnchanged) {
    // Starts from false because the refused calls could only be suspected of switching the flag
    // on: the value 1 taken as true would be visible here, but not if the flag were true already.
    strategy::strategy_enabled().store(false);
    EXPECT_EQ(call_inline("strategy_enable", "{}"),
              failed("invalid args `enabled` for command `strategy_enable`: "
                     "command strategy_enable missing required key enabled"));
    EXPECT_EQ(call_inline("strategy_enable", R"({"enabled":1})"),
              failed("invalid args `enabled` for command `strategy_enable`: "
                     "invalid type: integer `1`, expected a boolean"));
    EXPECT_FALSE(strategy::strategy_enabled().load());

    // Tried from both starting values, because a wrongly stored value shows only when it differs
    // from the one before. If the string "false" were stored as false, the round starting with
    // true would reveal it.
    for (const bool before : {true, false}) {
        app::state::set_dashboard_active(before);
        EXPECT_EQ(call_inline("set_dashboard_active_state", R"({"active":"false"})"),
                  failed("invalid args `active` for command `set_dashboard_active_state`: "
                         "invalid type: string \"false\", expected a boolean"));
        EXPECT_EQ(call_inline("set_dashboard_active_state", R"({"active":null})"),
                  failed("invalid args `active` for command `set_dashboard_active_state`: "
                         "invalid type: null, expected a boolean"));
        EXPECT_EQ(app::state::dashboard_active(), before);
    }
}

TEST_F(InlineCommands, SetDashboardActiveStateStoresTheFlag) {
    EXPECT_EQ(call_inline("set_dashboard_active_state", R"({"active":false})"), ok("false"));
    EXPECT_FALSE(app::state::dashboard_active());
    // Here enabled is a key of another command. It must be ignored, and the check below makes sure
    // its false did not reach the strategy flag.
    EXPECT_EQ(call_inline("set_dashboard_active_state", R"({"active":true,"enabled":false})"), ok("true"));
    EXPECT_TRUE(app::state::dashboard_active());
    EXPECT_TRUE(strategy::strategy_enabled().load());  // the other flag is untouched
}

}  // namespace
}  // namespace vexarin::shell
