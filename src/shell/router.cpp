#include "shell/router.hpp"

#include <algorithm>
#include <exception>

#include "core/log.hpp"
#include "core/text.hpp"
#include "solana/wipe.hpp"

namespace vexarin::shell {
namespace {

const core::Logger LOG{"vexarin::shell::router"};

core::Task<void> serve(std::function<core::Task<CommandReply>(CommandRequest)> run, CommandRequest request,
                       CommandAnswer answer) {
    CommandReply reply = co_await run(std::move(request));
    answer(std::move(reply));
}

}  // namespace

void CommandRouter::add_entry(std::string name, Entry entry) {
    if (commands_.contains(name)) {
        LOG.error("Command {} is registered twice; the first registration stays", name);
        if (!registration_error_) registration_error_ = "command " + name + " is registered twice";
        return;
    }
    commands_.emplace(std::move(name), std::move(entry));
}

core::Status CommandRouter::status() const {
    if (registration_error_) return core::Status::failure(*registration_error_);
    return core::Status::success();
}

bool CommandRouter::handle(CommandRequest request, CommandAnswer answer) const {
    // Exact bytes: no trimming, no case folding.
    const auto it = commands_.find(std::string_view(request.command));
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    request.carries_secrets = entry.secret;
    if (entry.run_inline) {
        CommandReply reply = entry.run_inline(request);
        if (entry.secret) solana::wipe(request.args);
        answer(std::move(reply));
        return true;
    }
    std::optional<core::Executor> executor = executor_;
    if (!executor && request.app) executor = request.app->executor();
    if (!executor) {
        // A wiring mistake of the transport; the caller still gets its one answer.
        LOG.error("Command {} has no runtime to run on", core::log_text(request.command));
        answer(CommandReply{false, "command " + request.command + " has no runtime to run on"});
        return true;
    }
    std::string name = request.command;
    // The router keeps no handle on the task and never waits for it.
    asio::co_spawn(*executor, serve(entry.run_async, std::move(request), std::move(answer)),
                   [name = std::move(name)](std::exception_ptr error) {
                       // Bodies cannot get here (their task catches everything);
                       // only the transport's own answer callback can.
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           LOG.error("Answering command {} failed: {}", core::log_text(name), core::log_text(e.what()));
                       } catch (...) {
                           LOG.error("Answering command {} failed with an unknown exception", core::log_text(name));
                       }
                   });
    return true;
}

void CommandRouter::mark_secret(std::string_view name) {
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        LOG.error("Command {} is marked as carrying secrets but is not registered", core::log_text(name));
        if (!registration_error_) registration_error_ = "command " + std::string(name) + " is marked but not registered";
        return;
    }
    it->second.secret = true;
}

bool CommandRouter::carries_secrets(std::string_view name) const {
    const auto it = commands_.find(name);
    return it != commands_.end() && it->second.secret;
}

bool CommandRouter::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandRouter::keys(std::string_view name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? std::vector<std::string>{} : it->second.keys;
}

std::vector<const core::TypeShape*> CommandRouter::key_types(std::string_view name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? std::vector<const core::TypeShape*>{} : it->second.key_types;
}

bool CommandRouter::is_inline(std::string_view name) const {
    const auto it = commands_.find(name);
    return it != commands_.end() && static_cast<bool>(it->second.run_inline);
}

std::vector<std::string> CommandRouter::names() const {
    std::vector<std::string> all;
    all.reserve(commands_.size());
    for (const auto& [name, entry] : commands_) all.push_back(name);
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace vexarin::shell
