/*
 * kelsrc: sample-rate conversion for interleaved PCM audio.
 *
 * Conventions of the whole interface:
 *  - The caller owns every block and buffer. The library never allocates,
 *    never blocks, never logs, starts no threads and keeps no changing global
 *    state; a converter lives entirely inside the caller's block, which must
 *    not move while the converter is in use.
 *  - Statuses are u32: 0 success, KELSRC_ERR_INVALID (0xFFFFFFFF) for a
 *    missing handle, a zero count or a bad parameter, KELSRC_ERR_RANGE
 *    (0xFFFFFFFE) for a rate or channel count out of range.
 *  - Processing calls take byte counts by pointer: the input count holds the
 *    bytes offered on entry and the bytes NOT consumed on return; the output
 *    count holds the room on entry and the bytes written on return; the
 *    result is the number of input bytes consumed. Unconsumed input is simply
 *    offered again in the next call.
 *  - Frames are interleaved, channel 0 first. Results are exact fixed-point
 *    arithmetic: the same bytes on every machine.
 *  - Calls on one converter (or group) must not overlap; separate converters
 *    share only read-only tables.
 *
 * The engine entry points and the state records are in kelsrc_engine.h; a
 * C++ streaming layer (frames, latency, drain, cascades) is kelsrc.hpp.
 *
 * Usable from C and C++.
 */
#ifndef KELSRC_H
#define KELSRC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELSRC_API __attribute__((visibility("default")))
#else
#define KELSRC_API
#endif

/* Status values. */
#define KELSRC_OK 0u
#define KELSRC_ERR_INVALID 0xFFFFFFFFu
#define KELSRC_ERR_RANGE 0xFFFFFFFEu

/* Sample formats: input container -> output container. */
enum SampleFormat {
    KELSRC_FORMAT_S16 = 0,          /* int16 -> int16 */
    KELSRC_FORMAT_S16_TO_S32 = 1,   /* int16 -> int32 (sample x 65536) */
    KELSRC_FORMAT_S24LOW_TO_S32 = 2,/* 24-bit sample in the low bits of a 32-bit word -> int32 (x 256) */
    KELSRC_FORMAT_S32 = 3,          /* int32 -> int32 */
    KELSRC_FORMAT_S24IN32 = 4,      /* sign-extended 24-bit in 32 -> int32 clamped to 24-bit range */
    KELSRC_FORMAT_S24P = 5,         /* packed 3-byte little-endian -> packed 3-byte */
    KELSRC_FORMAT_S32_TO_S24P = 6   /* int32 -> packed 3-byte (bits 8..31) */
};

/* Describes one converter. Rates in Hz, at most a factor 50 apart;
 * format a SampleFormat code. Channel counts 1 to 4 with at least one side
 * at most 2, since the engine converts one or two channels and the rest is
 * dropped before it (downmix: the leading channels are kept) or added after
 * it (upmix: channels repeated, or silent after Kelsrc_SetUpMixWithZero):
 *   1 -> 1, 2, 3, 4    2 -> 1, 2, 3, 4    3 -> 1, 2    4 -> 1, 2
 * 3 -> 3, 3 -> 4, 4 -> 3 and 4 -> 4 are refused; equal counts of 3 to 8
 * channels convert in a multi-channel group (below). */
typedef struct ConverterParams {
    uint32_t inRate;
    uint32_t inChannels;
    uint32_t outRate;
    uint32_t outChannels;
    uint32_t format;
} ConverterParams;

/* Engine state record of one converter; the handle points at it. */
typedef struct ConverterState ConverterState;
/* Record of a multi-channel group; the group handle points at it. */
typedef struct MultiChannelState MultiChannelState;

/* ---- Exported data ---- */
/* Version text, 46 characters and a terminating zero. */
KELSRC_API extern const char kelsrc_version[47];
/* Prototype low-pass tables (one wing, Q15, centre 32767 at the last entry). */
KELSRC_API extern const int16_t SRCTable1[433];
KELSRC_API extern const int16_t SRCTable2[7939];
KELSRC_API extern const int16_t SRCTable3[23041];
/* Q14 gain that compensates the prototype's cutoff: 16008. */
KELSRC_API extern const uint32_t AdjustGain;

/* ---- Single converter ---- */
/* Writes the block size for params through size and 0 through extra; checks nothing. */
KELSRC_API uint32_t Kelsrc_GetBufferSize(uint32_t *size, uint32_t *extra, const ConverterParams *params);
/* Opens a converter in block (at least the reported size) and stores its handle. */
KELSRC_API uint32_t Kelsrc_Open(ConverterState **handle, void *block, const ConverterParams *params);
/* Address of the version text. */
KELSRC_API const char *Kelsrc_GetVersion(void);
/* Changes the input rate; the ratio glides to the new value over 20 ms of output. */
KELSRC_API uint32_t Kelsrc_SetSamplingRate(ConverterState *handle, uint32_t inRate);
/* Clears the history (and the read position of the mode). */
KELSRC_API uint32_t Kelsrc_Reset(ConverterState *handle);
/* Arms leading silence: the next output begins with halfTaps output frames
 * of zeros, and everything after comes that many frames later. halfTaps is
 * the filter's half-length in input frames, fixed by the mode of the pair:
 *   equal rates                          1
 *   rational, converting up             18
 *   rational, converting down           ceil(17 x M / D) + 1, M / D the reduced
 *                                       in / out (20 for 48000 -> 44100,
 *                                       52 for 96000 -> 32000)
 *   arbitrary ratio, converting up      37
 *   arbitrary ratio, converting down    ((rho x 70) >> 16) + 2, rho = in x 32768
 *                                       / out rounded: about 35 x in / out
 *                                       (422 for 96000 -> 8000)
 * A pair is rational when a prototype table serves its reduced ratio M / D
 * (M in 2, 3, 4, 6, 8, 147, 441, 160, 320, 640, 1280) and, converting
 * down, M / D is below 10; any other pair of unequal rates runs the
 * arbitrary-ratio kernel. */
KELSRC_API void Kelsrc_SetZeroPending(ConverterState *handle);
/* From now on extra output channels are zero-filled instead of duplicated. */
KELSRC_API void Kelsrc_SetUpMixWithZero(ConverterState *handle);
/* Converts one block; see the byte-count conventions above. The second
 * argument is unused (pass 0). */
KELSRC_API uint32_t Kelsrc_Process(ConverterState *handle, uint64_t reserved, const void *input, uint32_t *inBytes,
                                   void *output, uint32_t *outBytes);

/* ---- Channel conversion ---- */
/* Keeps the leading outChannels of every frame (output may equal input). */
KELSRC_API uint32_t Kelsrc_ChannelConvert_Downmix(int32_t inChannels, int32_t outChannels, uint32_t format,
                                                  const void *input, uint32_t *inBytes, void *output,
                                                  uint32_t *outBytes);
KELSRC_API void *channel_DownMix(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                                 int32_t byteCount, uint32_t format);
/* Widens frames by repeating channels, or zero-filling when withZero is nonzero (output may equal input). */
KELSRC_API uint32_t Kelsrc_ChannelConvert_Upmix(int32_t inChannels, int32_t outChannels, uint32_t format,
                                                const void *input, const uint32_t *inBytes, void *output,
                                                uint32_t *outBytes, int32_t withZero);
KELSRC_API void channel_UpMix(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                              int32_t byteCount, uint32_t format);
KELSRC_API void channel_UpMix_WithZero(void *output, int32_t outChannels, const void *input, int32_t inChannels,
                                       int32_t byteCount, uint32_t format);

/* ---- Multi-channel group (1 to 8 channels, same count in and out) ----
 * A group runs one stereo converter per channel pair and a mono converter for
 * an odd last channel, all with the same rates and format, inside one caller
 * block whose address is the group handle. Channel counts come from
 * params->inChannels; the output count only has to be nonzero. */
/* Writes the group block size and the work buffer size (8208 for format 0,
 * 16416 otherwise); checks nothing but the pointers. */
KELSRC_API uint32_t Kelsrc_MultiChannel_GetBufferSize(uint32_t *blockSize, uint32_t *workSize,
                                                      const ConverterParams *params);
/* Opens every converter of the group in block; refuses 0 or more than 8
 * channels and rates more than a factor 50 apart, and passes on a
 * converter's refusal (then the handle is not stored). */
KELSRC_API uint32_t Kelsrc_MultiChannel_Open(MultiChannelState **handle, void *block, const ConverterParams *params);
/* Converts interleaved frames, byte counts as above; trailing partial frames
 * are neither converted nor reported. work is the caller's scratch buffer of
 * the reported size, borrowed for the call only (groups that never run at
 * the same time may share one). */
KELSRC_API uint32_t Kelsrc_MultiChannel_Process(MultiChannelState *group, void *work, const void *input,
                                                uint32_t *inBytes, void *output, uint32_t *outBytes);
/* Reset / rate change of every converter in channel order; the first
 * failing status is returned and later converters are left as they were. */
KELSRC_API uint32_t Kelsrc_MultiChannel_Reset(MultiChannelState *group);
KELSRC_API uint32_t Kelsrc_MultiChannel_SetSamplingRate(MultiChannelState *group, uint32_t inRate);
/* Arms leading silence on every converter of the group. */
KELSRC_API void Kelsrc_MultiChannel_SetZeroPending(MultiChannelState *group);

#ifdef __cplusplus
}
#endif

#endif /* KELSRC_H */
