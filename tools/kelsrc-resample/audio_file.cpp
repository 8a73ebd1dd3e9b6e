#include "audio_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "errors.h"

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

std::string lowerExtension(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

int subformatForBits(uint32_t bits) {
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
}

}  // namespace

SndFileSource::SndFileSource(const std::string &path) : path_(path) {
    if (access(path.c_str(), R_OK) != 0)
        throw IoError("cannot read '" + path + "': " + std::strerror(errno));
    SF_INFO sfInfo{};
    file_ = sf_open(path.c_str(), SFM_READ, &sfInfo);
    if (!file_) throw IoError("cannot read '" + path + "': " + sf_strerror(nullptr));
    if (sfInfo.samplerate <= 0 || sfInfo.channels <= 0) {
        sf_close(file_);
        file_ = nullptr;
        throw IoError("cannot read '" + path + "': no sampling rate or channels in its header");
    }
    int encoding = sfInfo.format & SF_FORMAT_SUBMASK;
    floatData_ = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    info_.rate = static_cast<uint32_t>(sfInfo.samplerate);
    info_.channels = static_cast<uint32_t>(sfInfo.channels);
    info_.bits = bitsOfSubformat(sfInfo.format);
    info_.frames = sfInfo.frames > 0 ? sfInfo.frames : 0;
}

SndFileSource::~SndFileSource() {
    if (file_) sf_close(file_);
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
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
        throw IoError("error reading '" + path_ + "': " + sf_strerror(file_));
    return static_cast<size_t>(got);
}

OutputContainer outputContainerFor(const std::string &path, uint32_t channels) {
    std::string ext = lowerExtension(path);
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return {SF_FORMAT_AIFF, "AIFF"};
    if (ext == "flac") return {SF_FORMAT_FLAC, "FLAC"};
    if (ext == "w64") return {SF_FORMAT_W64, "W64"};
    if (ext == "rf64") return {SF_FORMAT_RF64, "RF64"};
    if (ext == "caf") return {SF_FORMAT_CAF, "CAF"};
    if (ext == "au" || ext == "snd") return {SF_FORMAT_AU, "AU"};
    // More than two channels need the extensible header to carry a layout.
    if (channels > 2) return {SF_FORMAT_WAVEX, "WAV (extensible)"};
    return {SF_FORMAT_WAV, "WAV"};
}

SndFileSink::SndFileSink(const std::string &path, OutputContainer container, uint32_t bits, uint32_t rate,
                         uint32_t channels)
    : path_(path) {
    SF_INFO sfInfo{};
    sfInfo.samplerate = static_cast<int>(rate);
    sfInfo.channels = static_cast<int>(channels);
    sfInfo.format = container.majorFormat | subformatForBits(bits);
    if (!sf_format_check(&sfInfo))
        throw UnservableError(std::string("a ") + container.name + " file cannot hold " + std::to_string(channels) +
                              " channels of " + std::to_string(bits) + "-bit samples at " + std::to_string(rate) +
                              " Hz");
    tempPath_ = path + ".kelsrc-partial-" + std::to_string(getpid());
    file_ = sf_open(tempPath_.c_str(), SFM_WRITE, &sfInfo);
    if (!file_) {
        std::string reason = sf_strerror(nullptr);
        std::remove(tempPath_.c_str());
        throw IoError("cannot write '" + path + "': " + reason);
    }
}

SndFileSink::~SndFileSink() {
    if (committed_) return;
    closeFile();
    std::remove(tempPath_.c_str());
}

void SndFileSink::closeFile() {
    if (file_) sf_close(file_);
    file_ = nullptr;
}

void SndFileSink::writeInt16(const int16_t *samples, size_t frames) {
    if (sf_writef_short(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
        throw IoError("error writing '" + path_ + "': " + sf_strerror(file_));
}

void SndFileSink::writeInt32(const int32_t *samples, size_t frames) {
    if (sf_writef_int(file_, samples, sf_count_t(frames)) != sf_count_t(frames))
        throw IoError("error writing '" + path_ + "': " + sf_strerror(file_));
}

void SndFileSink::commit() {
    int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) throw IoError("error writing '" + path_ + "': " + sf_error_number(status));
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
        throw IoError("cannot write '" + path_ + "': " + std::strerror(errno));
    committed_ = true;
}

}  // namespace kelsrc_tool
