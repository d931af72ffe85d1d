#include "shell/connection_slots.hpp"

#include <algorithm>
#include <utility>

namespace vexarin::shell {

ConnectionSlots::ConnectionSlots(std::size_t total, std::size_t reserved)
    : general_(total - std::min(total, reserved)), reserved_(std::min(total, reserved)) {}

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t total, std::size_t reserved) {
    return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(total, reserved));
}

ConnectionSlots::Ticket::Ticket(std::shared_ptr<ConnectionSlots> slots, bool reserved, std::function<void()> evict,
                                std::function<bool()> spoken)
    : slots_(std::move(slots)), reserved_(reserved), evict_(std::move(evict)), spoken_(std::move(spoken)) {}

ConnectionSlots::Ticket::~Ticket() { slots_->release(*this); }

bool ConnectionSlots::Ticket::on_probation() const {
    std::lock_guard lock(slots_->mutex_);
    return reserved_ && !proven_ && !evicted_;
}

bool ConnectionSlots::Ticket::prove() {
    std::lock_guard lock(slots_->mutex_);
    if (evicted_) return false;
    if (reserved_ && !proven_) slots_->list_of(*this).erase(probation_);
    proven_ = true;
    return true;
}

void ConnectionSlots::Ticket::heard() {
    std::lock_guard lock(slots_->mutex_);
    if (!reserved_ || proven_ || evicted_ || heard_) return;
    slots_->move_to_heard(*this);
}

void ConnectionSlots::move_to_heard(Ticket& ticket) {
    probation_.erase(ticket.probation_);
    ticket.heard_ = true;
    ticket.probation_ = heard_.insert(heard_.end(), &ticket);
}

std::unique_ptr<ConnectionSlots::Ticket> ConnectionSlots::admit(std::function<void()> evict,
                                                                std::function<bool()> spoken) {
    std::function<void()> pushed_out;
    std::unique_ptr<Ticket> ticket;
    {
        std::lock_guard lock(mutex_);
        if (general_used_ < general_) {
            ++general_used_;
            return std::unique_ptr<Ticket>(new Ticket(shared_from_this(), false, std::move(evict), std::move(spoken)));
        }
        if (reserved_used_ >= reserved_) {
            // Silent ones whose bytes arrived before their reader got to
            // them are heard; each moves once, so this stays cheap.
            while (!probation_.empty() && probation_.front()->spoken_ && probation_.front()->spoken_()) {
                move_to_heard(*probation_.front());
            }
            std::list<Ticket*>& from = probation_.empty() ? heard_ : probation_;
            if (from.empty()) return nullptr;
            // The oldest silent connection on probation hands its slot on;
            // one that has begun to send only when none is silent.
            Ticket* oldest = from.front();
            from.pop_front();
            oldest->evicted_ = true;
            pushed_out = std::move(oldest->evict_);
        } else {
            ++reserved_used_;
        }
        ticket.reset(new Ticket(shared_from_this(), true, std::move(evict), std::move(spoken)));
        ticket->probation_ = probation_.insert(probation_.end(), ticket.get());
    }
    if (pushed_out) pushed_out();
    return ticket;
}

void ConnectionSlots::release(Ticket& ticket) {
    std::lock_guard lock(mutex_);
    // A connection pushed out gave its slot to the newcomer already.
    if (ticket.evicted_) return;
    if (!ticket.reserved_) {
        --general_used_;
        return;
    }
    if (!ticket.proven_) list_of(ticket).erase(ticket.probation_);
    --reserved_used_;
}

std::size_t ConnectionSlots::general_in_use() const {
    std::lock_guard lock(mutex_);
    return general_used_;
}

std::size_t ConnectionSlots::reserved_in_use() const {
    std::lock_guard lock(mutex_);
    return reserved_used_;
}

}  // namespace vexarin::shell
