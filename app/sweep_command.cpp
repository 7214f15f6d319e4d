/*
 * Runs one simulated instrument over each combination of the values written in braces on its
 * command line, and gathers one CSV row per run. read_grid turns the parsed line into a Grid and
 * puts each run's words through sim's own parser before any run starts. A run is then just an
 * index into the Grid, from which its words, values and file names are derived again wherever they
 * are needed. Runner forks a child for each index without a .status file; the child leaves .csv
 * and .err, and the parent adds .status once it has ended. table_of reads such a folder back, also
 * when printed jobs filled it. The manifest ties a folder to its grid, so claim_folder has to
 * accept a folder before runs go into it.
 */
#include "app/sweep_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/launcher_error.h"
#include "app/session_options.h"
#include "app/sim_command.h"
#include "platform/machine/ground/regular_file.h"
#include "platform/readings/readings_reader.h"
#include "platform/record/output_file.h"

namespace app {

namespace {

// Bounds both the steps of one range and the product of all dimensions.
constexpr std::size_t kMaxRuns = 100000;
// sim's options that a sweep sets for every run itself.
const std::set<std::string> kSetByTheSweep = {"--help", "--help-all", "--realtime", "--no-realtime", "--readings"};
// The first six names match the fields summary_of joins, and its "0,,,,," for a run without
// numbers; table_of adds the status. A column added here has to be added there too.
const char kSweepTail[] = "readings,first,median,min,max,unit,status";
// Starts with no digit, so it cannot clash with a run's files; remove_folder therefore has to name
// it separately.
const char kManifest[] = "jobs";

int fail(const std::string& message) { return launcher_error("linelab sweep: " + message); }
// Unlike fail, this leaves the exit status alone. The message may quote a line that a run wrote to
// its standard error, hence the escaping.
void note(const std::string& message) { std::fprintf(stderr, "linelab sweep: %s\n", escaped_controls(message).c_str()); }

// ---- the grid ----------------------------------------------------------

// A part of a word of the runs' command line: fixed text, or a dimension's value.
struct Piece {
    // Used only while `dimension` is negative; add_word leaves it empty for a grid.
    std::string text;
    // Otherwise an index into Grid::dimensions.
    int dimension = -1;
};
using Word = std::vector<Piece>;

// `values` is never empty once grid_values has succeeded, which the modulo and division by its
// size in Grid rely on.
struct Dimension {
    std::string name;
    std::vector<std::string> values;
};

struct Grid {
    std::vector<Word> words;  // sim's options, then PROGRAM and its ARGS
    // In the order the grids stand on the line, which is also the order of the CSV's columns.
    std::vector<Dimension> dimensions;
    // The product of the dimensions' sizes; it stays 1 for a line without grids, which makes a
    // single run.
    std::size_t runs = 1;

    // The words of run `index`: the last dimension varies fastest.
    std::vector<std::string> words_of(std::size_t index) const {
        // Reads the index as a number whose digits have the dimensions' sizes as bases. With
        // dimensions of 2 and 3 values, index 4 gives 4 % 3 = 1 for the last and 4 / 3 = 1, then 1
        // % 2 = 1, for the first.
        std::vector<std::size_t> at(dimensions.size());
        for (std::size_t d = dimensions.size(); d-- > 0;) {
            at[d] = index % dimensions[d].values.size();
            index /= dimensions[d].values.size();
        }
        std::vector<std::string> out;
        for (const Word& word : words) {
            std::string text;
            for (const Piece& piece : word)
                text += piece.dimension < 0 ? piece.text : dimensions[piece.dimension].values[at[piece.dimension]];
            out.push_back(text);
        }
        return out;
    }
    // Takes the index apart just as words_of does. The two have to stay in step, or a CSV row
    // would show values its run was not given.
    std::vector<std::string> values_of(std::size_t index) const {
        std::vector<std::string> out(dimensions.size());
        for (std::size_t d = dimensions.size(); d-- > 0;) {
            out[d] = dimensions[d].values[index % dimensions[d].values.size()];
            index /= dimensions[d].values.size();
        }
        return out;
    }
};

// A decimal with an optional sign and one of the suffixes n u m k M G.
bool grid_number(const std::string& text, long double* value) {
    // Case matters: 'm' is a thousandth and 'M' a million.
    static const std::map<char, long double> kSuffixes = {{'n', 1e-9L}, {'u', 1e-6L}, {'m', 1e-3L},
                                                          {'k', 1e3L},  {'M', 1e6L},  {'G', 1e9L}};
    std::string digits = text;
    long double scale = 1;
    // Only one suffix is taken off, so "2kk" leaves "2k" and is refused below.
    if (!digits.empty() && kSuffixes.count(digits.back())) {
        scale = kSuffixes.at(digits.back());
        digits.pop_back();
    }
    std::size_t start = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    // Refuses a bare sign, a bare point, a second point and exponents such as "1e3", so strtold
    // only sees plain decimals. `*value` is left untouched on refusal.
    if (digits.size() == start || digits.find_first_not_of("0123456789.", start) != std::string::npos ||
        digits.find_first_of("0123456789") == std::string::npos || std::count(digits.begin(), digits.end(), '.') > 1)
        return false;
    *value = std::strtold(digits.c_str(), nullptr) * scale;
    return true;
}

// `value` to `significant` digits, as a plain decimal (no exponent).
std::string plain_number(long double value, int significant) {
    // The logarithm below has no finite value for zero.
    if (value == 0) return "0";
    // The place of the leading digit decides the decimals. For 0.00012 at six digits the exponent
    // is -4, so 6 - 1 + 4 = 9 decimals give "0.000120000", trimmed to "0.00012". Digits before the
    // point are all kept: 1234567 at six digits gets 0 decimals and stays whole.
    int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    int decimals = std::max(0, significant - 1 - exponent);
    char text[512];
    std::snprintf(text, sizeof text, "%.*Lf", decimals, value);
    std::string out = text;
    // Zeros are trimmed only behind a point; without this test "100" would shrink to "1".
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') out.pop_back();
    }
    return out == "-0" ? "0" : out;
}

// The values of "{...}" (without its braces); "" or why it is no grid.
std::string grid_values(const std::string& inside, std::vector<std::string>* values) {
    // Two dots anywhere make it a range, so a list cannot hold a value with ".." in it.
    std::size_t dots = inside.find("..");
    if (dots == std::string::npos) {
        std::size_t from = 0;
        // `from` may equal the size so that a trailing comma is noticed: in "a," the second round
        // starts at 2, finds an empty item and refuses it. After the last item `from` is size + 1
        // and the loop ends.
        for (std::size_t comma; from <= inside.size(); from = comma + 1) {
            comma = std::min(inside.find(',', from), inside.size());
            if (comma == from) return inside.empty() ? "an empty grid" : "a list with an empty value";
            // "2k" is a number to the sweep, not to sim
            std::string item = inside.substr(from, comma - from);
            long double number;
            // Only an item ending in a letter is rewritten, and only if it reads as a number: "2k"
            // becomes "2000", while "0010" and "abc" stay as typed.
            bool suffixed = !item.empty() && std::isalpha(static_cast<unsigned char>(item.back()));
            values->push_back(suffixed && grid_number(item, &number) ? plain_number(number, 15) : item);
        }
        return "";
    }
    // The last slash has to come after the dots, which also keeps the length of `to_text` below
    // from wrapping around.
    std::size_t slash = inside.rfind('/');
    if (slash == std::string::npos || slash < dots)
        return "a range takes FROM..TO/STEPS, or FROM..TO/STEPSlog for logarithmic steps";
    std::string from_text = inside.substr(0, dots), to_text = inside.substr(dots + 2, slash - dots - 2),
                steps_text = inside.substr(slash + 1);
    bool log = steps_text.ends_with("log");
    if (log) steps_text.resize(steps_text.size() - 3);
    long double from, to;
    // One loop for both ends: the address of the text tells which number to fill, and the message
    // quotes the end that failed.
    for (const std::string* end : {&from_text, &to_text})
        if (!grid_number(*end, end == &from_text ? &from : &to))
            return "'" + *end + "' is no number (a decimal, with n, u, m, k, M or G after it if you like)";
    // Seven digits at most keep std::stoul in range, so the limit on steps can be tested on the
    // number afterwards.
    if (steps_text.empty() || steps_text.size() > 7 || steps_text.find_first_not_of("0123456789") != std::string::npos)
        return "STEPS must be a whole number: '" + steps_text + "'";
    std::size_t steps = std::stoul(steps_text);
    // Fewer than 2 steps would also make the divisor steps - 1 below zero or wrap it around.
    if (steps < 2) return "a range takes 2 steps or more (its two ends); for one value write {VALUE}";
    if (steps > kMaxRuns) return "more than " + std::to_string(kMaxRuns) + " steps";
    if (log && (from <= 0 || to <= 0)) return "a logarithmic range needs both ends above 0";
    std::vector<long double> points;
    for (std::size_t i = 0; i < steps; ++i) {
        // `f` goes from 0 to 1. 0..10/5 gives 0, 2.5, 5, 7.5, 10, and 1..1000/4log gives 1, 10,
        // 100, 1000. The two ends are taken as given instead of computed, so rounding in the
        // formula cannot shift them.
        long double f = static_cast<long double>(i) / static_cast<long double>(steps - 1);
        points.push_back(i == 0           ? from
                         : i == steps - 1 ? to
                         : log            ? from * std::pow(to / from, f)
                                          : from + (to - from) * f);
    }
    // Six digits unless close steps need more to stay apart.
    for (int significant = 6; significant <= 18; ++significant) {
        values->clear();
        for (long double p : points) values->push_back(plain_number(p, significant));
        // The points only rise or only fall, so equal texts are always neighbours. For
        // 1.0000001..1.0000003/3 six and seven digits both print "1" three times, and eight tell
        // them apart. A range whose two ends are equal never gets here with distinct texts and
        // ends in the message below.
        if (std::adjacent_find(values->begin(), values->end()) == values->end()) return "";
    }
    return "steps too close to tell apart";
}

// One word of the command line, its grids taken out as dimensions named `name`.
std::string add_word(const std::string& text, const std::string& name, Grid* grid) {
    // Fixed text and grids alternate: "a{1,2}b" becomes the piece "a", a dimension and the piece
    // "b". On an error the grid may already hold dimensions of this word, so the caller has to
    // give it up.
    Word word;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find_first_of("{}", at);
        if (open == std::string::npos) open = text.size();
        if (open > at) word.push_back({text.substr(at, open - at)});
        if (open == text.size()) break;
        if (text[open] == '}') return "a '}' with no '{' before it";
        // Looks for either brace, so that an opening one inside a grid is reported as such and not
        // swallowed as part of a value.
        std::size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string::npos) return "a '{' that is never closed";
        if (text[close] == '{') return "a '{' inside a grid";
        Dimension dimension;
        std::string inside = text.substr(open + 1, close - open - 1);
        std::string why = grid_values(inside, &dimension.values);
        if (!why.empty()) return why;
        // A second grid of one name is name.2, then name.3.
        dimension.name = name;
        // Column names have to differ for the CSV's header to be unambiguous.
        for (int again = 2; std::any_of(grid->dimensions.begin(), grid->dimensions.end(),
                                        [&](const Dimension& d) { return d.name == dimension.name; });
             ++again)
            dimension.name = name + "." + std::to_string(again);
        // Tested before the product is stored, so `runs` never exceeds the limit.
        if (grid->runs * dimension.values.size() > kMaxRuns)
            return "the grid makes more than " + std::to_string(kMaxRuns) + " runs";
        grid->runs *= dimension.values.size();
        // The size before the push below is the index this dimension is about to get.
        word.push_back({"", static_cast<int>(grid->dimensions.size())});
        grid->dimensions.push_back(std::move(dimension));
        at = close + 1;
    }
    // An empty text gives a word without pieces, which is still kept: words_of turns it into an
    // empty argument instead of dropping it.
    grid->words.push_back(std::move(word));
    return "";
}

// What a column of an option's grid is called: the line for --line dsr=...,
// else the option's name.
std::string column_name(const std::string& option, const std::string& value) {
    // "dsr={0,1}" for --line gives the column "dsr". In "{dsr,cts}=1" the brace comes before the
    // equals sign, so the column falls back to "line".
    std::size_t equals = value.find('='), brace = value.find('{');
    if (option == "--line" && equals != std::string::npos && equals > 0 && brace > equals) return value.substr(0, equals);
    return option.substr(option.find_first_not_of('-'));
}

// The sweep's line as the runs' grid, every run's line checked as sim
// checks its own.
int read_grid(const SweepRequest& request, Grid* grid) {
    // How often each option has been met so far. parse_order lists an option once per use, while
    // results() holds all its values together, so the nth use takes the nth value.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : request.command->parse_order()) {
        if (request.own.count(option) || option->get_positional()) continue;
        std::string name = option->get_name();
        // An option without a value is a flag; repeated, it still goes to the runs only once.
        if (option->get_expected_max() == 0) {
            if (taken[option]++ == 0) grid->words.push_back({{name}});
            continue;
        }
        // A value starting with "-" is joined to its option, as in "--name=-5". Otherwise option
        // and value are two words, and only the second can hold a grid.
        std::string value = option->results().at(taken[option]++);
        // One word where the value could be taken for an option.
        bool joined = value.starts_with("-");
        if (!joined) grid->words.push_back({{name}});
        std::string why = add_word(joined ? name + "=" + value : value, column_name(name, value), grid);
        if (!why.empty()) return fail(name + " '" + value + "': " + why);
    }
    std::vector<std::string> rest = program_words(*request.command);
    if (rest.empty()) return fail("needs a PROGRAM (see 'linelab list')");
    // The program comes first and its arguments count from 1, so a grid in the first argument gets
    // the column "arg1".
    for (std::size_t i = 0; i < rest.size(); ++i) {
        std::string why = add_word(rest[i], i == 0 ? "program" : "arg" + std::to_string(i), grid);
        if (!why.empty()) return fail((i == 0 ? "PROGRAM '" : "argument '") + rest[i] + "': " + why);
    }
    // All runs are checked before the first is started, so a bad value at the grid's far end does
    // not surface after hours of work. Each round builds a new launcher and request, so nothing
    // parsed for one run carries over to the next.
    for (std::size_t run = 0; run < grid->runs; ++run) {
        CLI::App launcher;
        SimRequest sim;
        add_sim_command(launcher, sim);
        finish_commands(launcher);
        std::vector<std::string> line = {"sim"};
        for (const std::string& word : grid->words_of(run)) line.push_back(word);
        ReadLine read = read_command_line(launcher, line);
        if (read.outcome != ReadLine::parsed) {
            // sim's own prefix is cut off because fail puts the sweep's in its place; an error
            // without it is passed on as it is.
            const std::string sim_said = "linelab sim: ";
            if (!read.error.starts_with(sim_said)) return launcher_error(read.error);
            return fail(read.error.substr(sim_said.size()));
        }
        // Looked up for each run, since PROGRAM may itself hold a grid.
        std::string program = program_words(*sim.command).front();
        if (!machine::find_program(program)) return fail("unknown program '" + program + "' (see 'linelab list')");
    }
    return 0;
}

// ---- words and files -----------------------------------------------------

std::string shell_quoted(const std::string& word) {
    // An empty word needs its quotes, or the shell would drop it and shift the words after it.
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-") ==
                             std::string::npos)
        return word;
    std::string out = "'";
    // A single quote cannot be escaped within single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string csv_field(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// "0007": a run's files are named by its place in the grid.
std::string job_name(std::size_t index, std::size_t runs) {
    // Wide enough for the last index, and at least four: with 20000 runs the last is 19999, so run
    // 7 is "00007". The names depend on the number of runs, so the folder has to be read with the
    // same grid. Their leading digit is what remove_folder goes by.
    std::string digits = std::to_string(index);
    std::size_t width = std::max<std::size_t>(4, std::to_string(runs - 1).size());
    return std::string(width - std::min(width, digits.size()), '0') + digits;
}

// The manifest of a folder of runs: each run's words, a line each.
std::string manifest_of(const Grid& grid) {
    // Built from the expanded words, not from the grid as typed, so {1k,2k} and {1000,2000} give
    // the same manifest and can resume each other's folder.
    std::string text;
    for (std::size_t run = 0; run < grid.runs; ++run) {
        std::string line;
        for (const std::string& word : grid.words_of(run)) line += (line.empty() ? "" : " ") + shell_quoted(word);
        text += line + "\n";
    }
    return text;
}

// A small file of ours, whole; false when there is none (or it is no regular file).
bool read_small_file(const std::string& path, std::string* text) {
    // `*text` is left as it was when the file cannot be opened.
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file) return false;
    text->clear();
    char block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text->append(block, got);
    std::fclose(file);
    return true;
}

// The folder holds runs of this grid, or none yet (then it is marked as ours).
int claim_folder(const std::string& folder, const Grid& grid, bool existing_is_fine, const std::string& hint) {
    // A folder that is already there is no error yet; the manifest decides below whether it may be
    // used.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return fail("cannot make " + folder + ": " + std::strerror(errno));
    struct stat info;
    // lstat does not follow links, so a symbolic link to a folder is refused as well.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(folder + " is not a folder");
    std::string manifest = manifest_of(grid), found;
    std::string path = folder + "/" + kManifest;
    if (read_small_file(path, &found)) {
        // Compared before `existing_is_fine` is looked at: even --resume must not mix the results
        // of two grids, whose files have the same names.
        if (found != manifest) return fail(folder + " holds the runs of another sweep; give its grid, or another folder");
        if (!existing_is_fine) return fail(folder + " holds an unfinished sweep: " + hint);
        return 0;
    }
    std::string error;
    // Written before any run starts, so a sweep killed at any later moment leaves a folder that
    // --resume can recognise.
    if (!record::write_whole_file(path, manifest, &error)) return launcher_error(error);
    return 0;
}

// Removes what runs leave in a folder of ours (their files start with a digit), then the folder.
void remove_folder(const std::string& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == kManifest || std::isdigit(static_cast<unsigned char>(name[0]))) unlink((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
    // rmdir fails on a folder that is not empty, so files with other names survive, and the folder
    // with them.
    rmdir(folder.c_str());
}

// ---- a run's row ---------------------------------------------------------

bool reading_number(const std::string& text, long double* value) {
    // The character test keeps out what strtold would accept, such as "inf", "nan", "0x10" and
    // "1e3"; the test of `end` keeps out leftovers such as "1.2.3" or "1-2".
    if (text.empty() || text.find_first_not_of("+-0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtold(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// Counts trailing zeros too: "1.250" has 3 decimals and "12" has 0.
std::size_t decimals_of(const std::string& text) {
    std::size_t dot = text.find('.');
    return dot == std::string::npos ? 0 : text.size() - dot - 1;
}

// Halfway between two readings as shown, exact: one decimal more than they have.
std::string halfway(const std::string& a, long double x, const std::string& b, long double y) {
    // Equal texts are returned as they are, so "1.50" keeps its last zero.
    if (a == b) return a;
    // Half of a sum with d decimals needs at most d + 1: "1.2" and "1.25" give three decimals and
    // "1.225". As there is always at least one decimal, the trimming below stops at the point and
    // cannot eat zeros of the whole part.
    int decimals = static_cast<int>(std::max(decimals_of(a), decimals_of(b))) + 1;
    char text[512];
    std::snprintf(text, sizeof text, "%.*Lf", decimals, (x + y) / 2);
    std::string out = text;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// readings,first,median,min,max,unit of a run's readings file: the
// quantity it showed first, its values that are numbers.
std::string summary_of(const std::string& readings_path) {
    std::vector<readings::Reading> shown;
    std::string error;
    // A run without a readable file still gets a row, with a count of 0 and five empty fields.
    if (!readings::read_readings(readings_path, &shown, &error)) return "0,,,,,";
    // Each number is kept with its text, so that the CSV shows readings with the digits the
    // instrument gave them.
    std::vector<std::pair<long double, std::string>> values;
    std::string quantity, unit, first;
    for (const readings::Reading& reading : shown) {
        long double value;
        if (!reading_number(reading.value, &value)) continue;
        // The first reading that is a number fixes both quantity and unit; later ones that differ
        // in either are passed over.
        if (values.empty()) {
            quantity = reading.quantity;
            unit = reading.unit;
            first = reading.value;
        } else if (reading.quantity != quantity || reading.unit != unit) {
            continue;
        }
        values.emplace_back(value, reading.value);
    }
    if (values.empty()) return "0,,,,,";
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t n = values.size();
    // With 5 values both middles are index 2 and the median is that reading; with 4 they are 1 and
    // 2 and halfway takes their mean. `first` was saved before the sort, so it is still the first
    // one shown.
    const auto& low_middle = values[(n - 1) / 2];
    const auto& high_middle = values[n / 2];
    std::string median = halfway(low_middle.second, low_middle.first, high_middle.second, high_middle.first);
    return std::to_string(n) + "," + csv_field(first) + "," + csv_field(median) + "," + csv_field(values.front().second) +
           "," + csv_field(values.back().second) + "," + csv_field(unit);
}

// Missing and failed runs are counted apart: write_table returns 1 for missing ones, while failed
// ones only bring a note.
struct Table {
    std::string csv;
    std::size_t missing = 0, failed = 0;
    std::string first_failure;  // the grid point and its first line of standard error
};

// The sweep's CSV from a folder of runs; a run with no status is "missing".
// Every run's summary, read on all cores: the files are many and small, and
// one reader alone would take longer than a sweep's last runs.
std::vector<std::string> summaries_of(const Grid& grid, const std::string& folder) {
    std::vector<std::string> summaries(grid.runs);
    // hardware_concurrency may return 0 when it cannot tell, hence the 1; more readers than runs
    // would have nothing to do.
    const std::size_t readers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), grid.runs);
    std::vector<std::thread> threads;
    // Each thread takes every `readers`-th run: of 4 threads, number 1 reads runs 1, 5, 9 and so
    // on. `first` is captured by value because the loop goes on changing it. No lock is needed, as
    // the vector already has its full size and no two threads write the same element.
    for (std::size_t first = 0; first < readers; ++first)
        threads.emplace_back([&, first] {
            for (std::size_t run = first; run < grid.runs; run += readers)
                summaries[run] = summary_of(folder + "/" + job_name(run, grid.runs) + ".csv");
        });
    for (std::thread& t : threads) t.join();
    return summaries;
}

// Puts the rows in grid order, whatever order the runs ended in, and counts the runs without a
// result and those that failed.
Table table_of(const Grid& grid, const std::string& folder) {
    const std::vector<std::string> summaries = summaries_of(grid, folder);
    Table table;
    for (const Dimension& d : grid.dimensions) table.csv += csv_field(d.name) + ",";
    table.csv += std::string(kSweepTail) + "\n";
    for (std::size_t run = 0; run < grid.runs; ++run) {
        std::string stem = folder + "/" + job_name(run, grid.runs), status;
        std::vector<std::string> values = grid.values_of(run);
        for (const std::string& v : values) table.csv += csv_field(v) + ",";
        // An empty file counts as missing too: for a printed job the shell creates the .status
        // file before echo writes into it.
        if (!read_small_file(stem + ".status", &status) || status.empty()) {
            ++table.missing;
            status = "missing";
        }
        // The file holds the number and a line end, which would otherwise spoil the comparisons
        // below and force quotes into the CSV.
        status.erase(status.find_last_not_of("\r\n") + 1);
        table.csv += summaries[run] + "," + csv_field(status) + "\n";
        std::string why;
        // The order of the tests matters: `failed` goes up for each failed run, but only the first
        // one's .err file is opened. If that cannot be read, `first_failure` stays empty and
        // write_table leaves it out. Status 124 is not counted as failed.
        if (status != "0" && status != "124" && status != "missing" && table.failed++ == 0 &&
            read_small_file(stem + ".err", &why)) {
            std::string point;
            for (std::size_t d = 0; d < values.size(); ++d)
                point += (d ? ", " : "") + grid.dimensions[d].name + "=" + values[d];
            table.first_failure = point + ": " + why.substr(0, why.find('\n'));
        }
    }
    return table;
}

// The CSV is written even when runs are missing or failed. Failed runs leave the result 0, since
// their status stands in their row.
int write_table(const Table& table, const std::string& output) {
    if (table.failed) {
        std::string first = table.first_failure.empty() ? "" : "; the first, " + table.first_failure;
        note(std::to_string(table.failed) + " run" + (table.failed == 1 ? "" : "s") + " failed (status in the CSV)" + first);
    }
    if (output.empty()) {
        std::fwrite(table.csv.data(), 1, table.csv.size(), stdout);
    } else {
        std::string error;
        if (!record::write_whole_file(output, table.csv, &error)) return launcher_error(error);
    }
    if (table.missing) {
        note(std::to_string(table.missing) + " run" + (table.missing == 1 ? " has" : "s have") +
                      " no result yet (status 'missing')");
        return 1;
    }
    return 0;
}

// ---- running ---------------------------------------------------------------

unsigned cores() {
    // The affinity mask counts only the cores this process may use, which can be fewer than the
    // machine has online; that larger number is the fallback.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// Meant for a single run_all: the clock starts at construction and the counters are not reset.
class Runner {
public:
    Runner(const Grid& grid, std::size_t options_words, std::string folder)
        : grid_(grid), options_words_(options_words), folder_(std::move(folder)) {}

    // Runs every run of the folder that has no status yet, `jobs` at a time;
    // 0, or the signal that interrupted it.
    int run_all(unsigned jobs);

private:
    pid_t start(std::size_t run);
    void show_progress();
    void erase_progress();

    // Only a reference, so the grid has to outlive the runner.
    const Grid& grid_;
    // How many of a run's words come before PROGRAM; child_line splits there.
    std::size_t options_words_;
    std::string folder_;
    // The children not yet reaped, each with its run's index.
    std::map<pid_t, std::size_t> running_;
    // The signal mask from before run_all blocked its signals; start gives it back to each child.
    sigset_t old_mask_{};
    // `total_` counts only the runs still to do, so the bar of a resumed sweep starts empty.
    std::size_t done_ = 0, total_ = 0;
    bool bar_shown_ = false;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// --readings goes in ahead of PROGRAM, because words behind it are the program's arguments. With
// `options_words` 2, the words "--x 5 PROG a" become "sim --no-realtime --x 5 --readings F PROG
// a".
std::vector<std::string> child_line(const Grid& grid, std::size_t run, std::size_t options_words,
                                    const std::string& readings) {
    std::vector<std::string> words = grid.words_of(run), line = {"sim", "--no-realtime"};
    line.insert(line.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(options_words));
    line.push_back("--readings");
    line.push_back(readings);
    line.insert(line.end(), words.begin() + static_cast<std::ptrdiff_t>(options_words), words.end());
    return line;
}

// Forks one run and returns the child's process id, or a negative number when the fork fails. The
// child never returns from here: it either becomes the new program or leaves through _exit, which
// does not flush output buffers copied from the parent.
pid_t Runner::start(std::size_t run) {
    std::string stem = folder_ + "/" + job_name(run, grid_.runs);
    std::vector<std::string> line = child_line(grid_, run, options_words_, stem + ".csv");
    line.insert(line.begin(), "linelab");
    std::vector<char*> argv;
    // The pointers lead into the strings of `line`, which must not change from here until execv.
    for (std::string& word : line) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string errors = stem + ".err";
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) return child;
    // A run ends with the sweep, even one killed at once, and takes no signal from its terminal.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal will never come; the changed
    // parent id gives it away.
    if (getppid() != parent) _exit(137);
    int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
        err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    // These codes are ordinary exit statuses to the parent, so a run that could not be set up is
    // recorded as failed and the sweep goes on.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // A blocked mask survives execv; without this the run would start with SIGINT and SIGTERM
    // blocked.
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    // Starts the very executable that is running now, wherever it lies; "linelab" is only the name
    // it is given.
    execv("/proc/self/exe", argv.data());
    _exit(127);
}

void Runner::show_progress() {
    if (!isatty(STDERR_FILENO)) return;
    constexpr int kWidth = 30;
    double gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    // With nothing to do the bar is full and the division is avoided; 7 of 20 runs give 30 * 7 /
    // 20 = 10 marks.
    int filled = total_ ? static_cast<int>(kWidth * done_ / total_) : kWidth;
    std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "]";
    char text[160];
    std::snprintf(text, sizeof text, "linelab sweep: %s %zu of %zu runs, %.0f s", bar.c_str(), done_, total_, gone);
    std::string line = text;
    if (done_ > 0 && done_ < total_) {
        // Assumes the remaining runs take as long as the average so far: 4 of 10 runs in 12 s
        // leave 6 * 3 = 18 s.
        std::snprintf(text, sizeof text, ", about %.0f s to go", gone / static_cast<double>(done_) * (total_ - done_));
        line += text;
    }
    // Goes back to the line's start and clears what a longer earlier text left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    bar_shown_ = true;
}

// To be called before other messages go to standard error, or they would be appended to the bar.
void Runner::erase_progress() {
    if (bar_shown_) std::fputs("\r\033[K", stderr);
    bar_shown_ = false;
}

int Runner::run_all(unsigned jobs) {
    std::vector<std::size_t> waiting;
    for (std::size_t run = 0; run < grid_.runs; ++run) {
        struct stat info;
        // Any .status file counts as done, whatever it says, so --resume does not repeat runs that
        // failed.
        if (stat((folder_ + "/" + job_name(run, grid_.runs) + ".status").c_str(), &info) != 0) waiting.push_back(run);
    }
    total_ = waiting.size();
    // Started from the grid's far end: a range's dearest runs (the highest
    // frequency, the fastest rate) are most often at its end, and started
    // last they would keep a few cores busy while the rest stand idle.
    std::reverse(waiting.begin(), waiting.end());
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, s);
    // Blocked before the first fork: a signal that arrives outside sigtimedwait stays pending
    // until the next call, so neither a child's end nor an interrupt is lost.
    sigprocmask(SIG_BLOCK, &watched, &old_mask_);
    int interrupted = 0;
    std::size_t next = 0;
    show_progress();
    while (interrupted == 0 && (next < waiting.size() || !running_.empty())) {
        while (running_.size() < jobs && next < waiting.size()) {
            pid_t child = start(waiting[next]);
            if (child < 0) break;  // try again when one ends
            running_[child] = waiting[next++];
        }
        // The wait ends after a second at the latest, which keeps the clock on the bar moving and
        // gives a failed fork another try even if no child ends.
        timespec second{1, 0};
        int signal_number = sigtimedwait(&watched, nullptr, &second);
        if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) interrupted = signal_number;
        int status = 0;
        // Several ended children may leave just one pending SIGCHLD, so children are reaped until
        // waitpid has no more to give.
        for (pid_t child; interrupted == 0 && (child = waitpid(-1, &status, WNOHANG)) > 0;) {
            auto found = running_.find(child);
            if (found == running_.end()) continue;
            // A run killed by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives
            // 137.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::string error, path = folder_ + "/" + job_name(found->second, grid_.runs) + ".status";
            // Written only once the child has ended, so a .status file means that the run's other
            // files are complete. If it cannot be written, the sweep stops as if SIGTERM had come,
            // and run_sweep returns 128 + 15 = 143.
            if (!record::write_whole_file(path, std::to_string(code) + "\n", &error)) {
                erase_progress();
                launcher_error(error);
                interrupted = SIGTERM;
            }
            running_.erase(found);
            ++done_;
        }
        show_progress();
    }
    // An interrupted run has no status, so a resumed sweep runs it again.
    for (const auto& [child, run] : running_) kill(child, SIGKILL);
    // Waits until the killed children are really gone, so that none can still create files while
    // the caller removes the folder.
    for (const auto& [child, run] : running_) waitpid(child, nullptr, 0);
    running_.clear();
    erase_progress();
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    return interrupted;
}

// Prints the same command lines Runner would start, but claims the folder with `existing_is_fine`
// set, so the jobs of one grid can be printed again into the same folder.
int print_jobs(const Grid& grid, std::size_t options_words, const std::string& folder) {
    if (int refused = claim_folder(folder, grid, true, "")) return refused;
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating zero, so the string is built from the length it returns.
    std::string linelab = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "linelab";
    for (std::size_t run = 0; run < grid.runs; ++run) {
        std::string stem = folder + "/" + job_name(run, grid.runs);
        std::string line = shell_quoted(linelab);
        for (const std::string& word : child_line(grid, run, options_words, stem + ".csv")) {
            // Quotes would protect a line break from the shell, but not from a tool that takes one
            // job per line. The unsigned char keeps bytes above 0x7F from comparing as negative.
            if (std::any_of(word.begin(), word.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
                return fail("a job is one line, and a word of it holds a control character: '" + escaped_controls(word) + "'");
            line += " " + shell_quoted(word);
        }
        // Leaves the same content in .status as Runner does, so table_of reads both alike.
        // Standard error is not redirected, so a collected sweep has no .err file to quote from.
        std::printf("%s; echo $? >%s\n", line.c_str(), shell_quoted(stem + ".status").c_str());
    }
    return 0;
}

}  // namespace

// `sim` has to be in the launcher already, because its options are copied from there.
void add_sweep_command(CLI::App& launcher, SweepRequest& request) {
    CLI::App* sweep = launcher.add_subcommand("sweep", "run one instrument in the simulated PC over a grid of values");
    // Parsing stops at the first word that is no option, PROGRAM, so that options behind it are
    // left for the program.
    sweep->prefix_command();
    request.command = sweep;
    // `own` collects the sweep's own options, which read_grid keeps out of the runs' words.
    request.own.insert(sweep->add_option("-j,--jobs", request.jobs, "runs at once (default: one per core)")->type_name("N"));
    request.own.insert(sweep->add_option("-o,--output", request.output, "the sweep's CSV (default: standard output)")
                           ->type_name("F.csv"));
    request.own.insert(sweep->add_flag("--resume", request.resume, "go on with the interrupted sweep of -o F.csv"));
    request.own.insert(sweep->add_option("--print-jobs", request.print_jobs,
                                         "print each run's command, its results to go into DIR, and run none")
                           ->type_name("DIR"));
    request.own.insert(
        sweep->add_option("--collect", request.collect, "the sweep's CSV from the results in DIR")->type_name("DIR"));
    const CLI::App* sim = launcher.get_subcommand("sim");
    for (const CLI::Option* option : sim->get_options()) {
        std::string name = option->get_name();
        if (option->get_positional() || kSetByTheSweep.count(name)) continue;
        // The copies take any text, since "{1,2}" is no value sim would accept; read_grid has
        // sim's parser judge the values after the grids are expanded.
        CLI::Option* copy = option->get_expected_max() == 0 ? sweep->add_flag(name, option->get_description())
                                                            : sweep->add_option(name, option->get_description());
        copy->group("Options of sim (a value may hold a grid)");
        if (option->get_expected_max() == 0) continue;
        // Sizes, counts and the rule for repeats follow sim's, so both split a line into values
        // the same way. Without extra arguments an option cannot swallow the PROGRAM behind its
        // value.
        copy->type_name(option->get_type_name())
            ->type_size(option->get_type_size_min(), option->get_type_size_max())
            ->expected(option->get_expected_min(), option->get_expected_max())
            ->multi_option_policy(option->get_multi_option_policy())
            ->allow_extra_args(false);
    }
    sweep->footer(R"(Grids, in any value of a sim option and in PROGRAM or ARGS:
  {a,b,c}             each value as written
  {FROM..TO/STEPS}    STEPS values from FROM to TO, evenly spaced
  {FROM..TO/STEPSlog} the same, logarithmically spaced (FROM and TO above 0)
  FROM and TO are decimals, with n, u, m, k, M or G after them if you like (500k).
The last grid varies fastest. Each run is 'linelab sim --no-realtime ... --readings F'; a row of
the CSV for each, in grid order: the grid's values, then readings,first,median,min,max,unit,status
of the first quantity a run shows. -o F.csv keeps the runs' results in F.csv.runs until the CSV
is written, so that --resume goes on with a sweep interrupted or killed.

Exit status: 0 the CSV written (a failed run is a row with its status); 1 some runs have no
  result (--collect); 2 a launcher error; 128 + N interrupted by signal N.
)");
}

int run_sweep(SweepRequest& request) {
    Grid grid;
    if (int refused = read_grid(request, &grid)) return refused;
    // read_grid adds exactly one word for each program word, after the options: 6 words with 2 of
    // the program leave 4 for the options.
    std::size_t options_words = grid.words.size() - program_words(*request.command).size();
    if (!request.print_jobs.empty() && !request.collect.empty())
        return fail("--print-jobs and --collect are two steps: one at a time");
    if (request.resume && request.output.empty()) return fail("--resume goes on with the sweep of -o F.csv; name it");
    if (!request.print_jobs.empty()) return print_jobs(grid, options_words, request.print_jobs);
    if (!request.output.empty()) {
        record::name_output("-o", request.output);
        std::string error;
        // Tried before the runs, so that an output which cannot be written is reported before the
        // work is done.
        if (!record::check_writable(request.output, &error)) return launcher_error(error);
    }
    if (!request.collect.empty()) {
        std::string manifest;
        if (!read_small_file(request.collect + "/" + kManifest, &manifest))
            return fail(request.collect + " holds no jobs of a sweep ('linelab sweep --print-jobs DIR' makes them)");
        // The folder's files carry only indexes; read with another grid, they would be put beside
        // the wrong values.
        if (manifest != manifest_of(grid)) return fail(request.collect + " holds the jobs of another sweep; give its grid");
        return write_table(table_of(grid, request.collect), request.output);
    }

    struct stat info;
    // True for an output that is a regular file or does not exist yet. A pipe or device such as
    // /dev/null gets no folder beside it and uses a scratch folder, which cannot be resumed.
    bool beside = !request.output.empty() && (stat(request.output.c_str(), &info) != 0 || S_ISREG(info.st_mode));
    if (request.resume && !beside) return fail("--resume needs -o to name a regular file");
    std::string folder;
    if (beside) {
        folder = request.output + ".runs";
        std::string hint = "give --resume to go on with it, or remove " + folder;
        if (int refused = claim_folder(folder, grid, request.resume, hint)) return refused;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/linelab-sweep.XXXXXX";
        // mkdtemp replaces the X's in `pattern` itself and creates the folder; claim_folder then
        // finds it there and adds the manifest.
        if (!mkdtemp(pattern.data())) return fail("cannot make a folder for the runs: " + std::string(std::strerror(errno)));
        folder = pattern;
        if (int refused = claim_folder(folder, grid, false, "")) return refused;
    }

    Runner runner(grid, options_words, folder);
    // 0 jobs means one per core; passed on as 0, it would let no run start.
    int interrupted = runner.run_all(request.jobs ? request.jobs : cores());
    if (interrupted) {
        if (beside) note("interrupted; the same command with --resume goes on from " + folder);
        else remove_folder(folder);
        // SIGINT, 2, gives 130.
        return 128 + interrupted;
    }
    // A CSV that could not be written leaves the runs for --resume; a scratch folder never stays.
    int status = write_table(table_of(grid, folder), request.output);
    if (status != kLauncherError || !beside) remove_folder(folder);
    return status;
}

}  // namespace app
