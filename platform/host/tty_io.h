// The tty calls the host backend makes on a serial port, behind one small
// interface: the real ioctls on a device (SystemTty), or a test double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Modem lines, with the values of the kernel's TIOCM_* bits.
constexpr int kModemDtr = 0x002;
constexpr int kModemRts = 0x004;
constexpr int kModemCts = 0x020;
constexpr int kModemCd = 0x040;
constexpr int kModemRi = 0x080;
constexpr int kModemDsr = 0x100;
constexpr int kModemOut1 = 0x2000;
constexpr int kModemOut2 = 0x4000;
constexpr int kModemLoop = 0x8000;
constexpr int kModemInputs = kModemCts | kModemDsr | kModemRi | kModemCd;

// TIOCGICOUNT: edges counted by the driver's interrupt handler (an 8250
// counts RI only on 1 -> 0) and bytes moved.
struct ModemCounters {
    int cts = 0, dsr = 0, rng = 0, dcd = 0;
    int rx = 0, tx = 0;
};

// What termios2 carries of the UART's line settings.
struct LineSettings {
    uint32_t speed = 9600;  // bits per second (BOTHER: any whole number)
    int data_bits = 8;      // 5..8
    char parity = 'N';      // N, O, E, M (mark), S (space)
    bool two_stop = false;
    bool operator==(const LineSettings&) const = default;
};

// TIOCGSERIAL, for the probe.
struct SerialInfo {
    int type = 0;
    unsigned port = 0;
    int irq = 0;
    int baud_base = 0;
};

// Every call returns 0 or an errno value.
class TtyIo {
public:
    virtual ~TtyIo() = default;
    // Read and write, not as controlling terminal, non-blocking. Only a
    // terminal device is a port: anything else (a regular file, a FIFO, a
    // folder, /dev/zero) is ENOTTY, and nothing is written to it.
    virtual int open(const std::string& path) = 0;
    virtual void close() = 0;
    // termios2: raw bytes both ways, receiver on, modem lines ignored by the
    // tty layer (CLOCAL), no hang-up on close, the speed exact (BOTHER).
    virtual int set_line(const LineSettings& settings) = 0;
    virtual int get_line(LineSettings* settings) = 0;
    virtual int get_modem(int* lines) = 0;   // TIOCMGET
    virtual int set_modem(int lines) = 0;    // TIOCMSET
    virtual int counters(ModemCounters* counters) = 0;  // TIOCGICOUNT
    // TIOCMIWAIT on `lines`: blocks until one of them changes. EINTR after
    // interrupt_waits() (or any signal).
    virtual int wait_modem_change(int lines) = 0;
    // Makes every wait_modem_change() under way return; one that starts
    // afterwards blocks again.
    virtual void interrupt_waits() = 0;
    virtual int set_break(bool on) = 0;      // TIOCSBRK / TIOCCBRK
    // EAGAIN when the output buffer is full; *done bytes were taken.
    virtual int write(const uint8_t* bytes, std::size_t count, std::size_t* done) = 0;
    virtual int read(uint8_t* bytes, std::size_t capacity, std::size_t* done) = 0;
    virtual int wait_writable(int timeout_ms) = 0;
    virtual int output_queue(int* bytes) = 0;          // TIOCOUTQ
    virtual int transmitter_empty(bool* empty) = 0;    // TIOCSERGETLSR
    virtual int serial_info(SerialInfo* info) = 0;     // TIOCGSERIAL
};

// Why `path` is no port, for the one line that says so.
std::string open_failure(const std::string& path, int error);

}  // namespace host
