// The output file's format, chosen from its extension (or -t) among those
// the installed libsndfile can write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelsrc_tool {

struct OutputFormat {
    int sndfileFormat = 0;  // container | encoding, as libsndfile takes it
    std::string name;       // "WAV", "FLAC", "Ogg Vorbis", ...
    uint32_t bits = 16;     // 16, 24 or 32: the samples the tool hands over
    bool lossy = false;     // a codec that has no sample size of its own
};

// Every extension the tool writes, lower case, in the order the help lists
// them; codecs the installed libsndfile lacks are left out.
std::vector<std::string> writableExtensions();

// The format for `path`: `type` when not empty (an extension, with or
// without its dot), else the path's extension; WAV for standard output and
// names without one. `requestedBits` 0 follows `inputBits` as closely as
// the container allows. Throws UnservableError for an extension the tool
// cannot write and for a container that cannot hold the stream.
OutputFormat chooseOutputFormat(const std::string &path, const std::string &type, uint32_t channels,
                                uint32_t inputBits, uint32_t requestedBits);

// Lets libsndfile try the format on a scratch file, so that a rate or
// channel count its encoder refuses is reported before any conversion.
// Throws UnservableError with libsndfile's reason.
void checkEncoderAccepts(const OutputFormat &format, uint32_t rate, uint32_t channels);

}  // namespace kelsrc_tool
