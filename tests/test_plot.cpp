// linelab plot: the timing diagram checked by its structure (where the
// pixels of a line's high level lie, what the SVG says), its readings
// against measure's, the bytes of a TxD line, the CSV charts, and bad input
// refused with nothing written.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "platform/plot/csv_chart.h"
#include "platform/plot/timing.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;
using machine::kNever;
using machine::microseconds;
using machine::Time;

// 'a' rises at 100 us, falls at 300, rises at 600, falls at 700; 'b' is the
// converter's input; the file ends at 1 ms.
const char kKnownVcd[] =
    "$timescale 1 us $end\n$scope module linelab $end\n"
    "$var wire 1 ! a $end\n$var wire 1 \" still $end\n$var real 64 # adc_in $end\n"
    "$upscope $end\n$enddefinitions $end\n"
    "#0\n$dumpvars\n0!\n0\"\nr1.5 #\n$end\n"
    "#100\n1!\n#300\n0!\nr2.5 #\n#600\n1!\n#700\n0!\n#1000\n";

// Three bytes a pixel, rows packed without padding, so pixel (2, 1) of an 800-wide picture starts
// at byte (1 * 800 + 2) * 3 = 2406. at() checks no bounds, and its pointer dies when rgb is
// resized.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// When the header cannot be read, the failure is recorded and a 0 by 0 picture comes back, so a
// caller must check the width before using at(). When the pixel data fails later, the size is
// still filled in.
Pixels decode(const std::string& png) {
    Pixels pixels;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << "not a PNG: " << image.message;
        return pixels;
    }
    // Must follow the begin call, which stores the file's own format here, and precede
    // PNG_IMAGE_SIZE, which works the buffer size out from it.
    image.format = PNG_FORMAT_RGB;
    pixels.rgb.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 asks for tightly packed rows, the layout at() counts on.
    if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) ADD_FAILURE() << image.message;
    pixels.width = static_cast<int>(image.width);
    pixels.height = static_cast<int>(image.height);
    return pixels;
}

// The x ranges along row y where the line is drawn high: blue, not grey or white.
std::vector<std::pair<int, int>> high_runs(const Pixels& p, int y, int left, int right) {
    // Both ends of a run are inclusive: high pixels at 5, 6, 7 and 10 give {5, 7} and {10, 10}.
    std::vector<std::pair<int, int>> runs;
    for (int x = left; x <= right; ++x) {
        const uint8_t* c = p.at(x, y);
        // Grey and white have red and blue alike, so a margin of 20 rules them out along with
        // faint tints. The bytes are promoted to int, so the sum cannot wrap at 255.
        bool high = c[2] > c[0] + 20;
        if (high && (runs.empty() || runs.back().second != x - 1)) runs.push_back({x, x});
        else if (high) runs.back().second = x;
    }
    return runs;
}

// Writes the known recording afresh and draws it. A failed draw is recorded with EXPECT and the
// function still returns, so callers assert the number of rows before they index them. The tests
// look at the returned bytes, not at a file, and the ending of `picture` goes with the format they
// expect there.
plot::TimingPicture draw(TestDir& dir, const std::string& picture, std::vector<std::string> signals, Time from = 0,
                         Time to = kNever) {
    dir.write_file("known.vcd", kKnownVcd);
    plot::TimingRequest request;
    request.vcd_path = dir.file_path("known.vcd");
    request.signals = std::move(signals);
    request.from = from;
    request.to = to;
    request.picture_path = picture;
    request.caption = "linelab plot known.vcd";
    plot::TimingPicture out;
    std::string error;
    EXPECT_TRUE(plot::draw_timing(request, &out, &error)) << error;
    return out;
}

TEST(PlotTiming, TheHighLevelLiesWhereTheEdgesAre) {
    TestDir dir;
    plot::TimingPicture picture = draw(dir, "k.png", {"a", "adc_in"});
    ASSERT_EQ(picture.rows.size(), 2u);
    Pixels pixels = decode(picture.bytes);
    ASSERT_GT(pixels.width, 0);
    // Maps a time to its column as the whole recording, 0 to 1000 us, is spread over the plot: 300
    // us lies at left + 0.3 * width. It holds only for a picture drawn without from and to.
    auto x = [&](Time t) {
        return picture.plot.left + static_cast<double>(t) / static_cast<double>(microseconds(1000)) * picture.plot.width();
    };
    const plot::Box& band = picture.rows[0].band;
    // Half way up the band and one pixel in from either side, so that the scan stays clear of the
    // band's borders.
    std::vector<std::pair<int, int>> runs = high_runs(pixels, static_cast<int>((band.top + band.bottom) / 2),
                                                      static_cast<int>(band.left) + 1, static_cast<int>(band.right) - 1);
    // The loop below indexes two runs, so any other number has to end the test here.
    ASSERT_EQ(runs.size(), 2u);
    const Time edges[2][2] = {{microseconds(100), microseconds(300)}, {microseconds(600), microseconds(700)}};
    for (int i = 0; i < 2; ++i) {
        // The computed edge is a fraction of a pixel and the run's end a whole one, hence the
        // tolerance of one pixel.
        EXPECT_NEAR(runs[i].first, x(edges[i][0]), 1.0) << "rise " << i;
        EXPECT_NEAR(runs[i].second, x(edges[i][1]), 1.0) << "fall " << i;
    }
    // Taken over the whole period between the rises at 100 and 600 us: 500 us is 2000 Hz, and 200
    // us high of 500 is 40 %. Counting the whole window instead would give 300 of 1000 us, 30 %.
    EXPECT_EQ(picture.rows[0].reading, "2000.0 Hz, 40.0 %");
    EXPECT_FALSE(picture.rows[1].digital);
    EXPECT_EQ(picture.rows[1].reading, "from 1.5 to 2.5");
}

// Every window's reading is measure's, to the digits shown.
TEST(PlotTiming, ReadingsAgreeWithMeasure) {
    TestDir dir;
    dir.write_file("known.vcd", kKnownVcd);
    bench::VcdReader reader;
    std::string error;
    ASSERT_TRUE(reader.read(dir.file_path("known.vcd"), &error)) << error;
    // A frequency needs two rises in the window. From 150 to 650 us there is one, so the share of
    // the window is given: 150 us up to the fall at 300 plus 50 us from the rise at 600, 200 of
    // 500 us. The last window ends before the first rise.
    const struct {
        Time from, to;
        std::string reading;
    } windows[] = {
        {0, kNever, "2000.0 Hz, 40.0 %"},
        {microseconds(50), microseconds(650), "2000.0 Hz, 40.0 %"},
        {microseconds(150), microseconds(650), "high 40.0 % of the time"},
        {0, microseconds(50), "high 0.0 % of the time"},
    };
    for (const auto& w : windows) {
        plot::TimingPicture picture = draw(dir, "k.svg", {"a"}, w.from, w.to);
        ASSERT_EQ(picture.rows.size(), 1u);
        EXPECT_EQ(picture.rows[0].reading, w.reading) << w.from;
        // measure_square is given a real end here, so an open window is turned into the
        // recording's last time first.
        bench::SquareMeasurement m =
            bench::measure_square(*reader.find("a"), w.from, w.to == kNever ? reader.end() : w.to);
        char duty[32];
        // Rounded to one decimal as the picture does it, so a duty of 0.4 becomes "40.0 %" and can
        // be searched for as text.
        std::snprintf(duty, sizeof duty, "%.1f %%", m.duty * 100);
        // The picture's reading already equals w.reading, so finding measure's duty in that text
        // ties the two together. The frequency is held to the written-out text alone.
        EXPECT_NE(w.reading.find(duty), std::string::npos) << w.reading;
        EXPECT_NE(picture.bytes.find("<desc>"), std::string::npos);
        EXPECT_NE(picture.bytes.find(w.reading), std::string::npos) << "the SVG does not say " << w.reading;
    }
}

// Without names, the rows are the lines that move.
TEST(PlotTiming, ByDefaultTheLinesThatChange) {
    TestDir dir;
    // An empty list leaves the choice to draw_timing. 'still' has its one value at time 0 and
    // drops out; 'adc_in' changes once, at 300 us, and that is enough.
    plot::TimingPicture picture = draw(dir, "k.png", {});
    ASSERT_EQ(picture.rows.size(), 2u);
    EXPECT_EQ(picture.rows[0].name, "a");
    EXPECT_EQ(picture.rows[1].name, "adc_in");
}

// A file name that is no UTF-8 is shown with U+FFFD in its place, never
// failing the picture or the SVG's XML.
TEST(PlotTiming, ANameThatIsNoUtf8IsShownReplaced) {
    TestDir dir;
    // The byte FF occurs nowhere in valid UTF-8, so it cannot pass as part of a longer character.
    dir.write_file("w\xff.vcd", kKnownVcd);
    plot::TimingRequest request;
    request.vcd_path = dir.file_path("w\xff.vcd");
    request.picture_path = "k.svg";
    request.caption = "linelab plot w\xff.vcd -o k.svg";
    plot::TimingPicture picture;
    std::string error;
    ASSERT_TRUE(plot::draw_timing(request, &picture, &error)) << error;
    EXPECT_NE(picture.bytes.find("<title>w\xEF\xBF\xBD.vcd, 0 to 1 ms</title>"), std::string::npos);
    // Searches the whole SVG, so the caption, which carries the same byte, is covered as well as
    // the title.
    EXPECT_EQ(picture.bytes.find("\xff"), std::string::npos);
}

// 20 000 edges inside one column's width draw as one band, and the reading still counts each.
TEST(PlotTiming, AWindowOfManyEdgesDrawsAsABand) {
    TestDir dir;
    std::string vcd = "$timescale 1 ns $end\n$var wire 1 ! fast $end\n$enddefinitions $end\n#0\n0!\n";
    // Odd steps rise and even ones fall, 500 ns apart: a period of 1000 ns, 1 MHz at 50 %, for 20
    // ms in all.
    for (int i = 1; i <= 40000; ++i) vcd += "#" + std::to_string(i * 500) + "\n" + (i % 2 ? "1!\n" : "0!\n");
    dir.write_file("fast.vcd", vcd);
    plot::TimingRequest request;
    request.vcd_path = dir.file_path("fast.vcd");
    request.picture_path = "f.png";
    plot::TimingPicture picture;
    std::string error;
    ASSERT_TRUE(plot::draw_timing(request, &picture, &error)) << error;
    EXPECT_EQ(picture.rows[0].reading, "1.0000 MHz, 50.0 %");
    Pixels pixels = decode(picture.bytes);
    const plot::Box& band = picture.rows[0].band;
    // One row near the top and one near the bottom, to show that the band is filled over its
    // height and not just along one level.
    for (int y : {static_cast<int>(band.top) + 3, static_cast<int>(band.bottom) - 3}) {
        auto runs = high_runs(pixels, y, static_cast<int>(band.left) + 2, static_cast<int>(band.right) - 2);
        ASSERT_EQ(runs.size(), 1u) << "at y " << y;
        // The run must span the whole scan, with no column missing: for a band from 100 to 900 the
        // scan goes from 102 to 898, a difference of 796.
        EXPECT_EQ(runs[0].second - runs[0].first, static_cast<int>(band.right) - static_cast<int>(band.left) - 4);
    }
}

TEST(PlotCommand, ASquareWaveAsPngAndSvg) {
    LinelabRun made = run_linelab({"sim", "--no-realtime", "--until", "20ms", "--record", "w.vcd", "WAVETICK", "1",
                                   "D", "1200"});
    // --until cuts the program off, which is expected as status 124 and not 0.
    ASSERT_EQ(made.exit_status, 124) << made.err;
    // The directory moves from run to run, so that each finds the files of the one before;
    // made.dir must not be used after this.
    LinelabRun png = run_linelab(std::move(made.dir), {"plot", "w.vcd", "com1_dtr", "-o", "w.png"});
    EXPECT_EQ(png.exit_status, 0) << png.err;
    EXPECT_EQ(png.file("w.png").rfind("\x89PNG", 0), 0u);
    LinelabRun svg = run_linelab(std::move(png.dir), {"plot", "w.vcd", "com1_dtr", "-o", "w.svg"});
    EXPECT_EQ(svg.exit_status, 0) << svg.err;
    // The reading is the frequency measured on the recorded line, not the 1200 asked for.
    EXPECT_NE(svg.file("w.svg").find("1200.4 Hz, 50.0 %"), std::string::npos);
    // librsvg draws the SVG as the PNG is drawn; xmllint reads it as XML.
    const TestDir& dir = svg.dir;
    std::string at = "cd '" + dir.path() + "' && ";
    // Placed after the checks on linelab's own output, so those count even where the tools are
    // missing.
    if (std::system("command -v rsvg-convert >/dev/null && command -v xmllint >/dev/null") != 0)
        GTEST_SKIP() << "rsvg-convert or xmllint missing (scripts/install-deps.sh)";
    ASSERT_EQ(std::system((at + "xmllint --noout w.svg && rsvg-convert w.svg -o r.png").c_str()), 0);
    Pixels drawn = decode(dir.read_file("w.png")), rendered = decode(dir.read_file("r.png"));
    // The comparison below walks both pictures by one index, which needs equal sizes.
    ASSERT_EQ(drawn.width, rendered.width);
    ASSERT_EQ(drawn.height, rendered.height);
    std::size_t differ = 0;
    // Counts colour bytes, not pixels, that are more than 64 apart. Under 2 % may be: an 800 by
    // 400 picture has 960000 bytes, so 19199 pass and 19200 fail.
    for (std::size_t i = 0; i < drawn.rgb.size(); ++i) differ += std::abs(drawn.rgb[i] - rendered.rgb[i]) > 64;
    EXPECT_LT(differ, drawn.rgb.size() / 50) << "the SVG renders as another picture";  // glyphs anti-aliased apart
}

TEST(PlotCommand, TheBytesOfUartFramesUnderThem) {
    LinelabRun made = run_linelab({"sim", "--no-realtime", "--until", "4ms", "--record", "t.vcd", "TEXTLOOP", "1",
                                   "115200", "abc"});
    ASSERT_EQ(made.exit_status, 124) << made.err;
    // With a start and a stop bit a byte takes ten bit times, about 87 us at 115200, so three in a
    // row fit the window of 310 us.
    LinelabRun run = run_linelab(std::move(made.dir), {"plot", "t.vcd", "com1_txd", "--from", "2.84ms", "--to",
                                                       "3.15ms", "--uart", "com1_txd:115200", "-o", "t.svg"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string svg = run.file("t.svg");
    std::size_t a = svg.find("61 'a'"), b = svg.find("62 'b'"), c = svg.find("63 'c'");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // These are the first places of each label, so a window opening in the middle of "abc" would
    // fail here.
    EXPECT_TRUE(a < b && b < c);
}

TEST(PlotCommand, BadInputIsOneLineAndNoPicture) {
    // Every case gets all the files, so its message has to come from the file or option it names.
    auto files = [](const TestDir& dir) {
    dir.write_file("known.vcd", kKnownVcd);
    dir.write_file("notes.vcd", "these are notes, not a recording\n");
    dir.write_file("other.csv", "time,volts\n1,2\n");
    dir.write_file("open.csv", "time_s,wall_time,program,port,quantity,value,unit\n1,,X,1,\"v,2,V\n");
    dir.write_file("empty.csv", "dsr,readings,first,median,min,max,unit,status\n1000,0,,,,,Hz,0\n");
    };
    const struct {
        std::vector<std::string> args;
        std::string says;
        bool picture = true;  // -o out.png added unless the case names one
    } cases[] = {
        {{"known.vcd", "nosuch"}, "no single signal 'nosuch' (it has: linelab.a, linelab.still)"},
        {{"known.vcd", "a", "--from", "0.5ms", "--to", "0.5ms"}, "holds no time"},
        {{"known.vcd", "a", "--from", "2ms"}, "--from lies after the recording's end"},
        {{"known.vcd", "a", "--from", "0.6ms", "--to", "0.5ms"}, "--to lies before --from"},
        {{"known.vcd", "a", "--uart", "a:fast"}, "--uart takes SIGNAL:BAUD"},
        {{"known.vcd", "adc_in", "--uart", "adc_in:9600"}, "not a 1-bit line"},
        {{"notes.vcd"}, "notes.vcd:1: no $enddefinitions"},
        {{"other.csv"}, "not a readings or sweep file"},
        {{"open.csv"}, "open.csv:2: a quoted field is never closed"},
        {{"empty.csv"}, "no reading to draw"},
        {{"known.vcd", "a", "-o", "a.jpg"}, "-o takes a file ending in .png or .svg"},
        {{"missing.vcd"}, "cannot open missing.vcd"},
        {{"known.vcd"}, "needs -o F.png or -o F.svg", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"plot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        bool named = std::find(args.begin(), args.end(), "-o") != args.end();
        if (!named && c.picture) args.insert(args.end(), {"-o", "out.png"});
        // A new directory for each case, so a picture found afterwards can only be this run's.
        TestDir dir;
        files(dir);
        LinelabRun run = run_linelab(std::move(dir), args);
        EXPECT_EQ(run.exit_status, 2) << c.says;
        EXPECT_EQ(run.err.rfind("linelab: plot: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Together with the prefix at position 0, one newline in all means one line of message.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(run.dir.has_file("out.png")) << c.says;
        EXPECT_FALSE(run.dir.has_file("a.jpg")) << c.says;
    }
}

TEST(PlotCsv, ReadingsAndSweepCharts) {
    const std::string fixtures = LINELAB_SOURCE_DIR "/tests/plot/";
    const struct {
        std::string csv;
        std::vector<std::string> says;
    } cases[] = {
        {"readings.csv",
         {"readings over machine time", "voltage (V)", "temperature, sensor (°C)", "machine time (s)",
          "1 reading that is no number left out"}},
        {"sweep.csv",
         {"median reading (Hz)", "profile 486", "profile xt", ">dsr<", "2 rows without readings or with a failed run left out"}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        std::string bytes, error;
        ASSERT_TRUE(plot::draw_csv_chart(fixtures + c.csv, dir.file_path("c.svg"), "linelab plot " + c.csv, &bytes, &error))
            << error;
        for (const std::string& text : c.says) {
            // A text in angle brackets must stand on a line of its own: ">dsr<" becomes "\ndsr\n",
            // so a longer text that contains dsr does not count.
            std::string wanted = text.front() == '>' ? "\n" + text.substr(1, text.size() - 2) + "\n" : text;
            EXPECT_NE(bytes.find(wanted), std::string::npos) << c.csv << " does not say " << text;
        }
    }
}

TEST(PlotCsv, FieldsAsRfc4180HasThem) {
    TestDir dir;
    // The byte order mark is a literal of its own because the 'a' after it would be read as
    // another hex digit. The rows mix CRLF and LF endings, and the second holds a line break
    // inside quotes and an empty field.
    dir.write_file("q.csv", "\xEF\xBB\xBF" "a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",,x\n");
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(plot::read_csv(dir.file_path("q.csv"), &rows, &error)) << error;
    std::vector<std::vector<std::string>> expected = {{"a", "b,c", "say \"hi\""}, {"two\nlines", "", "x"}};
    EXPECT_EQ(rows, expected);
}

TEST(PlotCsv, LogarithmicGrids) {
    // Even steps from 100 to 400 are linear, yet adding 1000 makes the same grid logarithmic. Two
    // values are too few even when ten times apart, and equal or negative values never qualify.
    const struct {
        std::vector<double> values;
        bool logarithmic;
    } cases[] = {
        {{10, 100, 1000, 10000}, true},
        {{1000, 2000, 5000, 10000, 20000}, true},
        {{100, 200, 300, 400, 1000}, true},
        {{100, 200, 300, 400}, false},
        {{1000, 2000, 3000, 10000 + 0.0}, true},
        {{1000, 1000, 1000}, false},
        {{-10, 100, 1000}, false},
        {{1, 10}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(plot::logarithmically_spaced(c.values), c.logarithmic) << c.values.back();
}

}  // namespace
