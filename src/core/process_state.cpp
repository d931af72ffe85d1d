/*
 * Keeps one process-wide pointer to the current state owner, which process_state() reads and each
 * scope swaps on entry and restores on exit. Nested scopes must therefore end in reverse order of
 * their start. Type numbers are shared by all owners, so a type has the same slot in each.
 */
#include "core/process_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexarin::core {
namespace {

std::atomic<ProcessState*> g_installed{nullptr};

}  // namespace

std::size_t state_detail::next_type_number() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1);
}

void ProcessState::check_number(std::size_t n) {
    if (n < kMaxTypes) return;
    std::fprintf(stderr, "process state: more than %zu state types; raise ProcessState::kMaxTypes\n", kMaxTypes);
    std::abort();
}

ProcessState::~ProcessState() {
    // An object requested by another's constructor is recorded first, so it outlives the one that
    // asked for it.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) it->destroy(it->object);
}

std::size_t ProcessState::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

ProcessState& process_state() {
    if (ProcessState* installed = g_installed.load(std::memory_order_acquire)) return *installed;
    // Never destroyed: what reads it may run until the process ends.
    static ProcessState* const fallback = new ProcessState();
    return *fallback;
}

ProcessStateScope::ProcessStateScope() : own_(std::make_unique<ProcessState>()), installed_(own_.get()) {
    previous_ = g_installed.exchange(installed_, std::memory_order_acq_rel);
}

ProcessStateScope::ProcessStateScope(ProcessState& owner) : installed_(&owner) {
    previous_ = g_installed.exchange(installed_, std::memory_order_acq_rel);
}

ProcessStateScope::~ProcessStateScope() {
    // Restored before own_ is destroyed, so process_state() no longer returns the dying owner.
    g_installed.store(previous_, std::memory_order_release);
    own_.reset();
}

}  // namespace vexarin::core
