// Where the PC model keeps things in real memory: the made-up but PC-like
// code addresses of the BIOS's and DOS's own routines, and the BIOS data area.
#pragma once

#include <cstdint>

namespace machine::layout {

// Code addresses, segment << 16 | offset.
constexpr uint32_t kBiosTimerAddress = 0xF000FEA5;  // INT 08h
constexpr uint32_t kBiosIretAddress = 0xF000FF53;   // a lone IRET
constexpr uint32_t kBiosIrqAddress = 0xF000FF23;    // EOI for an unclaimed IRQ
constexpr uint32_t kDosBreakAddress = 0x00700200;   // DOS's own INT 23h
constexpr uint32_t kProgramCodeSegment = 0x1000;

constexpr uint32_t kTicksPerDay = 1573040;  // 0x1800B0
constexpr uint32_t kBiosData = 0x400;
constexpr uint32_t kTickCount = kBiosData + 0x6C;
constexpr uint32_t kMidnightFlag = kBiosData + 0x70;
constexpr uint32_t kBreakFlag = kBiosData + 0x71;

}  // namespace machine::layout
