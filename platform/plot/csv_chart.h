// Charts of the CSV files LineLab writes, told apart by their header:
//
// readings  time_s,wall_time,program,port,quantity,value,unit
//           a line per (quantity, unit) over machine time; a value that is
//           no number ("----") is left out
// sweep     one column per grid dimension, then
//           readings,first,median,min,max,unit,status
//           the median (with min and max as a bar) against the first numeric
//           grid column, one series per combination of the other grid
//           columns; a row whose status is not 0 or that has no readings is
//           left out and counted in the caption
//
// An axis whose values are spaced logarithmically (positive, over a decade
// or more, not evenly) is drawn logarithmic.
#pragma once

#include <string>
#include <vector>

namespace plot {

// RFC 4180: quoted fields with "" inside them, CRLF or LF; false and *error
// (with the line) for a quote left open or a file that cannot be read.
bool read_csv(const std::string& path, std::vector<std::vector<std::string>>* rows, std::string* error);

bool draw_csv_chart(const std::string& csv_path, const std::string& picture_path, const std::string& caption,
                    std::string* bytes, std::string* error);

// Positive, three or more distinct values over a decade or more, not evenly spaced.
bool logarithmically_spaced(std::vector<double> values);

}  // namespace plot
