// ConnectionSlots: how the loopback server shares its connection slots, so
// that a local program holding many connections open cannot lock a page out.
//
// Of `total` slots, `total - reserved` are general: any connection takes one
// while one is free. The other `reserved` go only to connections that prove a
// window's secret: a connection that finds the general slots taken gets a
// reserved one on probation, and keeps it only when its first request carries
// a valid secret (or its event socket says hello with one). While every
// reserved slot is on probation, a newcomer takes the place of the oldest
// connection on probation that has sent nothing yet, which is closed: silent
// connections push each other out, not a page's whose request has begun to
// arrive. Only when every one on probation has sent something does the oldest
// of those give way.
//
//   auto ticket = slots.admit([closer] { closer(); });
//   if (!ticket) ...                       // every slot is held: close at once
//   if (ticket->on_probation()) ...        // the first request must prove a secret
//   ticket->prove();                       // it did: the slot stays
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace vexarin::shell {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    // One admitted connection's slot; released when destroyed.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // A reserved slot whose connection has not yet proven a secret.
        bool on_probation() const;
        // The connection proved a window's secret: it keeps its slot. False
        // when it had been pushed out already.
        bool prove();
        // The connection's first bytes have arrived: while on probation it
        // gives way only after every silent one.
        void heard();

    private:
        friend class ConnectionSlots;
        Ticket(std::shared_ptr<ConnectionSlots> slots, bool reserved, std::function<void()> evict,
               std::function<bool()> spoken);

        std::shared_ptr<ConnectionSlots> slots_;
        const bool reserved_;
        std::function<void()> evict_;
        std::function<bool()> spoken_;
        // Guarded by the slots' mutex.
        bool proven_ = false;
        bool evicted_ = false;
        bool heard_ = false;
        std::list<Ticket*>::iterator probation_;  // in the silent or the heard list
    };

    static std::shared_ptr<ConnectionSlots> create(std::size_t total, std::size_t reserved);

    // A slot for a connection just accepted, or null when every slot is held
    // (general ones by anyone, reserved ones by proven connections).
    // `evict` closes the connection when a newcomer takes its place on
    // probation; it is called on the admitting thread and must only post.
    // `spoken`, when given, tells whether bytes of the connection have
    // arrived that its reader has not taken yet: such a connection counts as
    // heard before a newcomer picks whom to push out, so a page whose
    // request waits to be read is not pushed out by a burst of silent ones.
    std::unique_ptr<Ticket> admit(std::function<void()> evict, std::function<bool()> spoken = {});

    std::size_t general_in_use() const;
    std::size_t reserved_in_use() const;

private:
    ConnectionSlots(std::size_t total, std::size_t reserved);
    void release(Ticket& ticket);
    // Guarded by mutex_: a ticket on the silent list moves to the heard one.
    void move_to_heard(Ticket& ticket);

    const std::size_t general_;
    const std::size_t reserved_;
    mutable std::mutex mutex_;
    std::size_t general_used_ = 0;
    std::size_t reserved_used_ = 0;
    // Unproven connections on reserved slots, oldest first: those that have
    // sent nothing, and those whose first bytes have arrived.
    std::list<Ticket*> probation_;
    std::list<Ticket*> heard_;
    std::list<Ticket*>& list_of(const Ticket& ticket) { return ticket.heard_ ? heard_ : probation_; }
};

}  // namespace vexarin::shell
