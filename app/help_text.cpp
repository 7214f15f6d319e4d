/*
 * Holds the text for the end of two commands' help, as raw strings that are shown as they stand.
 * Nothing here is computed from the code that reads these forms, so a change to an accepted form,
 * a default or an exit status has to be repeated here by hand.
 */
#include "app/help_text.h"

namespace app {

// The raw string ends at the first closing parenthesis followed directly by a double quote, so
// that pair cannot occur in the text; other quotes need no escape. As an example of the forms,
// "cts=square:120:25" is a 120 Hz square on CTS with 25 per cent duty.
std::string sim_help_footer() {
    return R"(The options come before PROGRAM, and -- ends them; ARGS are the instrument's own.

Line sources (--line L=SRC; L is cts, dsr, dcd or ri, com1.L or com2.L for one port):
  low, high                    a steady level
  square:HZ[:DUTY[:PHASE]]     DUTY in per cent (default 50), PHASE the time of a rising edge
  steps:T=V,...                level V (0 or 1) from time T on, 0 before the first step
  bits:FILE:HZ                 a bit-stream file from time 0, HZ samples a second, bit 7 first
  vcd:FILE:SIGNAL              a 1-bit signal of a VCD file (its name or a tail, e.g. com1_dtr)

Converter sources (--adc SRC):
  volts:V                      a steady voltage
  celsius:T                    a 10 mV per degree sensor at T degrees
  sine:HZ:OFFSET:AMPLITUDE     volts
  square:HZ:LOW:HIGH           volts, high for the first half of each period
  steps:T=V,...                V volts from time T on, 0 before the first step
  audio:FILE[:VOLTS]           a sound file's first channel, -1..1 onto 0..VOLTS (default 2.48)

Wires (--wire OUT:IN[:inv]): OUT dtr, rts, txd, out1 or out2; IN cts, dsr, dcd or ri;
  com1. or com2. before either picks a port; inv inverts.

Key scripts (--keys "TIME:KEY TIME:KEY ..."): TIME such as 1.5s, 250ms, 20us, 100ns (no unit:
  seconds), never going back; KEY one character, 'quoted text' or "quoted text" (a key for each
  character), ^C or another ^letter, ^BREAK (Ctrl-Break), or a key name (any case):
  ESC ENTER SPACE BS TAB F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12
  UP DOWN LEFT RIGHT HOME END PGUP PGDN INS DEL

Faults (--fault): SERVICE=N fails the first call of SERVICE with I/O error N (1 to 255),
  SERVICE:K=N its K-th call; services console, create, open, read, write, close.
  disk-full=BYTES: the disk takes BYTES bytes in all.

A paced run (--realtime): Ctrl-C is the program's key; Ctrl-C three times within a second ends it.

Exit status: the program's exit code; 2 a launcher error; 124 cut off (--until, or no key can
  come any more); 130 the break key.
)";
}

// Key scripts are described only in sim_help_footer, to which this text points, so that passage
// has to stay there. Status 130 differs between the two: here it is 128 + 2 for SIGINT, there the
// break key.
std::string run_help_footer() {
    return R"(Key scripts and times as for sim ('linelab sim --help'). A device that is this machine's
kernel console is refused unless --allow-console is given. Ctrl-C is the program's key;
Ctrl-C three times within a second ends the run.

Exit status: the program's exit code; 2 a launcher error or a port that cannot be opened;
  124 cut off (--until); 128 + N signal N (SIGINT 130, SIGHUP 129, SIGTERM 143).
)";
}

}  // namespace app
