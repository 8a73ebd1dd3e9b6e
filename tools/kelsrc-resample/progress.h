// A one-line progress bar on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelsrc_tool {

class ProgressBar {
public:
    // Draws only when `enabled`; callers pass progressWanted(quiet).
    ProgressBar(bool enabled, int64_t totalFrames, uint32_t rate);
    ~ProgressBar();                   // ends a bar cut short, so an error starts its own line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    void update(int64_t doneFrames);  // redraws at most ten times a second
    void finish();                    // draws 100 % and ends the line

    static bool progressWanted(bool quiet);
    // The text of one redraw, without the leading carriage return.
    static std::string render(int64_t doneFrames, int64_t totalFrames, uint32_t rate);

private:
    void draw(int64_t doneFrames);

    bool enabled_;
    bool drawn_ = false;
    int64_t total_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace kelsrc_tool
