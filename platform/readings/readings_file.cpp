#include "platform/readings/readings_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/machine/ground/regular_file.h"
#include "platform/machine/program_registry.h"
#include "platform/options/output_forms.h"

namespace readings {

namespace {

constexpr const char* kColumns[] = {"time_s", "wall_time", "program", "port", "quantity", "value", "unit"};
constexpr std::size_t kColumnCount = std::size(kColumns);
constexpr const char* kHeader = "time_s,wall_time,program,port,quantity,value,unit";
constexpr std::size_t kMostBytes = std::size_t{256} << 20;

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

const char* name_of(platform::ProgramEntry entry) {
    for (const machine::ProgramInfo& program : machine::programs())
        if (program.entry == entry) return program.name;
    return "";
}

bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// RFC 4180 records: quoted fields with "" for a quote, CRLF or LF; the line
// a quote was left open on in *open_line.
bool split_csv(std::string_view text, std::vector<std::vector<std::string>>* rows, std::size_t* open_line) {
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false, row_started = false;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
            else if (c == '"') in_quotes = false;
            else field += c;
            if (c == '\n') ++line;
            continue;
        }
        row_started = true;
        if (c == '"' && field.empty()) {
            in_quotes = true;
            *open_line = line;
        } else if (c == ',') {
            row.push_back(std::exchange(field, {}));
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            i += c == '\r';
            ++line;
            row.push_back(std::exchange(field, {}));
            rows->push_back(std::exchange(row, {}));
            row_started = false;
        } else {
            field += c;
        }
    }
    if (in_quotes) return false;
    if (row_started) {
        row.push_back(std::move(field));
        rows->push_back(std::move(row));
    }
    return true;
}

bool from_csv(const std::string& path, std::string_view text, std::vector<Reading>* readings, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    std::size_t open_line = 0;
    if (!split_csv(text, &rows, &open_line))
        return fail(error, path + ":" + std::to_string(open_line) + ": a quoted field is never closed");
    if (rows.empty() || rows[0] != std::vector<std::string>(std::begin(kColumns), std::end(kColumns)))
        return fail(error, path + ": not a readings file: its header is not " + kHeader);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        const std::string where = path + ": row " + std::to_string(r + 1) + ": ";
        if (row.size() != kColumnCount)
            return fail(error, where + std::to_string(row.size()) + " fields, not " + std::to_string(kColumnCount));
        Reading reading{0, row[1], row[2], 0, row[4], row[5], row[6]};
        if (!parse_seconds(row[0], &reading.time)) return fail(error, where + "time_s is no time: '" + row[0] + "'");
        if (row[3] != "1" && row[3] != "2") return fail(error, where + "port is not 1 or 2: '" + row[3] + "'");
        reading.port = row[3][0] - '0';
        readings->push_back(std::move(reading));
    }
    return true;
}

bool from_jsonl(const std::string& path, std::string_view text, std::vector<Reading>* readings, std::string* error) {
    std::size_t line = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        start = end + 1;
        ++line;
        const std::string where = path + ":" + std::to_string(line) + ": ";
        const nlohmann::json object = nlohmann::json::parse(item, nullptr, false);
        auto text_at = [&object](const char* key) {
            return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
        };
        if (!object.is_object()) return fail(error, where + "not a JSON object");
        for (const char* key : {"program", "quantity", "value", "unit"})
            if (!object.contains(key) || !object[key].is_string()) return fail(error, where + "no text '" + key + "'");
        Reading reading{0, text_at("wall_time"), text_at("program"), 0, text_at("quantity"), text_at("value"), text_at("unit")};
        const double seconds = object.contains("time_s") && object["time_s"].is_number() ? object["time_s"].get<double>() : -1;
        if (!(seconds >= 0 && seconds < 1e7)) return fail(error, where + "time_s is no time");
        // A double holds the picosecond exactly for the first hour or so; past it, within one.
        reading.time = static_cast<machine::Time>(std::llround(static_cast<long double>(seconds) * 1e12L));
        if (!object.contains("port") || !object["port"].is_number_integer() || object["port"] < 1 || object["port"] > 2)
            return fail(error, where + "port is not 1 or 2");
        reading.port = object["port"].get<int>();
        readings->push_back(std::move(reading));
    }
    return true;
}

}  // namespace

Format format_of(const std::string& path) {
    return options::extension(path) == ".jsonl" ? Format::jsonl : Format::csv;
}

std::string csv_header() { return std::string(kHeader) + "\r\n"; }

std::string csv_row(const Reading& r) {
    return seconds_text(r.time) + "," + csv_field(r.wall_time) + "," + csv_field(r.program) + "," +
           std::to_string(r.port) + "," + csv_field(r.quantity) + "," + csv_field(r.value) + "," + csv_field(r.unit) +
           "\r\n";
}

std::string json_line(const Reading& r) {
    using nlohmann::json;
    const json wall_time = r.wall_time.empty() ? json(nullptr) : json(r.wall_time);
    return "{\"time_s\":" + seconds_text(r.time) + ",\"wall_time\":" + wall_time.dump() +
           ",\"program\":" + json(r.program).dump() + ",\"port\":" + std::to_string(r.port) +
           ",\"quantity\":" + json(r.quantity).dump() + ",\"value\":" + json(r.value).dump() +
           ",\"unit\":" + json(r.unit).dump() + "}\n";
}

bool ReadingsFile::open(const std::string& path, platform::ProgramEntry program, bool wall_clock, std::string* error) {
    if (!out_.open(path, error)) return false;
    format_ = format_of(path);
    program_ = name_of(program);
    wall_clock_ = wall_clock;
    if (format_ == Format::csv) out_.write(csv_header());
    return true;
}

void ReadingsFile::reading(machine::Time t, int port, const char* quantity, const char* value, const char* unit) {
    const Reading r{t, wall_clock_ ? wall_clock_now() : std::string(), program_, port, quantity, value, unit};
    out_.write(format_ == Format::csv ? csv_row(r) : json_line(r));
}

bool read_readings(const std::string& path, std::vector<Reading>* readings, std::string* error) {
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file)
        return fail(error, why == ENODEV ? path + " is not a regular file" : "cannot open " + path + ": " + std::strerror(why));
    std::string text;
    char block[1 << 16];
    for (std::size_t got; text.size() <= kMostBytes && (got = std::fread(block, 1, sizeof block, file)) > 0;)
        text.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return fail(error, "cannot read " + path);
    if (text.size() > kMostBytes) return fail(error, path + " is larger than 256 MiB");
    readings->clear();
    return format_of(path) == Format::jsonl ? from_jsonl(path, text, readings, error)
                                            : from_csv(path, text, readings, error);
}

}  // namespace readings
