/*
 * Runs a command-line tool as a child process, writes and reads the audio files it works on, and
 * measures the signals it produces. The process helpers share one path: both output streams go to
 * fresh temporary files, the child is started and reaped, and only then are the files read into a
 * RunResult and deleted. A terminal run differs in that standard error is drained live from a
 * pseudo-terminal. The signal helpers work on one deinterleaved channel in doubles, so a test
 * typically builds an Audio, writes it, runs the tool, reads the result and fits or measures a
 * channel.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <spawn.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace tool_test {
namespace fs = std::filesystem;

std::string toolPath() { return KELSRC_RESAMPLE; }

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string, so
// callers cannot tell it from an empty file.
static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Follows the shell's convention, so one integer covers both endings: exit code 3 gives 3, death
// by signal 15 gives 143.
static int exitStatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

BackgroundTool::BackgroundTool(const std::vector<std::string> &args) {
    std::string program = toolPath();
    // argv needs writable char pointers, so they point into these copies. The vector must not grow
    // afterwards, since short strings may keep their characters inside the vector's own storage.
    std::vector<std::string> copies(args);
    std::vector<char *> argv = {program.data()};
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    char outTemplate[] = "/tmp/kelsrc-tool-out-XXXXXX";
    char errTemplate[] = "/tmp/kelsrc-tool-err-XXXXXX";
    int outFd = mkstemp(outTemplate), errFd = mkstemp(errTemplate);
    // mkstemp has replaced the X's in the template by now, so this is the real name that wait()
    // reads and unlinks.
    outPath_ = outTemplate;
    errPath_ = errTemplate;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own duplicates as descriptors 1 and 2, and wait() reopens the files by
    // path, so the parent needs neither descriptor.
    close(outFd);
    close(errFd);
    if (spawned != 0) throw std::runtime_error("cannot run " + program);
    pid_ = pid;
}

// Reaps the child and removes its files even when a test returns early. It sends no signal, so it
// blocks until the tool ends by itself.
BackgroundTool::~BackgroundTool() {
    if (!waited_) wait();
}

// Call only before wait(): once the child is reaped, its process id may belong to another process.
void BackgroundTool::signal(int number) { kill(pid_, number); }

// Call at most once, because it reaps the child and deletes the files. They are read after
// waitpid, when the tool has finished writing.
RunResult BackgroundTool::wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    RunResult result;
    result.status = exitStatusOf(status);
    result.out = slurp(outPath_);
    result.err = slurp(errPath_);
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
    return result;
}

RunResult runTool(const std::vector<std::string> &args, bool stderrOnTerminal) {
    std::string program = toolPath();
    std::vector<char *> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    char outTemplate[] = "/tmp/kelsrc-tool-out-XXXXXX";
    char errTemplate[] = "/tmp/kelsrc-tool-err-XXXXXX";
    int outFd = mkstemp(outTemplate);
    int errFd = mkstemp(errTemplate);
    int master = -1, slave = -1;
    if (stderrOnTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    // Descriptor 2 decides what the tool sees when it asks whether standard error is a terminal.
    // In terminal mode the error file stays empty.
    posix_spawn_file_actions_adddup2(&actions, stderrOnTerminal ? slave : errFd, 2);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run " + program);

    RunResult result;
    if (stderrOnTerminal) {
        // While the parent holds the slave side open, reading the master would never report the
        // end, even after the tool exits.
        close(slave);
        char buffer[4096];
        // Draining comes before waitpid because a pseudo-terminal buffers little: a tool with much
        // to say would block on its write while the parent waited for it. Default terminal
        // settings also turn "\n" into "\r\n" in the captured text.
        for (;;) {  // read until the tool closes its end (EIO on Linux)
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            result.err.append(buffer, size_t(n));
        }
        close(master);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = exitStatusOf(status);
    close(outFd);
    close(errFd);
    result.out = slurp(outTemplate);
    if (!stderrOnTerminal) result.err = slurp(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return result;
}

RunResult runShell(const std::string &command) {
    // This changes the test process's own environment, which the shell inherits through environ;
    // the variable stays set after the call.
    setenv("TOOL", toolPath().c_str(), 1);
    char outTemplate[] = "/tmp/kelsrc-tool-out-XXXXXX";
    char errTemplate[] = "/tmp/kelsrc-tool-err-XXXXXX";
    int outFd = mkstemp(outTemplate), errFd = mkstemp(errTemplate);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::string shellPath = "/bin/sh", flag = "-c", text = command;
    char *argv[] = {shellPath.data(), flag.data(), text.data(), nullptr};
    pid_t pid;
    int spawned = posix_spawn(&pid, shellPath.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    if (spawned != 0) throw std::runtime_error("cannot run /bin/sh");
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = exitStatusOf(status);
    result.out = slurp(outTemplate);
    result.err = slurp(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return result;
}

RunResult runToolAs(uint32_t uid, uint32_t gid, const std::vector<std::string> &args) {
    std::string program = toolPath();
    std::vector<std::string> copies(args);
    std::vector<char *> argv = {program.data()};
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    char outTemplate[] = "/tmp/kelsrc-tool-out-XXXXXX";
    char errTemplate[] = "/tmp/kelsrc-tool-err-XXXXXX";
    int outFd = mkstemp(outTemplate), errFd = mkstemp(errTemplate);
    // Plain fork is used because the user and group must change between fork and exec. The
    // argument array and the files are prepared beforehand, so the child makes only simple system
    // calls, and the open descriptors stay usable after it gives up root.
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        // The order matters: once setuid has dropped root, the process may no longer change its
        // groups. _exit skips the exit handlers and stdio buffers inherited from the test process;
        // status 127 stands for a failed identity change or a failed exec.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = exitStatusOf(status);
    result.out = slurp(outTemplate);
    result.err = slurp(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return result;
}

std::string readBytes(const std::string &path) { return slurp(path); }

// mkdtemp rewrites the X's in place, hence the writable, null-terminated copy. It creates the
// directory with mode 0700, so an unprivileged user given to runToolAs cannot enter it until the
// test widens the permissions.
TempDir::TempDir() {
    std::string base = fs::temp_directory_path() / "kelsrc-tool-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = name.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<double> Audio::channel(uint32_t c) const {
    std::vector<double> x(frames());
    for (size_t n = 0; n < x.size(); ++n) x[n] = at(n, c);
    return x;
}

void writeAudio(const std::string &path, const Audio &audio) {
    std::string ext = fs::path(path).extension().string();
    // The extension match is case-sensitive, and anything other than .aiff or .flac becomes a WAV
    // variant.
    int major = ext == ".aiff" ? SF_FORMAT_AIFF
                : ext == ".flac" ? SF_FORMAT_FLAC
                : audio.channels > 2 ? SF_FORMAT_WAVEX
                                     : SF_FORMAT_WAV;
    int sub = audio.bits == 16 ? SF_FORMAT_PCM_16 : audio.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    SF_INFO info{};
    info.samplerate = int(audio.rate);
    info.channels = int(audio.channels);
    info.format = audio.format ? audio.format : major | sub;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    if (audio.format) {  // libsndfile converts to the encoding asked for
        if (!audio.samples.empty()) sf_writef_double(file, audio.samples.data(), sf_count_t(audio.frames()));
        sf_close(file);
        return;
    }
    // Exact integer samples: scale to the sample size and round, so the
    // file holds the same values on every machine.
    std::vector<int32_t> ints(audio.samples.size());
    const double scale = 2147483648.0;
    const int shift = 32 - int(audio.bits);
    for (size_t i = 0; i < ints.size(); ++i) {
        // The upper limit is the largest code of the sample size. At 16 bits it is 1 - 2^-15, so
        // 1.0 becomes 32767; 32768 would overflow int32 once moved to the top bits.
        double v = std::clamp(audio.samples[i], -1.0, 1.0 - std::ldexp(1.0, 1 - int(audio.bits)));
        // At 16 bits the shift is 16, so 0.5 gives q = 16384 and is stored as 16384 * 65536 =
        // 1073741824. Multiplying instead of shifting keeps negative values well defined.
        int64_t q = std::llround(v * scale / std::ldexp(1.0, shift));
        ints[i] = int32_t(q * (int64_t(1) << shift));
    }
    if (!ints.empty()) sf_writef_int(file, ints.data(), sf_count_t(audio.frames()));
    sf_close(file);
}

Audio readAudio(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.rate = uint32_t(info.samplerate);
    audio.channels = uint32_t(info.channels);
    // Keeping the format means that passing this Audio to writeAudio reuses the same container and
    // encoding, whatever the new extension or bits say.
    audio.format = info.format;
    int sub = info.format & SF_FORMAT_SUBMASK;
    // Any other encoding, floating point included, is reported as 16 bits.
    audio.bits = sub == SF_FORMAT_PCM_24 ? 24 : sub == SF_FORMAT_PCM_32 ? 32 : 16;
    // Read to the end: a cut-short or streamed file may hold fewer (or
    // more) frames than its header says.
    std::vector<int32_t> ints;
    std::vector<int32_t> block(4096 * size_t(audio.channels));
    for (sf_count_t got; (got = sf_readf_int(file, block.data(), 4096)) > 0;)
        ints.insert(ints.end(), block.begin(), block.begin() + got * audio.channels);
    sf_close(file);
    audio.samples.resize(ints.size());
    // Dividing by 2^31 is exact in a double, so the stored 1073741824 comes back as 0.5 and the
    // lowest int32 as -1.0.
    for (size_t i = 0; i < ints.size(); ++i) audio.samples[i] = ints[i] / 2147483648.0;
    return audio;
}

std::vector<int32_t> readInt32(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path);
    // Sized from the header's frame count, unlike readAudio; samples the read does not deliver
    // stay zero.
    std::vector<int32_t> ints(size_t(info.frames) * size_t(info.channels));
    if (!ints.empty()) sf_readf_int(file, ints.data(), info.frames);
    sf_close(file);
    return ints;
}

Audio makeSilence(uint32_t rate, uint32_t channels, size_t frames, uint32_t bits) {
    Audio audio;
    audio.rate = rate;
    audio.channels = channels;
    audio.bits = bits;
    audio.samples.assign(frames * channels, 0.0);
    return audio;
}

// Adds to what is there, so repeated calls build a multitone. Nothing is clipped here. The phase
// applies at frame 0, the same convention as fitSine.
void addSine(Audio &audio, uint32_t channel, double hz, double amplitude, double phase) {
    const double w = 2.0 * M_PI * hz / audio.rate;
    for (size_t n = 0; n < audio.frames(); ++n)
        audio.samples[n * audio.channels + channel] += amplitude * std::sin(w * double(n) + phase);
}

double SineFit::snrDb() const {
    // A sine's rms is its amplitude over the square root of 2. The floor keeps a perfect fit
    // finite: amplitude 1 with no residual gives about 237 dB.
    return 20.0 * std::log10((amplitude / std::sqrt(2.0)) / std::max(residualRms, 1e-12));
}

double SineFit::lagFrames(double phase0, double hz, uint32_t rate) const {
    // Wrapping to [-pi, pi] means a lag is known only to within half a period: 24 frames either
    // way for 1000 Hz at 48000. There, a difference of pi/2 gives 12 frames, positive meaning
    // later.
    double d = std::remainder(phase0 - phase, 2.0 * M_PI);
    return d * rate / (2.0 * M_PI * hz);
}

// With the frequency fixed, amplitude and phase become two linear unknowns; the constant term
// takes up any DC offset, which therefore counts in neither amplitude nor residual. The range must
// lie inside x and hold at least three frames, and hz must not be 0 or rate / 2, where the sine
// column vanishes. Frames are counted from 0, not from begin, so the phase does not depend on the
// window.
SineFit fitSine(const std::vector<double> &x, uint32_t rate, double hz, size_t begin, size_t end) {
    // Solve for a·sin + b·cos + c by least squares (normal equations, 3x3).
    const double w = 2.0 * M_PI * hz / rate;
    double m[3][4] = {};
    for (size_t n = begin; n < end; ++n) {
        double basis[3] = {std::sin(w * double(n)), std::cos(w * double(n)), 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
            m[i][3] += basis[i] * x[n];
        }
    }
    // Gaussian elimination on the augmented matrix, whose fourth column is the right-hand side. No
    // rows are swapped: the matrix is symmetric and positive definite for a valid range, so the
    // pivots stay positive.
    for (int i = 0; i < 3; ++i) {
        for (int k = i + 1; k < 3; ++k) {
            double f = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
        }
    }
    double coef[3];
    for (int i = 2; i >= 0; --i) {
        double s = m[i][3];
        for (int j = i + 1; j < 3; ++j) s -= m[i][j] * coef[j];
        coef[i] = s / m[i][i];
    }
    double residual = 0.0;
    for (size_t n = begin; n < end; ++n) {
        double fit = coef[0] * std::sin(w * double(n)) + coef[1] * std::cos(w * double(n)) + coef[2];
        residual += (x[n] - fit) * (x[n] - fit);
    }
    SineFit result;
    result.amplitude = std::hypot(coef[0], coef[1]);
    // A·sin(wn + p) expands to A·cos(p)·sin(wn) + A·sin(p)·cos(wn), so coef[1] is the atan2
    // numerator. Coefficients 0 and 1, a pure cosine, give phase pi/2.
    result.phase = std::atan2(coef[1], coef[0]);
    result.residualRms = std::sqrt(residual / double(end - begin));
    return result;
}

double zeroCrossingFrequency(const std::vector<double> &x, uint32_t rate, size_t begin, size_t end) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t n = begin + 1; n < end; ++n) {
        // Strict on one side only, so a sample of exactly zero counts once.
        if (x[n - 1] < 0.0 && x[n] >= 0.0) {
            // Linear interpolation: -0.25 followed by 0.75 crosses a quarter of a frame after n -
            // 1.
            double t = double(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // N crossings span N - 1 periods: 11 crossings over 480 frames at 48000 give 1000 Hz.
    return (crossings - 1) * double(rate) / (last - first);
}

double rms(const std::vector<double> &x, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t n = begin; n < end; ++n) sum += x[n] * x[n];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
}

// Ties go to the earliest frame, and an empty range returns begin. The search also stops at the
// end of x.
size_t peakFrame(const std::vector<double> &x, size_t begin, size_t end) {
    size_t best = begin;
    for (size_t n = begin; n < end && n < x.size(); ++n)
        if (std::fabs(x[n]) > std::fabs(x[best])) best = n;
    return best;
}

int64_t expectedFrames(int64_t frames, uint32_t inRate, uint32_t outRate) {
    // Adding half the divisor before an integer division rounds without floating point: 100 frames
    // from 44100 to 48000 give 9644100 / 88200 = 109. Frames must not be negative, as the division
    // truncates toward zero.
    return (2 * frames * int64_t(outRate) + inRate) / (2 * int64_t(inRate));
}

}  // namespace tool_test
