/*
 * Reads a readings file into a vector, by the CSV or the JSON path as the file's extension says.
 * Both paths check each record before they append it and stop at the first bad one with its place
 * in *error. The records before it stay in the vector, so a caller goes by the result and not by
 * what the vector holds.
 */
#include "platform/readings/readings_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/machine/ground/regular_file.h"
#include "platform/plot/csv_chart.h"
#include "platform/readings/readings_file.h"

namespace readings {

namespace {

// The header must match these names in this order, since from_csv() takes its fields by position.
const std::vector<std::string> kColumns = {"time_s", "wall_time", "program", "port", "quantity", "value", "unit"};

bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

bool from_csv(const std::string& path, std::vector<Reading>* readings, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    if (!plot::read_csv(path, &rows, error)) return false;
    if (rows.empty() || rows[0] != kColumns)
        return fail(error, path + ": not a readings file: its header is not time_s,wall_time,program,port,quantity,value,unit");
    readings->reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string>& row = rows[r];
        // Rows count from 1 with the header as row 1, so the first reading is reported as row 2.
        auto where = [&] { return path + ": row " + std::to_string(r + 1) + ": "; };
        // Must come before the fields are taken, as the indexes up to 6 rely on it.
        if (row.size() != kColumns.size())
            return fail(error, where() + std::to_string(row.size()) + " fields, not " + std::to_string(kColumns.size()));
        // Fields 0 and 3 are not moved out: they are still to be parsed, and quoted in the error
        // if they fail.
        Reading reading{0, std::move(row[1]), std::move(row[2]), 0, std::move(row[4]), std::move(row[5]), std::move(row[6])};
        if (!parse_seconds(row[0], &reading.time)) return fail(error, where() + "time_s is no time: '" + row[0] + "'");
        // Compared as text, so "01" or "1 " is refused, and the digit can be taken straight from
        // the first character.
        if (row[3] != "1" && row[3] != "2") return fail(error, where() + "port is not 1 or 2: '" + row[3] + "'");
        reading.port = row[3][0] - '0';
        readings->push_back(std::move(reading));
    }
    return true;
}

bool from_json(const nlohmann::json& object, Reading* reading) {
    if (!object.is_object()) return false;
    // The assignments at the end index these keys on a const object, which nlohmann::json allows
    // only for keys that exist; this loop ensures it.
    for (const char* key : {"program", "quantity", "value", "unit"})
        if (!object.contains(key) || !object[key].is_string()) return false;
    // A missing key reads as null. That fails the number checks for time_s and port, while a
    // missing wall_time passes as an explicit null does and becomes an empty string.
    const nlohmann::json& time = object.value("time_s", nlohmann::json());
    const nlohmann::json& port = object.value("port", nlohmann::json());
    const nlohmann::json& wall_time = object.value("wall_time", nlohmann::json());
    if (!time.is_number() || !(time.get<double>() >= 0 && time.get<double>() < 1e7)) return false;
    // The integer check refuses 1.0 as well as "1", before the range is compared.
    if (!port.is_number_integer() || port < 1 || port > 2 || !(wall_time.is_null() || wall_time.is_string())) return false;
    // The nearest picosecond: exact while the double holds it.
    reading->time = static_cast<machine::Time>(std::llround(static_cast<long double>(time.get<double>()) * 1e12L));
    reading->wall_time = wall_time.is_string() ? wall_time.get<std::string>() : "";
    reading->program = object["program"];
    reading->port = port.get<int>();
    reading->quantity = object["quantity"];
    reading->value = object["value"];
    reading->unit = object["unit"];
    return true;
}

bool from_jsonl(const std::string& path, std::vector<Reading>* readings, std::string* error) {
    int why = 0;
    // Opening reports its failure through `why`, where ENODEV stands for a path that is not a
    // regular file and gets a message of its own.
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file)
        return fail(error, why == ENODEV ? path + " is not a regular file" : "cannot open " + path + ": " + std::strerror(why));
    char* line = nullptr;
    std::size_t capacity = 0;
    bool ok = true;
    // getline() reuses and grows one buffer across the lines, so it is freed once, after the loop,
    // however the loop ends.
    for (std::size_t number = 1; ok && getline(&line, &capacity, file) >= 0; ++number) {
        Reading reading;
        // With exceptions off, malformed text parses to a discarded value, which is no object, so
        // from_json() refuses it. An empty line fails the same way.
        ok = from_json(nlohmann::json::parse(line, nullptr, false), &reading);
        if (ok) readings->push_back(std::move(reading));
        else *error = path + ":" + std::to_string(number) + ": not a reading (a JSON object with time_s, wall_time, program, port, quantity, value, unit)";
    }
    // getline() returns -1 at the end of the file and on a read error alike; ferror() tells them
    // apart, so a partial read is not taken for a whole file.
    if (ok && std::ferror(file)) ok = fail(error, "cannot read " + path);
    std::free(line);
    std::fclose(file);
    return ok;
}

}  // namespace

bool read_readings(const std::string& path, std::vector<Reading>* readings, std::string* error) {
    readings->clear();
    return format_of(path) == Format::jsonl ? from_jsonl(path, readings, error) : from_csv(path, readings, error);
}

}  // namespace readings
