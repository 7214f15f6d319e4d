// Port selection, UART register access, the shared access patterns, and the
// give-back stack through which whoever takes over a vector, the timer or a
// port register says how to put it back if the program is cut short.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/quick_paths.h"

namespace linekit {

// ---- Selected port and line (set in the argument phase, then constant) ------

inline uint16_t PortBase = 0;   // 0x3F8 COM1, 0x2F8 COM2
inline uint8_t LineMask = 0;    // MSR bit of an input line, MCR bit of an output line
inline uint8_t ComVector = 0;   // the port's interrupt vector
inline uint8_t ComIrqBit = 0;   // the port's bit in the 8259 mask register

// ---- UART register offsets from PortBase --------------------------------------

constexpr uint16_t THR = 0;  // DLAB = 0, write
constexpr uint16_t DLL = 0;  // DLAB = 1
constexpr uint16_t IER = 1;  // DLAB = 0
constexpr uint16_t DLM = 1;  // DLAB = 1
constexpr uint16_t LCR = 3;
constexpr uint16_t MCR = 4;
constexpr uint16_t LSR = 5;
constexpr uint16_t MSR = 6;

// ---- Register bits ------------------------------------------------------------

constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_DCD = 0x80;

constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the UART interrupt onto the IRQ line

constexpr uint8_t LCR_8N1 = 0x03;   // a whole value: 8 data bits, no parity, 1 stop, break and DLAB off
constexpr uint8_t LCR_BREAK = 0x40; // TxD held at spacing
constexpr uint8_t LCR_DLAB = 0x80;

constexpr uint8_t LSR_THRE = 0x20;

constexpr uint8_t IER_MODEM_STATUS = 0x08;

// The UART's divisor clock: divisor = UART_CLOCK / bits per second.
constexpr uint32_t UART_CLOCK = 0x1C200;  // 115200

// ---- The other chips ----------------------------------------------------------

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t IRQ0_BIT = 0x01;

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint8_t PIT_CH0_LOHI_MODE2 = 0x34;

constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr uint8_t SPEAKER_DATA = 0x02;

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t BREAK_VECTOR = 0x23;

// ---- Port and line selection (no hardware touched) ------------------------------

// By the first character alone: "12" is COM1.
inline bool select_port(const char* text) {
    switch (text[0]) {
    case '1':
        PortBase = 0x3F8;
        ComVector = 0x0C;
        ComIrqBit = 0x10;
        return true;
    case '2':
        PortBase = 0x2F8;
        ComVector = 0x0B;
        ComIrqBit = 0x08;
        return true;
    default:
        return false;
    }
}

// "D" is DSR for a program that samples a line, DTR for one that drives it.
enum class LineKind { input, output };

inline bool select_line(const char* text, LineKind kind) {
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    uint8_t mask = 0;
    if (kind == LineKind::input) {
        if (letter == 'D') mask = MSR_DSR;
        if (letter == 'C') mask = MSR_CTS;
    } else {
        if (letter == 'D') mask = MCR_DTR;
        if (letter == 'R') mask = MCR_RTS;
    }
    if (mask == 0) return false;
    LineMask = mask;
    return true;
}

// ---- Port operations: one I/O access each ----------------------------------------

inline uint8_t read_msr() { return platform::port_in(PortBase + MSR); }
inline uint8_t read_mcr() { return platform::port_in(PortBase + MCR); }
inline void write_mcr(uint8_t value) { platform::port_out(PortBase + MCR, value); }
inline uint8_t read_lcr() { return platform::port_in(PortBase + LCR); }
inline void write_lcr(uint8_t value) { platform::port_out(PortBase + LCR, value); }
inline uint8_t read_lsr() { return platform::port_in(PortBase + LSR); }
inline void write_thr(uint8_t value) { platform::port_out(PortBase + THR, value); }
inline void write_ier(uint8_t value) { platform::port_out(PortBase + IER, value); }
inline void write_dll(uint8_t value) { platform::port_out(PortBase + DLL, value); }
inline void write_dlm(uint8_t value) { platform::port_out(PortBase + DLM, value); }

inline void pic_mask_set(uint8_t bits) {
    platform::port_out(PIC_MASK, platform::port_in(PIC_MASK) | bits);
}
inline void pic_mask_clear(uint8_t bits) {
    platform::port_out(PIC_MASK, platform::port_in(PIC_MASK) & static_cast<uint8_t>(~bits));
}
inline void end_of_interrupt() { platform::port_out(PIC_COMMAND, PIC_EOI); }

// ---- Busy loops ----------------------------------------------------------------------

// Waits, one load of `value` a pass, until `done(v)` holds for what it
// loads: what a loop of loads does, the passes between a handler's chances
// taken in one step.
template <typename T, typename Done>
T wait_until(const Shared<T>& value, Done done) {
    for (;;) {
        const T v = value.load();
        if (done(v)) return v;
        platform::skip_unchanging_passes(1);
    }
}

// `count` passes of a one-instruction count-down loop, exactly as that many
// cpu_pass() calls; the passes before anything can happen go in one step.
inline void cpu_passes(uint32_t count) {
    while (count != 0) {
        count -= platform::skip_quiet_cpu_passes(count);
        if (count == 0) break;
        platform::cpu_pass();
        --count;
    }
}

// ---- Give-back stack ---------------------------------------------------------------
//
// Whatever a program or a kit module takes over it registers here before (or
// as) it takes it, and takes the entry off again in its own teardown. Only the
// ways out that the program does not control - a run-time error, the break
// key - run what is still pending: newest first, with interrupts disabled.
// A normal end, including a failure the program reports itself, leaves the
// stack alone: the program has given back what it must by then.
//
// Register in the order of taking: what must be put back last goes first
// (a generator registers MCR <- 0 before it starts the timer, so that on a
// break the timer handler is off before the outputs are cleared).

enum class GiveBackKind : uint8_t {
    none, vector, pit_standard_rate, timer, port_write, port_read, transmitter, pic_mask_bit, pic_unmask_bit,
    graphics_mode
};

struct GiveBackEntry {
    GiveBackKind kind = GiveBackKind::none;
    uint8_t vector = 0;
    platform::InterruptHandler handler = nullptr;
    uint8_t irq_bit = 0;  // vector: IRQ masked around the swap; pic_mask_bit: the bit to set
    uint16_t port = 0;
    uint8_t value = 0;
    uint16_t divisor = 0;  // transmitter
};

// A slot in the stack, -1 when nothing is held.
using GiveBackSlot = int;
constexpr GiveBackSlot NO_GIVE_BACK = -1;

constexpr int GIVE_BACK_CAPACITY = 16;  // a program holds a handful
inline GiveBackEntry GiveBackStack[GIVE_BACK_CAPACITY];
inline int GiveBackDepth = 0;

inline GiveBackSlot give_back_push(const GiveBackEntry& entry) {
    // Running out means a module forgot to take its entries off.
    if (GiveBackDepth == GIVE_BACK_CAPACITY) std::abort();
    GiveBackStack[GiveBackDepth] = entry;
    return GiveBackDepth++;
}

// Put `saved` back on `vector`, with `irq_bit` (0 for none) masked at the PIC
// during the swap.
inline GiveBackSlot give_back_vector(uint8_t vector, platform::InterruptHandler saved,
                                     uint8_t irq_bit) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::vector;
    entry.vector = vector;
    entry.handler = saved;
    entry.irq_bit = irq_bit;
    return give_back_push(entry);
}

// Channel 0 back to mode 2 with divisor 65536, the BIOS's 18.2 per second.
inline GiveBackSlot give_back_pit_standard_rate() {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::pit_standard_rate;
    return give_back_push(entry);
}

// The timer taken over by a PaceTimer, given back in the order its normal
// stop uses: IRQ0 masked, the saved INT 08h back (once it was taken), channel
// 0 at its standard rate, IRQ0 let through - the mask read and modified each time.
inline GiveBackSlot give_back_timer() {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::timer;
    entry.vector = TIMER_VECTOR;
    entry.irq_bit = IRQ0_BIT;
    return give_back_push(entry);
}
// The vector the timer entry puts back, known once it has been read.
inline void give_back_timer_vector(GiveBackSlot slot, platform::InterruptHandler saved) {
    GiveBackStack[slot].handler = saved;
    GiveBackStack[slot].value = 1;
}

inline GiveBackSlot give_back_port_write(uint16_t port, uint8_t value) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::port_write;
    entry.port = port;
    entry.value = value;
    return give_back_push(entry);
}

// One read of `port`: a latched count half read is read out.
inline GiveBackSlot give_back_port_read(uint16_t port) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::port_read;
    entry.port = port;
    return give_back_push(entry);
}

// The transmitter set up for `divisor` and 8N1, as transmitter_setup leaves
// it: a set-up cut short never leaves DLAB on or half a divisor.
inline GiveBackSlot give_back_transmitter(uint16_t divisor) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::transmitter;
    entry.divisor = divisor;
    return give_back_push(entry);
}

// Set `bit` in the PIC mask register again.
inline GiveBackSlot give_back_pic_mask_bit(uint8_t bit) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::pic_mask_bit;
    entry.irq_bit = bit;
    return give_back_push(entry);
}

// Clear `bit` in the PIC mask register again (an IRQ held back for a while).
inline GiveBackSlot give_back_pic_unmask_bit(uint8_t bit) {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::pic_unmask_bit;
    entry.irq_bit = bit;
    return give_back_push(entry);
}

// Back to text mode, so a cut-short run does not leave the screen in graphics.
inline GiveBackSlot give_back_graphics_mode() {
    GiveBackEntry entry;
    entry.kind = GiveBackKind::graphics_mode;
    return give_back_push(entry);
}

// The owner has given it back itself.
inline void give_back_done(GiveBackSlot& slot) {
    if (slot < 0 || slot >= GiveBackDepth) {
        slot = NO_GIVE_BACK;
        return;
    }
    GiveBackStack[slot].kind = GiveBackKind::none;
    slot = NO_GIVE_BACK;
    while (GiveBackDepth > 0 && GiveBackStack[GiveBackDepth - 1].kind == GiveBackKind::none)
        --GiveBackDepth;
}

inline void transmitter_setup_writes(uint16_t divisor) {
    platform::port_out(PortBase + LCR, platform::port_in(PortBase + LCR) | LCR_DLAB);
    platform::port_out(PortBase + DLM, static_cast<uint8_t>(divisor >> 8));
    platform::port_out(PortBase + DLL, static_cast<uint8_t>(divisor & 0xFF));
    platform::port_out(PortBase + LCR, platform::port_in(PortBase + LCR) & static_cast<uint8_t>(~LCR_DLAB));
    platform::port_out(PortBase + LCR, LCR_8N1);
}

inline void give_back_run(const GiveBackEntry& entry) {
    switch (entry.kind) {
    case GiveBackKind::none:
        break;
    case GiveBackKind::vector: {
        // Masked for the swap, then as found: the port IRQ stays masked
        // (its mask entry ran first), IRQ0 comes back on.
        uint8_t mask = entry.irq_bit != 0 ? platform::port_in(PIC_MASK) : 0;
        bool unmasked = entry.irq_bit != 0 && (mask & entry.irq_bit) == 0;
        if (unmasked) platform::port_out(PIC_MASK, mask | entry.irq_bit);
        platform::set_vector(entry.vector, entry.handler);
        if (unmasked) platform::port_out(PIC_MASK, mask);
        break;
    }
    case GiveBackKind::pit_standard_rate:
        platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
        platform::port_out(PIT_CHANNEL0, 0x00);
        platform::port_out(PIT_CHANNEL0, 0x00);
        break;
    case GiveBackKind::timer:
        pic_mask_set(entry.irq_bit);
        if (entry.value) platform::set_vector(entry.vector, entry.handler);
        platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
        platform::port_out(PIT_CHANNEL0, 0x00);
        platform::port_out(PIT_CHANNEL0, 0x00);
        pic_mask_clear(entry.irq_bit);
        break;
    case GiveBackKind::port_write:
        platform::port_out(entry.port, entry.value);
        break;
    case GiveBackKind::port_read:
        platform::port_in(entry.port);
        break;
    case GiveBackKind::transmitter:
        transmitter_setup_writes(entry.divisor);
        break;
    case GiveBackKind::pic_mask_bit:
        pic_mask_set(entry.irq_bit);
        break;
    case GiveBackKind::pic_unmask_bit:
        pic_mask_clear(entry.irq_bit);
        break;
    case GiveBackKind::graphics_mode:
        platform::graphics_close();
        break;
    }
}

// Everything still pending, newest first. Each entry leaves the stack before
// it runs, so a second way out that comes meanwhile cannot repeat it.
inline void give_back_all() {
    platform::disable_interrupts();
    while (GiveBackDepth > 0) {
        GiveBackEntry entry = GiveBackStack[--GiveBackDepth];
        GiveBackStack[GiveBackDepth].kind = GiveBackKind::none;
        give_back_run(entry);
    }
    platform::enable_interrupts();
}

// ---- Shared access patterns ---------------------------------------------------------

// Line test: the LineMask bit of MSR, 0 or LineMask.
inline uint8_t line_state() { return read_msr() & LineMask; }

// Transmitter for `divisor` (UART_CLOCK / bits per second), then 8N1. Cut
// short, it is finished, so the port is left as the program leaves it.
inline void transmitter_setup(uint16_t divisor) {
    GiveBackSlot finish = give_back_transmitter(divisor);
    transmitter_setup_writes(divisor);
    give_back_done(finish);
}

// Waits for the holding register to empty, then sends the byte. The reads
// that would find it still full, with nothing else changing, go in one step.
inline void transmit_byte(uint8_t value) {
    while ((read_lsr() & LSR_THRE) == 0) platform::skip_unchanging_port_passes(PortBase + LSR, LSR_THRE, LSR_THRE, 0);
    write_thr(value);
}

// For a main loop whose every pass reads LSR and then makes `shared_loads`
// loads of Shared variables that only handlers change, called at the end of
// a pass that went on (THR full, nothing new): the passes like it that would
// come before THR empties or a handler runs, made in one step.
inline void skip_passes_while_thr_full(unsigned shared_loads) {
    platform::skip_unchanging_port_passes(PortBase + LSR, LSR_THRE, LSR_THRE, 0, shared_loads);
}

// A main loop's wait: passes of one LSR read and then `news()`, which makes
// `shared_loads` loads of Shared variables, until THR is empty (true) or
// news() finds something (false, news() not asked again).
template <typename News>
inline bool wait_for_thre_or(News news, unsigned shared_loads) {
    for (;;) {
        if (read_lsr() & LSR_THRE) return true;
        if (news()) return false;
        skip_passes_while_thr_full(shared_loads);
    }
}

// The port interrupt's vector as found, and the give-back entries that undo
// the modem-status interrupt if the program is cut short.
inline platform::InterruptHandler SavedComVector = nullptr;
inline GiveBackSlot ComVectorGiveBack = NO_GIVE_BACK;
inline GiveBackSlot ComMaskGiveBack = NO_GIVE_BACK;
inline GiveBackSlot ComIerGiveBack = NO_GIVE_BACK;
inline GiveBackSlot ComMcrGiveBack = NO_GIVE_BACK;

// Modem-status interrupt on, with interrupts enabled. The handler reads MSR,
// does its work and ends with end_of_interrupt().
inline void modem_status_interrupt_on(platform::InterruptHandler handler) {
    SavedComVector = platform::get_vector(ComVector);
    ComVectorGiveBack = give_back_vector(ComVector, SavedComVector, ComIrqBit);
    platform::set_vector(ComVector, handler);
    ComMaskGiveBack = give_back_pic_mask_bit(ComIrqBit);
    pic_mask_clear(ComIrqBit);
    // Registered MCR first so that a break undoes them in the order of the
    // normal teardown: IER, then MCR.
    ComMcrGiveBack = give_back_port_write(PortBase + MCR, 0x00);
    ComIerGiveBack = give_back_port_write(PortBase + IER, 0x00);
    write_ier(IER_MODEM_STATUS);
    write_mcr(MCR_OUT1 | MCR_OUT2);
}

// Modem-status interrupt off, with interrupts disabled throughout so the
// handler cannot run between the writes; ends with interrupts enabled.
inline void modem_status_interrupt_off() {
    platform::disable_interrupts();
    write_ier(0x00);
    write_mcr(0x00);
    pic_mask_set(ComIrqBit);
    platform::set_vector(ComVector, SavedComVector);
    give_back_done(ComMcrGiveBack);
    give_back_done(ComIerGiveBack);
    give_back_done(ComMaskGiveBack);
    give_back_done(ComVectorGiveBack);
    platform::enable_interrupts();
}

}  // namespace linekit
