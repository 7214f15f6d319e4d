/*
 * Joins the inputs of COM1 and COM2 to signal sources, to wires from output pins and to
 * converters, and tells each port's reader the input levels and which of them changed. An input
 * with a source is worked out when it is looked at; a driven one is moved when an output pin
 * changes or when its driver's own time comes. Adding a connection ends in rebuild and
 * rebuild_wires, which flatten it into the tables the run walks. Starting levels are taken for
 * time 0 from the pins as they then stand, so connections belong before the run.
 */
#include "platform/bench/bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/bench/tlc549.h"
#include "platform/record/line_names.h"

namespace bench {

namespace {

using machine::kNever;

using record::kInputs;
using record::kOutputs;
using record::InputLine;
using record::OutputLine;

// Text for the messages only: find_input and find_output_pin go by kInputs and kOutputs, so a line
// added there must be added here by hand.
constexpr std::string_view kInputList = "cts, dsr, dcd, ri";
constexpr std::string_view kOutputList = "dtr, rts, txd, out1, out2";
// Before the UART's reset says otherwise: everything off, TxD at mark.
constexpr uint8_t kIdlePins = machine::kPinTxd;

// Inputs are numbered from 0 in the order of the level bits, and the delta bits keep the same
// order: input 2 has the level bit kInCts << 2 and the delta bit kDeltaCts << 2.
uint8_t level_bit(int input) { return static_cast<uint8_t>(machine::kInCts << input); }
uint8_t delta_bit(int input) { return static_cast<uint8_t>(machine::kDeltaCts << input); }

int find_input(std::string_view name) {
    for (const InputLine& in : kInputs)
        if (in.name == name) return in.input;
    return -1;
}

std::string_view input_name(int input) {
    for (const InputLine& in : kInputs)
        if (in.input == input) return in.name;
    return "?";
}

int find_output_pin(std::string_view name) {
    for (const OutputLine& out : kOutputs)
        if (out.name == name) return out.pin;
    return -1;
}

// "com1.dsr" -> port 0 and "dsr"; "dsr" -> port -1 (both) and "dsr".
bool split_port(std::string_view text, int* port_index, std::string_view* name) {
    *port_index = -1;
    *name = text;
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return true;
    // Whatever else stands before the dot is refused, the empty port of ".dsr" too. The name is
    // not checked here; the callers look it up.
    std::string_view port = text.substr(0, dot);
    *name = text.substr(dot + 1);
    if (port == "com1") *port_index = 0;
    else if (port == "com2") *port_index = 1;
    else return false;
    return true;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// An input that follows one output pin of either port. It has no timing of its own, so its level
// is a function of the pins alone and the time is ignored.
class Wire : public InputDriver {
public:
    Wire(int from_port, uint8_t pin, bool inverted) : from_port_(from_port), pin_(pin), inverted_(inverted) {}
    bool level_after(Time, const std::array<uint8_t, 2>& pins) override {
        // Comparing with inverted_ flips the level: a pin that is set gives true, and true != true
        // is false on an inverted wire.
        return ((pins[from_port_] & pin_) != 0) != inverted_;
    }
    uint8_t pins_followed(int port_index) const override { return port_index == from_port_ ? pin_ : 0; }
    int from_port() const { return from_port_; }
    uint8_t pin() const { return pin_; }
    bool inverted() const { return inverted_; }

private:
    int from_port_;
    uint8_t pin_;
    bool inverted_;
};

}  // namespace

// The pins must be idle before the first plug, which works out an input's starting level from
// them.
Bench::Bench() : ports_{Port(this, 0), Port(this, 1)} { pins_.fill(kIdlePins); }

Bench::~Bench() = default;

// Sets the source of one input, on both ports when the option names none. Everything is parsed
// before a port is touched, so a refused option changes nothing.
bool Bench::add_line(const std::string& option, std::string* error) {
    std::size_t equals = option.find('=');
    if (equals == std::string::npos) {
        *error = "linelab: --line " + quoted(option) + ": expected INPUT=SOURCE, e.g. dsr=square:1000";
        return false;
    }
    int port_index;
    std::string_view name;
    if (!split_port(std::string_view(option).substr(0, equals), &port_index, &name)) {
        *error = "linelab: --line " + quoted(option) + ": the port is com1 or com2";
        return false;
    }
    int input = find_input(name);
    if (input < 0) {
        *error = "linelab: --line " + quoted(option) + ": " + quoted(name) + " is not an input (" +
                 std::string(kInputList) + ")";
        return false;
    }
    std::string source_error;
    std::shared_ptr<const LineSource> source = parse_line_source(option.substr(equals + 1), &source_error);
    if (!source) {
        *error = "linelab: " + source_error;
        return false;
    }
    for (int p = 0; p < 2; ++p) {
        if (port_index >= 0 && p != port_index) continue;
        // Both ports may share one source. A second --line for the same input replaces the first,
        // and an input that also has a driver ignores its source.
        ports_[p].sources[input] = source;
        // The port's table keeps a plain pointer to the source, which the assignment above may
        // just have freed, so it is rebuilt at once.
        ports_[p].rebuild();
    }
    rebuild_wires();
    return true;
}

bool Bench::add_wire(const std::string& option, std::string* error) {
    auto fail = [&](const std::string& what) {
        *error = "linelab: --wire " + quoted(option) + ": " + what;
        return false;
    };
    std::string_view text = option;
    std::size_t first = text.find(':');
    if (first == std::string_view::npos) return fail("expected OUT:IN[:inv], e.g. dtr:dsr");
    std::size_t second = text.find(':', first + 1);
    std::string_view from_text = text.substr(0, first);
    // With no second ':' the count is npos, which takes the rest of the text. In "dtr:dsr:inv"
    // first is 3 and second is 7, so the count is 7 - 3 - 1 = 3, "dsr".
    std::string_view to_text = text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    bool inverted = false;
    if (second != std::string_view::npos) {
        if (text.substr(second + 1) != "inv") return fail("the only wire option is inv");
        inverted = true;
    }

    int from_port, to_port;
    std::string_view from_name, to_name;
    if (!split_port(from_text, &from_port, &from_name) || !split_port(to_text, &to_port, &to_name))
        return fail("the port is com1 or com2");
    // With ports on both ends the wire may cross from one port to the other; with none, each port
    // is wired to itself. One port alone would leave the other end open to doubt.
    if ((from_port < 0) != (to_port < 0)) return fail("give the port on both ends or on neither");
    int pin = find_output_pin(from_name);
    if (pin < 0) return fail(quoted(from_name) + " is not an output (" + std::string(kOutputList) + ")");
    int input = find_input(to_name);
    if (input < 0) return fail(quoted(to_name) + " is not an input (" + std::string(kInputList) + ")");

    // Checked on both ports first, so a refused wire leaves nothing behind.
    for (int p = 0; p < 2; ++p)
        if ((to_port < 0 || p == to_port) && ports_[p].driven[input].driver)
            return fail("com" + std::to_string(p + 1) + "." + std::string(to_name) + " is already driven");
    for (int p = 0; p < 2; ++p) {
        if (to_port >= 0 && p != to_port) continue;
        int source_port = from_port >= 0 ? from_port : p;
        std::string unused;
        // The check above has already found these inputs free, so plug cannot refuse and its
        // message is not needed.
        plug(p, input, std::make_unique<Wire>(source_port, static_cast<uint8_t>(pin), inverted), &unused);
    }
    return true;
}

// Gives an input its driver, which the input then owns. An input takes one driver at most; a
// second is refused and the first stays.
bool Bench::plug(int port_index, int input, std::unique_ptr<InputDriver> driver, std::string* error) {
    DrivenInput& in = ports_[port_index].driven[input];
    if (in.driver) {
        *error = "com" + std::to_string(port_index + 1) + "." + std::string(input_name(input)) + " is already driven";
        return false;
    }
    in.level = driver->level_after(0, pins_);
    in.by_itself = driver->changes_by_itself();
    // A wire's port, pin and inversion are copied out so that the run can work out its level
    // without a virtual call. For other drivers wire_port stays negative, which is how the rest of
    // the code tells them apart.
    if (const Wire* wire = dynamic_cast<const Wire*>(driver.get())) {
        in.wire_port = wire->from_port();
        in.wire_pin = wire->pin();
        in.wire_inverted = wire->inverted();
    }
    // Both casts look through the pointer, so they must come before the move below, which leaves
    // it null.
    in.converter = dynamic_cast<Tlc549*>(driver.get());
    in.driver = std::move(driver);
    ports_[port_index].rebuild();
    rebuild_wires();
    return true;
}

// Puts a converter on CTS of each port and an inverted wire from TxD on DCD, all or nothing: the
// four inputs are checked before the first is plugged. The two chips share one analogue input.
bool Bench::add_converter(std::shared_ptr<const AnalogSource> input, std::string* error) {
    for (int p = 0; p < 2; ++p)
        for (int in : {kInputCts, kInputDcd})
            if (ports_[p].driven[in].driver) {
                *error = "linelab: --adc: com" + std::to_string(p + 1) + "." + std::string(input_name(in)) +
                         " is already driven by a wire";
                return false;
            }
    for (int p = 0; p < 2; ++p) {
        auto chip = std::make_unique<Tlc549>(p, input);
        // A plain pointer for report_to and lines_at_start; the chip itself belongs to the CTS
        // input from the next line on.
        converters_[p] = chip.get();
        plug(p, kInputCts, std::move(chip), error);
        plug(p, kInputDcd, std::make_unique<Wire>(p, machine::kPinTxd, true), error);
    }
    return true;
}

bool Bench::has_any_connection() const {
    for (const Port& port : ports_)
        for (int input = 0; input < 4; ++input)
            if (port.sources[input] || port.driven[input].driver) return true;
    return false;
}

machine::LineSide* Bench::port(int index) { return &ports_[index]; }

// Hands the tap to the converters that exist now, so it is called after add_converter. Port
// changes read tap_ when they happen.
void Bench::report_to(LineTap* tap) {
    tap_ = tap;
    for (Tlc549* converter : converters_)
        if (converter) converter->report_to(tap);
}

// The state a recording starts from, so it is taken before the run moves the pins. The source
// pointers in it still belong to the bench, which must outlive them; a driven input gives its
// level and no source.
std::array<record::PortLines, 2> Bench::lines_at_start() const {
    std::array<record::PortLines, 2> lines;
    for (int p = 0; p < 2; ++p) {
        lines[p].pins = pins_[p];
        for (int input = 0; input < 4; ++input) {
            const DrivenInput& in = ports_[p].driven[input];
            lines[p].inputs[input] = {in.driver != nullptr, in.level,
                                      in.driver ? nullptr : ports_[p].sources[input].get()};
        }
        if (converters_[p]) {
            lines[p].converter = true;
            lines[p].converter_volts = converters_[p]->input_at(0);
        }
    }
    return lines;
}

// Called when a port's outputs move. With wires as the only drivers nothing changes by itself, so
// the short way through the tables will do.
void Bench::outputs_changed(int port_index, Time t, uint8_t pins) {
    if (plain_wires_) {
        wires_changed(port_index, t, pins);
        return;
    }
    // Changes the drivers make by themselves up to t are settled first on both ports, while pins_
    // still holds the old levels they happened under.
    for (Port& port : ports_) port.catch_up_driven(t);
    uint8_t changed = pins ^ pins_[port_index];
    pins_[port_index] = pins;
    // The tap hears of the output before the inputs it moves, so a recording has cause before
    // effect.
    if (tap_ && changed) tap_->outputs_changed(port_index, t, pins, changed);
    for (Port& port : ports_)
        if (port.moves_with(port_index, changed)) port.update_driven(t, port_index, changed, pins_, tap_);
}

void Bench::wires_changed(int port_index, Time t, uint8_t pins) {
    const uint8_t changed = pins ^ pins_[port_index];
    pins_[port_index] = pins;
    if (tap_ && changed) tap_->outputs_changed(port_index, t, pins, changed);
    // The inputs on the changed pins, taken in the order the ports' own walk
    // takes them (COM1's inputs, then COM2's), so a recording lists them alike.
    uint8_t inputs = 0;
    // Each turn takes the lowest set bit and bits &= bits - 1 clears it: 0110 becomes 0100, then
    // 0. Pins with no wire on them are masked off beforehand.
    for (uint8_t bits = changed & wired_pins_[port_index]; bits; bits &= bits - 1)
        inputs |= wired_inputs_[port_index][__builtin_ctz(bits)];
    for (; inputs; inputs &= inputs - 1) {
        const int end = __builtin_ctz(inputs);
        const WireEnd& wire = wire_of_[end];
        Port& port = ports_[end >> 2];
        // Ends found here all hang on port_index, so its new pins are the right ones to read. An
        // end is 4 * port + input: end 5 is input 1 of COM2, as 5 >> 2 = 1 and 5 & 3 = 1.
        const bool level = ((pins & wire.pin) != 0) != wire.inverted;
        if (level != port.driven[end & 3].level) port.set_driven(t, end & 3, level, tap_);
    }
}

// Turns the wires of both ports into tables by source pin, for wires_changed. A single driver that
// is no wire clears plain_wires_ and sends the whole bench down the general way. With no driver at
// all the flag stays true and the tables are empty.
void Bench::rebuild_wires() {
    plain_wires_ = true;
    wired_inputs_ = {};
    wired_pins_ = {};
    for (int p = 0; p < 2; ++p) {
        for (int input = 0; input < 4; ++input) {
            const DrivenInput& in = ports_[p].driven[input];
            if (!in.driver) continue;
            if (in.wire_port < 0) {
                plain_wires_ = false;
                continue;
            }
            const int end = 4 * p + input;
            wire_of_[end] = {static_cast<uint8_t>(in.wire_port), in.wire_pin, in.wire_inverted};
            // The pin's bit number is the index, so a wire's pin must be exactly one set bit; one
            // pin may feed several ends, hence the OR.
            wired_inputs_[in.wire_port][__builtin_ctz(in.wire_pin)] |= static_cast<uint8_t>(1u << end);
            wired_pins_[in.wire_port] |= in.wire_pin;
        }
    }
}

// Works out the port's tables afresh from driven and sources. It must run after every change to
// either, since the tables hold copies and plain pointers. A driver takes precedence over a source
// on the same input.
void Bench::Port::rebuild() {
    analytic_count_ = 0;
    driven_count_ = 0;
    driven_levels_ = 0;
    followed_ = {};
    tap_count_ = 0;
    other_drivers_ = false;
    follows_own_ = true;
    for (int input = 0; input < 4; ++input) {
        const DrivenInput& in = driven[input];
        if (in.driver) {
            driven_inputs_[driven_count_++] = input;
            for (int p = 0; p < 2; ++p) followed_[p] |= in.driver->pins_followed(p);
            if (in.level) driven_levels_ |= level_bit(input);
            if (in.wire_port >= 0) taps_[tap_count_++] = {in.wire_port, in.wire_pin, in.wire_inverted, input};
            else other_drivers_ = true;
            // Stays true only while each connected input is a wire from this same port; a driver
            // that is no wire has a negative wire_port and fails the test too.
            if (in.wire_port != index_) follows_own_ = false;
        } else if (sources[input]) {
            const auto* square = dynamic_cast<const SquareSource*>(sources[input].get());
            analytic_[analytic_count_++] = {sources[input].get(), square && square->narrow() ? square : nullptr,
                                            input, kNever, 0, false, {}};
            follows_own_ = false;
        }
    }
    lone_square_ = driven_count_ == 0 && analytic_count_ == 1 && analytic_[0].square;
}

// Records a change of a driven input. The caller must have seen that the level differs, because
// driven_levels_ is toggled, not set. A rise of RI moves the level and reaches the tap but leaves
// no delta to tell. Only the latest change time is kept, so two changes between looks give one
// delta bit.
[[gnu::always_inline]] inline void Bench::Port::set_driven(Time t, int input, bool level, LineTap* line_tap) {
    DrivenInput& in = driven[input];
    in.level = level;
    if (input != kInputRi || !level) {
        in.tell_at = t;
        untold_ |= delta_bit(input);
        latest_driven_change_ = std::max(latest_driven_change_, t);
    }
    driven_levels_ ^= level_bit(input);
    if (line_tap) line_tap->input_changed(index_, input, t, level);
}

// The loop-back plug's case: a wire moves only with its own pin.
void Bench::Port::update_wires(Time t, int from_port, uint8_t changed, uint8_t pins, LineTap* line_tap) {
    for (int k = 0; k < tap_count_; ++k) {
        const Tap& tap = taps_[k];
        if (tap.from_port != from_port || !(changed & tap.pin)) continue;
        bool level = ((pins & tap.pin) != 0) != tap.inverted;
        if (level != driven[tap.input].level) set_driven(t, tap.input, level, line_tap);
    }
}

// Brings the driven inputs up to t, after an output change on from_port or, with from_port -1, at
// a driver's own time. With -1 no wire matches and drivers that never change by themselves are
// passed over. A converter is asked either way.
[[gnu::always_inline]] inline void Bench::Port::update_all(Time t, int from_port, uint8_t changed,
                                                        const std::array<uint8_t, 2>& pins, LineTap* line_tap) {
    Time next = machine::kNever;
    for (int k = 0; k < driven_count_; ++k) {
        int input = driven_inputs_[k];
        DrivenInput& in = driven[input];
        bool level;
        if (in.wire_port >= 0) {
            if (in.wire_port != from_port || !(changed & in.wire_pin)) continue;
            level = ((pins[from_port] & in.wire_pin) != 0) != in.wire_inverted;
        } else if (in.converter) {
            level = in.converter->level_after(t, pins);
            next = std::min(next, in.converter->next_change());
        } else {
            if (from_port < 0 && !in.by_itself) continue;
            level = in.driver->level_after(t, pins);
            if (in.by_itself) next = std::min(next, in.driver->next_change());
        }
        if (level != in.level) set_driven(t, input, level, line_tap);
    }
    // Gathered anew on each pass from the drivers that change by themselves; with none it is
    // kNever, and self_changes has nothing to do.
    driven_next_ = next;
}

// Rare: only a driver that names its own changes (a converter) has any.
void Bench::Port::self_changes(Time t) {
    while (driven_next_ <= t) update_all(driven_next_, -1, 0, bench_->pins_, bench_->tap_);
}

// Levels at t as a mask. An analytic input is asked of its source again only when t lies outside
// the stretch last seen.
uint8_t Bench::Port::inputs_at(Time t) {
    catch_up_driven(t);
    uint8_t levels = driven_levels_;
    for (int k = 0; k < analytic_count_; ++k) {
        AnalyticInput& in = analytic_[k];
        if (!in.knows(t)) in.refresh(t);
        if (in.level) levels |= level_bit(in.input);
    }
    return levels;
}

// A change at `at` is told when it lies in (from, to], or happened at `from`
// itself or before and was not told yet. Call after catch_up_driven(to).
[[gnu::always_inline]] inline uint8_t Bench::Port::driven_changes(Time from, Time to) {
    // Starts from what is untold, which may include a change at or before `from` that no look has
    // reported yet.
    uint8_t deltas = untold_;
    // Looks that follow one another, with every change up to this one: a
    // change after the last look is still untold, so the bits say it all.
    const bool in_order = from >= told_to_ && latest_driven_change_ <= to;
    // Moved on only after in_order has been compared with the old value. With the new one, nearly
    // every look would seem out of order.
    told_to_ = std::max(told_to_, to);
    // Example: an input changes at 50 and the look is (0, 40]. As 50 > 40 its bit is taken out of
    // the answer and stays untold; the next look, (40, 60], is in order and tells it. A look that
    // overlaps an earlier one tells a change inside it again.
    if (!in_order && latest_driven_change_ > from) {
        for (int k = 0; k < driven_count_; ++k) {
            int input = driven_inputs_[k];
            Time at = driven[input].tell_at;
            if (at != kNever && at <= to && at > from) deltas |= delta_bit(input);
            else if (at > to) deltas &= static_cast<uint8_t>(~delta_bit(input));
        }
    }
    untold_ &= static_cast<uint8_t>(~deltas);
    return deltas;
}

// The delta bit of one source over (from, to], worked out from the source, so asking twice gives
// the same answer. For RI rising at 10 and falling at 20, a look (5, 15] ends high after one
// change and tells nothing, while (5, 25] ends low and tells the fall.
uint8_t Bench::Port::changes_of(const AnalyticInput& in, Time from, Time to) {
    Time next = in.knows(from) ? in.known_until : in.source->next_change(from);
    if (next == kNever || next > to) return 0;
    // RI counts only a fall: it ends low, or it changed at least twice.
    if (in.input == kInputRi && in.source->level(to) && in.source->next_change(next) > to) return 0;
    return delta_bit(in.input);
}

// The change over (from, to], leaving the input known at `to`, so that the caller can read level
// and known_until straight after.
uint8_t Bench::Port::AnalyticInput::look(Time from, Time to) {
    const bool knows_from = knows(from), knows_to = knows(to);
    if (knows_from && knows_to) return 0;
    // Seen at `from` in a stretch that ended by `to`: its edge lies between.
    const uint8_t change = knows_from && input != kInputRi ? delta_bit(input) : changes_of(*this, from, to);
    // Done last, because it replaces the stretch whose end changes_of can use instead of asking
    // the source.
    if (!knows_to) refresh(to);
    return change;
}

uint8_t Bench::Port::analytic_changes(Time from, Time to) const {
    uint8_t deltas = 0;
    for (int k = 0; k < analytic_count_; ++k) deltas |= changes_of(analytic_[k], from, to);
    return deltas;
}

uint8_t Bench::Port::changes_between(Time from, Time to) {
    catch_up_driven(to);
    return driven_changes(from, to) | analytic_changes(from, to);
}

// Gives in one call what changes_between(from, to) and inputs_at(to) would: the deltas through the
// pointer, the levels as the result.
uint8_t Bench::Port::sample(Time from, Time to, uint8_t* deltas) {
    uint8_t driven_deltas = 0;
    if (driven_count_ > 0) {
        catch_up_driven(to);
        // With nothing untold and no change after `from`, the answer is 0 and the walk is spared.
        if (untold_ || latest_driven_change_ > from) driven_deltas = driven_changes(from, to);
    }
    // The usual case: every analytic input still inside the stretch it was
    // last seen in, where its level is constant.
    bool quiet = true;
    // Both ends inside one stretch mean no edge between them, so the stored levels hold and no
    // source is asked.
    for (int k = 0; quiet && k < analytic_count_; ++k)
        quiet = analytic_[k].knows(from) && analytic_[k].knows(to);
    if (!quiet) {
        *deltas = driven_deltas | analytic_changes(from, to);
        return inputs_at(to);
    }
    *deltas = driven_deltas;
    uint8_t levels = driven_levels_;
    for (int k = 0; k < analytic_count_; ++k)
        if (analytic_[k].level) levels |= level_bit(analytic_[k].input);
    return levels;
}

// Sources alone: each input's stretch tells its change, and holds its next.
uint8_t Bench::Port::sample_promised(Time from, Time to, uint8_t* deltas, Time* quiet) {
    // A driven input can move with the next output change, so no quiet time can be worked out from
    // the sources here; the base class answers instead.
    if (driven_count_ > 0) return LineSide::sample_promised(from, to, deltas, quiet);
    if (lone_square_) {  // a meter's bench: the one square followed inline, with nothing to gather
        AnalyticInput& in = analytic_[0];
        *deltas = in.look(from, to);
        *quiet = in.known_until;
        return in.level ? level_bit(in.input) : 0;
    }
    uint8_t levels = 0, changes = 0;
    Time earliest = kNever;
    for (int k = 0; k < analytic_count_; ++k) {
        AnalyticInput& in = analytic_[k];
        changes |= in.look(from, to);
        if (in.level) levels |= level_bit(in.input);
        // The promise lasts only as long as the input that changes first: stretches ending at 300
        // and 200 give 200. With no inputs at all it is kNever.
        earliest = std::min(earliest, in.known_until);
    }
    *deltas = changes;
    *quiet = earliest;
    return levels;
}

// Sources alone can promise: a driven input may move with any output of
// either port, which this side hears of only after the UART has looked.
Time Bench::Port::quiet_until(Time t) {
    // Returning t itself promises nothing beyond this moment.
    if (driven_count_ > 0) return t;
    return next_input_change(t);
}

// The earliest change that time alone brings, from a source or a driver with its own timing. Wires
// add nothing, as they move only with a pin; kNever means no such change is known.
Time Bench::Port::next_input_change(Time t) {
    Time earliest = driven_next_ > t ? driven_next_ : kNever;
    for (int k = 0; k < analytic_count_; ++k) {
        AnalyticInput& in = analytic_[k];
        if (!in.knows(t)) in.refresh(t);
        if (in.known_until < earliest) earliest = in.known_until;
    }
    return earliest;
}

}  // namespace bench
