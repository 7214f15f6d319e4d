// The board's wiring, its port accesses, and what a chip's change means to
// the PIC and the scheduler.
#include "platform/machine/core/board.h"

#include <algorithm>
#include <stdexcept>

namespace machine {

// Routes port accesses to chips through a table of sockets, then hands a moved IRQ line to the PIC
// and a moved next event to the scheduler. The constructor plugs in the board's own chips first,
// so a socket's index is also its decode number; later chips follow. The scheduler's events come
// back by slot number, advance the chip and are passed on the same way as an access. The board
// keeps no clock: callers hand in the time.
Board::Board() {
    // answers() and offset() work by masking, which matches a range exactly only if its size is a
    // power of two and its start a multiple of it.
    static_assert(std::all_of(kOwnWiring.begin(), kOwnWiring.end(), aligned));
    Chip* const own[kFirstPlugged] = {&uarts_[0], &uarts_[1], &pic_, &pit_, &port_b_};  // kOwnWiring's order
    // plug() raises socket_count_, so each pass takes the next chip.
    for (const Wiring& wiring : kOwnWiring) plug(*own[socket_count_], wiring.first, wiring.ports, wiring.irq);
}

void Board::plug(Chip& chip, uint16_t first, uint16_t ports, int irq) {
    // Decoded holds the offset in eight bits, so 255 is the last port a chip can be told of.
    if (irq < kNoIrq || irq > 7 || ports > 256) throw std::out_of_range("Board::plug: no such IRQ or range");
    Socket& socket = sockets_.at(socket_count_);  // throws when every slot is taken
    const int index = socket_count_++;
    socket = {&chip, first, ports, irq};
    switch (index) {
    case kCom1: socket.slot = Scheduler::kCom1; break;
    case kCom2: socket.slot = Scheduler::kCom2; break;
    case kPitSocket: socket.slot = Scheduler::kTimer; break;
    case kPicSocket:
    case kPortB: break;  // no events of their own
    // The first chip plugged in has index 5 and gets slot kPlugged + 0; chip_event() reverses this
    // sum.
    default: socket.slot = Scheduler::kPlugged + (index - kFirstPlugged); break;
    }
    if (socket.slot >= 0) scheduler_.own(socket.slot, this);
}

Board::Decoded Board::decode_plugged(uint16_t port) const {
    for (int s = kFirstPlugged; s < socket_count_; ++s) {
        const Socket& socket = sockets_[s];
        // The 16-bit cast wraps ports below the range to large numbers: 0x2FF against a first of
        // 0x300 gives 0xFFFF, so one compare checks both ends.
        if (static_cast<uint16_t>(port - socket.first) < socket.ports)
            return {static_cast<uint8_t>(s), static_cast<uint8_t>(port - socket.first)};
    }
    return {};
}

int Board::read_plugged_quietly(uint16_t port, Time t) {
    const Decoded d = decode(port);
    uint8_t value;
    // kNone is 0xFF and would pass the kFirstPlugged test, so it is ruled out first.
    return d.socket != kNone && d.socket >= kFirstPlugged && sockets_[d.socket].chip->read_quietly(d.offset, t, &value)
               ? value
               : -1;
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
    // With irq_level cleared above, a UART line that is already high counts as a rise here.
    for (int com = 0; com < 2; ++com) look_after_uart(com);
    // irq_moved() runs only for a changed line, so the waiting flag is refreshed here in any case.
    pic_moved();
}

// Each UART by its own constant index, so that the look after the access
// finds its fields at fixed places.
uint8_t Board::read(uint16_t port, Time now) {
    const Decoded d = decode(port);
    uint8_t value;
    switch (d.socket) {
    case kCom1:
        value = uarts_[0].read(d.offset, now);
        look_after_uart(0);
        return value;
    case kCom2:
        value = uarts_[1].read(d.offset, now);
        look_after_uart(1);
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
        look_after(socket, socket.slot, *socket.chip);
        return value;
    }
    }
}

void Board::write(uint16_t port, uint8_t value, Time now) {
    const Decoded d = decode(port);
    switch (d.socket) {
    case kCom1:
        uarts_[0].write(d.offset, value, now);
        look_after_uart(0);
        return;
    case kCom2:
        uarts_[1].write(d.offset, value, now);
        look_after_uart(1);
        return;
    case kPicSocket:
        pic_.write(d.offset, value);
        pic_moved();
        return;
    case kPitSocket:
        pit_.write(d.offset, value, now);
        look_after(sockets_[kPitSocket], Scheduler::kTimer, pit_);
        return;
    case kPortB:
        port_b_.write(d.offset, value, now);
        return;
    case kNone:
        return;
    default: {
        Socket& socket = sockets_[d.socket];
        socket.chip->write(d.offset, value, now);
        look_after(socket, socket.slot, *socket.chip);
        return;
    }
    }
}

void Board::chip_event(int slot, Time at) {
    if (slot == Scheduler::kCom1 || slot == Scheduler::kCom2) {
        const int com = slot - Scheduler::kCom1;
        uarts_[com].advance(at);
        look_after_uart(com);
        return;
    }
    Socket& socket = sockets_[kFirstPlugged + (slot - Scheduler::kPlugged)];
    socket.chip->advance(at);
    look_after(socket, slot, *socket.chip);
}

void Board::irq_moved(Socket& socket, bool line) {
    // Noted even for a chip without an IRQ, or look_after() would find the same difference again
    // at the next access.
    socket.irq_level = line;
    if (socket.irq == kNoIrq) return;
    pic_.set_input(socket.irq, line);
    if (line) ++requests_[socket.irq];
    pic_moved();
}

void Board::end_of_interrupt() {
    pic_.write(0, 0x20);
    // Ending one interrupt can let another pending one through.
    pic_moved();
}

void Board::take_line_news() {
    for (int com = 0; com < 2; ++com) look_after_uart(com);
}

void Board::settle(Time now) {
    for (int com = 0; com < 2; ++com) {
        uarts_[com].settle(now);
        look_after_uart(com);
    }
}

Time Board::finish_transmission(Time now) {
    while (transmitting()) {
        Time next = kNever;
        for (const Uart& u : uarts_)
            if (u.transmitting()) next = std::min(next, u.next_event());
        // A transmitter with no event to come would keep this loop running forever.
        if (next == kNever) break;
        // Time never steps back: at 100, with events due at 90 and 130, the passes run at 100 and
        // then 130.
        now = std::max(now, next);
        for (Uart& u : uarts_) u.advance(now);
    }
    // The inputs as they end up, so that a recording of them is complete.
    for (Uart& u : uarts_) u.settle(now);
    return now;
}

}  // namespace machine
