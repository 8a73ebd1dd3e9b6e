// Helpers for end-to-end tests of kelsrc-resample: running the built tool,
// making and reading audio files, and measuring signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_test {

struct RunResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the tool with `args`; standard error goes to a pseudo-terminal when
// `stderrOnTerminal`, else to a file like standard output.
RunResult runTool(const std::vector<std::string> &args, bool stderrOnTerminal = false);

// Runs `command` with /bin/sh, standard output and error to files; the
// environment variable TOOL holds the tool's path.
RunResult runShell(const std::string &command);

// Runs the tool as user `uid` and group `gid`; the caller must be root.
RunResult runToolAs(uint32_t uid, uint32_t gid, const std::vector<std::string> &args);

// The whole content of a file ("" when it cannot be read).
std::string readBytes(const std::string &path);

// The tool running in the background, standard output and error to files.
class BackgroundTool {
public:
    explicit BackgroundTool(const std::vector<std::string> &args);
    ~BackgroundTool();  // waits if wait() was not called
    BackgroundTool(const BackgroundTool &) = delete;
    BackgroundTool &operator=(const BackgroundTool &) = delete;
    void signal(int number);
    RunResult wait();

private:
    int pid_ = -1;
    std::string outPath_, errPath_;
    bool waited_ = false;
};

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const;  // names in the directory, sorted

private:
    std::string dir_;
};

// Interleaved samples, normalised to [-1, 1).
struct Audio {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 16;
    int format = 0;  // libsndfile format of a file read; when writing, nonzero overrides the container and bits
    std::vector<double> samples;

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    double at(size_t frame, uint32_t channel) const { return samples[frame * channels + channel]; }
    std::vector<double> channel(uint32_t c) const;
};

// Writes PCM of `bits` (16, 24 or 32) into a file whose container follows
// the extension (WAV, extensible WAV for more than two channels, AIFF, FLAC).
void writeAudio(const std::string &path, const Audio &audio);
Audio readAudio(const std::string &path);
// The samples as libsndfile's left-justified int32, for checks on low bits.
std::vector<int32_t> readInt32(const std::string &path);

Audio makeSilence(uint32_t rate, uint32_t channels, size_t frames, uint32_t bits = 16);
// Adds a sine of `hz` and `amplitude` to one channel.
void addSine(Audio &audio, uint32_t channel, double hz, double amplitude, double phase = 0.0);

struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;        // radians at frame 0: amplitude·sin(w·n + phase)
    double residualRms = 0.0;  // what is left after removing the fitted sine
    double snrDb() const;
    // Output frames by which this sine lags one that starts at `phase0`.
    double lagFrames(double phase0, double hz, uint32_t rate) const;
};
// Least-squares fit of a sine of exactly `hz` to x[begin, end).
SineFit fitSine(const std::vector<double> &x, uint32_t rate, double hz, size_t begin, size_t end);

// Frequency from the upward zero crossings in x[begin, end), interpolated.
double zeroCrossingFrequency(const std::vector<double> &x, uint32_t rate, size_t begin, size_t end);

double rms(const std::vector<double> &x, size_t begin, size_t end);

// Frame of the largest magnitude within [begin, end).
size_t peakFrame(const std::vector<double> &x, size_t begin, size_t end);

// round(frames x outRate / inRate), half up.
int64_t expectedFrames(int64_t frames, uint32_t inRate, uint32_t outRate);

std::string toolPath();

}  // namespace tool_test
