// The 8259A master: edge-triggered requests, masking, fixed priority, EOI and
// the register reads, as scenarios of steps against one controller.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/chips/pic.h"

namespace {

using machine::Pic;

// The first five operations drive the controller and read only `arg`; the others compare a result
// with `expect`. Ack does both: it also takes the request into service, so its place in a list
// changes what the later steps see.
enum class Op {
    Raise,      // input `arg` goes high
    Lower,      // input `arg` goes low
    // Going low first makes a fresh edge even if the input was already high, and ending high keeps
    // the request from being withdrawn.
    Pulse,      // a dip: low then high again, as the timer's OUT0 drives IRQ0
    // 0x20 ends the service of the highest priority in service, 0x64 that of IRQ4 alone (0x60 plus
    // the level). 0x0B makes offset 0 read the ISR, and 0x0A the IRR again. A value with bit 4
    // set, such as 0x11, starts initialisation.
    Command,    // write `arg` to offset 0
    // Normally the new mask, one bit per IRQ, set meaning blocked. After an initialisation command
    // the next writes are setup words instead: three after 0x11, two after 0x13, one after 0x12.
    // Only the write after those is the mask, so dropping one shifts the meaning of the rest.
    Data,       // write `arg` to offset 1
    // The IRQ number that would be delivered now, or -1 when nothing is deliverable, be it for
    // want of a request, a mask bit or a service in progress.
    Pending,    // pending() == expect
    // The expected value is the vector, base plus IRQ number: with the base 08h after reset, IRQ4
    // gives 0x0C.
    Ack,        // acknowledge() == expect
    ReadPort0,  // read(0) == expect
    ReadPort1,  // read(1) == expect
};

// Both numbers are always given; the one the operation does not read is filled with kUnused.
struct Step {
    Op op;
    int arg;
    int expect;
};

struct Scenario {
    // Also becomes part of the test's name, so two scenarios must differ in more than punctuation.
    const char* name;
    std::vector<Step> steps;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Marks a field nobody reads, to set it apart from a 0 that is really expected.
constexpr int kUnused = 0;

// Each scenario starts from a fresh reset, where the mask is 0xB8: bits 3, 4, 5 and 7 are set, so
// those IRQs are blocked. That is why scenarios that need them delivered first write 0x00 or
// another mask to offset 1. Register values are bit sets too: 0x12 read from the ISR means IRQ1
// and IRQ4 are both in service.
const Scenario kScenarios[] = {
    {"after reset IRQ0 1 2 6 are open and vectors start at 08h",
     {{Op::ReadPort1, kUnused, 0xB8},
      {Op::ReadPort0, kUnused, 0x00},
      {Op::Pulse, 0, kUnused},
      {Op::Ack, kUnused, 0x08},
      {Op::Command, 0x20, kUnused},
      {Op::Pulse, 6, kUnused},
      {Op::Ack, kUnused, 0x0E},
      {Op::Command, 0x20, kUnused},
      {Op::Pulse, 4, kUnused},
      {Op::Pending, kUnused, -1}}},
    {"an input held high requests once",
     {{Op::Data, 0x00, kUnused},
      {Op::Raise, 4, kUnused},
      {Op::Ack, kUnused, 0x0C},
      {Op::Command, 0x20, kUnused},
      {Op::Raise, 4, kUnused},
      {Op::Pending, kUnused, -1},
      {Op::Lower, 4, kUnused},
      {Op::Pending, kUnused, -1},
      {Op::Raise, 4, kUnused},
      {Op::Pending, kUnused, 4}}},
    {"a pulse stays latched while the input stays high",
     {{Op::Pulse, 0, kUnused}, {Op::ReadPort0, kUnused, 0x01}, {Op::Pending, kUnused, 0}}},
    {"a request whose input falls before the acknowledge is withdrawn",
     {{Op::Data, 0x00, kUnused},
      {Op::Raise, 4, kUnused},
      {Op::Pending, kUnused, 4},
      {Op::Lower, 4, kUnused},
      {Op::ReadPort0, kUnused, 0x00},
      {Op::Pending, kUnused, -1}}},
    {"a masked request latches and is delivered when unmasked",
     {{Op::Pulse, 4, kUnused},
      {Op::ReadPort0, kUnused, 0x10},
      {Op::Pending, kUnused, -1},
      {Op::Data, 0xA8, kUnused},
      {Op::ReadPort1, kUnused, 0xA8},
      {Op::Pending, kUnused, 4},
      {Op::Ack, kUnused, 0x0C},
      {Op::ReadPort0, kUnused, 0x00}}},
    {"the lowest number wins",
     {{Op::Data, 0x00, kUnused},
      {Op::Pulse, 7, kUnused},
      {Op::Pulse, 3, kUnused},
      {Op::Pulse, 5, kUnused},
      {Op::Ack, kUnused, 0x0B},
      {Op::Command, 0x20, kUnused},
      {Op::Ack, kUnused, 0x0D},
      {Op::Command, 0x20, kUnused},
      {Op::Ack, kUnused, 0x0F},
      {Op::Command, 0x20, kUnused},
      {Op::Pending, kUnused, -1}}},
    {"in service blocks equal and lower priority until EOI, not higher",
     {{Op::Data, 0x00, kUnused},
      {Op::Pulse, 3, kUnused},
      {Op::Ack, kUnused, 0x0B},
      {Op::Pulse, 3, kUnused},
      {Op::Pulse, 5, kUnused},
      {Op::Pending, kUnused, -1},
      {Op::Pulse, 0, kUnused},
      {Op::Pending, kUnused, 0},
      {Op::Ack, kUnused, 0x08},
      {Op::Pending, kUnused, -1},
      {Op::Command, 0x20, kUnused},  // ends IRQ0's service; IRQ3 still in service
      {Op::Pending, kUnused, -1},
      {Op::Command, 0x20, kUnused},
      {Op::Pending, kUnused, 3}}},
    {"a masked IRQ in service still blocks lower ones",
     {{Op::Data, 0x00, kUnused},
      {Op::Pulse, 3, kUnused},
      {Op::Ack, kUnused, 0x0B},
      {Op::Data, 0x08, kUnused},
      {Op::Pulse, 4, kUnused},
      {Op::Pending, kUnused, -1}}},
    {"non-specific EOI clears the highest ISR bit; OCW3 reads ISR",
     {{Op::Data, 0x00, kUnused},
      {Op::Pulse, 4, kUnused},
      {Op::Ack, kUnused, 0x0C},
      {Op::Pulse, 1, kUnused},
      {Op::Ack, kUnused, 0x09},
      {Op::Command, 0x0B, kUnused},
      {Op::ReadPort0, kUnused, 0x12},
      {Op::Command, 0x20, kUnused},
      {Op::ReadPort0, kUnused, 0x10},
      {Op::Command, 0x20, kUnused},
      {Op::ReadPort0, kUnused, 0x00},
      {Op::Pulse, 6, kUnused},
      {Op::Command, 0x0A, kUnused},
      {Op::ReadPort0, kUnused, 0x40}}},
    {"specific EOI clears only its own bit",
     {{Op::Data, 0x00, kUnused},
      {Op::Pulse, 4, kUnused},
      {Op::Ack, kUnused, 0x0C},
      {Op::Pulse, 1, kUnused},
      {Op::Ack, kUnused, 0x09},
      {Op::Command, 0x64, kUnused},
      {Op::Command, 0x0B, kUnused},
      {Op::ReadPort0, kUnused, 0x02}}},
    {"initialisation words set a new vector base and clear the mask",
     {{Op::Command, 0x11, kUnused},
      {Op::Data, 0x20, kUnused},
      {Op::Data, 0x04, kUnused},
      {Op::Data, 0x01, kUnused},
      {Op::ReadPort1, kUnused, 0x00},
      {Op::Data, 0xFE, kUnused},
      {Op::ReadPort1, kUnused, 0xFE},
      {Op::Pulse, 0, kUnused},
      {Op::Ack, kUnused, 0x20}}},
    {"single mode without ICW4: the next offset-1 write is the mask",
     {{Op::Command, 0x12, kUnused},
      {Op::Data, 0x50, kUnused},
      {Op::Data, 0xFD, kUnused},
      {Op::ReadPort1, kUnused, 0xFD},
      {Op::Pulse, 1, kUnused},
      {Op::Ack, kUnused, 0x51}}},
    {"acknowledge without a request gives IR7's vector and no ISR bit",
     {{Op::Ack, kUnused, 0x0F}, {Op::Command, 0x0B, kUnused}, {Op::ReadPort0, kUnused, 0x00}}},
    {"automatic EOI: nothing stays in service, the next request waits at once",
     {{Op::Command, 0x13, kUnused},
      {Op::Data, 0x08, kUnused},
      {Op::Data, 0x03, kUnused},
      {Op::Data, 0x00, kUnused},
      {Op::Pulse, 5, kUnused},
      {Op::Pulse, 3, kUnused},
      {Op::Ack, kUnused, 0x0B},
      {Op::Pending, kUnused, 5},
      {Op::Ack, kUnused, 0x0D},
      {Op::Pending, kUnused, -1},
      {Op::Command, 0x0B, kUnused},
      {Op::ReadPort0, kUnused, 0x00}}},
};

class PicScenario : public testing::TestWithParam<Scenario> {};

// A twin takes each dip through pulse(), the machine's own quick form: both
// must stay alike.
TEST_P(PicScenario, Steps) {
    Pic pic, twin;
    pic.reset();
    twin.reset();
    int index = 0;
    for (const Step& step : GetParam().steps) {
        // Numbered from 0 within the scenario. The trace lasts to the end of the loop body, so it
        // also labels the comparisons after the switch.
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.op) {
        case Op::Raise:
            pic.set_input(step.arg, true);
            twin.set_input(step.arg, true);
            break;
        case Op::Lower:
            pic.set_input(step.arg, false);
            twin.set_input(step.arg, false);
            break;
        case Op::Pulse:
            // The order matters: high then low would leave the input low and withdraw the request.
            pic.set_input(step.arg, false);
            pic.set_input(step.arg, true);
            twin.pulse(step.arg);
            break;
        case Op::Command:
            pic.write(0, static_cast<uint8_t>(step.arg));
            twin.write(0, static_cast<uint8_t>(step.arg));
            break;
        case Op::Data:
            pic.write(1, static_cast<uint8_t>(step.arg));
            twin.write(1, static_cast<uint8_t>(step.arg));
            break;
        case Op::Pending: EXPECT_EQ(pic.pending(), step.expect); break;
        case Op::Ack:
            EXPECT_EQ(pic.acknowledge(), step.expect);
            // The twin must acknowledge too, because this changes its state; otherwise its IRR and
            // ISR would part from the other's here.
            EXPECT_EQ(twin.acknowledge(), step.expect);
            break;
        case Op::ReadPort0: EXPECT_EQ(pic.read(0), step.expect); break;
        case Op::ReadPort1: EXPECT_EQ(pic.read(1), step.expect); break;
        }
        // Compared after every step, not just at the end, so a difference is reported at the step
        // that caused it.
        EXPECT_EQ(twin.irr(), pic.irr());
        EXPECT_EQ(twin.isr(), pic.isr());
        EXPECT_EQ(twin.imr(), pic.imr());
        EXPECT_EQ(twin.pending(), pic.pending());
    }
}

// The last argument builds each test's name from the scenario's, as googletest allows no spaces or
// punctuation there.
INSTANTIATE_TEST_SUITE_P(Pic, PicScenario, testing::ValuesIn(kScenarios), [](const auto& info) {
    std::string name;
    // "the lowest number wins" becomes "the_lowest_number_wins". The cast is needed because
    // isalnum is undefined for negative char values.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
