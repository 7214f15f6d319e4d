/*
 * Formats readings as CSV rows or JSON lines and writes them to an output file. open() comes
 * first: it settles the format, the program's name and whether wall time is kept, and reading()
 * then applies these to each value as it arrives. The row functions stand apart from the class and
 * hold no state.
 */
#include "platform/readings/readings_file.h"

#include <nlohmann/json.hpp>

#include "platform/machine/program_registry.h"
#include "platform/options/output_forms.h"

namespace readings {

namespace {


std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // A quote inside the field is doubled: a"b becomes "a""b".
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Finds the program by its entry point; one that is not in the registry gets an empty name, and
// its readings are still written.
const char* name_of(platform::ProgramEntry entry) {
    for (const machine::ProgramInfo& program : machine::programs())
        if (program.entry == entry) return program.name;
    return "";
}

}  // namespace

Format format_of(const std::string& path) {
    // Any extension other than .jsonl, or none, means CSV.
    return options::extension(path) == ".jsonl" ? Format::jsonl : Format::csv;
}

std::string csv_header() { return "time_s,wall_time,program,port,quantity,value,unit\r\n"; }

std::string csv_row(const Reading& r) {
    return seconds_text(r.time) + "," + csv_field(r.wall_time) + "," + csv_field(r.program) + "," +
           std::to_string(r.port) + "," + csv_field(r.quantity) + "," + csv_field(r.value) + "," + csv_field(r.unit) +
           "\r\n";
}

std::string json_line(const Reading& r) {
    using nlohmann::json;
    // A byte that is no UTF-8 becomes U+FFFD rather than a lost line.
    auto text = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    const json wall_time = r.wall_time.empty() ? json(nullptr) : json(r.wall_time);
    // Put together by hand so that time_s goes out as the exact decimal text; a json number would
    // pass through a double and could lose the last picoseconds. Strings go through dump(), which
    // escapes line ends, so a reading stays on one line.
    return "{\"time_s\":" + seconds_text(r.time) + ",\"wall_time\":" + text(wall_time) + ",\"program\":" + text(r.program) +
           ",\"port\":" + std::to_string(r.port) + ",\"quantity\":" + text(r.quantity) + ",\"value\":" + text(r.value) +
           ",\"unit\":" + text(r.unit) + "}\n";
}

bool ReadingsFile::open(const std::string& path, platform::ProgramEntry program, bool wall_clock, std::string* error) {
    if (!out_.open(path, error)) return false;
    format_ = format_of(path);
    program_ = name_of(program);
    wall_clock_ = wall_clock;
    // Written only once the file is open. JSON lines carry their names in each object and need no
    // header.
    if (format_ == Format::csv) out_.write(csv_header());
    return true;
}

void ReadingsFile::reading(machine::Time t, int port, const char* quantity, const char* value, const char* unit) {
    // The wall clock is read as each reading arrives, not once for the run.
    const Reading r{t, wall_clock_ ? wall_clock_now() : std::string(), program_, port, quantity, value, unit};
    out_.write(format_ == Format::csv ? csv_row(r) : json_line(r));
}

}  // namespace readings
