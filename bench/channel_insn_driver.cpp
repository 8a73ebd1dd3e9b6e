// A small program for counting the executed instructions of the channel
// moves under an emulator: it fills a buffer with deterministic bytes and,
// unless told to stop short, runs one move over it in 1024-frame calls. The
// same run in mode "setup" does everything else, so the difference of the
// two counts is the cost of the moves alone.
//
//   channel_insn_driver <move> <width> <inChannels> <outChannels> <frames> <run|setup>
//
// move: downmix, upmix, upmixzero (the exported workers, on the format whose
// container is `width` bytes), or gather, scatter (every converter's channel
// run of a group of inChannels channels in turn, as one pass of the group
// moves them). Prints the frames moved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelsrc.h"
#include "multichannel/group_move_set.h"

namespace {

uint32_t formatOfWidth(uint32_t width) { return width == 2 ? 0u : (width == 3 ? 5u : 3u); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s move width inChannels outChannels frames run|setup\n", argv[0]);
        return 2;
    }
    const char *move = argv[1];
    const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint32_t inCh = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint32_t outCh = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const bool run = std::strcmp(argv[6], "run") == 0;
    const bool group = std::strcmp(move, "gather") == 0 || std::strcmp(move, "scatter") == 0;

    const uint32_t widest = inCh > outCh ? inCh : outCh;
    std::vector<uint8_t> frameBytes(size_t{frames} * widest * width);
    std::vector<uint8_t> other(size_t{frames} * widest * width);
    uint32_t x = 12345;
    for (uint8_t &b : frameBytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const uint32_t format = formatOfWidth(width);
    uint32_t done = 0;
    while (run && done < frames) {
        const uint32_t n = frames - done < 1024 ? frames - done : 1024;
        if (group) {
            const kelsrc::GroupMoveSet &moves = kelsrc::activeGroupMoves();
            uint8_t *f = frameBytes.data() + size_t{done} * inCh * width;
            for (uint32_t first = 0; first < inCh; first += 2) {
                const uint32_t count = first + 1 < inCh ? 2 : 1;
                if (move[0] == 'g')
                    kelsrc::gatherChannels(moves, width, other.data(), f, inCh, first, count, n);
                else
                    kelsrc::scatterChannels(moves, width, f, other.data(), inCh, first, count, n);
            }
        } else {
            const int32_t bytes = static_cast<int32_t>(n * inCh * width);
            const uint8_t *in = frameBytes.data() + size_t{done} * inCh * width;
            uint8_t *out = other.data() + size_t{done} * outCh * width;
            const int32_t ic = static_cast<int32_t>(inCh), oc = static_cast<int32_t>(outCh);
            if (std::strcmp(move, "downmix") == 0)
                channel_DownMix(out, oc, in, ic, bytes, format);
            else if (std::strcmp(move, "upmix") == 0)
                channel_UpMix(out, oc, in, ic, bytes, format);
            else
                channel_UpMix_WithZero(out, oc, in, ic, bytes, format);
        }
        done += n;
    }
    std::printf("%u\n", run ? done : 0u);
    return 0;
}
