// The board's wiring, its port accesses, and what a chip's change means to
// the PIC and the scheduler.
#include "platform/machine/core/board.h"

#include <algorithm>

namespace machine {

Board::Board(Scheduler& scheduler) : scheduler_(scheduler) {
    // As an AT has them, in socket order, which the hot paths count on: the
    // two serial ports, the interrupt controller, the timer and port B.
    plug(uarts_[0], 0x3F8, 8, 4);  // COM1 on IRQ4
    plug(uarts_[1], 0x2F8, 8, 3);  // COM2 on IRQ3
    plug(pic_, 0x20, 2);
    plug(pit_, 0x40, 4, 0);  // OUT0 on IRQ0
    plug(port_b_, 0x61, 1);
}

void Board::plug(Chip& chip, uint16_t first, uint16_t ports, int irq) {
    const int index = socket_count_++;
    Socket& socket = sockets_.at(index);
    socket.chip = &chip;
    socket.irq = irq;
    switch (index) {
    case kCom1: socket.slot = Scheduler::kCom1; break;
    case kCom2: socket.slot = Scheduler::kCom2; break;
    case kPitSocket: socket.slot = Scheduler::kTimer; break;
    case kPicSocket:
    case kPortB: break;  // no events of their own
    default: socket.slot = Scheduler::kPlugged + (index - kFirstPlugged); break;
    }
    if (socket.slot >= 0) scheduler_.own(socket.slot, this);
    for (unsigned offset = 0; offset < ports && first + offset < map_.size(); ++offset) {
        Decoded& d = map_[first + offset];
        if (d.socket == kNone) d = {static_cast<uint8_t>(index), static_cast<uint8_t>(offset)};
    }
}

void Board::reset(Time now) {
    pit_.reset(now);
    pic_.reset();
    for (Uart& uart : uarts_) uart.reset(now);
    port_b_.reset();
    screen_.clear();
    requests_ = {};
    for (int i = 0; i < socket_count_; ++i) {
        Socket& socket = sockets_[i];
        socket.irq_level = false;
        if (socket.slot >= 0) scheduler_.set_slot_time(socket.slot, socket.chip->next_event());
    }
    for (int com = 0; com < 2; ++com) look_after(sockets_[com], uarts_[com]);
    pic_moved();
}

// Each UART by its own constant index, so that the look after the access
// finds its fields at fixed places.
uint8_t Board::read(uint16_t port, Time now) {
    const Decoded d = map_[port];
    uint8_t value;
    switch (d.socket) {
    case kCom1:
        value = uarts_[0].read(d.offset, now);
        look_after(sockets_[kCom1], uarts_[0]);
        return value;
    case kCom2:
        value = uarts_[1].read(d.offset, now);
        look_after(sockets_[kCom2], uarts_[1]);
        return value;
    case kPicSocket:
        value = pic_.read(d.offset);
        pic_moved();
        return value;
    case kPitSocket:
        return pit_.read(d.offset, now);  // a read moves no edge
    case kPortB:
        return port_b_.read(d.offset, now);
    case kNone:
        return 0xFF;
    default: {
        Socket& socket = sockets_[d.socket];
        value = socket.chip->read(d.offset, now);
        look_after(socket, *socket.chip);
        return value;
    }
    }
}

void Board::write(uint16_t port, uint8_t value, Time now) {
    const Decoded d = map_[port];
    switch (d.socket) {
    case kCom1:
        uarts_[0].write(d.offset, value, now);
        look_after(sockets_[kCom1], uarts_[0]);
        return;
    case kCom2:
        uarts_[1].write(d.offset, value, now);
        look_after(sockets_[kCom2], uarts_[1]);
        return;
    case kPicSocket:
        pic_.write(d.offset, value);
        pic_moved();
        return;
    case kPitSocket:
        pit_.write(d.offset, value, now);
        look_after(sockets_[kPitSocket], pit_);
        return;
    case kPortB:
        port_b_.write(d.offset, value, now);
        return;
    case kNone:
        return;
    default: {
        Socket& socket = sockets_[d.socket];
        socket.chip->write(d.offset, value, now);
        look_after(socket, *socket.chip);
        return;
    }
    }
}

void Board::event(int slot, Time at) {
    if (slot == Scheduler::kTimer) {
        // OUT0 dips and comes back at every period's end: the rise is the
        // request, and the line stays high until the next one.
        const int irq = sockets_[kPitSocket].irq;
        pic_.pulse(irq);
        ++requests_[irq];
        pit_.advance(at);
        scheduler_.set_request_waiting(pic_.pending() >= 0);
        scheduler_.set_slot_time(slot, pit_.next_event());
        return;
    }
    if (slot == Scheduler::kCom1 || slot == Scheduler::kCom2) {
        const int com = slot - Scheduler::kCom1;
        uarts_[com].advance(at);
        look_after(sockets_[com], uarts_[com]);
        return;
    }
    Socket& socket = sockets_[kFirstPlugged + (slot - Scheduler::kPlugged)];
    socket.chip->advance(at);
    look_after(socket, *socket.chip);
}

void Board::irq_moved(Socket& socket, bool line) {
    socket.irq_level = line;
    if (socket.irq == kNoIrq) return;
    pic_.set_input(socket.irq, line);
    if (line) ++requests_[socket.irq];
    pic_moved();
}

uint8_t Board::acknowledge() {
    const uint8_t vector = pic_.acknowledge();
    pic_moved();
    return vector;
}

void Board::end_of_interrupt() {
    pic_.write(0, 0x20);
    pic_moved();
}

void Board::take_line_news() {
    for (int com = 0; com < 2; ++com) look_after(sockets_[com], uarts_[com]);
}

void Board::settle(Time now) {
    for (int com = 0; com < 2; ++com) {
        uarts_[com].settle(now);
        look_after(sockets_[com], uarts_[com]);
    }
}

Time Board::finish_transmission(Time now) {
    while (transmitting()) {
        Time next = kNever;
        for (const Uart& u : uarts_)
            if (u.transmitting()) next = std::min(next, u.next_event());
        if (next == kNever) break;
        now = std::max(now, next);
        for (Uart& u : uarts_) u.advance(now);
    }
    // The inputs as they end up, so that a recording of them is complete.
    for (Uart& u : uarts_) u.settle(now);
    return now;
}

}  // namespace machine
