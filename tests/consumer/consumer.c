/* A C program built against an installed kelsrc through pkg-config: one
 * second of a 16-bit stereo tone from 44100 to 48000 Hz. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "kelsrc.h"

int main(void) {
    ConverterParams p = {44100u, 2u, 48000u, 2u, KELSRC_FORMAT_S16};
    uint32_t size = 0, extra = 0, produced = 0, k;
    ConverterState *h = NULL;
    int16_t in[2 * 441], out[2 * 1024];
    void *block;
    int call;
    Kelsrc_GetBufferSize(&size, &extra, &p);
    block = malloc(size + extra);
    if (!block || Kelsrc_Open(&h, block, &p) != KELSRC_OK) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    for (call = 0; call < 100; ++call) {
        uint32_t inCount = sizeof in, outCount = sizeof out;
        for (k = 0; k < 441; ++k) in[2 * k] = in[2 * k + 1] = (int16_t)(8000.0 * sin(0.1 * (call * 441 + k)));
        Kelsrc_Process(h, 0, in, &inCount, out, &outCount);
        if (inCount != 0) {
            fprintf(stderr, "input left over\n");
            return 1;
        }
        produced += outCount / 4;
    }
    free(block);
    /* 44100 frames in; the history holds the last 36 or so back. */
    if (produced < 47900 || produced > 48000) {
        fprintf(stderr, "unexpected output length %u\n", produced);
        return 1;
    }
    printf("C consumer: %u frames, %s\n", produced, Kelsrc_GetVersion());
    return 0;
}
