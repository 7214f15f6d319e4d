// The bit-stream file that BITGRAB writes and BITFEED plays: one bit per
// sample, eight to a byte, the earliest sample in bit 7, nothing else - no
// header, no rate. Both programs hold the whole stream in SampleBuffer.
#pragma once

#include <cstdint>

#include "linekit/shell.h"
#include "platform/platform.h"

namespace bitstream {

using namespace linekit;

// 64000, not 65536: one buffer, although the help texts say "max 64KB".
constexpr uint16_t SAMPLE_BUFFER_SIZE = 64000;

inline uint8_t SampleBuffer[SAMPLE_BUFFER_SIZE];

// The bit of the sample at `position` (0 to 7) within its byte.
inline uint8_t sample_bit(uint8_t position) { return static_cast<uint8_t>(0x80 >> position); }

inline platform::FileHandle StreamFile = -1;

// Writer. Creates the file, replacing one of that name; false when it cannot
// be created, which the recorder reports itself.
inline bool create_stream(const char* name) { return platform::file_create(name, &StreamFile) == 0; }

// The first `count` bytes of SampleBuffer in one block.
inline void write_stream(uint16_t count) {
    uint16_t written = 0;
    check_io(platform::file_write(StreamFile, SampleBuffer, count, &written));
    if (written != count) run_time_error(101);  // the disk is full
}

inline void close_stream() { check_io(platform::file_close(StreamFile)); }

// Reader. Opens the file for reading; false when it cannot be opened.
inline bool open_stream(const char* name) { return platform::file_open_read(name, &StreamFile) == 0; }

// The file's first SAMPLE_BUFFER_SIZE bytes at most, into SampleBuffer in one
// block; the rest of a longer file is ignored. Closes it; gives the count.
inline uint16_t load_stream() {
    uint32_t size = 0;
    check_io(platform::file_size(StreamFile, &size));
    uint16_t count = size < SAMPLE_BUFFER_SIZE ? static_cast<uint16_t>(size) : SAMPLE_BUFFER_SIZE;
    uint16_t read = 0;
    check_io(platform::file_read(StreamFile, SampleBuffer, count, &read));
    if (read != count) run_time_error(100);  // the file ended early
    close_stream();
    return count;
}

}  // namespace bitstream
