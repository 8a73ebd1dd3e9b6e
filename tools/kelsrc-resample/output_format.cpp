/*
 * Decides which libsndfile format an output gets and proves that the encoder takes it. One list of
 * containers, built on first use and filtered by what libsndfile accepts, serves the help, the
 * error messages and the choice itself, so the three agree. chooseOutputFormat works from that
 * list and format checks alone and opens no file. checkEncoderAccepts takes its result and does a
 * real trial encoding, since the rate and some encoder limits show only there.
 */
#include "output_format.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "errors.h"
#include "scratch_file.h"

namespace kelsrc_tool {
namespace {

// One extension the tool may write. Several rows may share a container, and the first row with a
// given extension is the one used.
struct Container {
    std::string extension;
    int major;
    int codec;  // 0: PCM of the chosen sample size
    std::string name;
};

// Any size other than 16 or 24 is taken as 32-bit.
int pcmOf(uint32_t bits) { return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32; }

bool accepts(int format, uint32_t channels) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = int(channels);
    info.format = format;
    return sf_format_check(&info) != 0;
}

// Tests with one channel, and a PCM container needs just one of the three sizes to stay in the
// list. Being listed thus does not promise a given size or channel count, which is why
// chooseOutputFormat asks again.
bool writable(const Container &c) {
    if (c.codec) return accepts(c.major | c.codec, 1);
    return accepts(c.major | SF_FORMAT_PCM_16, 1) || accepts(c.major | SF_FORMAT_PCM_24, 1) ||
           accepts(c.major | SF_FORMAT_PCM_32, 1);
}

// The common names first, then every other container libsndfile lists,
// by the extension it gives for it.
const std::vector<Container> &containers() {
    // A function-local static is initialised once, even with several threads, so libsndfile is
    // queried a single time and references into the list stay valid.
    static const std::vector<Container> list = [] {
        std::vector<Container> all = {
            {"wav", SF_FORMAT_WAV, 0, "WAV"},
            {"wave", SF_FORMAT_WAV, 0, "WAV"},
            {"aiff", SF_FORMAT_AIFF, 0, "AIFF"},
            {"aif", SF_FORMAT_AIFF, 0, "AIFF"},
            {"aifc", SF_FORMAT_AIFF, 0, "AIFF"},
            {"flac", SF_FORMAT_FLAC, 0, "FLAC"},
            {"w64", SF_FORMAT_W64, 0, "W64"},
            {"rf64", SF_FORMAT_RF64, 0, "RF64"},
            {"caf", SF_FORMAT_CAF, 0, "CAF"},
            {"au", SF_FORMAT_AU, 0, "AU"},
            {"snd", SF_FORMAT_AU, 0, "AU"},
            {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis"},
            {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis"},
            {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Ogg Opus"},
            {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3"},
            {"raw", SF_FORMAT_RAW | SF_ENDIAN_LITTLE, 0, "raw little-endian PCM"},
        };
        // Stays 0 if the query fails; the loop then adds nothing and the names above remain.
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int k = 0; k < count; ++k) {
            SF_FORMAT_INFO info{};
            // The field is used both ways: the index goes in, and the call replaces it with the
            // format code.
            info.format = k;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
            // Sound Designer II keeps part of itself in a second file.
            if (info.format == SF_FORMAT_SD2) continue;
            std::string ext = info.extension;
            // An extension already present wins, so the codecs and names set in the table above
            // are not replaced by a plain PCM row.
            if (std::any_of(all.begin(), all.end(), [&](const Container &c) { return c.extension == ext; })) continue;
            all.push_back({ext, info.format, 0, info.name ? info.name : ext});
        }
        // Filtering keeps the order. It also drops containers from libsndfile's list that take
        // none of the three PCM sizes, as they were added with codec 0.
        std::vector<Container> usable;
        for (const Container &c : all)
            if (writable(c)) usable.push_back(c);
        return usable;
    }();
    return list;
}

// Returns the extension in the case it was written; chooseOutputFormat lowers it. A dot before the
// last slash belongs to a directory, so "/a.b/out" has no extension.
std::string lowerExtension(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 can be in a plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string extensionList() {
    std::string text;
    for (const std::string &ext : writableExtensions()) text += (text.empty() ? "" : ", ") + ext;
    return text;
}

std::string article(const std::string &name) {
    return std::string(std::string("AEIOU").find(name[0]) != std::string::npos ? "an " : "a ") + name;
}

}  // namespace

std::vector<std::string> writableExtensions() {
    std::vector<std::string> names;
    for (const Container &c : containers()) names.push_back(c.extension);
    return names;
}

OutputFormat chooseOutputFormat(const std::string &path, const std::string &type, uint32_t channels,
                                uint32_t inputBits, uint32_t requestedBits) {
    // A given type wins over the path, with one leading dot removed, so ".FLAC" and "flac" choose
    // the same row.
    std::string ext = lower(!type.empty() ? (type[0] == '.' ? type.substr(1) : type)
                                          : path == "-" ? std::string() : lowerExtension(path));
    if (ext.empty()) ext = "wav";
    const auto &all = containers();
    auto found = std::find_if(all.begin(), all.end(), [&](const Container &c) { return c.extension == ext; });
    if (found == all.end()) {
        if (!type.empty())
            throw UnservableError("unknown output type '" + type + "' (the tool writes " + extensionList() + ")");
        throw UnservableError("cannot write '." + ext + "' files (the tool writes " + extensionList() +
                              "; -t TYPE chooses one)");
    }
    OutputFormat format;
    format.name = found->name;
    // A codec has no PCM size to test, so the requested or input size is passed on as it is and
    // only the channel count can be refused.
    if (found->codec) {
        format.sndfileFormat = found->major | found->codec;
        format.bits = requestedBits ? requestedBits : inputBits;
        format.lossy = true;
        if (!accepts(format.sndfileFormat, channels))
            throw UnservableError(article(format.name) + " file cannot hold " + std::to_string(channels) +
                                  " channels");
        return format;
    }
    int major = found->major;
    // More than two channels need the extensible header to carry a layout.
    if (major == SF_FORMAT_WAV && channels > 2) {
        major = SF_FORMAT_WAVEX;
        format.name = "WAV (extensible)";
    }
    std::vector<uint32_t> sizes;
    if (requestedBits) {
        // An explicit size is the only candidate, so it is either honoured or refused, never
        // swapped for another.
        sizes = {requestedBits};
    } else {
        // The input's size, else the nearest smaller one, else a larger one.
        sizes = {inputBits};
        // Together the two loops give 24, 16, 32 for 24-bit input, 32, 24, 16 for 32-bit and 16,
        // 24, 32 for 16-bit.
        for (uint32_t bits : {32u, 24u, 16u})
            if (bits < inputBits) sizes.push_back(bits);
        for (uint32_t bits : {16u, 24u, 32u})
            if (bits > inputBits) sizes.push_back(bits);
    }
    // The first size accepted with the real channel count wins: where a container refuses 32 bits,
    // 32-bit input is written as 24.
    for (uint32_t bits : sizes) {
        if (accepts(major | pcmOf(bits), channels)) {
            format.sndfileFormat = major | pcmOf(bits);
            format.bits = bits;
            return format;
        }
    }
    if (requestedBits)
        throw UnservableError(article(format.name) + " file cannot hold " + std::to_string(channels) +
                              " channels of " + std::to_string(requestedBits) + "-bit samples");
    throw UnservableError(article(format.name) + " file cannot hold " + std::to_string(channels) + " channels");
}

// Encodes a short silence into a scratch file, closes it and reads the header back. Returning
// without an exception means that each step passed.
void checkEncoderAccepts(const OutputFormat &format, uint32_t rate, uint32_t channels) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = format.sndfileFormat;
    const std::string what = article(format.name) + " file of " + std::to_string(channels) + " channels at " +
                             std::to_string(rate) + " Hz";
    // libsndfile refuses other MPEG rates itself, but leaks its encoder
    // when it does; the same refusal, said here.
    if ((format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        static const uint32_t kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(kMpegRates), std::end(kMpegRates), rate) == std::end(kMpegRates))
            throw UnservableError("libsndfile cannot write " + what +
                                  ": MPEG audio holds 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or "
                                  "48000 Hz");
    }
    int fd = openAnonymousScratchFile();
    // SF_FALSE leaves the descriptor with this function: sf_close does not close it, so it can be
    // read again below, and each way out from here has to close it.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        close(fd);
        throw UnservableError("libsndfile cannot write " + what + ": " + sf_strerror(nullptr));
    }
    // Some encoders refuse only once they are given samples.
    std::vector<int> silence(size_t(1024) * channels, 0);
    bool written = sf_writef_int(file, silence.data(), 1024) == 1024;
    // Fetched before sf_close, which frees the handle the message belongs to.
    std::string reason = sf_strerror(file);
    // Closing can still flush data and update the header, so its result counts as well. If the
    // write succeeded, the message comes from the close error instead.
    int closed = sf_close(file);
    if (!written || closed != 0) {
        close(fd);
        throw UnservableError("libsndfile cannot write " + what + ": " + (written ? sf_error_number(closed) : reason));
    }
    // Some headers cannot state every rate (HTK keeps a sample period in
    // units of 100 ns): read the probe back rather than write a wrong rate.
    if ((format.sndfileFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW && lseek(fd, 0, SEEK_SET) == 0) {
        SF_INFO back{};
        SNDFILE *reread = sf_open_fd(fd, SFM_READ, &back, SF_FALSE);
        // With a period in 100 ns units, 48000 Hz would be 208.33 units; stored as 208 it reads
        // back as about 48077 Hz, and the comparison catches that.
        const bool same = reread && back.samplerate == info.samplerate && back.channels == info.channels;
        // After this the pointer is only compared with null, to choose the message, and is not
        // used to reach the file.
        if (reread) sf_close(reread);
        if (!same) {
            close(fd);
            throw UnservableError(article(format.name) + " file cannot hold " + std::to_string(channels) +
                                  " channels at " + std::to_string(rate) + " Hz" +
                                  (reread ? " (it would read back as " + std::to_string(back.channels) +
                                                " channels at " + std::to_string(back.samplerate) + " Hz)"
                                          : ""));
        }
    }
    close(fd);
}

}  // namespace kelsrc_tool
