/*
 * Redraws one line on standard error, starting each redraw with a carriage return. update() skips
 * a redraw within 100 ms of the last, while finish() draws the full bar regardless and then
 * disables it, so the destructor adds a newline only after an unfinished bar.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kelsrc_tool {

// Without a positive total there is no fraction to show, so the bar stays off.
ProgressBar::ProgressBar(bool enabled, int64_t totalFrames, uint32_t rate)
    : enabled_(enabled && totalFrames > 0), total_(totalFrames), rate_(rate) {}

ProgressBar::~ProgressBar() {
    if (enabled_ && drawn_) std::fputc('\n', stderr);
}

bool ProgressBar::progressWanted(bool quiet) { return !quiet && isatty(STDERR_FILENO); }

std::string ProgressBar::render(int64_t doneFrames, int64_t totalFrames, uint32_t rate) {
    constexpr int kWidth = 40;
    double fraction = totalFrames > 0 ? std::clamp(double(doneFrames) / double(totalFrames), 0.0, 1.0) : 1.0;
    // Rounded down: half done fills 20 of the 40 places.
    int filled = int(fraction * kWidth);
    std::string bar(size_t(filled), '=');
    bar.resize(kWidth, ' ');
    char line[128];
    std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f s of %.1f s", bar.c_str(), int(fraction * 100.0),
                  double(doneFrames) / rate, double(totalFrames) / rate);
    return line;
}

void ProgressBar::draw(int64_t doneFrames) {
    std::fprintf(stderr, "\r%s", render(doneFrames, total_, rate_).c_str());
    std::fflush(stderr);
    drawn_ = true;
    lastDraw_ = std::chrono::steady_clock::now();
}

void ProgressBar::update(int64_t doneFrames) {
    if (!enabled_) return;
    if (drawn_ && std::chrono::steady_clock::now() - lastDraw_ < std::chrono::milliseconds(100)) return;
    draw(doneFrames);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    draw(total_);
    std::fputc('\n', stderr);
    enabled_ = false;
}

}  // namespace kelsrc_tool
