// Failures of the command-line tool, each carrying the exit status it ends with.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>

namespace kelsrc_tool {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // input or output could not be read or written
    kExitUsage = 2,    // bad command line, or a combination the library cannot serve
    kExitSignalBase = 128,  // stopped by signal n: 128 + n, as a shell reports it
};

class ToolError : public std::runtime_error {
public:
    ToolError(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// A bad option or operand.
struct UsageError : ToolError {
    explicit UsageError(const std::string &message) : ToolError(kExitUsage, message) {}
};

// A well-formed request that the library (or the output container) cannot serve.
struct UnservableError : ToolError {
    explicit UnservableError(const std::string &message) : ToolError(kExitUsage, message) {}
};

// Reading the input or writing the output failed.
struct IoError : ToolError {
    explicit IoError(const std::string &message) : ToolError(kExitFailure, message) {}
};

// The signal that asked the tool to stop (0 while none has); set by the
// handler, read between blocks and after any interrupted system call.
inline volatile std::sig_atomic_t stopSignal = 0;

// Throws the interruption once a stop signal has arrived.
inline void throwIfStopped() {
    if (stopSignal) throw ToolError(kExitSignalBase + stopSignal, "interrupted");
}

}  // namespace kelsrc_tool
