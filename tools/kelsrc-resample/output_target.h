// Where the converted file goes, and how it gets there without harming what
// the output path names.
//
// libsndfile writes into a seekable scratch file (it rewrites the header at
// the end); what happens to that file at commit() depends on the target:
//  - a regular file (or one to be created), the path possibly a symlink:
//    the scratch file sits beside the file the links lead to and is renamed
//    over it, taking the old file's mode and owner;
//  - a regular file with other hard links, one of another owner that the
//    tool may not give away, or one in a directory the tool may not write:
//    the scratch file is anonymous and its bytes are copied into the
//    existing file, which keeps its inode, links, mode and owner (the copy
//    itself is not atomic);
//  - standard output ("-"), a character device or a FIFO: the scratch file
//    is anonymous and its bytes are written to the open target, which is
//    never replaced or removed.
// Without a commit nothing reaches the target: a failed or interrupted
// conversion leaves an existing file as it was and writes nothing to a
// stream.
#pragma once

#include <string>

namespace kelsrc_tool {

class OutputTarget {
public:
    enum class Method { RenameIntoPlace, CopyIntoFile, CopyToStream };

    // Decides the method and prepares the scratch file; opens a device or
    // FIFO at once (a FIFO waits here for its reader). Throws IoError when
    // the path cannot be written, ToolError when a signal stops the wait.
    explicit OutputTarget(const std::string &path);
    ~OutputTarget();
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    // The empty scratch file for libsndfile; it stays owned by the target.
    int scratchFd() const { return scratchFd_; }
    // Puts what was written to the scratch file in place; throws IoError.
    void commit();

    Method method() const { return method_; }
    // True when the bytes end up on this process's standard output (also
    // through a path such as /dev/stdout), so that messages go elsewhere.
    bool isStandardOutput() const { return standardOutput_; }

private:
    void openScratchBeside(const std::string &finalPath);
    void copyScratchTo(int fd, const std::string &what);

    std::string path_;       // as given
    std::string finalPath_;  // the regular file the links lead to (rename and copy methods)
    std::string scratchPath_;  // named scratch file (rename method), removed unless committed
    Method method_ = Method::RenameIntoPlace;
    int scratchFd_ = -1;
    int targetFd_ = -1;      // the open target (copy methods)
    bool closeTarget_ = false;
    bool standardOutput_ = false;
    bool committed_ = false;
};

}  // namespace kelsrc_tool
