// The PC's board: its chips, the I/O address map that says which chip
// answers which port, and the IRQ wiring that says which chip drives which
// input of the interrupt controller - both set up in the constructor, where
// a new chip is one line. After every access the board asks the chip for its
// IRQ line and its next event, and passes what moved on to the PIC and to
// the scheduler, which the board holds.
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
    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static constexpr int kNoIrq = -1;
    // Wires `chip` to answer `ports` ports (up to 256) from `first` and to
    // drive PIC input `irq`; its events get a slot of their own, of which two
    // are free. Ports already taken stay with the chip that had them.
    void plug(Chip& chip, uint16_t first, uint16_t ports, int irq = kNoIrq);

    void attach_line(int com, LineSide* line) { uarts_[com].attach(line); }
    void set_observer(Observer* observer) { port_b_.set_observer(observer); }
    // Every chip as at power-on, its events posted.
    void reset(Time now);

    // A port access at `now`; 0xFF where nothing answers.
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t value, Time now);
    // A read or write at `t`, below the quiet horizon, that changes nothing
    // but time or what the chip says itself (the speaker, a UART's MSR and
    // what follows from it), made without the full access: the value read,
    // or -1 (false) when the full access must run.
    int read_quietly(uint16_t port, Time t) {
        if (answers(kCom1, port)) return read_uart_quietly<0>(offset(kCom1, port), t);
        if (answers(kCom2, port)) return read_uart_quietly<1>(offset(kCom2, port), t);
        if (answers(kPortB, port)) return port_b_.read(offset(kPortB, port), t);
        return socket_count_ > kFirstPlugged ? read_plugged_quietly(port, t) : -1;
    }
    // The same for an LSR read alone: after a step whose events moved the
    // transmitter (a TxD edge, most often), the only read worth asking again.
    int read_lsr_quietly(uint16_t port, Time t) {
        uint8_t value;
        // The register first: most reads are of another, and that is one test.
        if (offset(kCom1, port) != Uart::kLsr || !scheduler().quiet_at(t)) return -1;
        const int com = answers(kCom1, port) ? 0 : answers(kCom2, port) ? 1 : -1;
        return com >= 0 && uarts_[com].read_quietly(Uart::kLsr, t, &value) ? value : -1;
    }
    static constexpr bool writes_quietly(uint16_t port) { return answers(kPortB, port); }
    void write_quietly(uint16_t port, uint8_t value, Time t) { port_b_.write(offset(kPortB, port), value, t); }
    // The UART that answers `port` and the register it is, or nullptr.
    Uart* uart_at(uint16_t port, unsigned* offset) {
        *offset = this->offset(kCom1, port);  // the same for both
        return answers(kCom1, port) ? &uarts_[0] : answers(kCom2, port) ? &uarts_[1] : nullptr;
    }

    // The CPU's side of the PIC: INTA, and the EOI a BIOS handler sends.
    uint8_t acknowledge() {
        const uint8_t vector = pic_.acknowledge();
        pic_moved();
        return vector;
    }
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

    // The scheduler the chips post their events to, held here, beside them.
    Scheduler& scheduler() { return scheduler_; }
    const Scheduler& scheduler() const { return scheduler_; }

    void event(int slot, Time at) override {
        if (slot == Scheduler::kTimer) timer_event(at);
        else chip_event(slot, at);
    }

private:
    // The board's own chips, in socket order: the ports each answers, as an
    // AT decodes them, and the PIC input it drives. Fixed, so that a port
    // the program names as a constant is decoded at compile time.
    enum : uint8_t { kCom1, kCom2, kPicSocket, kPitSocket, kPortB, kFirstPlugged, kNone = 0xFF };
    struct Wiring {
        uint16_t first, ports;
        int irq;
    };
    static constexpr std::array<Wiring, kFirstPlugged> kOwnWiring{{
        {0x3F8, 8, 4},       // COM1 on IRQ4
        {0x2F8, 8, 3},       // COM2 on IRQ3
        {0x20, 2, kNoIrq},   // the PIC itself
        {0x40, 4, 0},        // the PIT: OUT0 on IRQ0
        {0x61, 1, kNoIrq},   // port B
    }};
    static constexpr int kMaxSockets = int{kFirstPlugged} + Scheduler::kSlotCount - Scheduler::kPlugged;

    struct Socket {
        Chip* chip = nullptr;
        uint16_t first = 0, ports = 0;
        int irq = kNoIrq;
        int slot = -1;            // its events' slot in the scheduler, or none
        bool irq_level = false;   // its IRQ line as the PIC last saw it
    };
    struct Decoded {
        uint8_t socket = kNone;
        uint8_t offset = 0;
    };
    // The port decode: the board's own chips first, then those plugged in,
    // in the order they were. Each of the board's own ranges is aligned to
    // its size, so the chip sees the port's low address lines.
    static constexpr bool aligned(const Wiring& w) { return (w.ports & (w.ports - 1)) == 0 && w.first % w.ports == 0; }
    static constexpr bool answers(uint8_t own, uint16_t port) {
        return (port & ~(kOwnWiring[own].ports - 1)) == kOwnWiring[own].first;
    }
    static constexpr uint8_t offset(uint8_t own, uint16_t port) {
        return static_cast<uint8_t>(port & (kOwnWiring[own].ports - 1));
    }
    [[gnu::always_inline]] Decoded decode(uint16_t port) const {
#pragma GCC unroll 8  // -O2 would keep the loop
        for (uint8_t own = 0; own < kFirstPlugged; ++own)
            if (answers(own, port)) return {own, offset(own, port)};
        return decode_plugged(port);
    }
    Decoded decode_plugged(uint16_t port) const;
    [[gnu::noinline]] int read_plugged_quietly(uint16_t port, Time t);

    // After an access or an event: what moved goes on, the common case -
    // nothing - in a few instructions. By type for the board's own chips.
    // The board's own chips name their slot as a constant, so that the
    // compare finds it at a fixed place.
    template <typename C>
    [[gnu::always_inline]] void look_after(Socket& socket, int slot, const C& chip) {
        const bool line = chip.irq_line();
        if (line != socket.irq_level) [[unlikely]]
            irq_moved(socket, line);
        const Time next = chip.next_event();
        if (next != scheduler_.slot_time(slot)) scheduler_.set_slot_time(slot, next);
    }
    [[gnu::always_inline]] void look_after_uart(int com) {
        look_after(sockets_[com], Scheduler::kCom1 + com, uarts_[com]);
    }
    void irq_moved(Socket& socket, bool line);
    template <int kCom>
    [[gnu::always_inline]] int read_uart_quietly(unsigned offset, Time t) {
        uint8_t value;
        if (uarts_[kCom].read_quietly(offset, t, &value)) return value;
        return offset == Uart::kMsr ? read_msr_leanly<kCom>(t) : -1;
    }
    // Kept out of the programs' loops, which inline the quiet reads.
    template <int kCom>
    [[gnu::noinline]] int read_msr_leanly(Time t) {
        if (!uarts_[kCom].reads_msr_leanly()) return -1;
        const uint8_t value = uarts_[kCom].read_msr_leanly(t);
        look_after_uart(kCom);
        return value;
    }
    // OUT0 dips and comes back at every period's end: the rise is the
    // request, and the line stays high until the next one.
    [[gnu::always_inline]] void timer_event(Time at) {
        const int irq = kOwnWiring[kPitSocket].irq;
        pic_.pulse(irq);
        ++requests_[irq];
        pit_.advance(at);
        scheduler_.set_request_waiting(pic_.pending() >= 0);
        scheduler_.move_running_slot(Scheduler::kTimer, pit_.next_event());
    }
    void chip_event(int slot, Time at);
    void pic_moved() { scheduler_.set_request_waiting(pic_.pending() >= 0); }
    bool transmitting() const { return uarts_[0].transmitting() || uarts_[1].transmitting(); }

    Scheduler scheduler_;
    std::array<Uart, 2> uarts_;
    Pic pic_;
    Pit pit_;
    PortB port_b_;
    Framebuffer screen_;

    std::array<Socket, kMaxSockets> sockets_{};
    int socket_count_ = 0;
    std::array<uint32_t, 8> requests_{};
};

}  // namespace machine
