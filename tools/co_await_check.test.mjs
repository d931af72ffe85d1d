// The co_await check against lines it must refuse and lines it must let
// through: every form g++ 12 destroys twice, written every way the sources
// write it (one line or several, in code or in a usage comment), and the
// safe forms beside them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { checkText } from "./co_await_check.mjs";

// name | source | [line, kind, where] of each finding
const refused = [
  ["a usage comment with a named aggregate",
    "//   auto snapshot = co_await manager->update_balance(balances::TradeOpened{id, 0.5});",
    [[1, "braced", "comment"]]],
  ["a usage comment with a bare braced argument",
    "//   auto sold = co_await swap::sell_open_trades(services, *pool, {mint, symbol, name, price});",
    [[1, "braced", "comment"]]],
  ["a usage comment with designated initializers",
    "// Usage:\n//   co_await tracker->record_attempt(mint, {.kind = BuyAttemptResult::Kind::success});",
    [[2, "braced", "comment"]]],
  ["a usage comment in backticks, inside prose",
    "// The pool sends it to its worker: `co_await pool.request(GetTradeStats{})`.",
    [[1, "braced", "comment"]]],
  ["a usage comment building an aggregate before the co_await",
    "//   fees::FeesCalculator calculator(fees::DynamicFeeCalculator{}, co_await fees::get_trading_fees_config(pool));",
    [[1, "braced", "comment"]]],
  ["a block comment", "/* co_await f({a}); */", [[1, "braced", "comment"]]],
  ["a named aggregate argument", "auto r = co_await f(Trade{a, b});", [[1, "braced", "code"]]],
  ["an empty braced argument", "co_await f(x, {});", [[1, "braced", "code"]]],
  ["a parenthesised aggregate", "auto r = co_await f(ns::Trade(a, 0.5));", [[1, "type-call", "code"]]],
  ["a class named by its type", "co_await slot.store(Notifier(token, chat));", [[1, "type-call", "code"]]],
  ["an argument over several lines",
    "auto r = co_await execute(\n    services,\n    Trade{\n        .id = id,\n    });",
    [[3, "braced", "code"]]],
  ["co_return of an awaited call", "co_return co_await f({.id = id});", [[1, "braced", "code"]]],
  ["the init-statement of an if", "if (auto r = co_await f(Options{}); !r) {\n    co_return;\n}", [[1, "braced", "code"]]],
  ["the condition of a while", "while (co_await next(Filter{x})) {\n}", [[1, "braced", "code"]]],
  ["an aggregate in a call beside the co_await", "r = use(Trade{lv, lv}, co_await g());", [[1, "braced", "code"]]],
  ["an aggregate after the co_await", "r = co_await g() + use(Trade{lv}, 1);", [[1, "braced", "code"]]],
  ["the co_await inside a braced initializer", "co_return Answer{co_await f(x)};", [[1, "braced", "code"]]],
  ["a member of an aggregate temporary", "co_await f(Trade{lv}.id);", [[1, "braced", "code"]]],
  ["a lambda copying a name", "co_await fn([lv] { return lv.size(); });", [[1, "capture", "code"]]],
  ["a lambda copying everything", "co_await fn([=]() { return lv.size(); });", [[1, "capture", "code"]]],
  ["a lambda with an init-capture", "co_await fn([raw = p.get()] { raw->go(); });", [[1, "capture", "code"]]],
  ["a lambda copying *this", "co_await fn([*this]() mutable { go(); });", [[1, "capture", "code"]]],
  ["a lambda copying one of two", "co_await fn([&a, b] { return a + b; });", [[1, "capture", "code"]]],
  ["inside a coroutine lambda's body",
    "run([&]() -> core::Task<void> { co_await slot.store(Notifier(token)); });",
    [[1, "type-call", "code"]]],
  ["two on one statement", "co_await f(A{1}, {2});", [[1, "braced", "code"], [1, "braced", "code"]]],
];

const allowed = [
  ["the task named first", "auto t = f(Trade{a, b});\nauto r = co_await std::move(t);"],
  ["two statements on one line", "auto t = f({.id = id}); co_await std::move(t);"],
  ["a class built by its constructor", "co_await f(std::string(s));"],
  ["a value a function returns", "co_await f(make_trade(x), std::to_string(n) + s);"],
  ["lambdas holding nothing to destroy", "co_await f([&] { return 1; });\nco_await f([&x, this]() -> int { return x; });\nco_await f([] { return 2; });"],
  ["a lambda's own statements", "co_await pool.run([&] {\n    Rows rows{a};\n    return Rows{rows};\n});"],
  ["braces in the next statement", "co_await f(x);\nTrade y{a};"],
  ["braces in the body of an if", "if (co_await f(x)) {\n    Trade y{a};\n}"],
  ["a statement after the if's condition", "if (!co_await f(x)) co_return Failure{a};"],
  ["braces in a range-for body", "for (auto& x : co_await list()) {\n    Item y{x};\n}"],
  ["braces in strings and characters", "co_await log(\"{} {}\", x);\nco_await put('{');\nco_await send(R\"({\"a\": 1})\");"],
  ["a digit separator", "co_await sleep(1'000ms);"],
  ["a structured binding", "auto [ec] = co_await ch.async_send(code, asio::use_awaitable);"],
  ["a subscript", "co_await f(items[0], m[\"k\"]);"],
  ["a macro around the co_await", "EXPECT_TRUE(co_await f(x));"],
  ["a member function spelt like a type", "co_await obj.Run(x);\nco_await ptr->Start(y);"],
  ["a coroutine's own body", "core::Task<int> f(Trade t) {\n    Trade copy{t};\n    co_return co_await g(copy);\n}"],
  ["a coroutine lambda's body", "auto task = [&]() -> core::Task<void> {\n    Trade t{a};\n    co_await g(t);\n};"],
  ["prose in a comment", "// Answers {\"message\": \"done\"} once co_await f(x) is over;\n// the {id} of the trade."],
];

test("each form g++ 12 destroys twice is refused, at its line", () => {
  for (const [name, source, expected] of refused) {
    const got = checkText(source).map((f) => [f.line, f.kind, f.where]);
    assert.deepEqual(got, expected, name);
  }
});

test("the safe forms pass", () => {
  for (const [name, source] of allowed) {
    assert.deepEqual(checkText(source), [], name);
  }
});
