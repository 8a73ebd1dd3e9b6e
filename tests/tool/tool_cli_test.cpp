// The command line of kelsrc-resample: errors, help, version, the demo, the
// progress bar, and its output as a real client (sox) reads it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kelsrc.h"
#include "tool_support.h"

using namespace tool_test;

namespace {

// Any failure of stat counts as absent, and a directory counts as existing, so this tells only
// whether the name is taken.
bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Standard output of a shell command and whether it succeeded.
struct ShellResult {
    bool ok = false;
    std::string out;
};
// Runs the command through popen and gathers its standard output. Standard error is not captured
// unless the command redirects it with 2>&1. When popen fails, the result keeps its defaults: not
// ok, empty output.
ShellResult shell(const std::string &command) {
    ShellResult r;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    // fgets returns pieces of at most 511 characters, which are appended in order, so a longer
    // line is joined up again.
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
    // pclose gives the wait status, which is zero only when the shell exited normally with status
    // 0; a command killed by a signal counts as failed too.
    r.ok = pclose(pipe) == 0;
    return r;
}

// Needs both programs, because SoxReadsTheOutput queries the header with soxi and measures the
// level with sox. Only the exit status matters, so the output is discarded.
bool haveSox() { return shell("command -v sox >/dev/null && command -v soxi >/dev/null").ok; }

// GoogleTest builds a new fixture object for each test, so each has its own `dir` and its own
// copies of the input files, and no test sees another's output.
class ToolCli : public ::testing::Test {
protected:
    void SetUp() override {
        // 4410 frames are 0.1 s, which makes 4800 frames at 48000 Hz and 3200 at 32000 Hz. The
        // summary and container tests rely on this length.
        Audio stereo = makeSilence(44100, 2, 4410);
        addSine(stereo, 0, 440.0, 0.5);
        addSine(stereo, 1, 660.0, 0.5);
        writeAudio(dir.path("stereo.wav"), stereo);
        // The odd channel counts feed the cases that refuse to mix or encode them, where the
        // samples don't matter, so silence is enough.
        writeAudio(dir.path("five.wav"), makeSilence(44100, 5, 441));
        writeAudio(dir.path("three.wav"), makeSilence(44100, 3, 441));
        writeAudio(dir.path("ten.wav"), makeSilence(44100, 10, 441));
        // At 8000 Hz the limit of a factor of 50 lies at 400000 Hz, so ratio_too_far_up can pass
        // it by a single hertz.
        writeAudio(dir.path("low.wav"), makeSilence(8000, 1, 800));
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any tool run reads it.
        std::ofstream(dir.path("notes.txt")) << "not audio at all\n";
    }
    // Replaces each "{dir}/" with the test directory. The 6 is the length of the placeholder
    // including its slash, so dir.path("") has to end in a slash itself. The search restarts from
    // the beginning each time and ends once no placeholder is left.
    std::string substitute(std::string arg) const {
        for (size_t at; (at = arg.find("{dir}/")) != std::string::npos;) arg.replace(at, 6, dir.path(""));
        return arg;
    }
    TempDir dir;
};

// In the table below, status 1 goes with files that can't be read or written, and status 2 with a
// command line or conversion the tool refuses.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args;  // {dir}/ stands for the test directory
    int status;
    const char *message;            // part of the one-line message
};

class ToolErrors : public ToolCli, public ::testing::WithParamInterface<ErrorCase> {};

// Every failure: its status, one line on stderr with the tool's prefix,
// nothing on stdout, and no output file (partial or final) left anywhere.
TEST_P(ToolErrors, FailsWithOneLineAndLeavesNoOutput) {
    const ErrorCase c = GetParam();
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(substitute(a));
    // Listed before "sub" is made, so that name is added by hand further down. Whatever else is
    // new after the run was left by the tool.
    std::vector<std::string> before = dir.entries();
    // Gives the cases with a directory as input or output something to name. It is made for the
    // other cases too, so one expected listing fits them all.
    mkdir(dir.path("sub").c_str(), 0755);
    RunResult r = runTool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("kelsrc-resample: ", 0), 0u) << r.err;
    // Exactly one newline: a second line fails, and so does a message without its line end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    before.push_back("sub");
    // The comparison depends on order, so the added name has to be sorted into place.
    std::sort(before.begin(), before.end());
    EXPECT_EQ(dir.entries(), before) << "a file was left behind";
    // A run whose output is `sub` itself could leave a file inside it, so its contents are checked
    // apart from the listing above.
    std::vector<std::string> inSub;
    for (const auto &e : std::filesystem::directory_iterator(dir.path("sub"))) inSub.push_back(e.path().string());
    EXPECT_TRUE(inSub.empty()) << "a file was left in the output directory";
}

// These hold the placeholder, not a real path, because the case table is built before a fixture
// and its directory exist; the test body substitutes it.
const std::string kIn = "{dir}/stereo.wav";
const std::string kOut = "{dir}/out.wav";

// Several values sit just past a limit. 881 Hz x 50 is 44050, below the input's 44100, while 882
// would fit. 48000 / 900 is 53.3. 44.1005k is 44100.5 Hz, not a whole number, while 1000.001k is a
// whole 1000001 Hz and so must fail on range instead. 44100 / 2000 is 22.05: within 50, but beyond
// one stage's 14.57. Each name becomes part of a test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrors,
    ::testing::Values(
        ErrorCase{"missing_input", {"-r", "48000", "{dir}/absent.wav", kOut}, 1, "cannot read '"},
        ErrorCase{"input_not_audio", {"-r", "48000", "{dir}/notes.txt", kOut}, 1, "cannot read '"},
        ErrorCase{"output_directory_missing", {"-r", "48000", kIn, "{dir}/absent/out.wav"}, 1, "cannot write '"},
        ErrorCase{"output_is_a_directory", {"-r", "48000", kIn, "{dir}/sub"}, 1, "cannot write '"},
        ErrorCase{"no_rate", {kIn, kOut}, 2, "missing output rate"},
        ErrorCase{"rate_not_a_number", {"-r", "fast", kIn, kOut}, 2, "invalid output rate 'fast'"},
        ErrorCase{"rate_with_a_unit", {"-r", "48kHz", kIn, kOut}, 2, "invalid output rate '48kHz'"},
        ErrorCase{"rate_two_points", {"-r", "44.1.0k", kIn, kOut}, 2, "invalid output rate"},
        ErrorCase{"rate_fraction_of_a_hertz", {"-r", "44.1005k", kIn, kOut}, 2, "not a whole number of hertz"},
        ErrorCase{"rate_k_out_of_range", {"-r", "1000.001k", kIn, kOut}, 2, "out of range"},
        ErrorCase{"rate_zero", {"--rate=0", kIn, kOut}, 2, "out of range"},
        ErrorCase{"rate_without_value", {kIn, kOut, "-r"}, 2, "needs a value"},
        ErrorCase{"bits_unsupported", {"-r", "48000", "-b", "20", kIn, kOut}, 2, "sample size '20'"},
        ErrorCase{"channels_zero", {"-r", "48000", "-c", "0", kIn, kOut}, 2, "channel count '0'"},
        ErrorCase{"channels_too_many", {"-r", "48000", "--channels", "1025", kIn, kOut}, 2, "channel count '1025'"},
        ErrorCase{"upmix_mode_unknown", {"-r", "48000", "--upmix", "mirror", kIn, kOut}, 2, "upmix mode 'mirror'"},
        ErrorCase{"rate_change_without_rate", {"-r", "48000", "--rate-change", "2.5s", kIn, kOut}, 2, "TIME:HZ"},
        ErrorCase{"rate_change_bad_time", {"-r", "48000", "--rate-change", "soon:44100", kIn, kOut}, 2,
                  "invalid time 'soon'"},
        ErrorCase{"rate_change_out_of_range", {"-r", "48000", "--rate-change", "0.05s:900", kIn, kOut}, 2,
                  "factor of 50"},
        ErrorCase{"ratio_too_far_down", {"-r", "881", kIn, kOut}, 2, "factor of 50"},
        ErrorCase{"ratio_too_far_up", {"-r", "400001", "{dir}/low.wav", kOut}, 2, "factor of 50"},
        ErrorCase{"five_to_two_channels_mixed", {"-r", "48000", "-c", "2", "{dir}/five.wav", kOut}, 2,
                  "cannot mix 5 channels into 2"},
        ErrorCase{"five_to_three_channels_mixed", {"-r", "48000", "-c", "3", "{dir}/five.wav", kOut}, 2,
                  "--downmix first keeps the leading channels"},
        ErrorCase{"downmix_mode_unknown", {"-r", "48000", "--downmix", "left", kIn, kOut}, 2, "downmix mode 'left'"},
        ErrorCase{"ten_to_three_channels_mixed", {"-r", "48000", "-c", "3", "{dir}/ten.wav", kOut}, 2,
                  "cannot mix 10 channels into 3"},
        ErrorCase{"down_too_far_for_one_stage", {"--single-stage", "-r", "2000", kIn, kOut}, 2,
                  "cannot convert 44100 Hz to 2000 Hz (one converter filters down-conversions by up to about 14.57"},
        ErrorCase{"flac_cannot_hold_32_bits", {"-r", "48000", "-b", "32", kIn, "{dir}/out.flac"}, 2, "FLAC"},
        ErrorCase{"unknown_extension", {"-r", "48000", kIn, "{dir}/out.xyz"}, 2, "cannot write '.xyz' files"},
        ErrorCase{"unknown_type", {"-r", "48000", "-t", "xyz", kIn, "{dir}/out.wav"}, 2, "unknown output type 'xyz'"},
        ErrorCase{"input_is_a_directory", {"-r", "48000", "{dir}/sub", kOut}, 1, "Is a directory"},
        ErrorCase{"unknown_option", {"--speed", kIn, kOut}, 2, "unknown option '--speed'"},
        ErrorCase{"unknown_short_option", {"-x", kIn, kOut}, 2, "unknown option '-x'"},
        ErrorCase{"one_operand", {"-r", "48000", kIn}, 2, "expected INPUT and OUTPUT"},
        ErrorCase{"three_operands", {"-r", "48000", kIn, kOut, kOut}, 2, "expected INPUT and OUTPUT"},
        ErrorCase{"demo_without_output", {"--demo"}, 2, "--demo takes one operand"}),
    [](const ::testing::TestParamInfo<ErrorCase> &param) { return std::string(param.param.name); });

TEST_F(ToolCli, FailedConversionLeavesAnOlderOutputAlone) {
    const std::string out = dir.path("out.wav");
    std::ofstream(out) << "keep me";
    // 44100 / 600 is 73.5.
    RunResult r = runTool({"-r", "600", dir.path("stereo.wav"), out});  // beyond a factor of 50
    EXPECT_EQ(r.status, 2);
    std::ifstream in(out);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole content is compared, so an output that was truncated, replaced or appended to
    // fails alike.
    EXPECT_EQ(content, "keep me");
}

// Stopped by a signal while it writes, the tool removes its partial output
// and ends with 128 + the signal's number, as a shell reports a killed job.
TEST_F(ToolCli, InterruptedConversionLeavesNoOutput) {
    // A minute of audio keeps the tool busy long enough for the signal to arrive while it still
    // writes.
    Audio longer = makeSilence(44100, 2, 44100 * 60);
    addSine(longer, 0, 1000.0, 0.5);
    writeAudio(dir.path("long.wav"), longer);
    // Taken after long.wav is written and reused for all three signals: each run must bring the
    // directory back to this state, or the next one would find the leftover file and signal too
    // early.
    std::vector<std::string> before = dir.entries();
    // The expected statuses are 130 for SIGINT (2), 143 for SIGTERM (15) and 129 for SIGHUP (1).
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        BackgroundTool tool({"-q", "-r", "37000", dir.path("long.wav"), dir.path("out.wav")});
        // Wait for the partial file to appear, then interrupt.
        auto partialExists = [&] {
            // Matches by prefix, so a temporary name that starts with the output's name counts as
            // well as the final name.
            for (const std::string &name : dir.entries())
                if (name.rfind("out.wav", 0) == 0) return true;
            return false;
        };
        // Polls about once a millisecond, up to 5000 times. If nothing appears by then the signal
        // is sent anyway, and the checks below decide.
        for (int i = 0; i < 5000 && !partialExists(); ++i) usleep(1000);
        tool.signal(number);
        RunResult r = tool.wait();
        // The race can be lost on a fast machine. The skip returns from the test, so the remaining
        // signals are not tried either.
        if (r.status == 0) GTEST_SKIP() << "the conversion finished before the signal arrived";
        EXPECT_EQ(r.status, 128 + number);
        EXPECT_EQ(r.err, "kelsrc-resample: interrupted\n");
        EXPECT_EQ(dir.entries(), before);
    }
}

// At the far ends of the range the library either converts or refuses;
// either way the tool says so properly.
TEST_F(ToolCli, ExtremeRatiosConvertOrAreRefusedCleanly) {
    struct Extreme {
        uint32_t inRate, outRate;
    };
    // Three of the pairs stand exactly at a factor of 50, up or down; 192000 to 8000 is a factor
    // of 24.
    for (Extreme e : {Extreme{8000, 400000}, Extreme{192000, 8000}, Extreme{400000, 8000}, Extreme{44100, 882}}) {
        SCOPED_TRACE(std::to_string(e.inRate) + " -> " + std::to_string(e.outRate));
        const size_t frames = e.inRate / 10;
        Audio input = makeSilence(e.inRate, 1, frames);
        // 100 Hz stays below half of the lowest output rate, 441 Hz for 882, so the tone must
        // survive each conversion. A tenth of a second holds ten of its cycles.
        addSine(input, 0, 100.0, 0.5);
        const std::string in = dir.path("extreme.wav"), out = dir.path("extreme-out.wav");
        writeAudio(in, input);
        RunResult r = runTool({"-q", "-r", std::to_string(e.outRate), in, out});
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            Audio output = readAudio(out);
            EXPECT_EQ(int64_t(output.frames()), expectedFrames(int64_t(frames), e.inRate, e.outRate));
            std::vector<double> x = output.channel(0);
            // Leaves out a fifth at either end, where the filter runs into the signal's edges. At
            // 882 Hz the output has only about 88 frames, so the margin has to scale with the
            // length.
            size_t edge = x.size() / 5;
            EXPECT_NEAR(fitSine(x, e.outRate, 100.0, edge, x.size() - edge).amplitude, 0.5, 0.05);
            // The output name is shared by the whole loop; a file left here would make the refusal
            // branch of a later pair fail its check that none exists.
            std::remove(out.c_str());
        } else {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.err.rfind("kelsrc-resample: ", 0), 0u) << r.err;
            EXPECT_FALSE(fileExists(out));
        }
    }
}

TEST_F(ToolCli, HelpDocumentsOptionsAndFormats) {
    for (const char *flag : {"-h", "--help"}) {
        RunResult r = runTool({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: kelsrc-resample", 0), 0u);
        for (const char *text : {"--rate HZ", "--bits 16|24|32", "--channels N", "--upmix duplicate|zero",
                                 "--rate-change TIME:HZ", "--quiet", "--demo", "--version", "factor of 50",
                                 "library format 5", "library format 6", "Exit status", "--type EXT",
                                 "--downmix mix|first", "--no-dither", "--single-stage", "--verbose", "44.1k",
                                 "TPDF dither", "0.414 L + 0.293 C + 0.293 Ls", "exact in time",
                                 "out / (65536 x in)", "7.6e-4", "128 + N", "Output formats"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST_F(ToolCli, VersionPrintsTheLibraryVersionText) {
    for (const char *flag : {"-V", "--version"}) {
        RunResult r = runTool({flag});
        EXPECT_EQ(r.status, 0);
        // Compared with the library this test links, so the version has no second copy here to
        // keep up to date.
        EXPECT_EQ(r.out, std::string("kelsrc-resample ") + Kelsrc_GetVersion() + "\n");
    }
}

TEST_F(ToolCli, DemoWritesTheConvertedTestSignalAndSaysWhatItDid) {
    const std::string out = dir.path("demo.wav");
    RunResult r = runTool({"--demo", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both frame counts are 4 s: 4 x 44100 = 176400 in and 4 x 48000 = 192000 out.
    for (const char *text : {"44100 Hz", "48000 Hz", "2 channels", "16-bit", "176400 frames", "192000 frames",
                             "time:"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    Audio demo = readAudio(out);
    EXPECT_EQ(demo.rate, 48000u);
    EXPECT_EQ(demo.channels, 2u);
    EXPECT_EQ(demo.bits, 16u);
    // Stops here on a wrong length, since the windows below index frames up to 3.95 s.
    ASSERT_EQ(demo.frames(), 192000u);
    // The tone segments: 440 Hz on both channels from 2.5 s, 1000 Hz left and
    // 3000 Hz right from 3 s, 10 kHz from 3.5 s; each at 0.4 of full scale.
    struct Tone {
        double from, left, right;
    };
    for (Tone t : {Tone{2.5, 440, 440}, Tone{3.0, 1000, 3000}, Tone{3.5, 10000, 10000}}) {
        // Stays 50 ms inside each half-second segment, clear of the changes between tones: the one
        // from 2.5 s is measured over about frames 122400 to 141600.
        size_t from = size_t((t.from + 0.05) * 48000), to = size_t((t.from + 0.45) * 48000);
        EXPECT_NEAR(fitSine(demo.channel(0), 48000, t.left, from, to).amplitude, 0.4, 0.02) << t.left;
        EXPECT_NEAR(fitSine(demo.channel(1), 48000, t.right, from, to).amplitude, 0.4, 0.02) << t.right;
    }
    // The sweep fills the first 2.5 s at about half scale.
    EXPECT_NEAR(rms(demo.channel(0), 4800, 115200), 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(ToolCli, SummaryOnStdoutUnlessQuiet) {
    RunResult loud = runTool({"-r", "48000", dir.path("stereo.wav"), dir.path("a.wav")});
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.out.find("44100 Hz -> 48000 Hz, 2 -> 2 channels, 16-bit -> 16-bit WAV"), std::string::npos)
        << loud.out;
    EXPECT_NE(loud.out.find("4410 -> 4800 frames"), std::string::npos) << loud.out;
    EXPECT_EQ(loud.err, "") << "no progress bar when stderr is not a terminal";
    RunResult quiet = runTool({"--quiet", "-r", "48000", dir.path("stereo.wav"), dir.path("b.wav")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ToolCli, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    Audio longer = makeSilence(44100, 2, 44100 * 3);
    addSine(longer, 0, 1000.0, 0.5);
    writeAudio(dir.path("long.wav"), longer);
    int master, slave;
    // Opens a pair only to learn whether the system has pseudo-terminals, and closes both ends at
    // once; the runs below don't use it.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminals here";
    close(master);
    close(slave);
    RunResult shown = runTool({"-r", "48000", dir.path("long.wav"), dir.path("a.wav")}, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The carriage return takes the cursor back to the line's start, so the bar is redrawn in
    // place.
    EXPECT_NE(shown.err.find("\r["), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    RunResult quiet = runTool({"-q", "-r", "48000", dir.path("long.wav"), dir.path("b.wav")}, true);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// Containers from the output's extension, as libsndfile reads them back.
TEST_F(ToolCli, OutputContainerFollowsTheExtension) {
    struct Container {
        const char *name;
        int major;
    };
    // "o.WAV" checks that case is ignored, and "no-extension" that WAV is the fallback.
    for (Container c : {Container{"o.wav", SF_FORMAT_WAV}, Container{"o.WAV", SF_FORMAT_WAV},
                        Container{"o.aiff", SF_FORMAT_AIFF}, Container{"o.flac", SF_FORMAT_FLAC},
                        Container{"o.w64", SF_FORMAT_W64}, Container{"o.rf64", SF_FORMAT_RF64},
                        Container{"no-extension", SF_FORMAT_WAV}}) {
        RunResult r = runTool({"-q", "-r", "32000", "-b", "24", dir.path("stereo.wav"), dir.path(c.name)});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        Audio a = readAudio(dir.path(c.name));
        // The mask keeps the container and drops the encoding and byte order, which share the same
        // integer.
        EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, c.major) << c.name;
        EXPECT_EQ(a.bits, 24u) << c.name;
        EXPECT_EQ(int64_t(a.frames()), expectedFrames(4410, 44100, 32000)) << c.name;
        // Read back through the tool as well: any container it writes, it reads.
        RunResult back = runTool({"-q", "-r", "44100", dir.path(c.name), dir.path("back.wav")});
        EXPECT_EQ(back.status, 0) << c.name << ": " << back.err;
    }
}

// The extensions the help lists under "Output formats".
std::vector<std::string> listedExtensions() {
    // Collects names from the help text: the heading opens the list, each line indented by two
    // spaces adds its words, and the first other line, even an empty one, ends it. Without the
    // heading the result is empty.
    std::istringstream help(runTool({"--help"}).out);
    std::vector<std::string> names;
    bool inList = false;
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("Output formats", 0) == 0) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        if (line.rfind("  ", 0) != 0) break;
        std::istringstream words(line);
        for (std::string w; words >> w;) names.push_back(w);
    }
    return names;
}

// Every format the tool offers is written as that format and reads back
// through libsndfile with the rate, channels, length and tone it was given
// (16000 Hz: a rate every one of them can state, HTK's 100 ns periods too).
TEST_F(ToolCli, EveryListedOutputFormatReadsBack) {
    const std::vector<std::string> extensions = listedExtensions();
    // An empty or shortened list would let the loop below pass without testing much, so the main
    // formats must be present first.
    for (const char *expected : {"wav", "aiff", "flac", "ogg", "opus", "mp3", "caf", "w64", "raw"})
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end()) << expected;
    // Half a second: 24000 frames at 48000 Hz become the 8000 expected at 16000 Hz.
    Audio input = makeSilence(48000, 1, 24000);
    addSine(input, 0, 1000.0, 0.5);
    writeAudio(dir.path("tone.wav"), input);
    for (const std::string &ext : extensions) {
        SCOPED_TRACE(ext);
        const std::string out = dir.path("tone-out." + ext);
        RunResult r = runTool({"-q", "-r", "16k", dir.path("tone.wav"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        // libsndfile wants the format zeroed when it opens a file for reading, except for raw
        // data, where the caller must fill in the fields.
        SF_INFO info{};
        if (ext == "raw") {  // headerless: the reader states what it holds
            info.samplerate = 16000;
            info.channels = 1;
            info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        }
        SNDFILE *file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<double> samples;
        std::vector<double> block(4096);
        // sf_read_double counts single samples, not frames, and returns 0 at the end. Only the
        // `got` values are appended, as the last block is usually part full.
        for (sf_count_t got; (got = sf_read_double(file, block.data(), sf_count_t(block.size()))) > 0;)
            samples.insert(samples.end(), block.begin(), block.begin() + got);
        sf_close(file);
        const int major = info.format & SF_FORMAT_TYPEMASK;
        // Ogg covers both Vorbis and Opus. These codecs may pad or trim the signal and alter its
        // samples, hence the looser bounds on length, level and noise.
        const bool lossy = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
        EXPECT_EQ(info.samplerate, 16000);
        EXPECT_EQ(info.channels, 1);
        if (lossy) {
            EXPECT_NEAR(double(samples.size()), 8000.0, 2500.0);
        } else {
            EXPECT_EQ(samples.size(), 8000u);
        }
        ASSERT_GT(samples.size(), 4000u);
        // Fits the middle half only, frames 2000 to 6000 of 8000, away from edge effects and a
        // codec's padding.
        SineFit fit = fitSine(samples, 16000, 1000.0, samples.size() / 4, samples.size() * 3 / 4);
        EXPECT_NEAR(fit.amplitude, 0.5, lossy ? 0.05 : 0.002);
        EXPECT_GT(fit.snrDb(), lossy ? 20.0 : 60.0);
    }
}

// Encoders that refuse a rate or a channel count say so before anything
// is converted.
TEST_F(ToolCli, EncoderLimitsAreReportedNotWrittenAround) {
    const std::vector<std::string> extensions = listedExtensions();
    struct Limit {
        const char *ext, *rate, *input, *message;
    };
    // HTK stores the sample period in units of 100 ns: 24000 Hz needs 416.67 of them, and the 416
    // stored read back as 10000000 / 416 = 24038 Hz. A rate of 16000 Hz is exactly 625 units.
    for (Limit l : {Limit{"opus", "44100", "stereo.wav", "Opus only supports"},
                    Limit{"htk", "24000", "low.wav", "would read back as 1 channels at 24038 Hz"},
                    Limit{"mp3", "96000", "stereo.wav", "MPEG"}, Limit{"mp3", "48000", "three.wav", "3 channels"}}) {
        // Formats missing from the help are passed over, since this libsndfile may be built
        // without their encoders.
        if (std::find(extensions.begin(), extensions.end(), l.ext) == extensions.end()) continue;
        SCOPED_TRACE(l.ext);
        RunResult r = runTool({"-r", l.rate, dir.path(l.input), dir.path(std::string("o.") + l.ext)});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(l.message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.path(std::string("o.") + l.ext)));
    }
}

// -t chooses the format whatever the name says, for standard output too.
TEST_F(ToolCli, TypeOptionOverridesTheName) {
    RunResult r = runTool({"-q", "-r", "32000", "-t", "flac", dir.path("stereo.wav"), dir.path("named.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name still ends in .wav, so only the container found inside the file can show that -t
    // won.
    EXPECT_EQ(readAudio(dir.path("named.wav")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    // The type may carry a leading dot, and "-" sends the file to standard output. An AIFF file
    // opens with the chunk name FORM.
    RunResult toStdout = runTool({"-q", "-r", "32000", "-t", ".aiff", dir.path("stereo.wav"), "-"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.substr(0, 4), "FORM");
}

// sox is a real client: it must read what the tool writes, rate, channels,
// length and level alike.
TEST_F(ToolCli, SoxReadsTheOutput) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    struct SoxCase {
        const char *name;
        uint32_t channels, bits;
    };
    for (SoxCase c : {SoxCase{"sox.wav", 2, 16}, SoxCase{"sox6.wav", 6, 24}, SoxCase{"sox.flac", 1, 24}}) {
        SCOPED_TRACE(c.name);
        // 22050 frames are half a second, so 24000 are expected at 48000 Hz. No -b is given, so
        // the output must take over the input's sample size, which soxi -b checks.
        Audio input = makeSilence(44100, c.channels, 22050, c.bits);
        for (uint32_t ch = 0; ch < c.channels; ++ch) addSine(input, ch, 500.0 + 100.0 * ch, 0.5);
        const std::string in = dir.path("sox-in.wav"), out = dir.path(c.name);
        writeAudio(in, input);
        RunResult r = runTool({"-q", "-r", "48000", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The path goes into the shell command unquoted, so the directory and file names must be
        // free of spaces and shell characters.
        EXPECT_EQ(shell("soxi -r " + out).out, "48000\n");
        EXPECT_EQ(shell("soxi -c " + out).out, std::to_string(c.channels) + "\n");
        EXPECT_EQ(shell("soxi -s " + out).out, "24000\n");
        EXPECT_EQ(shell("soxi -b " + out).out, std::to_string(c.bits) + "\n");
        // `stat` mixes all channels into one; every channel holds a 0.5 sine.
        ShellResult stat = shell("sox " + out + " -n remix 1 stat 2>&1");
        std::smatch m;
        // sox prints the `stat` report on standard error, hence the redirection in the command. A
        // missing line stops the test before m[1] is read.
        ASSERT_TRUE(std::regex_search(stat.out, m, std::regex("RMS +amplitude: +([0-9.]+)"))) << stat.out;
        EXPECT_NEAR(std::stod(m[1]), 0.5 / std::sqrt(2.0), 0.005);
    }
}

}  // namespace
