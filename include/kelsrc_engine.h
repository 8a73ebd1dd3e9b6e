/*
 * kelsrc engine interface: the state records and the engine entry points
 * that libkelsrc.so exports beside the converter API of kelsrc.h, for code
 * that drives the set-ups, block drivers and kernels directly (tools,
 * tests, and callers that read a converter's fields).
 *
 * These functions trust their callers: they check nothing, never fail and
 * rely on a state prepared by Kelsrc_Open or by the matching set-up. Most
 * callers want kelsrc.h alone (or the C++ layer, kelsrc.hpp).
 *
 * Usable from C and C++.
 */
#ifndef KELSRC_ENGINE_H
#define KELSRC_ENGINE_H

#include <stdint.h>

#include "kelsrc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine state record of one converter; a handle points at it. The
 * record lies 8228 bytes into the converter's block, which is 4 mod 8 for an
 * 8-byte aligned block, so it is packed to 4-byte alignment. Positions are
 * in history frames; Q25 means 2^25 = one input frame per output frame. */
#pragma pack(push, 4)
struct ConverterState {
    uint32_t inRate;
    uint32_t outRate;
    uint32_t inChannels;   /* engine channels: the smaller caller count (1 or 2) */
    uint32_t outChannels;  /* the same value */
    uint32_t format;       /* SampleFormat code */
    void *history;         /* frame 0 of the history (int16 for format 0, int32 otherwise) */
    uint32_t historyFill;  /* frames held */
    uint32_t historyLead;  /* frame at which the next kernel call starts reading */
    uint32_t halfTaps;     /* filter half-length in force, input frames */
    int32_t gain;          /* Q14 */
    const int16_t *coefTable;
    int32_t phaseCount;     /* rational: phases per input frame; arbitrary: filter scale (Q15) */
    int32_t tapCount;       /* rational: taps per wing */
    int32_t phaseIncrement; /* rational: phase change per output frame (<= 0); arbitrary: ratio (Q15) */
    int32_t inputAdvance;   /* rational: whole frames per output frame before the wrap carry */
    int32_t phase;          /* rational: 0 <= phase <= phaseCount; the output instant lies
                               phase / phaseCount of a frame before the read position */
    void *workArea;         /* base from which the arbitrary-ratio tables are placed */
    uint32_t arbMode;       /* 1 while the arbitrary-ratio kernel serves the pair */
    int16_t *arbTable;      /* arbitrary-ratio difference table */
    uint32_t step;          /* Q25 ratio, input frames per output frame */
    uint32_t stepAccum;     /* Q25 fraction: the output instant lies this far after the
                               frame before the read position (arbitrary and glide kernels) */
    uint32_t targetStep;    /* Q25 ratio a glide moves step to */
    int32_t stepDelta;      /* change of step per output frame during a glide */
    uint32_t glideActive;   /* 1 while a rate glide runs */
    uint32_t passThrough;   /* 1 when inRate == outRate */
    uint32_t glideFrames;   /* output frames left in the glide */
    uint32_t zeroPending;   /* nonzero: halfTaps frames of silence go out before the next output */
    uint32_t apiInChannels;
    uint32_t apiOutChannels;
    uint32_t upmixWithZero;
    void *mixScratch;       /* the block's downmix scratch area */
};
#pragma pack(pop)

/* The record of a multi-channel group; the group handle points at it. */
struct MultiChannelState {
    uint32_t inChannels;  /* N */
    uint32_t outChannels; /* N again */
    uint32_t format;      /* SampleFormat shared by every converter of the group */
    ConverterState *converters[4]; /* stereo converters for channels 2k, 2k + 1, then a mono
                                      one for an odd last channel; N / 2 + N % 2 are opened */
};

/* ---- Ratio analysis ---- */
/* 1 when a prototype table serves the reduced ratio of the pair, writing M,
 * D, the table and its points per phase step; 0 otherwise. */
KELSRC_API uint32_t Get_M_D_Factor(uint32_t inRate, uint32_t outRate, uint32_t *M, uint32_t *D,
                                   const int16_t **table, uint32_t *pointsPerStep);
KELSRC_API uint32_t CheckTableRelation(uint32_t inRate, uint32_t outRate);

/* ---- Mode set-ups: rational (fastKel*) and arbitrary-ratio (arbKel*) ---- */
KELSRC_API uint32_t fastKelInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t outRate, uint32_t channelsIn,
                                      uint32_t channelsOut);
KELSRC_API uint32_t fastKelReInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t outRate);
KELSRC_API void fastKelReset_32BIT(ConverterState *state);
KELSRC_API void arbKelInit_32BIT(ConverterState *state, uint32_t inRate, uint32_t outRate, uint32_t channelsIn,
                                 uint32_t channelsOut);
KELSRC_API void arbKelReInit_32BIT(ConverterState *state, uint32_t inRate);
KELSRC_API void arbKelReset_32BIT(ConverterState *state);

/* Block drivers: byte counts as in Kelsrc_Process, engine channel counts. */
KELSRC_API uint32_t fastKelConvert(ConverterState *state, const int16_t *input, uint32_t *inBytes, int16_t *output,
                                   uint32_t *outBytes);
KELSRC_API uint32_t fastKelConvert_32bit(ConverterState *state, const void *input, uint32_t *inBytes,
                                         int32_t *output, uint32_t *outBytes);
KELSRC_API uint32_t fastKelConvert_24bit(ConverterState *state, const uint8_t *input, uint32_t *inBytes,
                                         uint8_t *output, uint32_t *outBytes);

/* Kernels: result = output frames written; *count holds the frames available
 * beyond the read position on entry and how far it moved on return. */
KELSRC_API uint32_t fastKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted, uint32_t *count,
                               int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t fastKelSrc_24BIT(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                     uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t fastKelSrc_32BIT(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                     uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t arbKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted, uint32_t *count,
                              int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t arbKelSrc_24bit(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                    uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t arbKelSrc_32bit(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                    uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t interpKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted, uint32_t *count,
                                 int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t interpKelSrc_24bit(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                       uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t interpKelSrc_32bit(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                       uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t CopyKelSrc(ConverterState *state, int16_t *output, uint32_t outFramesWanted, uint32_t *count,
                               int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t CopyKelSrc_24bit(ConverterState *state, uint8_t *output, uint32_t outFramesWanted,
                                     uint32_t *count, int32_t inChannels, int32_t outChannels);
KELSRC_API uint32_t CopyKelSrc_32bit(ConverterState *state, int32_t *output, uint32_t outFramesWanted,
                                     uint32_t *count, int32_t inChannels, int32_t outChannels);

#ifdef __cplusplus
}
#endif

#endif /* KELSRC_ENGINE_H */
