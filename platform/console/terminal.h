// The terminal as the PC's keyboard: raw mode for as long as the object
// lives (and back to normal on every way out, fatal signals included), and
// the terminal's key sequences turned into PC key codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

struct PcKey {
    uint16_t code;    // scan << 8 | character
    bool ctrl_break;  // Ctrl-\ stands for Ctrl-Break, which a terminal lacks
};

// While it lives, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT and SIGSEGV put
// the terminal back before they end the process - those whose handling is
// still the default: a handler someone installed is left alone. Under job
// control it keeps to the foreground: started in the background it waits,
// stopped, for it (unless a signal ends the wait first), reads no key while
// in the background, and takes raw mode again when continued.
class TerminalKeyboard {
public:
    // Raw mode on standard input when it is a terminal; keys are read either way.
    TerminalKeyboard();
    ~TerminalKeyboard();
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    // Keys typed since the last call (never blocks). `now_ms` lets a lone ESC
    // wait briefly for the rest of a sequence.
    std::vector<PcKey> poll(uint64_t now_ms);
    bool open() const { return !closed_; }
    // Standard input is a terminal: a person may be typing.
    bool terminal() const { return terminal_; }

private:
    std::string pending_;
    uint64_t pending_since_ms_ = 0;
    bool terminal_ = false;  // a raw terminal's read() of 0 bytes is "no key now", not the end
    bool closed_ = false;
};

// What one terminal byte sequence is to the PC.
enum class TypedKind {
    key,      // *key is the PC key
    ignored,  // a sequence the PC has no key for (an unknown escape sequence, a stray byte)
    refused,  // a character that code page 852 has no code for
};

// Decodes one terminal byte sequence at the start of `bytes`; returns how many
// bytes it took (0 when more are needed to decide). Text is UTF-8; letters
// outside ASCII reach the PC in code page 852.
std::size_t decode_terminal_key(const std::string& bytes, bool final, PcKey* key, TypedKind* kind);

// Puts the terminal back as it was (safe to call from a signal handler).
void restore_terminal();

}  // namespace console
