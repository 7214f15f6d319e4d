// The launcher's command line as a Unix command's: wrong lines told in one
// line of our own with the way to the help, `--`, the usage lines, --version
// and the forms `sim --help` lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::run_linelab;
using linelab_test::TestDir;

// One wrong command line and what the launcher must answer to it. The arguments leave out the
// launcher's own name, so an empty list is the launcher called with nothing after it. The test
// runs each row, adds the line end to the message and compares the whole of standard error with
// it, so a row holds the exact text, quotes and closing hint included.
struct WrongLine {
    std::vector<std::string> args;
    const char* message;  // all of standard error but its line end
};

// Empty because a row needs no set-up: each run gets a directory of its own. The class is there
// for the parameter type and to tie the test body to the table below.
class WrongLines : public testing::TestWithParam<WrongLine> {};

// One body for every row of the table. Status 2 and a silent standard output are the same for all
// of them, so a row holds just the arguments and the message.
TEST_P(WrongLines, OneLineOfOurOwnAndStatus2) {
    auto run = run_linelab(GetParam().args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    // Equality, not a search: a second line, a usage screen after the message or a missing line
    // end would each fail here.
    EXPECT_EQ(run.err, std::string(GetParam().message) + "\n");
    // The option library's own wording.
    for (const char* words : {"required", "At Most", "not expected", "Could not convert", "A subcommand", "Expected"})
        EXPECT_EQ(run.err.find(words), std::string::npos) << run.err;
    // The run's own directory must stay empty. Rows that name an output, such as --record=a.vcd,
    // would leave a file here if it were opened before the rest of the line had been checked.
    EXPECT_TRUE(std::filesystem::is_empty(run.dir.path())) << "nothing is written";
}

// The suite has no name generator, so gtest numbers the cases by position from 0, and a row put in
// the middle renumbers those after it. The prefix is part of what is checked: --bogus before sim
// is told by "linelab:", after it by "linelab sim:". In the --line rows a bare dsr clashes with
// com1.dsr, while a bare cts after com2.cts clashes with com2.cts. In "--keys BEEPLINE 1 D" the
// name is taken as the script, so the complaint is about the script and not about a missing
// PROGRAM.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongLines,
    testing::Values(
        WrongLine{{}, "linelab: no command given; try 'linelab --help'"},
        WrongLine{{"foo"}, "linelab: unknown command 'foo'; try 'linelab --help'"},
        WrongLine{{"--bogus"}, "linelab: unknown option '--bogus'; try 'linelab --help'"},
        WrongLine{{"--bogus", "sim", "BEEPLINE"}, "linelab: unknown option '--bogus'; try 'linelab --help'"},
        WrongLine{{"sim", "--bogus", "BEEPLINE", "1", "D"}, "linelab sim: unknown option '--bogus'; try 'linelab sim --help'"},
        WrongLine{{"sim", "--bogus=1", "BEEPLINE"}, "linelab sim: unknown option '--bogus'; try 'linelab sim --help'"},
        WrongLine{{"sim", "-x", "BEEPLINE"}, "linelab sim: unknown option '-x'; try 'linelab sim --help'"},
        WrongLine{{"sim", "--until", "1s", "--until", "2s", "BEEPLINE", "1", "D"},
                  "linelab sim: --until is given twice (it takes one T)"},
        WrongLine{{"sim", "--record=a.vcd", "--record", "b.vcd", "BEEPLINE"},
                  "linelab sim: --record is given twice (it takes one F.vcd)"},
        WrongLine{{"sim", "--keys"}, "linelab sim: --keys needs a value (SCRIPT); try 'linelab sim --help'"},
        WrongLine{{"sim", "--bare=yes", "BEEPLINE"}, "linelab sim: --bare takes no value: '--bare=yes'"},
        // An empty value is refused as such, and a value is never the next option.
        WrongLine{{"sim", "--state", "", "--record", "o.vcd", "TEXTLOOP", "1", "9600", "a"},
                  "linelab sim: --state takes F.json, not an empty value"},
        WrongLine{{"sim", "--trace=", "--until", "100ms", "TEXTLOOP"}, "linelab sim: --trace takes F, not an empty value"},
        WrongLine{{"sim", "--keys", "", "TEXTLOOP", "1"}, "linelab sim: --keys takes SCRIPT, not an empty value"},
        WrongLine{{"sim", "--trace", "--until", "100ms", "TEXTLOOP"},
                  "linelab sim: --trace needs a value (F); try 'linelab sim --help'"},
        WrongLine{{"run", "--received", "", "TEXTLOOP"}, "linelab run: --received takes [comN=]F, not an empty value"},
        // "--state=" is the empty value too: TEXTLOOP is not taken for the file.
        WrongLine{{"sim", "--state=", "TEXTLOOP", "1", "9600", "a"}, "linelab sim: --state takes F.json, not an empty value"},
        WrongLine{{"sim", "--keys", "1s:ESC", "--until"}, "linelab sim: --until needs a value (T); try 'linelab sim --help'"},
        WrongLine{{"sim", "--bare=", "BEEPLINE"}, "linelab sim: --bare takes no value: '--bare='"},
        WrongLine{{"run", "--loopback=1", "TEXTLOOP"}, "linelab run: --loopback takes no value: '--loopback=1'"},
        WrongLine{{"sim", "--until", "soon", "BEEPLINE"}, "linelab: --until takes a time such as 2s or 250ms: 'soon'"},
        WrongLine{{"sim", "--until", "-5", "BEEPLINE"}, "linelab: --until takes a time such as 2s or 250ms: '-5'"},
        WrongLine{{"sim", "--sent", "com2=", "BEEPLINE"}, "linelab: --sent takes [com1=|com2=]FILE: 'com2='"},
        // A recording's form is its name's extension, in lower case; one it cannot write is refused.
        WrongLine{{"sim", "--record", "x.wav", "BEEPLINE", "1", "D"},
                  "linelab: --record writes F.vcd or F.sr (a sigrok session), not 'x.wav'"},
        WrongLine{{"sim", "--record", "X.SR", "BEEPLINE", "1", "D"},
                  "linelab: --record writes F.vcd or F.sr (a sigrok session), not 'X.SR'"},
        WrongLine{{"run", "--record=dir.vcd/x.", "TEXTLOOP"},
                  "linelab: --record writes F.vcd or F.sr (a sigrok session), not 'dir.vcd/x.'"},
        WrongLine{{"sim", "--speaker", "y.vcd", "BEEPLINE", "1", "D"}, "linelab: --speaker writes F.wav, not 'y.vcd'"},
        // One rule for repeats: a repeatable option may not set one thing twice.
        WrongLine{{"sim", "--line", "dsr=low", "--line", "com1.dsr=high", "BEEPLINE", "1", "D"},
                  "linelab: --line gives com1.dsr a second source (one each): 'com1.dsr=high'"},
        WrongLine{{"sim", "--line", "com2.cts=low", "--line", "cts=high", "BEEPLINE", "1", "D"},
                  "linelab: --line gives com2.cts a second source (one each): 'cts=high'"},
        WrongLine{{"sim", "--sent", "a", "--sent", "com1=b", "BEEPLINE", "1", "D"},
                  "linelab: --sent names COM1's file twice: 'com1=b'"},
        WrongLine{{"sim", "--keys", "BEEPLINE", "1", "D"}, "linelab: --keys: an item is TIME:KEY in 'BEEPLINE'"},
        WrongLine{{"--version", "extra"}, "linelab: unexpected argument 'extra'; try 'linelab --help'"},
        WrongLine{{"--help", "sim"}, "linelab: unexpected argument 'sim'; try 'linelab --help'"},
        WrongLine{{"help", "nope"}, "linelab help: no command or instrument 'nope' (see 'linelab list')"},
        WrongLine{{"help", "sim", "x"}, "linelab help: unexpected argument 'x'; try 'linelab help --help'"},
        WrongLine{{"sim"}, "linelab sim: needs a PROGRAM (see 'linelab list')"},
        WrongLine{{"sim", "--", "-x"}, "linelab: unknown program '-x' (see 'linelab list')"},
        // A program's name is never another command, and what comes first is told first.
        WrongLine{{"sim", "list"}, "linelab: unknown program 'list' (see 'linelab list')"},
        WrongLine{{"sim", "--bogus", "--help"}, "linelab sim: unknown option '--bogus'; try 'linelab sim --help'"},
        WrongLine{{"measure", "--bogus"}, "linelab measure: unknown option '--bogus'; try 'linelab measure --help'"},
        WrongLine{{"--help", "--version"}, "linelab: unexpected argument '--version'; try 'linelab --help'"},
        WrongLine{{"--help-all", "sim"}, "linelab: unexpected argument 'sim'; try 'linelab --help'"},
        // After `--` every word is an operand, even once the command has all it takes.
        WrongLine{{"measure", "a.vcd", "x", "--", "y"}, "linelab measure: unexpected argument 'y'; try 'linelab measure --help'"},
        WrongLine{{"list", "--", "-x"}, "linelab list: unexpected argument '-x'; try 'linelab list --help'"},
        WrongLine{{"run", "--com1"}, "linelab run: --com1 needs a value (DEV); try 'linelab run --help'"},
        WrongLine{{"run", "--sim", "X"}, "linelab run: unknown option '--sim'; try 'linelab run --help'"},
        WrongLine{{"measure"}, "linelab measure: missing F.vcd; try 'linelab measure --help'"},
        WrongLine{{"measure", "a.vcd"}, "linelab measure: missing SIGNAL; try 'linelab measure --help'"},
        WrongLine{{"measure", "a.vcd", "x", "y"}, "linelab measure: unexpected argument 'y'; try 'linelab measure --help'"},
        WrongLine{{"measure", "--from"}, "linelab measure: --from needs a value (T); try 'linelab measure --help'"},
        WrongLine{{"measure", "--to", "soon", "a.vcd", "x"}, "linelab: measure: --to takes a time such as 1.5s or 250ms: 'soon'"},
        WrongLine{{"plot", "a.vcd", "--uart", "x:10", "-o", "a.png"},
                  "linelab: plot: --uart takes SIGNAL:BAUD, the rate from 50 to 1000000 bit/s: 'x:10'"},
        WrongLine{{"probe"}, "linelab probe: missing DEV; try 'linelab probe --help'"},
        WrongLine{{"probe", "--samples", "many", "/dev/null"}, "linelab probe: --samples takes a whole number: 'many'"},
        WrongLine{{"list", "x"}, "linelab list: unexpected argument 'x'; try 'linelab list --help'"},
        // What was typed is shown escaped, on one line.
        WrongLine{{"sim", "--bo\ngus"}, "linelab sim: unknown option '--bo\\ngus'; try 'linelab sim --help'"}));

// `help` is the --help it names, or an instrument's usage screen and its README section.
TEST(CommandLine, HelpNamesACommandOrAnInstrument) {
    // Both forms are run and compared with each other rather than with a stored text, so the help
    // can be reworded without touching this test.
    EXPECT_EQ(run_linelab({"help"}).out, run_linelab({"--help"}).out);
    EXPECT_EQ(run_linelab({"help", "sim"}).out, run_linelab({"sim", "--help"}).out);
    // Lower case on purpose: the instrument is found although the sim line below spells it
    // BEEPLINE.
    auto program = run_linelab({"help", "beepline"});
    EXPECT_EQ(program.exit_status, 0) << program.err;
    // Without arguments BEEPLINE prints its usage screen, which is the expected start of the help
    // text. Its length then tells where the README section begins.
    auto usage = run_linelab({"sim", "--no-realtime", "BEEPLINE"});
    EXPECT_EQ(program.out.substr(0, usage.out.size()), usage.out);
    std::string section = program.out.substr(usage.out.size());
    EXPECT_TRUE(section.starts_with("\n### BEEPLINE\n")) << section;
    EXPECT_NE(section.find("--speaker out.wav BEEPLINE 1 D"), std::string::npos) << section;
    // The heading itself does not trip this: "\n### " has a third # where the searched text has a
    // space. A match would mean the cut ran on into the next two-hash section of the README.
    EXPECT_EQ(section.find("\n## "), std::string::npos) << "one section only";
    // A section that names several instruments, not the first word of its heading.
    EXPECT_NE(run_linelab({"help", "VOLTIRQ"}).out.find("### The TLC549 converter: THERMO, VOLTPOLL and VOLTIRQ"),
              std::string::npos);
}

// The same two characters have two meanings by position. Each sim run has one `--` before PROGRAM,
// which the launcher takes away; the first has another at the end, which must arrive as BEEPLINE's
// third argument.
TEST(CommandLine, DoubleDashEndsTheLaunchersOptions) {
    // Before PROGRAM it is the launcher's; after PROGRAM it is the program's argument.
    auto sim = run_linelab({"sim", "--no-realtime", "--keys", "10ms:ESC", "--", "BEEPLINE", "1", "D", "--"});
    EXPECT_EQ(sim.exit_status, 0) << sim.err;
    EXPECT_NE(sim.out.find("Uzycie: BEEPLINE"), std::string::npos) << sim.out;  // three arguments
    // The control for the run above: without the trailing `--` the program gets two arguments and
    // shows no usage screen, so it was the extra argument that brought the screen up. The scripted
    // ESC lets the run end with status 0.
    auto plain = run_linelab({"sim", "--no-realtime", "--keys", "10ms:ESC", "--", "BEEPLINE", "1", "D"});
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("Uzycie"), std::string::npos) << plain.out;
    // An operand that looks like an option.
    auto measure = run_linelab({"measure", "--", "-w.vcd", "com1_rts"});
    // The failure is the proof: no such file exists in the run's directory, and the message names
    // -w.vcd as a file it could not open. Read as an option, it would have been told as an unknown
    // one.
    EXPECT_EQ(measure.exit_status, 2);
    EXPECT_NE(measure.err.find("cannot open -w.vcd"), std::string::npos) << measure.err;
}

// What follows PROGRAM is the program's word for word, whatever it looks
// like: TEXTLOOP sends its text, read back from its TxD.
TEST(CommandLine, ProgramArgumentsReachTheProgramAsTyped) {
    // Each text is something the launcher could take for its own: a short or long option, an
    // option with an empty value, the end-of-options mark, a request for help or a command's name.
    for (const char* text : {"-5", "--until=1s", "--x=", "[a,b]", "--", "--help", "sim"}) {
        // Both ways, because PROGRAM alone must end the launcher's options. An explicit `--`
        // before it may not change what the program receives.
        for (bool options_ended : {false, true}) {
            std::vector<std::string> args = {"sim", "--no-realtime", "--until", "100ms", "--sent", "s.txt"};
            if (options_ended) args.push_back("--");
            args.insert(args.end(), {"TEXTLOOP", "1", "9600", text});
            auto run = run_linelab(args);
            // 124 is the status of a run stopped by --until, the expected end here since TEXTLOOP
            // goes on sending. The limit must leave time for two copies of the longest text, 20
            // bytes for "--until=1s".
            ASSERT_EQ(run.exit_status, 124) << text << ": " << run.err;
            // Two copies in a row show that the text was neither cut nor added to: for "-5" the
            // first four bytes must be "-5-5". What follows is left out because the time limit may
            // stop a copy midway.
            EXPECT_EQ(run.file("s.txt").substr(0, 2 * std::strlen(text)), std::string(text) + text);
        }
    }
}

// Any number of signals reach the plot, after `--` too; the picture's own
// limit is told by the plot.
TEST(CommandLine, PlotTakesEverySignalNamed) {
    // Makes the recording that both plots read. It ends at its time limit, hence 124 and not 0.
    auto made = run_linelab({"sim", "--no-realtime", "--until", "20ms", "--record", "w.vcd", "WAVETICK", "1", "D", "1200"});
    ASSERT_EQ(made.exit_status, 124) << made.err;
    // The directory is moved on from run to run so that w.vcd is there for the next one. After the
    // move the files are reached through the newer result, as with two.file below.
    auto two = run_linelab(std::move(made.dir), {"plot", "-o", "w.svg", "w.vcd", "com1_dtr", "--", "com1_rts"});
    ASSERT_EQ(two.exit_status, 0) << two.err;
    EXPECT_NE(two.file("w.svg").find("com1_rts"), std::string::npos);
    std::vector<std::string> many = {"plot", "-o", "m.svg", "w.vcd"};
    // 25 is one more than the picture takes. The same signal repeated is enough, since the limit
    // counts the names given and not the different ones.
    many.insert(many.end(), 25, "com1_dtr");
    auto refused = run_linelab(std::move(two.dir), many);
    // The complaint must be the plot's own, about its 24 signals. An argument parser that stopped
    // at some smaller number would give another message.
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "linelab: plot: at most 24 signals in one picture\n");
}

// One recording is measured through three spellings of one request, and all three must print the
// same bytes.
TEST(CommandLine, OptionsAndOperandsInEitherOrderAndEitherForm) {
    TestDir dir;
    // ESC comes at 300 ms, past the 250 ms at which the measured window closes, so the recording
    // covers the whole window.
    auto record = run_linelab({"sim", "--no-realtime", "--keys", "300ms:ESC", "--record", "w.vcd", "WAVETICK", "1", "R", "1200"});
    ASSERT_EQ(record.exit_status, 0) << record.err;
    dir.write_file("w.vcd", record.file("w.vcd"));
    // The options stand before the operands, after them, and between them in the `--from=5ms`
    // form. The values are the same in each line, so any difference in output comes from the
    // parsing.
    const std::vector<std::vector<std::string>> lines = {
        {"measure", "--from", "5ms", "--to", "250ms", "w.vcd", "com1_rts"},
        {"measure", "w.vcd", "com1_rts", "--from", "5ms", "--to", "250ms"},
        {"measure", "w.vcd", "--from=5ms", "com1_rts", "--to=250ms"},
    };
    std::string first;
    for (const auto& args : lines) {
        // A new directory for each line, because the run takes over the one it is given.
        TestDir copy;
        copy.write_file("w.vcd", record.file("w.vcd"));
        auto run = run_linelab(std::move(copy), args);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The measured rate, not the 1200 asked for on WAVETICK's command line. With the window
        // checked below, it shows that the operands and both times were understood, and not merely
        // accepted.
        EXPECT_NE(run.out.find("1200.384 Hz"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("0.005 s to 0.25 s"), std::string::npos) << run.out;
        // The first line's output becomes the reference for the other two. The first round
        // compares it with itself.
        if (first.empty()) first = run.out;
        EXPECT_EQ(run.out, first);
    }
}

// The whole output is compared, so the version stands alone on one line with nothing before or
// after it.
TEST(CommandLine, VersionIsTheProjects) {
    auto run = run_linelab({"--version"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, std::string("linelab ") + LINELAB_VERSION + "\n");
}

// The text is searched for and not compared, since each help goes on after its usage line. The run
// row uses -h, so the short form is covered too.
TEST(CommandLine, UsageLinesShowWhatFollows) {
    const std::pair<std::vector<std::string>, const char*> usages[] = {
        {{"--help"}, "Usage: linelab [--help | --version] COMMAND [ARGS...]\n"},
        {{"sim", "--help"}, "Usage: linelab sim [OPTIONS] PROGRAM [ARGS...]\n"},
        {{"run", "-h"}, "Usage: linelab run [OPTIONS] PROGRAM [ARGS...]\n"},
        {{"measure", "--help"}, "Usage: linelab measure [OPTIONS] F.vcd SIGNAL\n"},
        {{"probe", "--help"}, "Usage: linelab probe [OPTIONS] DEV\n"},
        {{"list", "--help"}, "Usage: linelab list\n"},
    };
    // Help that was asked for is a success: status 0 and standard output, unlike the wrong lines
    // above with their 2 and standard error.
    for (const auto& [args, usage] : usages) {
        auto run = run_linelab(args);
        EXPECT_EQ(run.exit_status, 0) << args[0];
        EXPECT_NE(run.out.find(usage), std::string::npos) << run.out;
    }
    // After PROGRAM, --help is the program's.
    auto program = run_linelab({"sim", "--no-realtime", "BEEPLINE", "--help"});
    // The program's own usage screen, so --help went through to BEEPLINE instead of bringing up
    // the launcher's "Usage: linelab sim".
    EXPECT_NE(program.out.find("Uzycie: BEEPLINE"), std::string::npos) << program.out;
}

// Every key name the key scripts take, from the table they are looked up in.
std::vector<std::string> key_names() {
    // Read from the source tree when the test runs, so a key added to the table is asked for in
    // the help and the manual without a change here. The tree must still be where it was at build
    // time.
    std::ifstream source(std::string(LINELAB_SOURCE_DIR) + "/platform/console/key_names.cpp");
    std::stringstream text;
    text << source.rdbuf();
    // Kept in a variable because the regex iterators below point into it; a temporary string would
    // be gone before the loop used them.
    std::string all = text.str();
    std::vector<std::string> names;
    // Matches the start of a table row, {"NAME", 0x, and captures the name. It depends on how the
    // table is written: a name in lower case, or a code that is not in hexadecimal, would be
    // passed over.
    std::regex entry("\\{\"([A-Z0-9]+)\", 0x");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), entry); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// The forms are searched for as plain text, because they hold brackets and other characters that a
// regex would read as its own.
TEST(CommandLine, SimHelpListsTheSourceFormsAndEveryKeyName) {
    auto run = run_linelab({"sim", "--help"});
    for (const char* form : {"low, high", "square:HZ[:DUTY[:PHASE]]", "steps:T=V,...", "bits:FILE:HZ", "vcd:FILE:SIGNAL",
                             "volts:V", "celsius:T", "sine:HZ:OFFSET:AMPLITUDE", "square:HZ:LOW:HIGH",
                             "audio:FILE[:VOLTS]", "OUT:IN[:inv]", "^BREAK", "disk-full=BYTES"})
        EXPECT_NE(run.out.find(form), std::string::npos) << form;
    std::vector<std::string> names = key_names();
    // Guards the loop below, which would pass without checking anything if the table could not be
    // read or its layout no longer fitted the pattern.
    ASSERT_GE(names.size(), 20u);
    // A name must have a space or a line end on both sides, so F1 is not taken as listed just
    // because F10 is. The names are capitals and digits, so they go into the pattern unescaped.
    for (const std::string& name : names)
        EXPECT_TRUE(std::regex_search(run.out, std::regex("[ \n]" + name + "[ \n]"))) << name;
}


// The manual as its roff source says it: fonts and escapes taken out.
std::string manual_text() {
    // The manual is looked for beside the launcher: the path is cut at its last slash, so
    // build/linelab leads to build/linelab.1.
    std::string path = LINELAB_BINARY;
    path = path.substr(0, path.rfind('/')) + "/linelab.1";
    std::ifstream file(path);
    std::stringstream roff;
    roff << file.rdbuf();
    // The font-alternating macros (.BI a b: "ab") join their arguments.
    std::string text;
    // Line by line, because a macro rules just the line it begins. The escapes can wait until the
    // whole text is together.
    for (std::string line; std::getline(roff, line);) {
        // Static, so the pattern is compiled once and not for each line of the manual. Plain .B
        // and .I lines do not match and pass through as they are.
        static const std::regex alternating("^\\.(BI|IB|BR|RB|IR|RI) (.*)$");
        std::smatch m;
        if (std::regex_match(line, m, alternating)) {
            // The arguments are copied out first: the match refers to the characters of the line,
            // and the line is overwritten once they are joined.
            std::string joined, rest = m[2];
            // An argument is either quoted, and may then hold spaces, or a run of non-blanks. The
            // line .BI --until " T" gives "--until" and " T", joined to "--until T".
            static const std::regex argument("\"([^\"]*)\"|(\\S+)");
            for (auto it = std::sregex_iterator(rest.begin(), rest.end(), argument); it != std::sregex_iterator(); ++it)
                joined += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            // Written back as a plain .B line whichever fonts alternated, so that the searches for
            // ".B word" find these entries too.
            line = ".B " + joined;
        }
        // getline took the line end away. It is put back so that a word at the end of one line
        // does not run into the next.
        text += line + "\n";
    }
    // Roff escapes and what they stand for in plain text: \fB\-\-until\fR becomes --until. The
    // font changes and \& vanish, and the others become the character they print.
    const std::pair<std::string, std::string> escapes[] = {
        {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\&", ""}, {"\\-", "-"}, {"\\(dq", "\""}, {"\\(or", "|"}};
    // Each search starts again from the beginning until nothing is found. This ends because no
    // replacement contains the sequence it replaces; a new pair in the table must keep to that.
    for (const auto& [from, to] : escapes)
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

// Whether the word stands in the text as a whole. Hyphens, digits and underscores count as part of
// a word, so --key is not found inside --keys, nor 1 inside 130.
bool has_word(const std::string& text, const std::string& word) {
    std::string boundary = "(^|[^-A-Za-z0-9_])";
    // Puts a backslash before each character special to a regex, so a form is searched for
    // literally: OUT:IN[:inv] becomes OUT:IN\[:inv\]. In the replacement, $& is the character
    // matched.
    std::string quoted = std::regex_replace(word, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
    // A line end is not in the excluded set, so it serves as a boundary and a word may begin or
    // end a line.
    return std::regex_search(text, std::regex(boundary + quoted + "($|[^-A-Za-z0-9_])"));
}

// The lists come from the launcher's help, the key table and `linelab list` where these can be
// read, so a new command, option, key or instrument fails here until the manual names it. The
// source forms and statuses are written out by hand.
TEST(Manual, NamesEveryCommandOptionSourceFormKeyAndStatus) {
    std::string manual = manual_text();
    // Stops at once if the manual was not found: its text would then be empty, and each later
    // check would fail with a message that misleads.
    ASSERT_NE(manual.find(".TH LINELAB 1"), std::string::npos);
    EXPECT_NE(manual.find(std::string("LineLab ") + LINELAB_VERSION), std::string::npos);
    // The commands and their options as the launcher's help lists them.
    auto top = run_linelab({"--help"});
    std::vector<std::string> commands;
    // A command's line in the help: two spaces, a lower-case name, then a description starting in
    // lower case. Option lines begin with a hyphen and deeper-indented lines with a third space,
    // so neither matches.
    std::regex command_line("\n  ([a-z]+) +[a-z]");
    for (auto it = std::sregex_iterator(top.out.begin(), top.out.end(), command_line); it != std::sregex_iterator(); ++it)
        commands.push_back((*it)[1]);
    ASSERT_GE(commands.size(), 5u) << top.out;
    // The empty name stands for the launcher itself. It is added after the count above, which is
    // about real commands, and the loop reads its options from the top help already at hand.
    commands.push_back("");  // the launcher's own options
    for (const std::string& command : commands) {
        if (!command.empty()) {
            EXPECT_TRUE(has_word(manual, ".B " + command) || has_word(manual, command)) << command;
        }
        // A copy with a name of its own, because the regex iterators need the text to outlive the
        // loop; the result of the run is gone at the end of this line.
        std::string help = command.empty() ? top.out : run_linelab({command, "--help"}).out;
        // Takes an option where it is listed, at two spaces' indent, and not where a description
        // mentions it. The optional group lets "-h,--help" through with --help captured.
        std::regex option("\n  (?:-h,)?(--[a-z0-9-]+)");
        for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(has_word(manual, (*it)[1])) << "linelab " << command << " " << (*it)[1] << " is not in docs/linelab.1.in";
    }
    // Here low and high are separate words, while the help is searched for "low, high" as one
    // piece: the manual has to name both but need not set them side by side.
    for (const char* form : {"low", "high", "square:HZ[:DUTY[:PHASE]]", "steps:T=V,...", "bits:FILE:HZ", "vcd:FILE:SIGNAL",
                             "volts:V", "celsius:T", "sine:HZ:OFFSET:AMPLITUDE", "square:HZ:LOW:HIGH",
                             "audio:FILE[:VOLTS]", "OUT:IN[:inv]", "^BREAK", "^C", "disk-full=BYTES", "SERVICE:K=N"})
        EXPECT_TRUE(has_word(manual, form)) << form;
    for (const std::string& name : key_names()) EXPECT_TRUE(has_word(manual, name)) << name;
    // Asked for in bold, since a bare 0 or 1 would turn up somewhere in any text with numbers. The
    // + in "128 + N" is escaped by has_word.
    for (const char* status : {"0", "1", "2", "124", "130", "128 + N"}) EXPECT_TRUE(has_word(manual, ".B " + std::string(status))) << status;
    auto list = run_linelab({"list"});
    // An instrument's line starts with its name in capitals and digits followed by a space. The
    // name is the second group, the first being the line end or the start of the output before it.
    std::regex program("(^|\n)([A-Z0-9]+) ");
    for (auto it = std::sregex_iterator(list.out.begin(), list.out.end(), program); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(has_word(manual, ".B " + (*it)[2].str())) << (*it)[2];
}

}  // namespace
