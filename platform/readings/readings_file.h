// The readings of a run, written as they come.
//
// F.csv (and a name with no extension, such as /dev/stdout): RFC 4180, the
// header time_s,wall_time,program,port,quantity,value,unit and a row a
// reading, a field with a comma, a quote or a line end in quotes, lines
// ending in CRLF. F.jsonl: a JSON object a line with the same names, port a
// number, time_s a number, wall_time null in `sim`.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/readings/reading.h"
#include "platform/readings/sink.h"
#include "platform/record/output_file.h"

namespace readings {

enum class Format { csv, jsonl };

Format format_of(const std::string& path);

std::string csv_header();
std::string csv_row(const Reading& reading);
std::string json_line(const Reading& reading);

// A run's readings file: the header at once, so a run that shows no value
// leaves the header alone; whole or absent, as every output (OutputFile).
class ReadingsFile : public Sink {
public:
    // `wall_clock`: each reading carries the wall-clock time as well.
    bool open(const std::string& path, platform::ProgramEntry program, bool wall_clock, std::string* error);
    void reading(machine::Time t, int port, const char* quantity, const char* value, const char* unit) override;
    bool finish(std::string* error) { return out_.commit(error); }

private:
    record::OutputFile out_;
    Format format_ = Format::csv;
    std::string program_;
    bool wall_clock_ = false;
};

}  // namespace readings
