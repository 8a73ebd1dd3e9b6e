// Failures of the command-line tool, each carrying the exit status it ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace kelsrc_tool {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // input or output could not be read or written
    kExitUsage = 2,    // bad command line, or a combination the library cannot serve
    kExitInterrupted = 130,
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string &message) : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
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

}  // namespace kelsrc_tool
