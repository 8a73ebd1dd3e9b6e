// The command-line tool's input side: a file of any content goes through
// the tool's own reader over libsndfile (header checks, the sample size the
// tool takes it as, integer and float reading with scaling), the format plan,
// the input encoding and, where the library serves the stream, a bounded
// conversion through the tool's converter. Malformed files must end in the
// tool's own I/O error, never a crash or an inconsistent result.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_file.h"
#include "converter.h"
#include "errors.h"
#include "fuzz_support.h"
#include "sample_format.h"

namespace {

using namespace kelsrc_tool;

constexpr size_t kReadFrames = 1024;
constexpr size_t kMaxFramesRead = 16384;

// The input as a file the reader can open by name, without touching a disk.
class MemoryFile {
public:
    MemoryFile(const uint8_t *data, size_t size) {
        fd_ = memfd_create("kelsrc-fuzz-input", MFD_CLOEXEC);
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0, "write to memfd failed");
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile() { close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

// libsndfile's MPEG decoder writes a note to standard error for every bad
// frame header, which would bury the fuzzer's own output; its calls run with
// standard error on /dev/null, and sanitizer reports go to the real one.
class QuietLibrary {
public:
    QuietLibrary() {
        std::fflush(stderr);
        dup2(nullFd(), STDERR_FILENO);
    }
    ~QuietLibrary() { dup2(realStderr(), STDERR_FILENO); }
    static int realStderr() {
        static const int fd = [] {
            const int saved = dup(STDERR_FILENO);
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved)));
            return saved;
        }();
        return fd;
    }

private:
    static int nullFd() {
        static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return fd;
    }
};

void convertWhatIsRead(SndFileSource &source) {
    const StreamInfo info = source.info();
    FUZZ_CHECK(info.rate > 0 && info.channels > 0, "reader accepted rate %u, %u channels", info.rate, info.channels);
    FUZZ_CHECK(info.bits == 16 || info.bits == 24 || info.bits == 32, "sample size %u", info.bits);
    FUZZ_CHECK(info.frames >= 0, "frame count %lld", static_cast<long long>(info.frames));

    const FormatPlan plan = planFormat(info.bits, info.bits);
    ConverterSetup setup;
    setup.inRate = info.rate;
    setup.outRate = ratesWithinRange(info.rate, 48000) ? 48000 : info.rate;
    setup.inChannels = setup.outChannels = info.channels;
    setup.libraryFormat = plan.libraryFormat;
    std::unique_ptr<StreamConverter> converter;
    try {
        checkServable(setup);
        converter = std::make_unique<StreamConverter>(setup);
    } catch (const UnservableError &) {
        // The tool stops here with a usage error; the reading below still
        // exercises the reader on files with any channel count.
    }
    if (info.channels > 64) return;

    const size_t inSampleBytes = inputSampleBytes(plan.libraryFormat);
    std::vector<uint8_t> converted;
    size_t total = 0;
    while (total < kMaxFramesRead) {
        const size_t samples = kReadFrames * info.channels;
        std::vector<int16_t> read16(plan.readAs == ReadAs::Int16 ? samples : 0);
        std::vector<int32_t> read32(plan.readAs == ReadAs::Int32 ? samples : 0);
        void *buffer = plan.readAs == ReadAs::Int16 ? static_cast<void *>(read16.data()) : read32.data();
        size_t got;
        {
            QuietLibrary quiet;
            got = source.read(plan.readAs, buffer, kReadFrames);
        }
        FUZZ_CHECK(got <= kReadFrames, "read %zu frames into room for %zu", got, kReadFrames);
        if (got == 0) break;
        total += got;
        std::vector<uint8_t> encoded(got * info.channels * inSampleBytes);
        encodeInput(plan.libraryFormat, buffer, got * info.channels, encoded.data());
        if (converter) {
            const size_t before = converted.size();
            try {
                converter->convert(encoded.data(), got, converted);
            } catch (const ToolError &e) {
                FUZZ_CHECK(false, "the library stalled on a stream it accepted: %s", e.what());
            }
            FUZZ_CHECK((converted.size() - before) % converter->outFrameBytes() == 0, "partial output frame");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemoryFile file(data, size);
    QuietLibrary::realStderr();
    try {
        std::unique_ptr<SndFileSource> source;
        {
            QuietLibrary quiet;
            source = std::make_unique<SndFileSource>(file.path());
        }
        convertWhatIsRead(*source);
    } catch (const IoError &) {
        // A file the tool cannot read: it reports the error and exits with 1.
    }
    return 0;
}
