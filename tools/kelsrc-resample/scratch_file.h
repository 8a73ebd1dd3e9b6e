// Unnamed temporary files: the seekable copies that libsndfile reads from
// and writes into when the real input or output is a stream.
#pragma once

#include <string>

namespace kelsrc_tool {

// A new, empty read-write file in $TMPDIR (or /tmp) that no name refers to,
// so it disappears when closed, whatever ends the process. Throws IoError.
int openAnonymousScratchFile();

// Copies everything `fd` yields, to its end, into a new scratch file and
// returns that file positioned at its start. `name` is the input as the
// user gave it, for messages. Throws IoError, or ToolError when a stop
// signal interrupts the copy.
int spoolToScratchFile(int fd, const std::string &name);

}  // namespace kelsrc_tool
