// The README and the lab guide (docs/labs.md) cannot lie: every command of their ```sh blocks runs as written in bash,
// a section's commands one after the other in a scratch folder of their own
// that holds a copy of examples/, and does what the `# expect:` line under it
// says. A command that needs a terminal, a window or a real port carries an
// `# untested: REASON` line instead and is listed here as skipped.
//
// Claims, separated by commas: `status N` (otherwise 0), `prints "TEXT"`
// (standard output holds TEXT; \b, \r, \n, \" and \\ in it), `says "TEXT"` (standard error does),
// `makes FILE` (a file that is not empty), `makes FILE as docs/NAME` (byte
// for byte the checked-in copy), `FILE is OTHER from bit N` (FILE's bits
// are OTHER's from its bit N on, zeros past its end).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

namespace fs = std::filesystem;
using linelab_test::TestDir;

// The root of the checkout, set by the build. The documents, the examples and the docs/ copies
// used for comparison are read from here, while commands run elsewhere.
const std::string kSource = LINELAB_SOURCE_DIR;

// One claim of an `# expect:` line. `kind` decides which fields count: `number` is the status or
// the first bit, `text` belongs to prints and says, `file` is what makes and is look at, and
// `other` is what it is compared with (empty for a plain makes).
struct Claim {
    std::string kind;  // status, prints, says, makes, is
    std::string text, file, other;
    long number = 0;
};

struct Command {
    std::string file;  // README.md or docs/labs.md
    // Several lines when the command is continued with backslashes; `line` is then the number of
    // the first.
    std::string text;
    int line = 0;
    std::vector<Claim> claims;
    std::string untested;  // why it is not run here
    std::string problem;   // a claim line that does not parse
};

struct Section {
    std::string heading;
    std::vector<Command> commands;
};

// gtest names a failing case by these.
void PrintTo(const Section& section, std::ostream* out) { *out << section.heading; }
void PrintTo(const Command& command, std::ostream* out) { *out << command.file << ":" << command.line; }

struct Readme {
    std::vector<Section> sections;
    std::vector<std::string> problems;  // commands outside ```sh blocks
};

// A file that cannot be opened reads as empty, so "makes FILE" treats a missing file and an empty
// one alike.
std::string read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Words and "quoted texts" (with \", \\, \b, \r and \n inside), commas dropped.
std::vector<std::string> claim_words(const std::string& text, bool* ok) {
    // A quoted text keeps its opening quote as a mark, by which parse_claims tells it from a bare
    // word: `prints "a b", status 2` gives the four words prints, "a b (with the mark), status and
    // 2.
    std::vector<std::string> words;
    std::size_t at = 0;
    *ok = true;
    while (at < text.size()) {
        char c = text[at];
        if (c == ' ' || c == ',') {
            ++at;
        } else if (c == '"') {
            std::string word = "\"";
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                char k = text[at];
                // The escaped character is consumed here, so \" does not end the text. Apart from
                // b, r and n, a character after a backslash stands for itself.
                if (k == '\\' && at + 1 < text.size()) {
                    k = text[++at];
                    k = k == 'b' ? '\b' : k == 'r' ? '\r' : k == 'n' ? '\n' : k;
                }
                word += k;
            }
            // Reaching the end means the quote was never closed. The step below then leaves `at`
            // past the end, which ends the outer loop too.
            if (at == text.size()) *ok = false;
            ++at;
            words.push_back(word);
        } else {
            // A bare word ends at a space or a comma, so file names in claims can have neither.
            std::size_t end = text.find_first_of(" ,", at);
            if (end == std::string::npos) end = text.size();
            words.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

bool parse_claims(const std::string& text, std::vector<Claim>* claims) {
    bool ok = true;
    std::vector<std::string> w = claim_words(text, &ok);
    auto quoted = [&](std::size_t i) { return i < w.size() && !w[i].empty() && w[i][0] == '"'; };
    for (std::size_t i = 0; ok && i < w.size();) {
        Claim c;
        if (w[i] == "status" && i + 1 < w.size()) {
            c.kind = "status";
            c.number = std::strtol(w[i + 1].c_str(), nullptr, 10);
            i += 2;
        } else if ((w[i] == "prints" || w[i] == "says") && quoted(i + 1)) {
            c.kind = w[i];
            c.text = w[i + 1].substr(1);
            i += 2;
        } else if (w[i] == "makes" && i + 1 < w.size()) {
            c.kind = "makes";
            c.file = w[i + 1];
            i += 2;
            // The "as" part is optional; without it `other` stays empty and check() asks just for
            // a file with content.
            if (i + 1 < w.size() && w[i] == "as") {
                c.other = w[i + 1];
                i += 2;
            }
        } else if (i + 5 < w.size() && w[i + 1] == "is" && w[i + 3] == "from" && w[i + 4] == "bit") {
            // This form starts with a file name instead of a keyword, so it is recognised by the
            // words at its second, fourth and fifth places, after the keyword forms have been
            // tried.
            c.kind = "is";
            c.file = w[i];
            c.other = w[i + 2];
            c.number = std::strtol(w[i + 5].c_str(), nullptr, 10);
            i += 6;
        } else {
            // One unknown word rejects the whole line, so a misspelt claim becomes a failure and
            // is not passed over.
            return false;
        }
        claims->push_back(c);
    }
    return ok;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Strips leading spaces alone; tabs and trailing spaces stay.
std::string trimmed(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

// A command typed at a prompt, or one that runs linelab: "$ ...", "linelab sim ...",
// "for v in 1 2; do linelab sim ...; done". Not its messages ("linelab: ...").
bool looks_like_a_command(const std::string& line) {
    std::string t = trimmed(line);
    if (starts_with(t, "$ ")) return true;
    // These count at the start of the line, while the linelab commands below count anywhere in it,
    // as a loop or an assignment may come first.
    for (const char* program : {"sigrok-cli ", "scripts/", "cmake ", "build/", "perf/"})
        if (starts_with(t, program)) return true;
    for (const char* command : {"linelab sim", "linelab run", "linelab sweep", "linelab measure", "linelab probe", "linelab list"})
        if (t.find(command) != std::string::npos) return true;
    return false;
}

// Goes through the document line by line. `fence` is the state: empty outside a block, otherwise
// the block's language. Headings open sections, `sh` blocks fill the latest one with commands, and
// commands found elsewhere become problems.
Readme parse_readme(const std::string& name) {
    Readme readme;
    std::ifstream file(kSource + "/" + name);
    std::string line, fence;
    int number = 0;
    bool blank_before = true;
    // Takes commands that come before the first heading; without any it is dropped at the end.
    readme.sections.push_back({"Top", {}});
    // `pending` is the command that comment lines and continuations belong to. It points into a
    // vector that may move when it grows, so it is set anew after each push_back and cleared when
    // a block opens.
    for (Command* pending = nullptr; std::getline(file, line);) {
        ++number;
        if (fence.empty()) {
            if (starts_with(line, "```")) {
                fence = line.substr(3);
                // A fence without a language needs a name, because an empty `fence` means outside
                // a block.
                if (fence.empty()) fence = "plain";
                pending = nullptr;
            } else if (starts_with(line, "#")) {
                readme.sections.push_back({trimmed(line.substr(line.find_first_not_of('#'))), {}});
            } else if (starts_with(line, "    ") && blank_before && looks_like_a_command(line)) {
                readme.problems.push_back(name + ":" + std::to_string(number) + ": a command outside a ```sh block: " +
                                          trimmed(line));
            }
            // Indented text is a code block in Markdown when a blank line comes before it. The
            // flag therefore stays set through a run of indented lines, and an indented line that
            // continues a paragraph is not taken for code.
            blank_before = trimmed(line).empty() || (blank_before && starts_with(line, "    "));
            continue;
        }
        if (starts_with(line, "```")) {
            fence.clear();
            blank_before = true;
            continue;
        }
        if (fence != "sh") {
            // A `text` block shows output, where a line that looks like a command is allowed.
            // Other languages, and fences with none, are reported.
            if (fence != "text" && looks_like_a_command(line))
                readme.problems.push_back(name + ":" + std::to_string(number) + ": a command in a ```" + fence +
                                          " block: " + trimmed(line));
            continue;
        }
        std::string t = trimmed(line);
        if (t.empty()) continue;
        if (starts_with(t, "#")) {
            // A comment above the block's first command has nothing to belong to and is skipped.
            if (pending == nullptr) continue;
            if (starts_with(t, "# expect:")) {
                // Claims are appended, so a command may have several `# expect:` lines.
                if (!parse_claims(t.substr(9), &pending->claims)) pending->problem = t;
            } else if (starts_with(t, "# untested:")) {
                pending->untested = trimmed(t.substr(11));
            }
            continue;
        }
        Section& section = readme.sections.back();
        // The previous line ended in a backslash, so this one is part of the same command and
        // keeps its first line's number.
        if (pending != nullptr && !pending->text.empty() && pending->text.back() == '\\') {
            pending->text += "\n" + line;  // the shell joins them
            continue;
        }
        section.commands.push_back({name, line, number, {}, "", ""});
        pending = &section.commands.back();
    }
    // Sections of plain prose drop out here, so each one left has at least one command.
    std::vector<Section> with_commands;
    for (Section& s : readme.sections)
        if (!s.commands.empty()) with_commands.push_back(s);
    readme.sections = with_commands;
    return readme;
}

// Both documents' sections, the README's first.
const Readme& readme() {
    // Parsed once, on first use, and shared by both parameterized suites and the last test. The
    // "labs " prefix tells the guide's headings from the README's.
    static const Readme parsed = [] {
        Readme both = parse_readme("README.md");
        Readme labs = parse_readme("docs/labs.md");
        for (Section& s : labs.sections) s.heading = "labs " + s.heading;
        both.sections.insert(both.sections.end(), labs.sections.begin(), labs.sections.end());
        both.problems.insert(both.problems.end(), labs.problems.begin(), labs.problems.end());
        return both;
    }();
    return parsed;
}

struct Result {
    // -1 also stands for a command that did not end in time, which run_shell reports as a failure
    // of its own.
    int status = -1;
    std::string out, err;
};

// `bash -c COMMAND` (the shell a Debian user types in) in `dir`, with `linelab` on the PATH and nothing on standard input.
Result run_shell(const std::string& command, const std::string& dir, const std::string& bin) {
    linelab_test::Child::Setup setup;
    setup.folder = dir;
    // `bin` comes first, so its `linelab` wins over an installed one. The fallback serves an
    // environment without PATH, where getenv returns null.
    setup.env = {"PATH=" + bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    // Without DISPLAY a command finds no X display through the environment, whoever runs the
    // tests.
    setup.unset = {"DISPLAY"};
    linelab_test::Child shell({"/bin/bash", "-c", command}, setup);
    Result result;
    result.status = shell.wait(std::chrono::seconds(120));
    if (result.status == -1) ADD_FAILURE() << "did not end within 120 s: " << command;
    result.out = shell.out;
    result.err = shell.err;
    return result;
}

// The highest bit of each byte comes first: 0x41 gives 01000001.
std::string bits_of(const std::string& bytes) {
    std::string bits;
    for (unsigned char c : bytes)
        for (int b = 7; b >= 0; --b) bits += (c >> b & 1) ? '1' : '0';
    return bits;
}

std::string tail(const std::string& text) { return text.size() > 600 ? "..." + text.substr(text.size() - 600) : text; }

void check(const Command& command, const Result& result, const std::string& dir) {
    std::string where = command.file + ":" + std::to_string(command.line) + ": " + command.text;
    // A command without a status claim must end with 0; with several, the last one counts.
    int status = 0;
    for (const Claim& c : command.claims)
        if (c.kind == "status") status = static_cast<int>(c.number);
    EXPECT_EQ(result.status, status) << where << "\nstdout: " << tail(result.out) << "\nstderr: " << tail(result.err);
    for (const Claim& c : command.claims) {
        if (c.kind == "prints") {
            EXPECT_NE(result.out.find(c.text), std::string::npos)
                << where << "\nprints no \"" << c.text << "\":\n" << tail(result.out);
        }
        if (c.kind == "says") {
            EXPECT_NE(result.err.find(c.text), std::string::npos)
                << where << "\nsays no \"" << c.text << "\":\n" << tail(result.err);
        }
        if (c.kind == "makes") {
            std::string made = read_whole(dir + "/" + c.file);
            EXPECT_FALSE(made.empty()) << where << "\nmakes no " << c.file;
            if (!c.other.empty()) {
                // Compared with == inside EXPECT_TRUE, so a mismatch does not print two binary
                // files.
                EXPECT_TRUE(made == read_whole(kSource + "/" + c.other)) << where << "\n" << c.file << " is not " << c.other;
            }
        }
        if (c.kind == "is") {
            std::string bits = bits_of(read_whole(dir + "/" + c.file));
            std::string other = bits_of(read_whole(dir + "/" + c.other));
            // Drops the first N bits, or all of them when N is past the end. With 16 bits in OTHER
            // and N = 3, 13 are left, and the resize below adds three zeros to match a FILE of 16
            // bits. It also keeps the loop's index inside `other`; bits of OTHER beyond FILE's end
            // are not compared.
            other = c.number < static_cast<long>(other.size()) ? other.substr(static_cast<std::size_t>(c.number)) : "";
            other.resize(std::max(other.size(), bits.size()), '0');
            EXPECT_FALSE(bits.empty()) << where << "\n" << c.file << " is empty";
            // Ends as the index of the first differing bit, or as the full length when there is
            // none.
            std::size_t differ = 0;
            while (differ < bits.size() && bits[differ] == other[differ]) ++differ;
            EXPECT_EQ(differ, bits.size()) << where << "\n" << c.file << " is not " << c.other << " from bit " << c.number
                                           << ": its bit " << differ << " differs";
        }
    }
}

// What an example could have written in the checkout: its top-level files and those of docs/ and examples/.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> checkout_files() {
    // Keyed by path, with size and time of last change, so comparing two of these maps shows a
    // file that was added, removed or rewritten. Subfolders are not entered.
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const char* folder : {"", "/docs", "/examples"})
        for (const fs::directory_entry& e : fs::directory_iterator(kSource + folder))
            if (e.is_regular_file()) files[e.path().string()] = {e.file_size(), e.last_write_time()};
    return files;
}

bool on_path(const std::string& program) {
    // The lookup uses the inherited PATH, as the folder put in front of it does not exist. bash's
    // `command -v` also succeeds for its keywords, so a line starting with "for" counts as
    // runnable. A relative path is looked up from "/", not from the checkout.
    return run_shell("command -v " + program, "/", "/nonexistent").status == 0;
}

class ReadmeSection : public testing::TestWithParam<Section> {};

TEST_P(ReadmeSection, EveryCommandRunsAsWrittenAndDoesWhatTheTextSays) {
    const Section& section = GetParam();
    // Two folders, so that the link to linelab does not lie among the files the commands see.
    TestDir scratch, bin;
    fs::create_symlink(LINELAB_BINARY, bin.file_path("linelab"));
    // The files go straight into the scratch folder, so commands name them without "examples/".
    for (const fs::directory_entry& e : fs::directory_iterator(kSource + "/examples"))
        if (e.is_regular_file()) fs::copy_file(e.path(), scratch.file_path(e.path().filename().string()));
    auto before = checkout_files();
    for (const Command& command : section.commands) {
        // Stops the section here, since later commands may need what this one would have made.
        ASSERT_TRUE(command.problem.empty()) << command.file << ":" << command.line << ": a claim that does not parse: " << command.problem;
        if (!command.untested.empty()) continue;
        std::string program = command.text.substr(0, command.text.find(' '));
        // A tool that is not installed is noted on standard output and its command passed over,
        // without failing the test.
        if (program != "linelab" && !on_path(program)) {
            std::cout << "not run, no " << program << " here: " << command.text << "\n";
            continue;
        }
        check(command, run_shell(command.text, scratch.path(), bin.path()), scratch.path());
    }
    EXPECT_TRUE(checkout_files() == before) << "an example of \"" << section.heading << "\" wrote into the checkout";
}

// Sections with at least one command to run, each taken once however many it has. Their untested
// commands stay in the list, and the test passes over them.
std::vector<Section> runnable_sections() {
    std::vector<Section> sections;
    for (const Section& s : readme().sections)
        for (const Command& c : s.commands)
            if (c.untested.empty()) {
                sections.push_back(s);
                break;
            }
    return sections;
}

std::string test_name(const std::string& text) {
    std::string name;
    // gtest accepts letters, digits and underscores in a case name. The cast matters for UTF-8
    // text, whose bytes may be negative as char, which isalnum does not allow.
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSection, testing::ValuesIn(runnable_sections()),
                         [](const testing::TestParamInfo<Section>& info) {
                             // The index keeps names apart when two headings come out the same, as
                             // "a-b" and "a b" both give a_b.
                             return std::to_string(info.index) + "_" + test_name(info.param.heading);
                         });

class ReadmeUntested : public testing::TestWithParam<Command> {};

TEST_P(ReadmeUntested, IsListedWithItsReason) {
    // Nothing is run: a skipped case makes the command and its reason appear in the test report.
    GTEST_SKIP() << GetParam().file << ":" << GetParam().line << ": " << GetParam().text << " -- " << GetParam().untested;
}

std::vector<Command> untested_commands() {
    std::vector<Command> commands;
    for (const Section& s : readme().sections)
        for (const Command& c : s.commands)
            if (!c.untested.empty()) commands.push_back(c);
    return commands;
}

// gtest counts a parameterized suite without any case as a failure. This permits it, for documents
// in which no command is marked untested.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadmeUntested);
INSTANTIATE_TEST_SUITE_P(Readme, ReadmeUntested, testing::ValuesIn(untested_commands()),
                         [](const testing::TestParamInfo<Command>& info) {
                             // File and line are unique to a command, as each starts on a line of
                             // its own: README_md_line_12.
                             return test_name(info.param.file) + "_line_" + std::to_string(info.param.line);
                         });

TEST(Readme, EveryCommandIsInAnShBlock) {
    for (const std::string& problem : readme().problems) ADD_FAILURE() << problem;
    // A lower bound, so that a parser that finds hardly any commands fails here instead of passing
    // with nothing checked.
    EXPECT_GE(runnable_sections().size(), 5u);
}

}  // namespace
