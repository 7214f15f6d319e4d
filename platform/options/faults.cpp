/*
 * Parses the fault options into a plan that the simulated machine asks at each DOS service call.
 * parse_faults checks every text and stops at the first bad one, so a plan is made only from a
 * wholly valid list. The plan counts calls per service and answers with the planned error when a
 * count matches, or 0. A disk limit is kept apart from these and shortens writes without an error.
 */
#include "platform/options/faults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace options {

namespace {

// Indexes both kServiceNames and calls_, so the order here must match the names.
enum Service { kConsole, kCreate, kOpen, kRead, kWrite, kClose, kServiceCount };

constexpr std::array<std::string_view, kServiceCount> kServiceNames = {"console", "create", "open",
                                                                        "read",    "write",  "close"};

struct Fault {
    Service service;
    uint64_t call;  // the call that fails, from 1
    int error;
};

class PlannedFaults : public machine::FaultPlan {
public:
    PlannedFaults(std::vector<Fault> faults, std::optional<uint64_t> disk_bytes)
        : faults_(std::move(faults)), disk_left_(disk_bytes) {}

    int console_write(std::size_t) override { return next_call(kConsole); }
    int file_create() override { return next_call(kCreate); }
    int file_open() override { return next_call(kOpen); }
    int file_read() override { return next_call(kRead); }
    int file_close() override { return next_call(kClose); }

    // With disk-full=100, two writes of 60 bytes accept 60 and then 40, and later ones accept 0,
    // all returning 0: a full disk shows only in *accepted.
    int file_write(std::size_t count, std::size_t* accepted) override {
        *accepted = 0;
        // A planned error comes before the disk limit is touched, so a failed write uses up no
        // space.
        if (int error = next_call(kWrite)) return error;
        *accepted = count;
        if (disk_left_) {
            *accepted = static_cast<std::size_t>(std::min<uint64_t>(count, *disk_left_));
            *disk_left_ -= *accepted;
        }
        return 0;
    }

private:
    int next_call(Service service) {
        // Counted before the comparison, so the first call is 1. Failed calls count too, which
        // lets write:1 and write:2 fail in a row.
        uint64_t call = ++calls_[service];
        for (const Fault& f : faults_)
            if (f.service == service && f.call == call) return f.error;
        return 0;
    }

    std::vector<Fault> faults_;
    std::optional<uint64_t> disk_left_;
    std::array<uint64_t, kServiceCount> calls_{};
};

// Plain decimal digits only, within [low, high].
bool parse_count(std::string_view text, uint64_t low, uint64_t high, uint64_t* value) {
    if (text.empty()) return false;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text must be used up, so "12x" fails, as does a number too large for 64 bits.
    // *value may have changed even when the result is false.
    return status == std::errc() && end == text.data() + text.size() && *value >= low && *value <= high;
}

}  // namespace

std::unique_ptr<machine::FaultPlan> parse_faults(const std::vector<std::string>& faults, std::string* error) {
    std::vector<Fault> planned;
    std::optional<uint64_t> disk_bytes;
    for (const std::string& text : faults) {
        auto refuse = [&](const std::string& why) {
            *error = "linelab: --fault '" + text + "': " + why;
            return nullptr;
        };
        std::string_view fault = text;
        // Splits at the first '='; a second one lands in the value, where parse_count refuses it.
        std::size_t equals = fault.find('=');
        if (equals == std::string_view::npos)
            return refuse("expected SERVICE[:N]=ERROR or disk-full=BYTES, e.g. write=101");
        std::string_view target = fault.substr(0, equals);
        std::string_view value = fault.substr(equals + 1);

        if (target == "disk-full") {
            uint64_t bytes;
            // 0 is allowed: the disk is full from the start.
            if (!parse_count(value, 0, UINT32_MAX, &bytes)) return refuse("disk-full takes a number of bytes");
            if (disk_bytes) return refuse("disk-full is given twice");
            disk_bytes = bytes;
            continue;
        }

        // Without a colon, find gives npos and the name is the whole target.
        std::string_view name = target.substr(0, target.find(':'));
        auto known = std::find(kServiceNames.begin(), kServiceNames.end(), name);
        if (known == kServiceNames.end())
            return refuse("the services are console, create, open, read, write, close, and disk-full");
        // The position in kServiceNames is the enum value. The call starts as 1, so "write=101"
        // means the same as "write:1=101".
        Fault f{static_cast<Service>(known - kServiceNames.begin()), 1, 0};
        // A shorter name means there was a colon, so "write:" is refused for its empty number.
        if (name.size() < target.size() && !parse_count(target.substr(name.size() + 1), 1, UINT64_MAX, &f.call))
            return refuse("the call that fails is counted from 1, e.g. console:3=29");
        uint64_t number;
        if (!parse_count(value, 1, 255, &number)) return refuse("the I/O error number is 1 to 255");
        f.error = static_cast<int>(number);
        // Compares parsed values, not texts, so "read=5" and "read:1=6" clash.
        for (const Fault& other : planned)
            if (other.service == f.service && other.call == f.call) return refuse("that call already fails");
        planned.push_back(f);
    }
    return std::make_unique<PlannedFaults>(std::move(planned), disk_bytes);
}

}  // namespace options
