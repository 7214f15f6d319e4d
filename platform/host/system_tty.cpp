#include "platform/host/system_tty.h"

// termios2 and BOTHER come from the kernel's header, which clashes with <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <utility>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// get_modem and set_modem pass masks through untranslated, so these bits must equal the kernel's.
static_assert(kModemDtr == TIOCM_DTR && kModemRts == TIOCM_RTS && kModemCts == TIOCM_CTS &&
              kModemCd == TIOCM_CD && kModemRi == TIOCM_RI && kModemDsr == TIOCM_DSR);

namespace {

// The signal that pulls a waiter out of TIOCMIWAIT: it only has to arrive,
// and without SA_RESTART the ioctl returns EINTR.
constexpr int kWakeSignal = SIGUSR2;

// Must exist though it does nothing: SIGUSR2 would by default end the process, and an ignored
// signal would not interrupt the ioctl.
void on_wake_signal(int) {}

void install_wake_signal() {
    static bool installed = false;
    if (installed) return;
    struct sigaction action {};
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(kWakeSignal, &action, nullptr);
    installed = true;
}

// The end signals are caught without SA_RESTART, so that they end a wait:
// a call they cut short is made again, and a signal never changes what the
// line does.
template <typename Call>
auto again_if_interrupted(Call call) {
    decltype(call()) r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

template <typename Arg>
int tty_ioctl(int fd, unsigned long request, Arg arg) {
    return again_if_interrupted([&] { return ioctl(fd, request, arg); }) == 0 ? 0 : errno;
}

}  // namespace

SystemTty::SystemTty() { install_wake_signal(); }

SystemTty::~SystemTty() { close(); }

std::string open_failure(const std::string& path, int error) {
    if (error == ENOTTY) return path + " is not a serial port: not a terminal device";
    return "cannot open " + path + ": " + std::strerror(error);
}

namespace {

bool is_terminal(int fd) {
    struct stat st {};
    termios2 t{};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && tty_ioctl(fd, TCGETS2, &t) == 0;
}

}  // namespace

int SystemTty::open(const std::string& path) {
    close();
    // What is plainly no device is not even opened; a character device is
    // asked the terminal calls once it is.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISCHR(st.st_mode)) return ENOTTY;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    if (!is_terminal(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    fd_ = fd;
    return 0;
}

void SystemTty::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the port closed, so a second close, as from the destructor, does nothing.
    fd_ = -1;
}

namespace {

// The standard constant for a speed that has one, so that stty and other
// tools show it; BOTHER (any whole number) otherwise.
tcflag_t speed_flag(uint32_t speed) {
    static const std::pair<uint32_t, tcflag_t> kStandard[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& [rate, flag] : kStandard)
        if (rate == speed) return flag;
    return BOTHER;
}

}  // namespace

int SystemTty::set_line(const LineSettings& s) {
    termios2 t{};
    if (int e = tty_ioctl(fd_, TCGETS2, &t)) return e;
    t.c_iflag = 0;  // bytes as they come; a break reads as a 0 byte
    t.c_oflag = 0;
    t.c_lflag = 0;
    tcflag_t size = s.data_bits == 5 ? CS5 : s.data_bits == 6 ? CS6 : s.data_bits == 7 ? CS7 : CS8;
    t.c_cflag = size | CREAD | CLOCAL | speed_flag(s.speed);  // input speed 0: the same as output
    if (s.two_stop) t.c_cflag |= CSTOPB;
    switch (s.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    t.c_ospeed = t.c_ispeed = s.speed;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tty_ioctl(fd_, TCSETS2, &t);
}

int SystemTty::get_line(LineSettings* s) {
    termios2 t{};
    if (int e = tty_ioctl(fd_, TCGETS2, &t)) return e;
    switch (t.c_cflag & CSIZE) {
    case CS5: s->data_bits = 5; break;
    case CS6: s->data_bits = 6; break;
    case CS7: s->data_bits = 7; break;
    default: s->data_bits = 8; break;
    }
    s->two_stop = (t.c_cflag & CSTOPB) != 0;
    if (!(t.c_cflag & PARENB))
        s->parity = 'N';
    else if (t.c_cflag & CMSPAR)
        s->parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        s->parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    s->speed = t.c_ospeed;
    return 0;
}

int SystemTty::get_modem(int* lines) { return tty_ioctl(fd_, TIOCMGET, lines); }

int SystemTty::set_modem(int lines) { return tty_ioctl(fd_, TIOCMSET, &lines); }

int SystemTty::counters(ModemCounters* c) {
    serial_icounter_struct k{};
    if (int e = tty_ioctl(fd_, TIOCGICOUNT, &k)) return e;
    c->cts = k.cts;
    c->dsr = k.dsr;
    c->rng = k.rng;
    c->dcd = k.dcd;
    c->rx = k.rx;
    c->tx = k.tx;
    return 0;
}

int SystemTty::wait_modem_change(int lines) {
    waiter_ = pthread_self();
    waiting_.store(true);
    // Not made again on EINTR: that is how interrupt_waits() reaches it.
    int r = ioctl(fd_, TIOCMIWAIT, lines) == 0 ? 0 : errno;
    waiting_.store(false);
    return r;
}

void SystemTty::interrupt_waits() {
    // Aimed at the waiting thread, because a process-wide signal could be delivered to a different
    // one.
    if (waiting_.load()) pthread_kill(waiter_, kWakeSignal);
}

int SystemTty::set_break(bool on) { return tty_ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, 0); }

int SystemTty::write(const uint8_t* bytes, std::size_t count, std::size_t* done) {
    *done = 0;
    ssize_t n = again_if_interrupted([&] { return ::write(fd_, bytes, count); });
    if (n < 0) return errno;
    *done = static_cast<std::size_t>(n);
    return 0;
}

int SystemTty::read(uint8_t* bytes, std::size_t capacity, std::size_t* done) {
    *done = 0;
    ssize_t n = again_if_interrupted([&] { return ::read(fd_, bytes, capacity); });
    if (n < 0) return errno;
    *done = static_cast<std::size_t>(n);
    return 0;
}

int SystemTty::wait_writable(int timeout_ms) {
    pollfd p{fd_, POLLOUT, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n < 0) return errno;
    // poll reports a timeout as 0, which would read as success here, so it becomes ETIMEDOUT.
    return n == 0 ? ETIMEDOUT : 0;
}

int SystemTty::output_queue(int* bytes) { return tty_ioctl(fd_, TIOCOUTQ, bytes); }

int SystemTty::transmitter_empty(bool* empty) {
    unsigned lsr = 0;
    if (int e = tty_ioctl(fd_, TIOCSERGETLSR, &lsr)) return e;
    *empty = (lsr & TIOCSER_TEMT) != 0;
    return 0;
}

int SystemTty::serial_info(SerialInfo* info) {
    serial_struct s{};
    if (int e = tty_ioctl(fd_, TIOCGSERIAL, &s)) return e;
    info->type = s.type;
    info->port = s.port;
    info->irq = s.irq;
    info->baud_base = s.baud_base;
    return 0;
}

}  // namespace host
