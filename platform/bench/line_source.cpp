/*
 * Turns the text of a line option, such as "square:1000", into a source that gives the level at a
 * picosecond and the next moment it changes, and does the arithmetic of the square wave.
 * parse_line_source() picks a parser by prefix; the parser checks the text and builds the source,
 * or leaves a message and returns nullptr. In each source level() and next_change() must agree: a
 * change falls on the first whole picosecond with the new level, so fractional edges are rounded
 * up, and kNever means no later change. A square works in 64 bits where its products fit,
 * otherwise in 128.
 */
#include "platform/bench/line_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string_view>
#include <vector>

#include "platform/bench/square_source.h"
#include "platform/bench/vcd_reader.h"
#include "platform/machine/ground/regular_file.h"
#include "platform/options/duration.h"

namespace bench {

using options::Decimal;
using options::parse_decimal;
using options::parse_duration;
using options::split;

namespace {

using Wide = __int128;
using machine::kNever;
using machine::kPicosPerSecond;

// Euclid's remainders, in 128 bits because a square's period reaches 10^12 x 10^9 units, beyond 64
// bits. With b = 0 the answer is a.
unsigned __int128 gcd(unsigned __int128 a, unsigned __int128 b) {
    while (b != 0) {
        unsigned __int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

// Places in the wave are counted in units of 1/p ps, in which a period of q/p seconds is the whole
// number 10^12 q: nothing is rounded until an edge becomes a moment. Needs p above 0 and 0 <
// duty_num < duty_den, as parse_square() ensures; a larger duty_num would make the low half below
// wrap.
SquareSource::SquareSource(uint64_t p, uint64_t q, uint64_t duty_num, uint64_t duty_den, Time phase, bool wide_only)
    : p_(p),
      period_(static_cast<Wide>(kPicosPerSecond) * q),
      wide_duty_den_(duty_den),
      wide_fall_point_(static_cast<Wide>(duty_num) * period_),
      wide_phase_(phase) {
    // The 128-bit fields are already set above, so leaving here or at a later return still leaves
    // that form complete.
    if (wide_only) return;
    unsigned __int128 common = gcd(static_cast<unsigned __int128>(period_), p);
    // n_ / d_ is the period in picoseconds in lowest terms: 1000 Hz gives 1000000000 / 1, 3 Hz
    // gives 10^12 / 3. Small terms let more frequencies pass the 64-bit checks.
    unsigned __int128 n = static_cast<unsigned __int128>(period_) / common;
    if (n > UINT64_MAX) return;
    n_ = static_cast<uint64_t>(n);
    d_ = static_cast<uint64_t>(p / common);
    uint64_t duty_common = static_cast<uint64_t>(gcd(duty_num, duty_den));
    duty_den_ = duty_den / duty_common;
    uint64_t duty_num_low = duty_num / duty_common;
    // n_ picoseconds are d_ whole periods, so taking them off the phase moves no edge.
    phase_ = phase % n_;
    // Every product and sum next_change() makes, bounded once here.
    uint64_t unused, scaled_end;
    // The last sum covers the rounding up of the wait for a falling edge. The wait for a rising
    // edge needs n_ + d_ - 1, which is at most n_ x d_, the first product.
    narrow_ = !__builtin_mul_overflow(n_, d_, &unused) && !__builtin_mul_overflow(n_, duty_den_, &scaled_end) &&
              !__builtin_mul_overflow(duty_num_low, n_, &fall_point_) &&
              !__builtin_mul_overflow(d_, duty_den_, &fall_units_) &&
              !__builtin_add_overflow(scaled_end, fall_units_, &unused);
    // The chain of checks stops at the first overflow, so fall_point_, fall_units_ and scaled_end
    // can be used only once all have passed.
    if (!narrow_) return;
    // Each half as whole picoseconds and a rest in 1/fall_units_ ps. 3 Hz at 50% has fall_point_
    // 10^12 and fall_units_ 6: 166666666666 ps, rest 4. Without the rest, adding one half after
    // another would drift.
    high_ = {fall_point_ / fall_units_, fall_point_ % fall_units_};
    low_ = {(scaled_end - fall_point_) / fall_units_, (scaled_end - fall_point_) % fall_units_};
    // Rounded down, so two neighbouring edges are at least this far apart. The bench's
    // follow_square() relies on it: less than this after an edge, the next one cannot have come.
    shortest_half_ = std::min(high_.whole, low_.whole);
    const uint64_t longest_step = std::max(high_.whole, low_.whole) + 2;  // a carry, and the rest's picosecond
    // From any moment before this mark, the longest step still ends below kNever. If a step alone
    // is as long as kNever, no moment qualifies and the mark is 0.
    near_the_end_ = longest_step < kNever ? kNever - longest_step : 0;
}

// The high part opens the period, which starts at the phase. Multiplying the place by the duty's
// denominator avoids a division, and the strict compare makes the falling point itself low.
bool SquareSource::level(Time t) const {
    if (narrow_) return place_in_period(t) * duty_den_ < fall_point_;
    return wide_place_in_period(t) * wide_duty_den_ < wide_fall_point_;
}

// Measures from the place in the period to the edge that ends the current half; the compare must
// stay the same as in level(), or the two would disagree at an edge.
Time SquareSource::next_change(Time t) const {
    if (!narrow_) return wide_next_change(t);
    uint64_t place = place_in_period(t);
    uint64_t scaled = place * duty_den_;
    uint64_t num, den;
    if (scaled < fall_point_) {
        num = fall_point_ - scaled;  // to this period's falling edge
        den = fall_units_;
    } else {
        num = n_ - place;  // to the next rising edge
        den = d_;
    }
    // Rounded up to the first picosecond at or after the edge: 3 Hz at 50% from place 0 gives
    // (10^12 + 5) / 6 = 166666666667.
    uint64_t wait = (num + den - 1) / den;
    // Compared by subtraction, since t + wait could overflow before it was tested.
    return wait >= kNever - t ? kNever : t + wait;
}

// An edge already at kNever stays there: it has no successor, and a further step would compute a
// moment from a time that is not one.
void SquareSource::step_near_the_end(Edge* edge) const {
    if (edge->at != kNever) edge->at = at_of(edge, turn(edge));
}

// The cursor holds an Edge: its whole picoseconds and rest in state[].
namespace {
// advance_change() rebuilds its Edge from these four values, so a change to one needs the same
// change in the other.
void hold(const SquareSource::Edge& edge, record::ChangeCursor* cursor) {
    cursor->at = edge.at;
    cursor->level = edge.level;
    cursor->state[0] = edge.whole;
    cursor->state[1] = edge.rest;
}
}  // namespace

// Both cursor calls test narrow_ the same way, so a cursor filled by the base class is not read
// back as an Edge.
void SquareSource::seek_change(Time t, record::ChangeCursor* cursor) const {
    if (!narrow_) return AnalyticSignal::seek_change(t, cursor);
    hold(edge_after(t), cursor);
}

void SquareSource::advance_change(record::ChangeCursor* cursor) const {
    if (!narrow_) return AnalyticSignal::advance_change(cursor);
    Edge edge{cursor->at, cursor->level, cursor->state[0], cursor->state[1]};
    step(&edge);
    hold(edge, cursor);
}

// (t - phase) in units of 1/p ps, reduced to [0, period).
SquareSource::Wide SquareSource::wide_place_in_period(Time t) const {
    // Both times are widened before the subtraction because t may lie before the phase and the
    // difference must be able to go negative.
    Wide units = (static_cast<Wide>(t) - static_cast<Wide>(wide_phase_)) * p_;
    Wide place = units % period_;
    // The remainder takes the sign of the dividend. At 1000 Hz with a 250us phase, t = 0 gives
    // -2.5 x 10^11 units; adding the period of 10^12 gives 7.5 x 10^11, three quarters through the
    // period before.
    return place < 0 ? place + period_ : place;
}

Time SquareSource::wide_next_change(Time t) const {
    Wide place = wide_place_in_period(t);
    Wide scaled = place * wide_duty_den_;
    Wide num, den;
    if (scaled < wide_fall_point_) {
        num = wide_fall_point_ - scaled;
        den = static_cast<Wide>(p_) * wide_duty_den_;
    } else {
        num = period_ - place;
        den = p_;
    }
    Wide next = static_cast<Wide>(t) + (num + den - 1) / den;
    // Clamped while still 128 bits wide; narrowing first could wrap a far edge into an early
    // moment.
    return next >= static_cast<Wide>(kNever) ? kNever : static_cast<Time>(next);
}

namespace {

class ConstantSource : public LineSource {
public:
    explicit ConstantSource(bool high) : high_(high) {}
    bool level(Time) const override { return high_; }
    Time next_change(Time) const override { return kNever; }

private:
    bool high_;
};

// The moments the level flips; low before the first.
class StepsSource : public LineSource {
public:
    // The flips must be strictly increasing, as the binary search needs; parse_steps() ensures it.
    explicit StepsSource(std::vector<Time> flips) : flips_(std::move(flips)) {}

    // An odd number of flips so far means high. With flips at 0 and 2ms the line is high from 0
    // and low again at 2ms exactly.
    bool level(Time t) const override { return flips_at_or_before(t) % 2 == 1; }

    Time next_change(Time t) const override {
        std::size_t done = flips_at_or_before(t);
        return done < flips_.size() ? flips_[done] : kNever;
    }

private:
    std::size_t flips_at_or_before(Time t) const {
        // upper_bound counts a flip at t itself as done, so next_change() answers strictly after
        // t.
        return std::upper_bound(flips_.begin(), flips_.end(), t) - flips_.begin();
    }

    std::vector<Time> flips_;
};

// Lets a parser report and return in one statement; error must point to a string.
std::unique_ptr<LineSource> refuse(const std::string& what, const std::string& text, std::string* error) {
    *error = what + ": '" + text + "'";
    return nullptr;
}

// Limits that keep every product in SquareSource inside 128 bits.
constexpr uint64_t kMaxFrequencyDigits = 1'000'000'000'000'000'000ULL;
constexpr unsigned kMaxFrequencyScale = 9;
// Makes the duty's denominator 10^8 at most.
constexpr unsigned kMaxDutyScale = 6;

// Fits 64 bits up to n = 19, so callers check the scale against its limit first.
uint64_t power_of_ten(unsigned n) {
    uint64_t value = 1;
    while (n-- > 0) value *= 10;
    return value;
}

std::unique_ptr<LineSource> parse_square(std::string_view args, const std::string& text, std::string* error) {
    std::vector<std::string_view> fields = split(args, ':');
    if (fields.size() > 3) return refuse("square takes HZ[:DUTY[:PHASE]]", text, error);

    Decimal hz;
    if (!parse_decimal(fields[0], &hz) || hz.digits == 0)
        return refuse("square frequency must be a positive number", text, error);
    if (hz.digits > kMaxFrequencyDigits || hz.scale > kMaxFrequencyScale)
        return refuse("square frequency has too many digits", text, error);

    Decimal duty{50, 0};
    if (fields.size() >= 2 && (!parse_decimal(fields[1], &duty) || duty.scale > kMaxDutyScale))
        return refuse("square duty must be a percentage between 0 and 100", text, error);
    // A percentage as a fraction: 12.5 is 125 with scale 1, so 125 / 1000. 0 and 100 are refused
    // below, as such a wave would have no edges.
    uint64_t duty_den = 100 * power_of_ten(duty.scale);
    if (duty.digits == 0 || duty.digits >= duty_den)
        return refuse("square duty must be a percentage between 0 and 100", text, error);

    Time phase = 0;
    if (fields.size() == 3 && !parse_duration(fields[2], &phase))
        return refuse("square phase must be a duration such as 250us", text, error);

    // The shorter half, in picoseconds, is duty_part * 10^12 q / (duty_den p).
    uint64_t q = power_of_ten(hz.scale);
    uint64_t shorter_part = std::min(duty.digits, duty_den - duty.digits);
    // Cross-multiplied in 128 bits, so nothing is rounded. At 50%, 5 x 10^11 Hz has halves of
    // exactly 1 ps and passes; 10^12 Hz is refused, since two edges could round to the same
    // picosecond.
    if (static_cast<Wide>(shorter_part) * kPicosPerSecond * q < static_cast<Wide>(duty_den) * hz.digits)
        return refuse("square too fast: each half must last at least a picosecond", text, error);

    return std::make_unique<SquareSource>(hz.digits, q, duty.digits, duty_den, phase);
}

std::unique_ptr<LineSource> parse_steps(std::string_view args, const std::string& text, std::string* error) {
    std::vector<Time> flips;
    bool level = false;
    bool first = true;
    Time previous = 0;
    for (std::string_view item : split(args, ',')) {
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            return refuse("steps are TIME=LEVEL items, e.g. steps:0=1,2ms=0", text, error);
        Time at;
        if (!parse_duration(item.substr(0, equals), &at))
            return refuse("step time must be a duration such as 1.5ms", text, error);
        std::string_view value = item.substr(equals + 1);
        if (value != "0" && value != "1") return refuse("step level must be 0 or 1", text, error);
        // The first item is exempt because previous starts at 0, and a step at time 0 must be
        // allowed.
        if (!first && at <= previous) return refuse("step times must increase", text, error);
        bool high = value == "1";
        // Only real changes are kept, since StepsSource gets its level from the count:
        // 0=0,1ms=1,2ms=1,3ms=0 leaves flips at 1ms and 3ms. A repeated level would otherwise
        // invert everything after it.
        if (high != level) flips.push_back(at);
        level = high;
        previous = at;
        first = false;
    }
    return std::make_unique<StepsSource>(std::move(flips));
}

constexpr std::size_t kMaxBitsFile = 1 << 20;

// A bit-stream file played from time 0 at p/q Hz, in its own bit order (byte 0
// first, each from bit 7 down): sample k holds from the first picosecond at or
// after k periods; the line is low once the last sample is over. The bits are
// kept as the file has them, a byte for eight samples.
class BitsSource : public LineSource {
public:
    BitsSource(std::vector<uint8_t> bytes, uint64_t rate, Wide period_num)
        : bytes_(std::move(bytes)), samples_(bytes_.size() * 8), rate_(rate), period_num_(period_num) {}

    bool level(Time t) const override { return bit(sample_at(t)); }

    // Looks for the end of the run of equal samples: bit by bit to a byte boundary, then by bytes,
    // then by bits within the byte that differs. An empty file has no samples and gives kNever at
    // once.
    Time next_change(Time t) const override {
        uint64_t k = sample_at(t);
        if (k >= samples_) return kNever;
        bool now = bit(k);
        uint64_t next = k + 1;
        // Whole bytes of the same level at once.
        while (next < samples_ && next % 8 != 0 && bit(next) == now) ++next;
        const uint8_t same = now ? 0xff : 0x00;
        while (next < samples_ && next % 8 == 0 && bytes_[next / 8] == same) next += 8;
        while (next < samples_ && bit(next) == now) ++next;
        // The line falls once the last sample is over; a low one changes nothing there.
        if (next >= samples_ && !now) return kNever;
        // The start of sample `next`, rounded up to match sample_at(): at 3 Hz sample 1 starts at
        // (10^12 + 2) / 3 = 333333333334, and one picosecond earlier sample_at() still gives 0.
        // For a high last sample this is the end of the stream.
        Wide at = (static_cast<Wide>(next) * period_num_ + rate_ - 1) / rate_;
        return at >= static_cast<Wide>(kNever) ? kNever : static_cast<Time>(at);
    }

private:
    // The sample that holds at t: the last k with k periods at or before t.
    uint64_t sample_at(Time t) const {
        // Multiplied in 128 bits, as t x rate soon passes 64. The result is capped at samples_, an
        // index that bit() reads as low.
        Wide k = static_cast<Wide>(t) * rate_ / period_num_;
        return k >= static_cast<Wide>(samples_) ? samples_ : static_cast<uint64_t>(k);
    }
    bool bit(uint64_t k) const { return k < samples_ && (bytes_[k / 8] & (0x80 >> (k % 8))) != 0; }

    // Must stay declared before samples_, whose initialiser reads the size of this member after
    // the move.
    std::vector<uint8_t> bytes_;
    uint64_t samples_;
    uint64_t rate_;     // p
    Wide period_num_;   // one sample lasts period_num / p ps
};

std::unique_ptr<LineSource> parse_bits(std::string_view args, const std::string& text, std::string* error) {
    // The last colon separates the rate, so the path may itself contain colons.
    std::size_t colon = args.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return refuse("bits takes FILE:HZ", text, error);
    std::string path(args.substr(0, colon));

    Decimal hz;
    if (!parse_decimal(args.substr(colon + 1), &hz) || hz.digits == 0)
        return refuse("bits rate must be a positive number of samples per second", text, error);
    if (hz.digits > kMaxFrequencyDigits || hz.scale > kMaxFrequencyScale)
        return refuse("bits rate has too many digits", text, error);
    uint64_t q = power_of_ten(hz.scale);
    Wide period_num = static_cast<Wide>(kPicosPerSecond) * q;  // one sample lasts period_num / p ps
    // With shorter samples, two could start on the same picosecond and next_change() could not
    // tell them apart.
    if (period_num < static_cast<Wide>(hz.digits))
        return refuse("bits too fast: each sample must last at least a picosecond", text, error);

    // A regular file of a sensible size: BITGRAB's are 64000 bytes at most,
    // and a FIFO or a device could be endless (and must not hold the open).
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    // ENODEV is left to the next check, whose message says what kind of file is wanted.
    if (!file && why != ENODEV)
        return refuse(std::string("bits: cannot open ") + path + ": " + std::strerror(why), text, error);
    struct stat info {};
    if (!file || fstat(fileno(file), &info) != 0 || info.st_size > static_cast<off_t>(kMaxBitsFile)) {
        if (file) std::fclose(file);
        return refuse("bits: " + path + " is not a regular file of at most 1 MiB", text, error);
    }
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    std::size_t got;
    // The size is bounded again while reading, since the file may grow after fstat(). The loop
    // stops once past the limit, at most one block over, and the check below then refuses the
    // file.
    while (bytes.size() <= kMaxBitsFile && (got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    bool failed = std::ferror(file) || bytes.size() > kMaxBitsFile;
    std::fclose(file);
    if (failed) return refuse("bits: cannot read " + path, text, error);

    return std::make_unique<BitsSource>(std::move(bytes), hz.digits, period_num);
}

// One signal of a recorded VCD, on the file's own time axis.
class RecordedSource : public LineSource {
public:
    explicit RecordedSource(VcdSignal signal) : signal_(std::move(signal)) {}
    bool level(Time t) const override { return signal_.level(t); }
    Time next_change(Time t) const override { return signal_.next_change(t); }

private:
    VcdSignal signal_;
};

// Splits at the last colon, so the path may contain colons but the signal name cannot. Both parts
// must be non-empty.
std::unique_ptr<LineSource> parse_vcd(std::string_view args, const std::string& text, std::string* error) {
    std::size_t colon = args.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == args.size())
        return refuse("vcd takes FILE:SIGNAL", text, error);
    std::string path(args.substr(0, colon));
    std::string_view name = args.substr(colon + 1);
    VcdReader reader;
    std::string why;
    if (!reader.read(path, &why, {std::string(name)})) return refuse("vcd: " + why, text, error);
    const VcdSignal* signal = reader.find(name);
    if (!signal)
        return refuse("vcd: " + path + " has no one 1-bit signal named '" + std::string(name) + "'", text, error);
    // The source gets its own copy of the signal, because the reader is a local that ends with
    // this call.
    return std::make_unique<RecordedSource>(*signal);
}

}  // namespace

std::unique_ptr<LineSource> parse_line_source(const std::string& text, std::string* error) {
    if (text == "low") return std::make_unique<ConstantSource>(false);
    if (text == "high") return std::make_unique<ConstantSource>(true);

    using Parser = std::unique_ptr<LineSource> (*)(std::string_view, const std::string&, std::string*);
    // The parser gets the text after the prefix, and the whole text as well for its messages. The
    // view points into the caller's string, so a source must not keep it.
    struct Form {
        std::string_view prefix;
        Parser parse;
    };
    static constexpr Form kForms[] = {
        {"square:", parse_square}, {"steps:", parse_steps}, {"bits:", parse_bits}, {"vcd:", parse_vcd}};
    // No prefix here begins another, so the order of the table does not matter; keep that true
    // when adding a form.
    for (const Form& form : kForms)
        if (std::string_view(text).starts_with(form.prefix))
            return form.parse(std::string_view(text).substr(form.prefix.size()), text, error);

    return refuse("unknown line source (low, high, square:HZ[:DUTY[:PHASE]], steps:T=V,...)", text, error);
}

}  // namespace bench
