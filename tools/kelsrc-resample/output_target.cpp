#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.h"
#include "scratch_file.h"

namespace kelsrc_tool {
namespace {

std::string directoryOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string cannotWrite(const std::string &path, int error) {
    return "cannot write " + (path == "-" ? std::string("to standard output") : "'" + path + "'") + ": " +
           std::strerror(error);
}

// The path that symlinks at the end of `path` lead to, whether or not it
// exists yet (a dangling link names the file to create). Directories on the
// way are left to the kernel.
std::string followLinks(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
        ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) throw IoError(cannotWrite(path, errno));
        std::string next(target.data(), size_t(length));
        current = next[0] == '/' ? next : directoryOf(current) + "/" + next;
    }
    throw IoError(cannotWrite(path, ELOOP));
}

bool sameFileAsStandardOutput(const struct stat &st) {
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

OutputTarget::OutputTarget(const std::string &path) : path_(path) {
    if (path == "-") {
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) != 0) throw IoError(cannotWrite(path, errno));
        method_ = Method::CopyToStream;
        targetFd_ = STDOUT_FILENO;
        standardOutput_ = true;
        scratchFd_ = openAnonymousScratchFile();
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw IoError(cannotWrite(path, errno));
        finalPath_ = followLinks(path);
        openScratchBeside(finalPath_);
        if (scratchFd_ < 0) throw IoError(cannotWrite(path, errno));
        method_ = Method::RenameIntoPlace;
        return;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        scratchFd_ = openAnonymousScratchFile();
        // Opening a FIFO waits for its reader; a stop signal ends the wait.
        for (;;) {
            targetFd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (targetFd_ >= 0) break;
            if (errno != EINTR) throw IoError(cannotWrite(path, errno));
            throwIfStopped();
        }
        closeTarget_ = true;
        method_ = Method::CopyToStream;
        standardOutput_ = sameFileAsStandardOutput(st);
        return;
    }
    if (S_ISDIR(st.st_mode)) throw IoError(cannotWrite(path, EISDIR));
    if (!S_ISREG(st.st_mode))
        throw IoError("cannot write '" + path + "': not a regular file, character device or FIFO");

    finalPath_ = followLinks(path);
    if (access(finalPath_.c_str(), W_OK) != 0) throw IoError(cannotWrite(path, errno));
    standardOutput_ = sameFileAsStandardOutput(st);
    // Renaming would cut the other hard links (or the file this process's
    // standard output is writing to) off from the new content.
    if (st.st_nlink == 1 && !standardOutput_) {
        openScratchBeside(finalPath_);
        // Owner first: a change of owner may clear the set-id bits. A file
        // of another owner that the tool may not give away is written in
        // place instead, so that it stays theirs.
        if (scratchFd_ >= 0 && fchown(scratchFd_, st.st_uid, st.st_gid) == 0) {
            method_ = Method::RenameIntoPlace;
            if (fchmod(scratchFd_, st.st_mode & 07777) != 0) throw IoError(cannotWrite(path, errno));
            return;
        }
        if (scratchFd_ >= 0) {
            close(scratchFd_);
            scratchFd_ = -1;
            unlink(scratchPath_.c_str());
            scratchPath_.clear();
        } else if (errno != EACCES && errno != EPERM && errno != EROFS) {
            throw IoError(cannotWrite(path, errno));
        }
        // Otherwise a directory the tool may not write: copy into the file.
    }
    targetFd_ = open(finalPath_.c_str(), O_WRONLY | O_CLOEXEC);
    if (targetFd_ < 0) throw IoError(cannotWrite(path, errno));
    closeTarget_ = true;
    method_ = Method::CopyIntoFile;
    scratchFd_ = openAnonymousScratchFile();
}

OutputTarget::~OutputTarget() {
    if (scratchFd_ >= 0) close(scratchFd_);
    if (!committed_ && !scratchPath_.empty()) unlink(scratchPath_.c_str());
    if (closeTarget_ && targetFd_ >= 0) close(targetFd_);
}

// Leaves scratchFd_ at -1 and errno set when the directory refuses.
void OutputTarget::openScratchBeside(const std::string &finalPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = finalPath + ".kelsrc-partial-" + std::to_string(getpid());
        if (attempt > 0) name += "-" + std::to_string(attempt);
        // The mode a new file would get; an existing file's replaces it.
        scratchFd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (scratchFd_ >= 0) {
            scratchPath_ = name;
            return;
        }
        if (errno != EEXIST) return;
    }
}

void OutputTarget::copyScratchTo(int fd, const std::string &what) {
    if (lseek(scratchFd_, 0, SEEK_SET) != 0) throw IoError(cannotWrite(what, errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(scratchFd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            throwIfStopped();
            continue;
        }
        if (got < 0) throw IoError(cannotWrite(what, errno));
        if (got == 0) return;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fd, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) {
                throwIfStopped();
                continue;
            }
            if (put < 0) throw IoError(cannotWrite(what, errno));
            if (put == 0) throw IoError(cannotWrite(what, EIO));
            done += put;
        }
    }
}

void OutputTarget::commit() {
    switch (method_) {
        case Method::RenameIntoPlace:
            if (rename(scratchPath_.c_str(), finalPath_.c_str()) != 0) throw IoError(cannotWrite(path_, errno));
            break;
        case Method::CopyIntoFile:
            if (ftruncate(targetFd_, 0) != 0) throw IoError(cannotWrite(path_, errno));
            copyScratchTo(targetFd_, path_);
            break;
        case Method::CopyToStream: copyScratchTo(targetFd_, path_); break;
    }
    committed_ = true;
}

}  // namespace kelsrc_tool
