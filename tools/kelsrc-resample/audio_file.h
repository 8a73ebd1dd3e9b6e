// Audio file input and output over libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample_format.h"

namespace kelsrc_tool {

struct StreamInfo {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 16;   // 16, 24 or 32: the sample size the tool treats the input as
    int64_t frames = 0;   // may be 0 for an empty stream
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual const StreamInfo &info() const = 0;
    // Reads up to `frames` interleaved frames into dest (int16 or
    // left-justified int32 samples); returns the frames read, 0 at the end.
    virtual size_t read(ReadAs as, void *dest, size_t frames) = 0;
};

class SndFileSource : public AudioSource {
public:
    explicit SndFileSource(const std::string &path);  // throws IoError
    ~SndFileSource() override;
    SndFileSource(const SndFileSource &) = delete;
    SndFileSource &operator=(const SndFileSource &) = delete;

    const StreamInfo &info() const override { return info_; }
    size_t read(ReadAs as, void *dest, size_t frames) override;

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
    StreamInfo info_;
    bool floatData_ = false;
    std::vector<double> floatBuffer_;
};

// Output container chosen from a file name.
struct OutputContainer {
    int majorFormat;    // SF_FORMAT_WAV, SF_FORMAT_FLAC, ...
    const char *name;   // "WAV", "FLAC", ...
};
OutputContainer outputContainerFor(const std::string &path, uint32_t channels);

// Writes into a temporary file beside `path`, which takes the final name only
// in commit(); without a commit the temporary file is removed, so a failed
// conversion leaves nothing behind (and an older file at `path` untouched).
class SndFileSink {
public:
    // Throws UnservableError when the container cannot hold the samples,
    // IoError when the file cannot be created.
    SndFileSink(const std::string &path, OutputContainer container, uint32_t bits, uint32_t rate, uint32_t channels);
    ~SndFileSink();
    SndFileSink(const SndFileSink &) = delete;
    SndFileSink &operator=(const SndFileSink &) = delete;

    // `frames` interleaved frames of int16 or left-justified int32 samples.
    void writeInt16(const int16_t *samples, size_t frames);
    void writeInt32(const int32_t *samples, size_t frames);
    void commit();  // throws IoError

private:
    void closeFile();

    std::string path_;
    std::string tempPath_;
    SNDFILE *file_ = nullptr;
    bool committed_ = false;
};

}  // namespace kelsrc_tool
