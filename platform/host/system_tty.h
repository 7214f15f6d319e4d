// The tty calls on a real device node.
#pragma once

#include <atomic>
#include <pthread.h>

#include "platform/host/tty_io.h"

namespace host {

// Owns one descriptor for a serial device, from open until close, a reopen or destruction. One
// thread may block in wait_modem_change while another calls interrupt_waits; the last two fields
// serve that pair.
class SystemTty : public TtyIo {
public:
    SystemTty();
    ~SystemTty() override;
    // A copy would hold the same descriptor, and both destructors would close it.
    SystemTty(const SystemTty&) = delete;
    SystemTty& operator=(const SystemTty&) = delete;

    int open(const std::string& path) override;
    void close() override;
    int set_line(const LineSettings& settings) override;
    int get_line(LineSettings* settings) override;
    int get_modem(int* lines) override;
    int set_modem(int lines) override;
    int counters(ModemCounters* counters) override;
    int wait_modem_change(int lines) override;
    void interrupt_waits() override;
    int set_break(bool on) override;
    int write(const uint8_t* bytes, std::size_t count, std::size_t* done) override;
    int read(uint8_t* bytes, std::size_t capacity, std::size_t* done) override;
    int wait_writable(int timeout_ms) override;
    int output_queue(int* bytes) override;
    int transmitter_empty(bool* empty) override;
    int serial_info(SerialInfo* info) override;

    // Lent for polling and the like; -1 while closed, and still owned here.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> waiting_{false};
    // Meaningful only while waiting_ is true.
    pthread_t waiter_{};
};

}  // namespace host
