#include "platform/machine/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {

namespace {

Machine* g_current = nullptr;

// Made-up but PC-like code addresses (segment << 16 | offset).
constexpr uint32_t kBiosTimerAddress = 0xF000FEA5;   // INT 08h
constexpr uint32_t kBiosIretAddress = 0xF000FF53;    // a lone IRET
constexpr uint32_t kBiosIrqAddress = 0xF000FF23;     // EOI for an unclaimed IRQ
constexpr uint32_t kDosBreakAddress = 0x00700200;    // DOS's own INT 23h
constexpr uint32_t kProgramCodeSegment = 0x1000;

constexpr uint32_t kTicksPerDay = 1573040;  // 0x1800B0
constexpr uint32_t kBiosData = 0x400;
constexpr uint32_t kTickCount = kBiosData + 0x6C;
constexpr uint32_t kMidnightFlag = kBiosData + 0x70;
constexpr uint32_t kBreakFlag = kBiosData + 0x71;

void bios_timer_entry() { current().bios_timer_interrupt(); }
void bios_iret_entry() {}
void bios_irq_entry() { current().irq_default_handler(); }
void dos_break_entry() { current().dos_break_default(); }

}  // namespace

Machine& current() { return *g_current; }
void set_current(Machine* machine) { g_current = machine; }

Machine::Machine() : profile_(&default_profile()), memory_(0x100000, 0) {
    slot_time_.fill(kNever);
    next_event_ = kNever;
    handlers_.push_back({kBiosTimerAddress, bios_timer_entry});
    handlers_.push_back({kBiosIretAddress, bios_iret_entry});
    handlers_.push_back({kBiosIrqAddress, bios_irq_entry});
    handlers_.push_back({kDosBreakAddress, dos_break_entry});
}

Machine::~Machine() {
    for (OpenFile& f : files_)
        if (f.file) std::fclose(f.file);
    if (g_current == this) g_current = nullptr;
}

void Machine::attach_line(int port_index, LineSide* line) {
    uarts_[port_index].attach(line);
}

void Machine::set_observer(Observer* observer, bool port_accesses) {
    observer_ = observer;
    trace_ports_ = observer != nullptr && port_accesses;
}

void Machine::set_world(WorldLink* world) { world_ = world; }

void Machine::set_time_of_day(uint32_t seconds) {
    start_ticks_ = static_cast<uint32_t>(uint64_t{seconds} * Pit::kClockHz / 65536) % kTicksPerDay;
}

void Machine::set_screen_times(std::vector<Time> times) {
    std::sort(times.begin(), times.end(), std::greater<Time>());
    screen_times_ = std::move(times);
}

void Machine::add_keys(const std::vector<ScheduledKey>& keys) {
    script_.insert(script_.end(), keys.begin(), keys.end());
    std::stable_sort(script_.begin() + static_cast<long>(script_next_), script_.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.at < b.at; });
}

// ---------------------------------------------------------------------------
// Power-on and the run.

void Machine::power_on() {
    std::fill(memory_.begin(), memory_.end(), 0);
    for (int n = 0; n < 256; ++n) write_far(n * 4u, kBiosIretAddress);
    write_far(0x08 * 4u, kBiosTimerAddress);
    for (int n = 0x09; n <= 0x0F; ++n) write_far(n * 4u, kBiosIrqAddress);
    write_far(0x23 * 4u, kDosBreakAddress);
    for (int n = 0; n < 256; ++n) initial_vectors_[n] = read_far(n * 4u);

    // BIOS data area: the serial ports found at POST, and the time of day.
    memory_[kBiosData + 0] = 0xF8; memory_[kBiosData + 1] = 0x03;
    memory_[kBiosData + 2] = 0xF8; memory_[kBiosData + 3] = 0x02;
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(start_ticks_ >> (8 * i));

    now_ = 0;
    interrupt_flag_ = true;
    pit_.reset(now_);
    pic_.reset();
    for (int i = 0; i < 2; ++i) uarts_[i].reset(now_);
    uart_irq_ = {false, false};
    port61_ = 0;
    speaker_level_ = false;

    slot_time_.fill(kNever);
    slot_time_[kSlotPit] = pit_.next_irq_edge(now_);
    for (int i = 0; i < 2; ++i) uart_changed(i);
    slot_time_[kSlotKeys] = script_next_ < script_.size() ? script_[script_next_].at : kNever;
    slot_time_[kSlotWorld] = world_ ? 0 : kNever;
    slot_time_[kSlotUntil] = until_;
    slot_time_[kSlotScreen] = screen_times_.empty() ? kNever : screen_times_.back();
    graphics_mode_ = false;
    screen_.clear();
    pic_changed();
    reschedule();
}

int Machine::run(platform::ProgramEntry entry) {
    set_current(this);
    try {
        catch_up();
        entry();
        program_end(0);
    } catch (const ProgramEnded& end) {
        return end.exit_code;
    }
}

void Machine::finish_transmission() {
    while (uarts_[0].transmitting() || uarts_[1].transmitting()) {
        Time next = kNever;
        for (const Uart& u : uarts_)
            if (u.transmitting()) next = std::min(next, u.next_event());
        if (next == kNever) break;
        now_ = std::max(now_, next);
        for (Uart& u : uarts_) u.advance(now_);
    }
}

void Machine::settle() {
    for (int i = 0; i < 2; ++i) {
        uarts_[i].advance(now_);
        uart_changed(i);
    }
}

// ---------------------------------------------------------------------------
// Time, events and interrupts.

Time Machine::next_but_world() const {
    Time next = kNever;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (slot != kSlotWorld) next = std::min(next, slot_time_[slot]);
    return next;
}

void Machine::reschedule() {
    next_event_ = *std::min_element(slot_time_.begin(), slot_time_.end());
}

void Machine::spend_through_events(Time cost) {
    Time left = cost;
    while (now_ + left >= next_event_) {
        Time slice = next_event_ > now_ ? next_event_ - now_ : 0;
        now_ += slice;
        left -= slice;
        catch_up();
        if (interrupt_flag_ && irq_pending_) deliver_interrupts();
    }
    now_ += left;
}

void Machine::catch_up() {
    while (next_event_ <= now_) {
        int slot = static_cast<int>(std::min_element(slot_time_.begin(), slot_time_.end()) - slot_time_.begin());
        run_event(slot, slot_time_[slot]);
        reschedule();
    }
}

void Machine::run_event(int slot, Time at) {
    switch (slot) {
    case kSlotPit:
        // OUT0 dips and comes back at every period's end: the rise is the
        // request, and the line stays high until the next one.
        pic_.set_input(0, false);
        pic_.set_input(0, true);
        pic_changed();
        slot_time_[kSlotPit] = pit_.next_irq_edge(at);
        break;
    case kSlotUart0:
    case kSlotUart1: {
        int index = slot - kSlotUart0;
        uarts_[index].advance(at);
        uart_changed(index);
        break;
    }
    case kSlotKeys:
        feed_waiting_keys();
        break;
    case kSlotWorld:
        slot_time_[kSlotWorld] = std::max(world_->sync(*this, at), at + 1);
        // Not inside a handler: the break path runs in the main flow, as DOS's would.
        if (world_->end_requested() && !world_end_taken_ && handler_depth_ == 0) {
            world_end_taken_ = true;
            forced_end();
        }
        break;
    case kSlotUntil:
        slot_time_[kSlotUntil] = kNever;
        // A simulated PC is simply cut. A real port must not be left as the
        // program had it: the limit ends the run as the break key does, and
        // only a program that does not end that way within a second is cut.
        if (clock_ && !stopped_at_limit_) {
            stopped_at_limit_ = true;
            end_requested_ = true;  // taken at the main flow's next platform call
            slot_time_[kSlotUntil] = at + milliseconds(1000);
            break;
        }
        throw RunStopped{124, "linelab: the run reached its time limit"};
    case kSlotScreen:
        while (!screen_times_.empty() && screen_times_.back() <= at) {
            screen_times_.pop_back();
            if (observer_) observer_->screen_at(at, screen_);
        }
        slot_time_[kSlotScreen] = screen_times_.empty() ? kNever : screen_times_.back();
        break;
    }
}

// The real clock: time is what the clock says, news from other threads is
// taken here, in the main flow, like everything else the machine does.
void Machine::follow_clock() {
    now_ = std::max(now_, clock_->now());
    if (posted_.load(std::memory_order_relaxed) != 0) {
        unsigned posts = posted_.exchange(0, std::memory_order_acquire);
        if (posts & kPostLines)
            for (int i = 0; i < 2; ++i) uart_changed(i);
        if (posts & kPostEnd) end_requested_ = true;
    }
    if (end_requested_ && handler_depth_ == 0) forced_end();
}

void Machine::forced_end() {
    end_requested_ = false;
    bool flag = interrupt_flag_;
    interrupt_flag_ = false;
    call_vector(0x23);
    interrupt_flag_ = flag;
}

void Machine::post_line_news() {
    posted_.fetch_or(kPostLines, std::memory_order_release);
    if (clock_) clock_->wake();
}

void Machine::post_forced_end() {
    posted_.fetch_or(kPostEnd, std::memory_order_release);
    if (clock_) clock_->wake();
}

void Machine::deliver_interrupts() {
    while (interrupt_flag_ && irq_pending_) {
        uint8_t vector = pic_.acknowledge();
        pic_changed();
        now_ += profile_->interrupt_entry;
        interrupt_flag_ = false;
        ++handler_depth_;
        call_vector(vector);
        --handler_depth_;
        now_ += profile_->interrupt_return;
        interrupt_flag_ = true;
        if (now_ >= next_event_) catch_up();
    }
}

void Machine::call_vector(uint8_t number) {
    platform::InterruptHandler handler = handler_at(read_far(number * 4u));
    if (handler) handler();
}

template <typename Done>
void Machine::idle_until(Done done, Time limit, bool waits_for_key) {
    while (!done()) {
        if (now_ >= limit) return;
        if (waits_for_key && script_next_ >= script_.size() && !(world_ && world_->keys_can_come()) &&
            key_head_ == key_tail_)
            throw RunStopped{124, "linelab: the program waits for a key and the key script has none left"};
        Time target = std::min(next_event_, limit);
        if (clock_) {
            if (posted_.load(std::memory_order_acquire) == 0) clock_->wait_until(target);
            follow_clock();
        } else {
            if (target == kNever || (limit == kNever && world_ && world_->passive() && next_but_world() == kNever))
                throw RunStopped{124, "linelab: the program waits for something that never comes"};
            now_ = std::max(now_, target);
        }
        catch_up();
        if (interrupt_flag_ && irq_pending_) deliver_interrupts();
    }
}

// ---------------------------------------------------------------------------
// The I/O bus.

uint8_t Machine::bus_read(uint16_t port) {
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
    case 0x61: {
        // Bit 4 is the DRAM refresh request, toggling every 15 us or so; a
        // shift (16.8 us) is as good and keeps a division off this hot path.
        uint8_t refresh = ((now_ >> 24) & 1) ? 0x10 : 0x00;
        uint8_t timer2 = (port61_ & 0x01) ? 0x20 : 0x00;
        return static_cast<uint8_t>((port61_ & 0x0F) | refresh | timer2);
    }
    default:
        return 0xFF;
    }
}

void Machine::bus_write(uint16_t port, uint8_t value) {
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
        slot_time_[kSlotPit] = pit_.next_irq_edge(now_);
        reschedule();
        break;
    case 0x61:
        speaker_write(value);
        break;
    default:
        break;
    }
}

// After every UART access: most change nothing the PIC or the event queue
// sees, and this runs millions of times a second, so only real changes go on.
void Machine::uart_changed(int index) {
    bool line = uarts_[index].irq_line();
    if (line != uart_irq_[index]) {
        uart_irq_[index] = line;
        pic_.set_input(index == 0 ? 4 : 3, line);
        pic_changed();
    }
    Time next = uarts_[index].next_event();
    if (next != slot_time_[kSlotUart0 + index]) {
        slot_time_[kSlotUart0 + index] = next;
        reschedule();
    }
}

void Machine::speaker_write(uint8_t value) {
    port61_ = value & 0x0F;
    // Channel 2 is never programmed by the suite, so the cone follows the
    // speaker data bit alone.
    bool level = (value & 0x02) != 0;
    if (level != speaker_level_) {
        speaker_level_ = level;
        if (observer_) observer_->speaker_changed(now_, level);
    }
}

// ---------------------------------------------------------------------------
// Platform calls: CPU, ports, memory, vectors.

void Machine::disable_interrupts() {
    step(profile_->flag_change);
    interrupt_flag_ = false;
}

void Machine::enable_interrupts() {
    interrupt_flag_ = true;
    step(profile_->flag_change);
}

void Machine::cpu_pass() { step(profile_->cpu_pass); }

void Machine::shared_access() { step(profile_->memory_access); }

uint16_t Machine::peek_word(uint16_t segment, uint16_t offset) {
    step(profile_->memory_access);
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    return static_cast<uint16_t>(memory_[linear] | memory_[(linear + 1) & 0xFFFFF] << 8);
}

uint32_t Machine::read_far(uint32_t linear) const {
    uint16_t offset = static_cast<uint16_t>(memory_[linear] | memory_[linear + 1] << 8);
    uint16_t segment = static_cast<uint16_t>(memory_[linear + 2] | memory_[linear + 3] << 8);
    return uint32_t{segment} << 16 | offset;
}

void Machine::write_far(uint32_t linear, uint32_t far) {
    memory_[linear] = static_cast<uint8_t>(far);
    memory_[linear + 1] = static_cast<uint8_t>(far >> 8);
    memory_[linear + 2] = static_cast<uint8_t>(far >> 16);
    memory_[linear + 3] = static_cast<uint8_t>(far >> 24);
}

uint32_t Machine::address_of(platform::InterruptHandler handler) {
    for (const auto& [address, known] : handlers_)
        if (known == handler) return address;
    int programs = 0;
    for (const auto& entry : handlers_)
        if ((entry.first >> 16) == kProgramCodeSegment) ++programs;
    uint32_t address = kProgramCodeSegment << 16 | static_cast<uint32_t>(0x0100 + 0x40 * programs);
    handlers_.push_back({address, handler});
    return address;
}

platform::InterruptHandler Machine::handler_at(uint32_t far_address) const {
    for (const auto& [address, handler] : handlers_)
        if (address == far_address) return handler;
    return nullptr;
}

platform::InterruptHandler Machine::get_vector(uint8_t number) {
    step(profile_->dos_call);
    return handler_at(read_far(number * 4u));
}

void Machine::set_vector(uint8_t number, platform::InterruptHandler handler) {
    step(profile_->dos_call);
    write_far(number * 4u, handler ? address_of(handler) : kBiosIretAddress);
}

void Machine::restore_dos_vectors() {
    // DOS takes INT 22h, 23h and 24h back from the program's PSP at its end.
    for (int n = 0x22; n <= 0x24; ++n) write_far(n * 4u, initial_vectors_[n]);
}

// ---------------------------------------------------------------------------
// BIOS.

uint32_t Machine::bios_ticks() const {
    return uint32_t{memory_[kTickCount]} | uint32_t{memory_[kTickCount + 1]} << 8 |
           uint32_t{memory_[kTickCount + 2]} << 16 | uint32_t{memory_[kTickCount + 3]} << 24;
}

void Machine::bios_timer_interrupt() {
    step(profile_->bios_timer);
    uint32_t ticks = bios_ticks() + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        memory_[kMidnightFlag] = 1;
    }
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(ticks >> (8 * i));
    call_vector(0x1C);
    pic_.write(0, 0x20);
    pic_changed();
}

void Machine::irq_default_handler() {
    pic_.write(0, 0x20);
    pic_changed();
}

void Machine::dos_break_default() { program_end(130); }

bool Machine::buffer_key(uint16_t code) {
    unsigned next = (key_tail_ + 1) % key_ring_.size();
    if (next == key_head_) return false;  // 15 keys waiting: the buffer is full
    key_ring_[key_tail_] = code;
    key_tail_ = next;
    return true;
}

void Machine::feed_waiting_keys() {
    while (script_next_ < script_.size() && script_[script_next_].at <= now_) {
        const ScheduledKey& key = script_[script_next_];
        if (key.ctrl_break) {
            ctrl_break();
        } else if (!buffer_key(key.code)) {
            // A patient typist: the key waits until the program makes room.
            slot_time_[kSlotKeys] = kNever;
            return;
        }
        ++script_next_;
    }
    slot_time_[kSlotKeys] = script_next_ < script_.size() ? script_[script_next_].at : kNever;
}

uint16_t Machine::take_key() {
    uint16_t code = key_ring_[key_head_];
    key_head_ = (key_head_ + 1) % key_ring_.size();
    feed_waiting_keys();
    reschedule();
    return code;
}

void Machine::type_key(uint16_t code, bool is_break) {
    if (is_break) ctrl_break();
    else buffer_key(code);
}

void Machine::ctrl_break() {
    // The BIOS keyboard routine: flush the buffer, leave a 0000h key, flag the
    // break and call INT 1Bh, on which DOS notes it for its next break check.
    key_head_ = key_tail_ = 0;
    buffer_key(0x0000);
    memory_[kBreakFlag] |= 0x80;
    dos_break_flag_ = true;
}

std::vector<uint16_t> Machine::keyboard_contents() const {
    std::vector<uint16_t> keys;
    for (unsigned i = key_head_; i != key_tail_; i = (i + 1) % key_ring_.size()) keys.push_back(key_ring_[i]);
    return keys;
}

bool Machine::bios_key_waiting(uint16_t* key) {
    step(profile_->bios_call);
    if (key_head_ == key_tail_) return false;
    if (key) *key = key_ring_[key_head_];
    return true;
}

uint16_t Machine::bios_read_key() {
    step(profile_->bios_call);
    idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
    return take_key();
}

// ---------------------------------------------------------------------------
// DOS.

bool Machine::break_check() {
    bool ctrl_c = key_head_ != key_tail_ && (key_ring_[key_head_] & 0xFF) == 0x03;
    if (!dos_break_flag_ && !ctrl_c) return false;
    if (dos_break_flag_) {
        dos_break_flag_ = false;
        if (key_head_ != key_tail_ && key_ring_[key_head_] == 0x0000) take_key();
    } else {
        take_key();
    }
    console_emit("^C\r\n", 4);
    bool flag = interrupt_flag_;
    interrupt_flag_ = false;
    call_vector(0x23);
    interrupt_flag_ = flag;  // a handler that returns lets the call go on
    return true;
}

bool Machine::dos_input_status() {
    step(profile_->dos_call);
    break_check();
    // The scan code of an extended key that 07h has half delivered still waits.
    return key_head_ != key_tail_ || dos_pending_scan_ >= 0;
}

uint8_t Machine::dos_read_char() {
    step(profile_->dos_call);
    if (dos_pending_scan_ >= 0) {
        uint8_t scan = static_cast<uint8_t>(dos_pending_scan_);
        dos_pending_scan_ = -1;
        return scan;
    }
    idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
    uint16_t code = take_key();
    if ((code & 0xFF) == 0 && code != 0) {
        dos_pending_scan_ = code >> 8;
        return 0;
    }
    return static_cast<uint8_t>(code & 0xFF);
}

int Machine::console_emit(const char* bytes, std::size_t count) {
    if (console_out_) {
        std::fwrite(bytes, 1, count, console_out_);
        std::fflush(console_out_);
    }
    if (observer_) observer_->console_output(bytes, count);
    step(profile_->console_char * count);
    return 0;
}

int Machine::console_write(const char* bytes, std::size_t count) {
    step(profile_->dos_call);
    break_check();
    if (int error = faults_->console_write(count)) return error;
    return console_emit(bytes, count);
}

int Machine::console_read_line(char* buffer, std::size_t capacity, std::size_t* length) {
    step(profile_->dos_call);
    std::size_t used = 0;
    for (;;) {
        break_check();
        idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
        if (break_check()) continue;
        uint16_t code = take_key();
        uint8_t c = static_cast<uint8_t>(code & 0xFF);
        if (c == 0x0D) {
            console_emit("\r\n", 2);
            break;
        }
        if (c == 0x08) {
            if (used > 0) {
                --used;
                console_emit("\b \b", 3);
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;  // extended and control keys take no place in a line
        if (used + 1 >= capacity) continue;   // DOS refuses the key once the line is full
        buffer[used++] = static_cast<char>(c);
        char echo = static_cast<char>(c);
        console_emit(&echo, 1);
    }
    if (capacity > 0) buffer[used] = '\0';
    *length = used;
    return 0;
}

void Machine::delay_ms(uint16_t milliseconds) {
    step(profile_->bios_call);
    Time end = now_ + machine::milliseconds(milliseconds);
    idle_until([&] { return now_ >= end; }, end, false);
}

bool Machine::key_pressed() {
    step(profile_->bios_call);
    return key_head_ != key_tail_;
}

const char* Machine::arg_text(int index) const {
    if (index < 1 || index > arg_count()) return "";
    return args_[index - 1].c_str();
}

void Machine::program_end(int exit_code) {
    if (console_out_) std::fflush(console_out_);
    restore_dos_vectors();
    throw ProgramEnded{exit_code};
}

// ---------------------------------------------------------------------------
// Files, in the folder that stands for the current drive.

namespace {

int dos_error_from_errno(int error) {
    switch (error) {
    case ENOENT: return 2;    // file not found
    case ENOTDIR: return 3;   // path not found
    case EMFILE:
    case ENFILE: return 4;    // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;     // access denied
    case ENOSPC: return 101;  // disk write error
    default: return 5;
    }
}

// A name as DOS sees it, on the one drive the folder stands for: "\" and
// "/" both separate, a drive letter names that drive, "." and empty parts are
// nothing and ".." at the root stays there, so no typed name leads out of the
// folder. False when no file name is left.
bool drive_path(const std::string& drive, const char* name, std::string* path) {
    std::string text = name;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) text.erase(0, 2);
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\' && text[i] != '/') {
            part += text[i];
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    if (parts.empty()) return false;
    *path = drive;
    for (const std::string& p : parts) *path += "/" + p;
    return true;
}

// Only a regular file is a DOS file: a FIFO, a device or a folder under the
// name is refused as access denied, and opening never waits for a FIFO's
// other end.
std::FILE* open_regular(const std::string& path, bool writing, int* error) {
    int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    struct stat info {};
    if (writing && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = 5;
        return nullptr;
    }
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A create finds no file only when a folder on the way is missing.
        *error = writing && errno == ENOENT ? 3 : errno == ENXIO ? 5 : dos_error_from_errno(errno);
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = 5;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, writing ? "wb" : "rb");
    if (!file) {
        close(fd);
        *error = 5;
    }
    return file;
}

}  // namespace

int Machine::file_create(const char* name, platform::FileHandle* handle) {
    step(profile_->dos_call);
    if (int error = faults_->file_create()) return error;
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return !f.file; });
    if (slot == files_.end()) return 4;
    std::string path;
    if (!drive_path(drive_, name, &path)) return 3;
    int error = 0;
    std::FILE* file = open_regular(path, true, &error);
    if (!file) return error;
    *slot = {file, true};
    *handle = static_cast<int>(slot - files_.begin()) + 5;  // 0..4 are DOS's standard handles
    return 0;
}

int Machine::file_open_read(const char* name, platform::FileHandle* handle) {
    step(profile_->dos_call);
    if (int error = faults_->file_open()) return error;
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return !f.file; });
    if (slot == files_.end()) return 4;
    std::string path;
    if (!drive_path(drive_, name, &path)) return 2;
    int error = 0;
    std::FILE* file = open_regular(path, false, &error);
    if (!file) return error;
    *slot = {file, false};
    *handle = static_cast<int>(slot - files_.begin()) + 5;
    return 0;
}

namespace {
bool valid_handle(int handle) { return handle >= 5 && handle < 5 + 16; }
}  // namespace

int Machine::file_size(platform::FileHandle handle, uint32_t* size) {
    step(profile_->dos_call);
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;  // invalid handle
    std::FILE* file = files_[handle - 5].file;
    long here = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    *size = static_cast<uint32_t>(end);
    return 0;
}

int Machine::file_read(platform::FileHandle handle, void* buffer, uint16_t count, uint16_t* done) {
    step(profile_->dos_call);
    *done = 0;
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    if (int error = faults_->file_read()) return error;
    std::size_t got = std::fread(buffer, 1, count, files_[handle - 5].file);
    if (got < count && std::ferror(files_[handle - 5].file)) return 30;  // read fault
    *done = static_cast<uint16_t>(got);
    step(profile_->file_byte * got);
    return 0;
}

int Machine::file_write(platform::FileHandle handle, const void* buffer, uint16_t count, uint16_t* done) {
    step(profile_->dos_call);
    *done = 0;
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    std::size_t accepted = count;
    if (int error = faults_->file_write(count, &accepted)) return error;
    std::size_t put = std::fwrite(buffer, 1, accepted, files_[handle - 5].file);
    *done = static_cast<uint16_t>(put);  // DOS reports a full disk as a short count
    step(profile_->file_byte * put);
    return 0;
}

int Machine::file_close(platform::FileHandle handle) {
    step(profile_->dos_call);
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    OpenFile& f = files_[handle - 5];
    int error = faults_->file_close();
    bool failed = std::fclose(f.file) != 0;
    f = {};
    if (error) return error;
    return failed ? 101 : 0;
}

// ---------------------------------------------------------------------------
// The state dump.

std::vector<std::pair<uint8_t, uint32_t>> Machine::changed_vectors() const {
    std::vector<std::pair<uint8_t, uint32_t>> changed;
    for (int n = 0; n < 256; ++n) {
        uint32_t now = read_far(n * 4u);
        if (now != initial_vectors_[n]) changed.push_back({static_cast<uint8_t>(n), now});
    }
    return changed;
}

std::string Machine::state_json() const {
    std::string out = "{\n";
    auto uart = [&](const char* name, const Uart& u) {
        out += std::string("  \"") + name + "\": {\"ier\": " + std::to_string(u.ier()) +
               ", \"lcr\": " + std::to_string(u.lcr()) + ", \"mcr\": " + std::to_string(u.mcr()) +
               ", \"lsr\": " + std::to_string(u.lsr()) + ", \"msr\": " + std::to_string(u.msr()) +
               ", \"divisor\": " + std::to_string(u.divisor()) + "},\n";
    };
    uart("com1", uarts_[0]);
    uart("com2", uarts_[1]);
    out += "  \"pic\": {\"imr\": " + std::to_string(pic_.imr()) + ", \"isr\": " + std::to_string(pic_.isr()) +
           "},\n";
    out += "  \"pit\": {\"mode\": " + std::to_string(pit_.mode()) + ", \"divisor\": " +
           std::to_string(pit_.divisor()) + "},\n";
    out += "  \"vectors\": {";
    bool first = true;
    for (const auto& [number, far] : changed_vectors()) {
        char key[8];
        std::snprintf(key, sizeof key, "%02X", number);
        out += std::string(first ? "" : ", ") + "\"" + key + "\": " + std::to_string(far);
        first = false;
    }
    out += "},\n";
    out += "  \"port61\": " + std::to_string(port61_) + ",\n";
    out += "  \"bios_ticks\": " + std::to_string(bios_ticks()) + ",\n";
    out += "  \"keyboard\": [";
    first = true;
    for (uint16_t key : keyboard_contents()) {
        out += std::string(first ? "" : ", ") + std::to_string(key);
        first = false;
    }
    out += "],\n";
    out += "  \"interrupts_enabled\": " + std::string(interrupt_flag_ ? "true" : "false") + ",\n";
    out += "  \"time_ns\": " + std::to_string(now_ / 1000) + "\n}\n";
    return out;
}

}  // namespace machine
