#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "errors.h"
#include "scratch_file.h"

namespace kelsrc_tool {
namespace {

// The sample size the conversion treats a libsndfile subformat as.
uint32_t bitsOfSubformat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24: return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return 32;
        default: return 16;  // 8-bit, 16-bit and compressed codecs
    }
}

// Frame counts from this size on are libsndfile's "unknown length".
constexpr int64_t kUnknownFrames = int64_t(1) << 40;

// Data sizes written by programs that stream a header before they know the
// length (0xFFFFFFFF and the like); a file shorter than these is not cut.
bool isPlaceholderSize(uint64_t size) { return size == 0 || size >= 0x7FFF0000u; }

// libsndfile clips the data size of WAV, AIFF, AU and W64 headers to the
// file and says so in its log ("data : 176400 (should be 99957)"); finds
// such a line for the size of the data or of the whole file.
std::string declaredBeyondTheEnd(SNDFILE *file) {
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size() - 1));
    std::istringstream lines(log.data());
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(':'), should = line.find("(should be ");
        if (colon == std::string::npos || should == std::string::npos || should < colon) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (key != "data" && key != "Data Size" && key != "SSND" && key != "riff") continue;
        uint64_t declared = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        uint64_t present = std::strtoull(line.c_str() + should + 11, nullptr, 10);
        if (declared > present && !isPlaceholderSize(declared))
            return "its header declares " + std::to_string(declared) + " bytes of '" + key + "', the file holds " +
                   std::to_string(present);
    }
    return "";
}

}  // namespace

SndFileSource::SndFileSource(const std::string &path)
    : shown_(path == "-" ? "standard input" : "'" + path + "'") {
    auto fail = [&](const std::string &reason) { return IoError("cannot read " + shown_ + ": " + reason); };
    int fd;
    if (path == "-") {
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw fail(std::strerror(errno));
    } else {
        // Opening a FIFO waits for its writer; a stop signal ends the wait.
        while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
            if (errno != EINTR) throw fail(std::strerror(errno));
            throwIfStopped();
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        throw fail(std::strerror(error));
    }
    if (!S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_CUR) != 0) {
        int copy;
        try {
            copy = spoolToScratchFile(fd, path);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
        fd = copy;
    }
    fd_ = fd;
    SF_INFO sfInfo{};
    file_ = sf_open_fd(fd_, SFM_READ, &sfInfo, SF_FALSE);
    if (!file_) {
        std::string reason = sf_strerror(nullptr);
        close(fd_);
        throw fail(reason);
    }
    if (sfInfo.samplerate <= 0 || sfInfo.channels <= 0) {
        sf_close(file_);
        close(fd_);
        throw fail("no sampling rate or channels in its header");
    }
    int encoding = sfInfo.format & SF_FORMAT_SUBMASK;
    floatData_ = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    info_.rate = static_cast<uint32_t>(sfInfo.samplerate);
    info_.channels = static_cast<uint32_t>(sfInfo.channels);
    info_.bits = bitsOfSubformat(sfInfo.format);
    info_.frames = sfInfo.frames > 0 && sfInfo.frames < kUnknownFrames ? sfInfo.frames : 0;
    if (sfInfo.frames > 0 && sfInfo.frames < kUnknownFrames) declaredFrames_ = sfInfo.frames;
    declaredCut_ = declaredBeyondTheEnd(file_);
}

SndFileSource::~SndFileSource() {
    sf_close(file_);
    close(fd_);
}

// Full scale is 1.0 in float data; values beyond it saturate, and a NaN,
// which has no level at all, becomes silence.
template <typename Int>
static void floatToInt(const std::vector<double> &in, size_t samples, Int *out) {
    constexpr double kScale = double(std::numeric_limits<Int>::max()) + 1.0;
    for (size_t i = 0; i < samples; ++i) {
        double v = std::nearbyint(in[i] * kScale);
        out[i] = std::isnan(v)    ? Int{0}
                 : v >= kScale ? std::numeric_limits<Int>::max()
                 : v <= -kScale ? std::numeric_limits<Int>::min()
                                : static_cast<Int>(v);
    }
}

size_t SndFileSource::read(ReadAs as, void *dest, size_t frames) {
    sf_count_t got;
    if (floatData_) {
        // libsndfile casts float data to integers without scaling, so it is
        // read as double and scaled here.
        floatBuffer_.resize(frames * info_.channels);
        got = sf_readf_double(file_, floatBuffer_.data(), sf_count_t(frames));
        size_t samples = got > 0 ? size_t(got) * info_.channels : 0;
        if (as == ReadAs::Int16) floatToInt(floatBuffer_, samples, static_cast<int16_t *>(dest));
        else floatToInt(floatBuffer_, samples, static_cast<int32_t *>(dest));
    } else {
        got = as == ReadAs::Int16 ? sf_readf_short(file_, static_cast<short *>(dest), sf_count_t(frames))
                                  : sf_readf_int(file_, static_cast<int *>(dest), sf_count_t(frames));
    }
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
        // A decoder that fails before the frames its header declares (FLAC
        // "lost sync" at a cut) has reached the end of what is there.
        if (declaredFrames_ > framesRead_ && framesRead_ > 0) {
            decodeStop_ = sf_strerror(file_);
            return 0;
        }
        throw IoError("error reading " + shown_ + ": " + sf_strerror(file_));
    }
    framesRead_ += got;
    return static_cast<size_t>(got);
}

std::string SndFileSource::truncation() const {
    if (!declaredCut_.empty()) return shown_ + " is cut short: " + declaredCut_;
    if (declaredFrames_ > framesRead_)
        return shown_ + " is cut short: its header declares " + std::to_string(declaredFrames_) +
               " frames, the file holds " + std::to_string(framesRead_) +
               (decodeStop_.empty() ? "" : " (" + decodeStop_ + ")");
    return "";
}

SndFileSink::SndFileSink(const std::string &path, const OutputFormat &format, uint32_t rate, uint32_t channels)
    : shown_(path == "-" ? "to standard output" : "'" + path + "'"), target_(path) {
    SF_INFO sfInfo{};
    sfInfo.samplerate = static_cast<int>(rate);
    sfInfo.channels = static_cast<int>(channels);
    sfInfo.format = format.sndfileFormat;
    file_ = sf_open_fd(target_.scratchFd(), SFM_WRITE, &sfInfo, SF_FALSE);
    if (!file_) throw IoError("cannot write " + shown_ + ": " + sf_strerror(nullptr));
}

SndFileSink::~SndFileSink() {
    if (file_) sf_close(file_);
}

void SndFileSink::writeInt16(const int16_t *samples, size_t frames) {
    if (sf_writef_short(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
        throw IoError("error writing " + shown_ + ": " + sf_strerror(file_));
}

void SndFileSink::writeInt32(const int32_t *samples, size_t frames) {
    if (sf_writef_int(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
        throw IoError("error writing " + shown_ + ": " + sf_strerror(file_));
}

void SndFileSink::commit() {
    int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) throw IoError("error writing " + shown_ + ": " + sf_error_number(status));
    target_.commit();
}

}  // namespace kelsrc_tool
