// A readings file taken back, in either form (see readings_file.h).
#pragma once

#include <string>
#include <vector>

#include "platform/readings/reading.h"

namespace readings {

// Every row checked; false and a one-line *error naming the file and the
// row or line otherwise. A JSON line's time_s is a double: its picoseconds
// are exact for about the first hour.
bool read_readings(const std::string& path, std::vector<Reading>* readings, std::string* error);

}  // namespace readings
