// The kit's door to the simulated machine's quick paths: loops stated whole,
// whose passes the machine may make in one step where nothing can change
// between them. Only the kit includes this; a program states its loop
// through the kit (wait_for_msr_level, cpu_passes, wait_until), and the kit,
// not the program, knows about skipping. Each call does nothing on the real
// clock and where every access is traced.
#pragma once

#include <cstdint>

namespace platform {

// For a count-down loop of cpu_pass() and nothing else: up to `most` of its
// passes, those before anything can fall due, made at once at the same cost
// in time; the result is how many. None when the next pass reaches a moment
// something happens.
uint32_t skip_quiet_cpu_passes(uint32_t most);
// For a loop whose every pass is `loads` shared loads and nothing else: the
// passes that would come before a handler can run (and so would load the same
// values) are made at once, at the same cost in time.
void skip_unchanging_passes(unsigned loads);
// For a loop whose every pass is `key_checks` BIOS key checks (INT 16h 01h),
// then one IN from `port`, then `shared_loads` loads of Shared variables
// that only handlers change, and which goes on while no key waits (when it
// checks for one), (value & mask) != level and the loads find what they
// found: the passes that would find no key and read a value it goes on at,
// with nothing else changing, are made at once, at the same cost in time and
// with the reads' effects. Call it at the end of a pass that went on. Where
// the line cannot promise its inputs, it does nothing.
void skip_unchanging_port_passes(uint16_t port, uint8_t mask, uint8_t level, unsigned key_checks,
                                 unsigned shared_loads = 0);

}  // namespace platform
