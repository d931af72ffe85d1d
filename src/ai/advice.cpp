// get_ai_trading_advice: the stored key, the prompt, one request to the
// chosen service, and the answer text unless it looks cut off.
#include <string>
#include <utility>
#include <vector>

#include "ai/advisor.hpp"
#include "ai/key_box.hpp"
#include "ai/keyed_call.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/peer_text.hpp"

namespace vexarin::ai {
namespace {

// Parentheses pick the count-and-character constructor, giving 48 equal signs; braces would make a
// two-character string instead.
const std::string kSeparator(48, '=');

// Returned by call_service as an error when the service itself reports a stop at its token limit,
// so the marker and brace checks below do not run for it.
constexpr std::string_view kTokenLimitText =
    "Response Truncated\n\nThe AI response exceeded token limits. Try using a shorter timeframe (e.g., 7 days) or "
    "reduce the amount of data being analyzed.\n\nTry Again";
constexpr std::string_view kCutOffText =
    "Response Truncated\n\nThe AI response was cut off. Try using a shorter timeframe (e.g., 7 days) or refresh and "
    "try again.\n\nTry Again";
constexpr std::string_view kIncompleteJsonText =
    "Response Truncated\n\nThe AI response was cut off (incomplete JSON structure). Try using a shorter timeframe "
    "(e.g., 7 days) or refresh and try again.\n\nTry Again";

// Matched as case-sensitive substrings anywhere in an answer; a single hit turns the whole answer
// into the kCutOffText error.
constexpr std::string_view kCutOffMarkers[] = {"Response Truncated", "cut off", "The AI response was cut off",
                                               "Try using a shorter timeframe"};

// A block is lines through the console's guard: the answer and error texts
// are the service's, each shown as one line with its own line breaks and
// control codes escaped, so that it can neither drive the terminal nor print
// lines that look like the agent's.
void print(const AiServices& s, const std::vector<std::string>& lines) {
    // An unset function tests false, and the lines then go to standard output. With one set, the
    // block is joined first and handed over in a single call.
    if (s.print) {
        s.print(core::console_lines_text(lines));
        return;
    }
    core::write_console_lines(core::ConsoleStream::output, lines);
}

// The frame around one text. The prompt's lines are the agent's own; an
// answer or an error is one outside line.
std::vector<std::string> framed(std::string_view title, std::vector<std::string> text) {
    std::vector<std::string> block{std::string(title), kSeparator};
    for (auto& line : text) block.push_back(std::move(line));
    block.push_back(kSeparator);
    return block;
}

// Makes one request and turns each outcome into either answer text or a readable error. The key,
// prompt and services are references into the caller, which awaits this task to its end before
// wiping the key.
core::Task<core::Result<std::string>> call_service(const AiServices& s, const Provider& p, std::string& key,
                                                   const std::string& prompt) {
    const std::string name(p.name);
    if (!usable_key(key)) co_return core::Error{name + " API request failed: invalid key"};
    const ProviderModels models = s.models();
    // The connect limit is the smaller of 10 seconds and the total: a 60 s advice timeout gives 10
    // s to connect, a 5 s one gives 5 s.
    auto sent = send_with_key({.connect_timeout = std::min(s.advice_timeout, std::chrono::milliseconds(10'000)),
                               .total_timeout = s.advice_timeout},
                              advice_request(p, s.addresses(), models, key, prompt), key);
    auto response = co_await std::move(sent);
    if (!response) co_return core::Error{name + " API request failed: " + response.error()};
    if (!response->success()) {
        // A shut-down or unknown model says nothing of the key.
        if (model_not_found(p, models.of(p.id), response->status, response->body)) {
            co_return core::Error{model_not_found_text(p, models.of(p.id), response->status, response->body)};
        }
        co_return core::Error{name + " API error (" + net::status_text(response->status) +
                              "): " + net::peer_text(response->body)};
    }
    auto reply = response->json();
    if (!reply) co_return core::Error{"Failed to parse " + name + " response: " + reply.error()};
    // Tested before the text is taken, because a reply stopped at the limit can still carry a
    // partial answer that would pass as a whole one.
    if (stopped_at_token_limit(p, *reply)) co_return core::Error{std::string(kTokenLimitText)};
    // A reply without answer text is a success with this fixed sentence, not an error.
    co_return answer_text(p, *reply).value_or("No response content");
}

}  // namespace

core::Task<core::Result<std::string>> get_ai_trading_advice(const AiServices& s, std::string service,
                                                           std::string trading_data) {
    auto loading = load_stored_key(s, service);
    auto stored = co_await std::move(loading);
    if (!stored) {
        // Passed on as it is so that its kind survives; other load errors are rebuilt with a
        // prefix.
        if (stored.error_kind() == core::ErrorKind::not_initialized) co_return stored.take_error();
        co_return core::Error{"Failed to load API key from database: " + stored.error()};
    }
    // Two layers: the result says whether the load worked, the optional inside it whether a row
    // exists.
    if (!*stored) co_return core::Error{"No API key found for service: " + service};
    // From here the key is a local copy, and each later return with a non-empty key must come
    // after a wipe.
    std::string key = std::move(**stored);
    if (key.empty()) co_return core::Error{"API key for " + service + " is empty"};

    auto data = core::parse_json(trading_data);
    if (!data) {
        wipe(key);
        co_return core::Error{"Failed to parse trading data: " + data.error()};
    }
    const std::string prompt = create_ai_prompt(*data);
    print(s, framed("🚀 AI PROMPT BEING SENT:", core::lines_of(prompt)));

    // Stands as the answer when find_provider knows no such service, so that case shares the error
    // path below.
    core::Result<std::string> answer = core::Error{"Unsupported AI service: " + service};
    if (const Provider* p = find_provider(service)) {
        auto call = call_service(s, *p, key, prompt);
        answer = co_await std::move(call);
    }
    // Placed before the answer is looked at, so one wipe covers success and failure alike.
    wipe(key);
    if (!answer) {
        print(s, framed("❌ AI ERROR RECEIVED:", {answer.error()}));
        co_return answer.take_error();
    }
    const std::string& text = *answer;
    // Printed before the checks, so the console shows the full text even of an answer that is then
    // refused.
    print(s, framed("✅ AI RESPONSE RECEIVED:", {text}));
    for (std::string_view marker : kCutOffMarkers) {
        if (text.find(marker) != std::string::npos) {
            print(s, {"⚠️ DETECTED TRUNCATED RESPONSE"});
            co_return core::Error{std::string(kCutOffText)};
        }
    }
    // Only text that starts as a JSON object is counted; prose containing braces passes. For
    // example {"a": {"b": 1} has 2 open and 1 close and is refused.
    if (core::trim(text).starts_with('{')) {
        std::size_t open = 0, close = 0;
        for (char c : text) {
            open += c == '{';
            close += c == '}';
        }
        if (open != close) {
            print(s, {"⚠️ DETECTED INCOMPLETE JSON (braces: " + std::to_string(open) + " open, " +
                      std::to_string(close) + " close)"});
            co_return core::Error{std::string(kIncompleteJsonText)};
        }
    }
    co_return std::move(*answer);
}

}  // namespace vexarin::ai
