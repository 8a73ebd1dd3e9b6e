/*
 * Turns a stream into a seekable file by draining its descriptor in 64 KiB blocks into a file that
 * has no name, then rewinding it. Descriptors are plain ints with no owning object, so whoever
 * receives one must close it.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.h"

namespace kelsrc_tool {

int openAnonymousScratchFile() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    // Any failure here, even a missing directory, falls through to the named attempt, whose errno
    // is the one reported.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: create one and drop its name at once.
    std::string pattern = dir + "/kelsrc-scratch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkostemp rewrites the X's in place and needs a terminated, writable buffer.
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw IoError("cannot create a temporary file in '" + dir + "': " + std::strerror(errno));
    unlink(name.data());
    return fd;
}

int spoolToScratchFile(int fd, const std::string &name) {
    const std::string shown = name == "-" ? "standard input" : "'" + name + "'";
    int scratch = openAnonymousScratchFile();
    std::vector<char> buffer(1 << 16);
    try {
        for (;;) {
            ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                throwIfStopped();
                continue;
            }
            if (got < 0) throw IoError("cannot read " + shown + ": " + std::strerror(errno));
            if (got == 0) break;
            // A write may be partial: with 65536 bytes read and 40000 written, the next pass
            // writes 25536 from offset 40000.
            for (ssize_t done = 0; done < got;) {
                ssize_t put = write(scratch, buffer.data() + done, size_t(got - done));
                if (put < 0 && errno == EINTR) continue;
                // A zero return sets no errno, so EIO stands in.
                if (put <= 0)
                    throw IoError("cannot keep a copy of " + shown + " in a temporary file: " +
                                  std::strerror(put < 0 ? errno : EIO));
                done += put;
            }
        }
        // The writes left the offset at the end, where a reader would find nothing.
        if (lseek(scratch, 0, SEEK_SET) != 0) throw IoError("cannot read " + shown + ": " + std::strerror(errno));
    } catch (...) {
        close(scratch);
        throw;
    }
    return scratch;
}

}  // namespace kelsrc_tool
