// A test double of the tty calls: a serial port whose far end the test moves
// by hand. It behaves as an 8250 under the Linux driver does where the host
// backend depends on it: edges are counted only while a TIOCMIWAIT has armed
// the modem-status interrupt, a new termios disarms it, RI counts only 1 -> 0,
// and in loop-back the outputs drive the inputs (DTR->DSR, RTS->CTS,
// OUT1->RI, OUT2->DCD) and written bytes come back. Its output queue empties
// when the test says so, or by itself on the clock at a rate the test sets.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/host/tty_io.h"

namespace host {

class FakeTty : public TtyIo {
public:
    // ---- the device as the test sets it up ----
    int open_error = 0;
    bool has_modem = true, has_counters = true, has_wait = true, has_queue = true, has_lsr = true;
    bool has_serial = true;  // TIOCGSERIAL: a UART driver behind it, not a pty
    std::size_t buffer_capacity = 4096;
    // Bytes a second the line takes from the queue by itself (infinity: at
    // once, as a device that ignores the rate); 0: only line_sends() does.
    double drain_bytes_per_second = 0;
    // Every read fills what it is given, as /dev/zero would (or a far end that floods).
    bool input_never_runs_dry = false;
    // Runs inside get_modem before it answers: lets a line move between two calls.
    std::function<void()> before_get_modem;

    // ---- what the host backend did ----
    int opens = 0;
    bool is_open = false;
    int set_line_calls = 0;
    LineSettings line;
    bool break_on = false;
    std::string sent;  // everything written, in order

    // ---- the far end ----
    void drive(int input, bool level) {
        std::lock_guard<std::mutex> lock(m_);
        int before = inputs_now();
        far_inputs_ = level ? (far_inputs_ | input) : (far_inputs_ & ~input);
        changed(before);
    }
    void pulse(int input) {
        bool high = (far_inputs_ & input) != 0;
        drive(input, !high);
        drive(input, high);
    }
    // The line takes everything queued; the shift register empties too when `idle`.
    void line_sends(bool idle) {
        std::lock_guard<std::mutex> lock(m_);
        queued_ = 0;
        shifting_ = !idle;
    }
    void arrive(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_);
        incoming_ += bytes;
    }
    int modem_out() {
        std::lock_guard<std::mutex> lock(m_);
        return modem_out_;
    }
    int waits_entered() {
        std::lock_guard<std::mutex> lock(m_);
        return waits_entered_;
    }
    bool armed() {
        std::lock_guard<std::mutex> lock(m_);
        return armed_;
    }
    int queued() {
        std::lock_guard<std::mutex> lock(m_);
        drain();
        return queued_;
    }

    // ---- TtyIo ----
    int open(const std::string&) override {
        std::lock_guard<std::mutex> lock(m_);
        if (open_error) return open_error;
        ++opens;
        is_open = true;
        modem_out_ |= kModemDtr | kModemRts;  // as Linux does on open
        return 0;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(m_);
        is_open = false;
    }
    int set_line(const LineSettings& s) override {
        std::lock_guard<std::mutex> lock(m_);
        line = s;
        ++set_line_calls;
        armed_ = false;
        return 0;
    }
    int get_line(LineSettings* s) override {
        std::lock_guard<std::mutex> lock(m_);
        *s = line;
        return 0;
    }
    int get_modem(int* lines) override {
        if (!has_modem) return 25;  // ENOTTY
        if (before_get_modem) {
            auto hook = std::move(before_get_modem);
            before_get_modem = nullptr;
            hook();
        }
        std::lock_guard<std::mutex> lock(m_);
        *lines = modem_out_ | inputs_now();
        return 0;
    }
    int set_modem(int lines) override {
        if (!has_modem) return 25;
        std::lock_guard<std::mutex> lock(m_);
        int before = inputs_now();
        modem_out_ = lines;
        changed(before);
        return 0;
    }
    int counters(ModemCounters* c) override {
        if (!has_counters) return 25;
        std::lock_guard<std::mutex> lock(m_);
        *c = counts_;
        return 0;
    }
    int wait_modem_change(int) override {
        if (!has_wait) return 25;
        std::unique_lock<std::mutex> lock(m_);
        armed_ = true;
        ++waits_entered_;
        cv_.notify_all();
        unsigned change = change_generation_, interrupt = interrupt_generation_;
        cv_.wait(lock, [&] { return change != change_generation_ || interrupt != interrupt_generation_; });
        return change != change_generation_ ? 0 : 4;  // EINTR
    }
    void interrupt_waits() override {
        std::lock_guard<std::mutex> lock(m_);
        ++interrupt_generation_;
        cv_.notify_all();
    }
    int set_break(bool on) override {
        std::lock_guard<std::mutex> lock(m_);
        break_on = on;
        return 0;
    }
    int write(const uint8_t* bytes, std::size_t count, std::size_t* done) override {
        std::lock_guard<std::mutex> lock(m_);
        drain();
        std::size_t room = buffer_capacity - static_cast<std::size_t>(queued_);
        *done = count < room ? count : room;
        if (*done == 0) return 11;  // EAGAIN
        sent.append(reinterpret_cast<const char*>(bytes), *done);
        queued_ += static_cast<int>(*done);
        counts_.tx += static_cast<int>(*done);
        if (modem_out_ & kModemLoop) incoming_.append(reinterpret_cast<const char*>(bytes), *done);
        return 0;
    }
    int read(uint8_t* bytes, std::size_t capacity, std::size_t* done) override {
        std::lock_guard<std::mutex> lock(m_);
        if (input_never_runs_dry) {
            std::memset(bytes, 0, capacity);
            *done = capacity;
            return 0;
        }
        *done = incoming_.size() < capacity ? incoming_.size() : capacity;
        if (*done == 0) return 11;
        std::memcpy(bytes, incoming_.data(), *done);
        incoming_.erase(0, *done);
        counts_.rx += static_cast<int>(*done);
        return 0;
    }
    int wait_writable(int) override {
        // As if the line had sent a little meanwhile.
        std::lock_guard<std::mutex> lock(m_);
        if (queued_ > 0) --queued_;
        return 0;
    }
    int output_queue(int* bytes) override {
        if (!has_queue) return 25;
        std::lock_guard<std::mutex> lock(m_);
        drain();
        *bytes = queued_;
        return 0;
    }
    int transmitter_empty(bool* empty) override {
        if (!has_lsr) return 25;
        std::lock_guard<std::mutex> lock(m_);
        drain();
        *empty = queued_ == 0 && !shifting_;
        return 0;
    }
    int serial_info(SerialInfo* info) override {
        if (!has_serial) return 25;
        info->type = 4;  // PORT_16550A
        info->port = 0x2f8;
        info->irq = 3;
        info->baud_base = 115200;
        return 0;
    }

private:
    int inputs_now() const {
        if (!(modem_out_ & kModemLoop)) return far_inputs_;
        int in = 0;
        if (modem_out_ & kModemDtr) in |= kModemDsr;
        if (modem_out_ & kModemRts) in |= kModemCts;
        if (modem_out_ & kModemOut1) in |= kModemRi;
        if (modem_out_ & kModemOut2) in |= kModemCd;
        return in;
    }
    // The bytes the line has taken since the last look, at its own rate.
    void drain() {
        auto now = std::chrono::steady_clock::now();
        if (queued_ == 0 || drain_bytes_per_second <= 0) {
            drained_at_ = now;
            return;
        }
        double gone = std::isinf(drain_bytes_per_second)
                          ? queued_
                          : std::floor(std::chrono::duration<double>(now - drained_at_).count() * drain_bytes_per_second);
        if (gone < 1) return;
        if (gone >= queued_) {
            queued_ = 0;
            shifting_ = false;
            drained_at_ = now;
            return;
        }
        queued_ -= static_cast<int>(gone);
        drained_at_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(gone / drain_bytes_per_second));
    }
    // Counts the edges from `before` to now, if armed, and wakes the waiters.
    void changed(int before) {
        int now = inputs_now();
        int moved = before ^ now;
        if (!moved) return;
        if (armed_) {
            if (moved & kModemCts) ++counts_.cts;
            if (moved & kModemDsr) ++counts_.dsr;
            if (moved & kModemCd) ++counts_.dcd;
            if ((moved & kModemRi) && (before & kModemRi)) ++counts_.rng;
        }
        ++change_generation_;
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    int modem_out_ = 0;
    int far_inputs_ = 0;
    ModemCounters counts_;
    bool armed_ = false;
    int waits_entered_ = 0;
    unsigned change_generation_ = 0, interrupt_generation_ = 0;
    int queued_ = 0;
    bool shifting_ = false;
    std::chrono::steady_clock::time_point drained_at_ = std::chrono::steady_clock::now();
    std::string incoming_;
};

}  // namespace host
