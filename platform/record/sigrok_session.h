// A recording as a sigrok session (srzip, written through the sigrok
// module): one logic channel per wire, one analogue channel per real
// variable, at one sample per timescale unit. Samples go out in chunks as
// time moves on, each written once into OutputFile's descriptor, so memory
// stays bounded and the time linear whatever the length of the run, and the
// target follows the one writer's rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/record/output_file.h"

namespace modules {
class SrzipWriter;
struct SigrokApi;
}

namespace record {

class SigrokSession {
public:
    SigrokSession();
    ~SigrokSession();  // an unfinished session leaves nothing behind

    bool open(const std::string& path, std::string* error);
    // Channels in the order given (ids 0, 1, ...); once, before any sample.
    void start(const std::vector<std::string>& names, const std::vector<bool>& analogue, uint64_t samplerate);

    // Every sample before `sample` holds the levels set so far.
    void fill_to(uint64_t sample);
    void set_level(int id, bool level);
    void set_value(int id, double volts);
    // The last sample is end - 1.
    bool finish(uint64_t end, std::string* error);

private:
    void send_block();
    void fail(int error_number);

    OutputFile out_;
    const modules::SigrokApi* sigrok_ = nullptr;
    std::unique_ptr<modules::SrzipWriter> writer_;
    std::vector<int> logic_index_;   // per id: its bit, or -1
    std::vector<int> analog_index_;  // per id: its analogue channel, or -1
    std::vector<uint8_t> levels_;    // one sample's bytes
    std::vector<float> values_;      // per analogue channel
    std::vector<uint8_t> logic_block_;
    std::vector<std::vector<float>> analog_block_;
    uint64_t filled_ = 0;    // samples sent or in the block
    size_t in_block_ = 0;
    int errno_ = 0;
};

}  // namespace record
