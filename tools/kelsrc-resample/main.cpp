// kelsrc-resample: converts audio files to another sampling rate.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "demo_signal.h"
#include "errors.h"
#include "kelsrc.h"
#include "options.h"
#include "pipeline.h"

using namespace kelsrc_tool;

namespace {

constexpr const char *kProgram = "kelsrc-resample";

// Only stores the number, since a handler may not safely throw, allocate or print; the exception
// is raised later in normal code by throwIfStopped.
extern "C" void onStopSignal(int number) { stopSignal = number; }

// Without SA_RESTART, so that a wait on a FIFO or a pipe returns early and
// the tool can stop.
void catchStopSignals() {
    // Value initialisation leaves sa_flags at 0, which is what keeps SA_RESTART off.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

// Warnings go to stderr and are printed even when options.quiet is set, so they cannot end up
// inside audio written to standard output.
void printWarnings(const ConversionReport &r) {
    for (const std::string &w : r.warnings) std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
}

// Builds the one-line summary of a file conversion. Text beyond 511 characters is cut by snprintf,
// and the stage count appears only for a chain of two or more.
std::string formatLine(const ConversionReport &r) {
    const std::string stages = r.stages > 1 ? ", " + std::to_string(r.stages) + " stages" : "";
    char line[512];
    std::snprintf(line, sizeof line,
                  "%u Hz -> %u Hz, %u -> %u channels, %u-bit -> %u-bit %s (library format %u%s%s), %lld -> %lld frames%s%s",
                  r.inRate, r.outRate, r.inChannels, r.outChannels, r.inBits, r.outBits, r.container.c_str(),
                  r.libraryFormat, r.multiChannelGroup ? ", multi-channel group" : "", stages.c_str(),
                  static_cast<long long>(r.inFrames), static_cast<long long>(r.outFrames),
                  r.reduction.empty() ? "" : ", ", r.reduction.c_str());
    return line;
}

// Carries out the chosen action. Failures leave as exceptions for main to turn into a status, so
// each return here is kExitOk.
int run(int argc, char **argv) {
    Options options = parseOptions(argc, argv);
    switch (options.action) {
        case Options::Action::Help: std::fputs(helpText().c_str(), stdout); return kExitOk;
        case Options::Action::Version: std::printf("%s %s\n", kProgram, Kelsrc_GetVersion()); return kExitOk;
        case Options::Action::Demo: {
            DemoSource demo;
            ConversionReport r = convertStream(demo, options);
            printWarnings(r);
            if (!options.quiet) {
                // When the audio itself goes to standard output, the summary moves to stderr to
                // keep the stream intact.
                FILE *to = r.toStandardOutput ? stderr : stdout;
                std::fprintf(to, "%s demo: %s\n", kProgram, DemoSource::description().c_str());
                std::fprintf(to, "  input:  %u Hz, %u channels, %u-bit, %lld frames (%.2f s)\n", r.inRate, r.inChannels,
                            r.inBits, static_cast<long long>(r.inFrames), double(r.inFrames) / r.inRate);
                std::fprintf(to, "  output: %u Hz, %u channels, %u-bit %s (library format %u), %lld frames -> %s\n",
                            r.outRate, r.outChannels, r.outBits, r.container.c_str(), r.libraryFormat,
                            static_cast<long long>(r.outFrames), options.outputPath.c_str());
                // The speed is input duration over elapsed time: 4 s of input converted in 0.02 s
                // prints 200x. An elapsed time of zero prints 0x instead of dividing by it.
                std::fprintf(to, "  time:   %.1f ms (%.0fx real time)\n", r.seconds * 1000.0,
                            r.seconds > 0 ? double(r.inFrames) / r.inRate / r.seconds : 0.0);
            }
            return kExitOk;
        }
        case Options::Action::Convert: {
            // Opening the input comes first, so an unreadable file throws IoError before
            // convertStream starts.
            SndFileSource input(options.inputPath);
            ConversionReport r = convertStream(input, options);
            printWarnings(r);
            if (!options.quiet)
                std::fprintf(r.toStandardOutput ? stderr : stdout, "%s -> %s: %s\n", options.inputPath.c_str(),
                             options.outputPath.c_str(), formatLine(r).c_str());
            return kExitOk;
        }
    }
    return kExitOk;
}

}  // namespace

// Installs the handlers before any work that could block, then maps exceptions to exit statuses. A
// signal that arrives without making anything throw does not change the status run returns.
int main(int argc, char **argv) {
    catchStopSignals();
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // A failure caused by a stop signal (an interrupted wait or write)
        // ends as the signal would have ended the tool.
        if (stopSignal) {
            // Whatever the exception says, it is reported as an interruption once a signal is
            // recorded; SIGINT, number 2, gives status 130.
            std::fprintf(stderr, "%s: interrupted\n", kProgram);
            return kExitSignalBase + stopSignal;
        }
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        // Exceptions from outside the ToolError family, such as std::bad_alloc, make the cast
        // yield null and end with kExitFailure.
        const ToolError *tool = dynamic_cast<const ToolError *>(&e);
        return tool ? tool->status() : kExitFailure;
    }
}
