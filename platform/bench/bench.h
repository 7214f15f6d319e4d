// What is plugged into COM1 and COM2 of the simulated PC: signal sources on
// the inputs, loop-back wires from outputs to inputs, and small devices that
// drive an input from what the outputs do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bench/line_source.h"
#include "platform/bench/square_source.h"
#include "platform/record/line_tap.h"
#include "platform/machine/chips/line_side.h"

namespace bench {

using record::LineTap;
class AnalogSource;
class Tlc549;

// Inputs in MSR order: level bit kInCts << input, delta bit kDeltaCts << input.
enum BenchInput : int { kInputCts = 0, kInputDsr = 1, kInputRi = 2, kInputDcd = 3 };

// Drives an input from the ports' output pins (a wire, a converter clocked by
// TxD). Its level changes when an output does, or at a moment it names in
// advance (a conversion that ends), so reading the input costs nothing in
// between.
class InputDriver {
public:
    virtual ~InputDriver() = default;
    // The level from now on, told at least after every change of an output
    // pin it follows (pins_followed(), on either port), at each moment
    // next_change() named (with the pins unchanged), and once when plugged
    // in. pins[0] is COM1's, pins[1] COM2's.
    virtual bool level_after(Time t, const std::array<uint8_t, 2>& pins) = 0;
    // The next moment after the last call at which the level may change with
    // no output change, or kNever; asked only of a driver that says it can.
    virtual Time next_change() const { return machine::kNever; }
    virtual bool changes_by_itself() const { return false; }
    // The output pins of `port_index` the level follows, as kPin bits: a
    // change of none of them leaves it where it is (all, unless it says less).
    virtual uint8_t pins_followed(int /*port_index*/) const { return 0xFF; }
};

class Bench {
public:
    Bench();
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // "dsr=square:1000" (both ports), "com1.dsr=...", "com2.dcd=..."; inputs
    // cts, dsr, dcd, ri. A later source for the same input replaces the first.
    bool add_line(const std::string& option, std::string* error);
    // "dtr:dsr", "txd:dcd", "dtr:dsr:inv" (each port to itself), or with a
    // com1./com2. prefix on both ends. Outputs dtr, rts, txd, out1, out2.
    bool add_wire(const std::string& option, std::string* error);
    // A driver on an input overrides its line source; one driver per input.
    bool plug(int port_index, int input, std::unique_ptr<InputDriver> driver, std::string* error);
    // The TLC549 adapter on both ports, its analogue input from `input`:
    // DATA OUT on CTS, the clock (TxD) also on DCD.
    bool add_converter(std::shared_ptr<const AnalogSource> input, std::string* error);

    bool has_any_connection() const;
    machine::LineSide* port(int index);  // 0 = COM1, 1 = COM2

    // Every change of the lines of both ports, and a converter's input at
    // each moment the chip holds it, to the tap; once, after the bench is put
    // together and before the run.
    void report_to(LineTap* tap);
    // The lines as they stand before the run, for a recording's header.
    std::array<record::PortLines, 2> lines_at_start() const;

    // The converter on a port (0 = COM1), or nullptr.
    const Tlc549* converter(int index) const { return converters_[index]; }

private:
    // An input whose level follows a driver, with its last change kept for
    // changes_between().
    struct DrivenInput {
        std::unique_ptr<InputDriver> driver;
        bool level = false;
        // The last change changes_between() tells of: the last one, for RI
        // the last fall. One at the very moment of the last question lies
        // outside every later (from, to] and is told once all the same (the
        // port's untold_ bit says it still has to be).
        Time tell_at = machine::kNever;
        bool by_itself = false;  // the driver's changes_by_itself(), asked once
        // A plain wire, followed here without asking the driver: its output
        // port (or -1 for any other driver), pin and sense.
        int wire_port = -1;
        uint8_t wire_pin = 0;
        bool wire_inverted = false;
        // A converter, asked without a virtual call on the hot path.
        Tlc549* converter = nullptr;
    };

    class Port : public machine::LineSide {
    public:
        Port(Bench* bench, int index) : bench_(bench), index_(index) {}
        void outputs_changed(Time t, uint8_t pins) override { bench_->outputs_changed(index_, t, pins); }
        uint8_t inputs_at(Time t) override;
        uint8_t changes_between(Time from, Time to) override;
        uint8_t sample(Time from, Time to, uint8_t* deltas) override;
        uint8_t sample_promised(Time from, Time to, uint8_t* deltas, Time* quiet) override;
        Time next_input_change(Time t) override;
        Time quiet_until(Time t) override;
        bool promises() const override { return driven_count_ == 0; }
        bool remembers_changes() const override { return true; }
        bool follows_own_outputs_only() const override { return follows_own_; }
        // Passed to the tap, for the frames read there.
        bool wants_settings_and_frames() const override { return bench_->tap_ != nullptr; }
        void line_settings(Time t, uint32_t divisor, uint8_t lcr) override {
            if (bench_->tap_) bench_->tap_->line_settings(index_, t, divisor, lcr);
        }
        void frame_sent(Time start, uint8_t byte, bool clean) override {
            if (bench_->tap_) bench_->tap_->frame_sent(index_, start, byte, clean);
        }

        std::array<std::shared_ptr<const LineSource>, 4> sources;
        std::array<DrivenInput, 4> driven;

        // Gathers the inputs into the lists the hot path walks.
        void rebuild();
        // Whether a change of `changed` on port `port_index` can move a driven
        // input: most output changes reach no wire at all.
        bool moves_with(int port_index, uint8_t changed) const {
            return driven_next_ != machine::kNever || (changed & followed_[port_index]) != 0;
        }
        // After a change of the pins `changed` of port `from_port` (the wires
        // on them and every other driver), or at a driver's own moment
        // (from_port -1: the drivers that change by themselves).
        void update_driven(Time t, int from_port, uint8_t changed, const std::array<uint8_t, 2>& pins,
                           LineTap* line_tap) {
            if (!other_drivers_) update_wires(t, from_port, changed, pins[from_port], line_tap);
            else update_all(t, from_port, changed, pins, line_tap);
        }
        // The drivers' own changes up to t, each at its moment.
        void catch_up_driven(Time t) {
            if (driven_next_ <= t) self_changes(t);
        }
        void self_changes(Time t);

    private:
        friend class Bench;  // the plain wires' quick path sets inputs directly
        void update_wires(Time t, int from_port, uint8_t changed, uint8_t pins, LineTap* line_tap);
        void update_all(Time t, int from_port, uint8_t changed, const std::array<uint8_t, 2>& pins,
                        LineTap* line_tap);
        void set_driven(Time t, int input, bool level, LineTap* line_tap);
        // The driven inputs' changes in (from, to], as delta bits.
        uint8_t driven_changes(Time from, Time to);
        uint8_t analytic_changes(Time from, Time to) const;

        // A wire of this port, by the port and pin it follows.
        struct Tap {
            int from_port;
            uint8_t pin;
            bool inverted;
            int input;
        };

        // The source's level and next change, known to hold for every t in
        // [known_from, known_until): between its edges a source costs a compare.
        // A square of the 64-bit form is followed by its own arithmetic, with
        // no virtual call: from one edge to the next by an addition.
        struct AnalyticInput {
            const LineSource* source;
            const SquareSource* square;  // or nullptr
            int input;
            Time known_from;
            Time known_until;
            bool level;
            SquareSource::Edge edge;  // a square's change at known_until

            void refresh(Time t) {
                if (square) return follow_square(t);
                level = source->level(t);
                known_until = source->next_change(t);
                known_from = t;
            }
            void follow_square(Time t) {
                // Just past the edge it knew, before the next can come: an addition.
                if (t >= known_until && known_from <= known_until && t - known_until < square->shortest_half()) {
                    known_from = known_until;
                    level = edge.level;
                    square->step(&edge);
                    known_until = edge.at;
                    return;
                }
                edge = square->edge_after(t);
                level = !edge.level;
                known_from = t;
                known_until = edge.at;
            }
            bool knows(Time t) const { return t >= known_from && t < known_until; }
            // The changes in (from, to] as its delta bit, and the input seen at `to`.
            [[gnu::always_inline]] inline uint8_t look(Time from, Time to);
        };
        // The changes of one input in (from, to], as its delta bit.
        static uint8_t changes_of(const AnalyticInput& in, Time from, Time to);
        Bench* bench_;
        int index_;
        std::array<AnalyticInput, 4> analytic_{};
        int analytic_count_ = 0;
        bool lone_square_ = false;  // one input, a square of the 64-bit form, and nothing else
        std::array<int, 4> driven_inputs_{};
        int driven_count_ = 0;
        uint8_t driven_levels_ = 0;  // MSR level bits of the driven inputs
        Time driven_next_ = machine::kNever;  // the earliest next_change() of the drivers
        std::array<uint8_t, 2> followed_{};   // the pins of each port the drivers follow
        std::array<Tap, 4> taps_{};            // the wires, in input order
        int tap_count_ = 0;
        bool other_drivers_ = false;           // any driver but a wire
        bool follows_own_ = true;              // no source, and wires from this port alone
        // The driven inputs with a change changes_between() has yet to tell
        // (delta bits), and the latest change it may tell: with none after
        // `from`, the untold ones are all there is to say.
        uint8_t untold_ = 0;
        Time latest_driven_change_ = 0;
        Time told_to_ = 0;  // the latest `to` driven_changes() was asked up to
    };

    void outputs_changed(int port_index, Time t, uint8_t pins);
    // The plain wires of both ports, worked out after every change of the
    // plugs: an output change then goes straight to the inputs it drives.
    void rebuild_wires();
    void wires_changed(int port_index, Time t, uint8_t pins);
    bool plain_wires_ = true;  // no driver but wires on either port
    // Per output port and pin (kPin bit number): the inputs wired to it, as
    // bits 4 x port + input; and per such input the pin it follows.
    std::array<std::array<uint8_t, 5>, 2> wired_inputs_{};
    std::array<uint8_t, 2> wired_pins_{};
    struct WireEnd {
        uint8_t from_port, pin;
        bool inverted;
    };
    std::array<WireEnd, 8> wire_of_{};

    std::array<Port, 2> ports_;
    std::array<uint8_t, 2> pins_;
    LineTap* tap_ = nullptr;
    std::array<std::array<int, 5>, 2> output_ids_{};
    std::array<Tlc549*, 2> converters_{};
};

}  // namespace bench
