// Audio file input and output over libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"
#include "output_target.h"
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
    // After the last read: why the input held less audio than it declares
    // (empty when it held all of it).
    virtual std::string truncation() const { return ""; }
};

// A file libsndfile reads; "-" is standard input. Input that is not a
// regular file (a pipe, a FIFO, a device) is first copied whole into an
// unnamed temporary file, since libsndfile reads most containers correctly
// only from a file it can seek in.
class SndFileSource : public AudioSource {
public:
    explicit SndFileSource(const std::string &path);  // throws IoError
    ~SndFileSource() override;
    SndFileSource(const SndFileSource &) = delete;
    SndFileSource &operator=(const SndFileSource &) = delete;

    const StreamInfo &info() const override { return info_; }
    size_t read(ReadAs as, void *dest, size_t frames) override;

    std::string truncation() const override;

private:
    std::string shown_;  // the input as messages name it
    int fd_ = -1;
    SNDFILE *file_ = nullptr;
    StreamInfo info_;
    bool floatData_ = false;
    std::vector<double> floatBuffer_;
    int64_t declaredFrames_ = -1;  // the header's frame count where libsndfile reports it unclipped
    std::string declaredCut_;      // a data size the header declares beyond the end of the file
    int64_t framesRead_ = 0;
    std::string decodeStop_;  // the decoder's error that ended a cut-short input
};

// Writes the output file through an OutputTarget, which puts it in place
// only in commit(); without a commit nothing reaches the output path.
class SndFileSink {
public:
    // Throws UnservableError when libsndfile refuses the format, IoError
    // when the output cannot be written.
    SndFileSink(const std::string &path, const OutputFormat &format, uint32_t rate, uint32_t channels);
    ~SndFileSink();
    SndFileSink(const SndFileSink &) = delete;
    SndFileSink &operator=(const SndFileSink &) = delete;

    // `frames` interleaved frames of int16 or left-justified int32 samples.
    void writeInt16(const int16_t *samples, size_t frames);
    void writeInt32(const int32_t *samples, size_t frames);
    void commit();  // throws IoError

    bool toStandardOutput() const { return target_.isStandardOutput(); }

private:
    std::string shown_;
    OutputTarget target_;
    SNDFILE *file_ = nullptr;
};

}  // namespace kelsrc_tool
