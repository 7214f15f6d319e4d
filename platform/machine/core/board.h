// The PC's board: its chips, the I/O address map that says which chip
// answers which port, and the IRQ wiring that says which chip drives which
// input of the interrupt controller - both set up in the constructor, where
// a new chip is one line. After every access the board asks the chip for its
// IRQ line and its next event, and passes what moved on to the PIC and the
// scheduler.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/chips/chip.h"
#include "platform/machine/chips/framebuffer.h"
#include "platform/machine/chips/pic.h"
#include "platform/machine/chips/pit.h"
#include "platform/machine/chips/port_b.h"
#include "platform/machine/chips/uart.h"
#include "platform/machine/core/scheduler.h"

namespace machine {

class Board final : public Scheduler::Owner {
public:
    explicit Board(Scheduler& scheduler);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static constexpr int kNoIrq = -1;
    // Wires `chip` to answer `ports` ports from `first` and to drive PIC
    // input `irq`; its events get a slot of their own. Ports already taken
    // stay with the chip that had them.
    void plug(Chip& chip, uint16_t first, uint16_t ports, int irq = kNoIrq);

    void attach_line(int com, LineSide* line) { uarts_[com].attach(line); }
    void set_observer(Observer* observer) { port_b_.set_observer(observer); }
    // Every chip as at power-on, its events posted.
    void reset(Time now);

    // A port access at `now`; 0xFF where nothing answers.
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t value, Time now);
    // A read or write at `t` that changes nothing but time or what the chip
    // says itself (the speaker), answered without the full access; false
    // when the full access must run.
    bool read_quietly(uint16_t port, Time t, uint8_t* value) {
        const Decoded d = map_[port];
        if (d.socket == kCom1) return uarts_[0].read_quietly(d.offset, t, value);
        if (d.socket == kCom2) return uarts_[1].read_quietly(d.offset, t, value);
        if (d.socket == kPortB) return port_b_.read_quietly(d.offset, t, value);
        return d.socket >= kFirstPlugged && d.socket != kNone && sockets_[d.socket].chip->read_quietly(d.offset, t, value);
    }
    bool write_quietly(uint16_t port, uint8_t value, Time t) {
        const Decoded d = map_[port];
        if (d.socket != kPortB) return false;
        port_b_.write(d.offset, value, t);
        return true;
    }
    // The UART that answers `port` and the register it is, or nullptr.
    Uart* uart_at(uint16_t port, unsigned* offset) {
        const Decoded d = map_[port];
        *offset = d.offset;
        return d.socket == kCom1 ? &uarts_[0] : d.socket == kCom2 ? &uarts_[1] : nullptr;
    }

    // The CPU's side of the PIC: INTA, and the EOI a BIOS handler sends.
    uint8_t acknowledge();
    void end_of_interrupt();
    // Rising requests on each IRQ since power-on.
    uint32_t requests(int irq) const { return requests_[irq]; }

    // The line sides may have news: the UARTs' next events asked again.
    void take_line_news();
    // The UARTs up to now without a program access, inputs looked at too.
    void settle(Time now);
    // After the program: lets the transmitters send what they still hold,
    // with nothing else running, so a recording ends with TxD at rest;
    // returns the time they are done.
    Time finish_transmission(Time now);

    const Uart& uart(int com) const { return uarts_[com]; }
    const Pic& pic() const { return pic_; }
    const Pit& pit() const { return pit_; }
    uint8_t port61() const { return port_b_.bits(); }
    // The graphics adapter's framebuffer: as last drawn, kept when the mode is closed.
    Framebuffer& framebuffer() { return screen_; }
    const Framebuffer& framebuffer() const { return screen_; }

    void event(int slot, Time at) override;

private:
    // The board's own chips at fixed places in the socket table, so that
    // the hot paths find them without a look at the table.
    enum : uint8_t { kCom1, kCom2, kPicSocket, kPitSocket, kPortB, kFirstPlugged, kNone = 0xFF };
    static constexpr int kMaxSockets = kFirstPlugged + Scheduler::kSlotCount - Scheduler::kPlugged;

    struct Socket {
        Chip* chip = nullptr;
        int irq = kNoIrq;
        int slot = -1;            // its events' slot in the scheduler, or none
        bool irq_level = false;   // its IRQ line as the PIC last saw it
    };
    struct Decoded {
        uint8_t socket = kNone;
        uint8_t offset = 0;
    };

    // After an access or an event: what moved goes on, the common case -
    // nothing - in a few instructions. By type for the board's own chips.
    template <typename C>
    [[gnu::always_inline]] void look_after(Socket& socket, const C& chip) {
        const bool line = chip.irq_line();
        if (line != socket.irq_level) [[unlikely]]
            irq_moved(socket, line);
        const Time next = chip.next_event();
        if (next != scheduler_.slot_time(socket.slot)) scheduler_.set_slot_time(socket.slot, next);
    }
    void irq_moved(Socket& socket, bool line);
    void pic_moved() { scheduler_.set_request_waiting(pic_.pending() >= 0); }
    bool transmitting() const { return uarts_[0].transmitting() || uarts_[1].transmitting(); }

    Scheduler& scheduler_;
    std::array<Uart, 2> uarts_;
    Pic pic_;
    Pit pit_;
    PortB port_b_;
    Framebuffer screen_;

    std::array<Socket, kMaxSockets> sockets_{};
    int socket_count_ = 0;
    std::array<Decoded, 0x10000> map_{};  // every port's chip and offset
    std::array<uint32_t, 8> requests_{};
};

}  // namespace machine
