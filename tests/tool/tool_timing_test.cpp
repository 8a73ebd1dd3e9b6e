// Timing over a long stream: a click after a minute comes out where sox
// puts it, for pairs that one converter would serve only with its ratio
// rounded; forced onto one converter, it drifts by what --verbose says.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tool_support.h"

using namespace tool_test;

namespace {

bool haveSox() { return runShell("command -v sox >/dev/null").status == 0; }

// Output frame of the click near `around`: the centre of the energy of the
// few frames about the loudest one, so it is found to a fraction of a frame.
double clickFrame(const std::string &path, int64_t around, int64_t window) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1.0;
    std::vector<double> x(size_t(2 * window));
    const int64_t start = around - window;
    sf_seek(file, start, SEEK_SET);
    const sf_count_t got = sf_read_double(file, x.data(), sf_count_t(x.size()));
    sf_close(file);
    if (got <= 0) return -1.0;
    const size_t best = peakFrame(x, 0, size_t(got));
    double sum = 0.0, moment = 0.0;
    for (size_t n = best >= 3 ? best - 3 : 0; n <= best + 3 && n < size_t(got); ++n) {
        sum += x[n] * x[n];
        moment += x[n] * x[n] * double(n);
    }
    return double(start) + moment / sum;
}

struct ClickCase {
    uint32_t inRate, outRate;
};

class ClickAfterAMinute : public ::testing::TestWithParam<ClickCase> {
protected:
    TempDir dir;
};

TEST_P(ClickAfterAMinute, LandsWhereSoxPutsIt) {
    const ClickCase c = GetParam();
    const double at = 60.0;
    Audio input = makeSilence(c.inRate, 1, size_t((at + 0.05) * c.inRate));
    input.samples[size_t(at * c.inRate)] = 0.5;
    const std::string in = dir.path("click.wav"), out = dir.path("out.wav");
    writeAudio(in, input);
    const int64_t ideal = int64_t(at * c.outRate);
    const int64_t window = c.outRate / 10;

    RunResult r = runTool({"-q", "-r", std::to_string(c.outRate), in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const double kelsrc = clickFrame(out, ideal, window);
    EXPECT_NEAR(kelsrc, double(ideal), 1.0) << "output frames from the exact time";
    if (haveSox()) {
        const std::string soxOut = dir.path("sox.wav");
        ASSERT_EQ(runShell("sox '" + in + "' -r " + std::to_string(c.outRate) + " '" + soxOut + "'").status, 0);
        EXPECT_NEAR(kelsrc, clickFrame(soxOut, ideal, window), 1.0) << "output frames from sox's click";
        std::remove(soxOut.c_str());
    }

    // One converter: the click moves by the drift that --verbose states.
    RunResult single = runTool({"-q", "--verbose", "--single-stage", "-r", std::to_string(c.outRate), in, out});
    ASSERT_EQ(single.status, 0) << single.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(single.err, m, std::regex("come out ([0-9.]+) ms (early|late) per minute")))
        << single.err;
    const double stated = std::stod(m[1]) * (m[2] == "early" ? -1e-3 : 1e-3) * at / 60.0;
    const double moved = (clickFrame(out, ideal, window) - double(ideal)) / c.outRate;
    EXPECT_GT(std::fabs(moved), 1e-3) << "one converter should drift at this pair";
    EXPECT_NEAR(moved, stated, 0.01e-3 + 1.0 / c.outRate) << "seconds the click moved";
}

// Pairs whose single converter drifts by 2 to 33 ms a minute.
INSTANTIATE_TEST_SUITE_P(Pairs, ClickAfterAMinute,
                         ::testing::Values(ClickCase{16000, 192000}, ClickCase{8000, 96000}, ClickCase{8000, 192000},
                                           ClickCase{8000, 400000}, ClickCase{11025, 64000}),
                         [](const ::testing::TestParamInfo<ClickCase> &param) {
                             return std::to_string(param.param.inRate) + "_to_" +
                                    std::to_string(param.param.outRate);
                         });

}  // namespace
