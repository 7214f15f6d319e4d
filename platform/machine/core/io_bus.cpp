// The I/O bus: port accesses to the UARTs, the interrupt controller, the
// timer and the speaker port, and what a UART's change means to the rest.
#include "platform/machine/core/core.h"

namespace machine {

uint8_t Core::port_in_stepped(uint16_t port) {
    step(profile_.io_access);
    // The events the step ran (a TxD edge, most often) may leave an LSR read
    // that changes nothing but time again.
    uint8_t value;
    if ((port & 7) == 5 && now_ < quiet_horizon_ && read_quietly(port, now_, &value)) return value;
    value = bus_read(port);
    if (trace_ports_) observer_->port_access(now_, false, port, value);
    return value;
}

void Core::port_out_stepped(uint16_t port, uint8_t value) {
    step(profile_.io_access);
    bus_write(port, value);
    if (trace_ports_) observer_->port_access(now_, true, port, value);
    // An unmask or an EOI lets a waiting request in right after the OUT.
    if (interrupt_flag_ && irq_pending_) deliver_interrupts();
}

uint8_t Core::bus_read(uint16_t port) {
    if ((port & 0xFFF8) == 0x3F8 || (port & 0xFFF8) == 0x2F8) {
        int index = (port & 0xFFF8) == 0x3F8 ? 0 : 1;
        uint8_t value = uarts_[index].read(port & 7, now_);
        uart_changed(index);
        return value;
    }
    switch (port) {
    case 0x20:
    case 0x21: {
        uint8_t value = pic_.read(port & 1);
        pic_changed();
        return value;
    }
    case 0x40: case 0x41: case 0x42: case 0x43:
        return pit_.read(port - 0x40, now_);
    case 0x61:
        return port61_at(now_);
    default:
        return 0xFF;
    }
}

void Core::bus_write(uint16_t port, uint8_t value) {
    if ((port & 0xFFF8) == 0x3F8 || (port & 0xFFF8) == 0x2F8) {
        int index = (port & 0xFFF8) == 0x3F8 ? 0 : 1;
        uarts_[index].write(port & 7, value, now_);
        uart_changed(index);
        return;
    }
    switch (port) {
    case 0x20:
    case 0x21:
        pic_.write(port & 1, value);
        pic_changed();
        break;
    case 0x40: case 0x41: case 0x42: case 0x43:
        pit_.write(port - 0x40, value, now_);
        set_slot_time(kSlotPit, pit_.next_irq_edge(now_));
        break;
    case 0x61:
        speaker_write(value);
        break;
    default:
        break;
    }
}

void Core::uart_moved(int index) {
    bool line = uarts_[index].irq_line();
    if (line != uart_irq_[index]) {
        uart_irq_[index] = line;
        pic_.set_input(index == 0 ? 4 : 3, line);
        pic_changed();
        if (line && watching_.active) ++watching_.raised[index == 0 ? 4 : 3];
    }
    Time next = uarts_[index].next_event();
    if (next != slot_time_[kSlotUart0 + index]) set_slot_time(kSlotUart0 + index, next);
}

void Core::speaker_write(uint8_t value) {
    port61_ = value & 0x0F;
    // Channel 2 is never programmed by the suite, so the cone follows the
    // speaker data bit alone.
    bool level = (value & 0x02) != 0;
    if (level != speaker_level_) {
        speaker_level_ = level;
        if (observer_) observer_->speaker_changed(now_, level);
    }
}

}  // namespace machine
