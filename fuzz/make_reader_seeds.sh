#!/usr/bin/env bash
# Makes the first seed files of fuzz_tool_reader in
# fuzz/corpus/fuzz_tool_reader: tiny files of the containers and encodings
# the tool reads (with sox), and a few hand-made headers with values the
# reader must survive. (scripts/fuzz.sh --merge later folds what fuzzing
# found into them, keeping what reaches new code.)
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/fuzz_tool_reader
mkdir -p "$out"
cd "$out"

tone() { sox -n "$@" synth "${TONE_LENGTH:-8s}" sine 440; }
tone -r 8000 -c 1 -b 16 s16_mono.wav
tone -r 44100 -c 2 -b 24 s24_stereo.wav
tone -r 48000 -c 1 -b 32 -e signed-integer s32.wav
tone -r 96000 -c 2 -b 32 -e floating-point f32.wav
tone -r 22050 -c 1 -b 64 -e floating-point f64.wav
tone -r 16000 -c 1 -b 8 -e unsigned-integer u8.wav
tone -r 8000 -c 1 -e u-law ulaw.wav
tone -r 32000 -c 4 -b 16 quad.wav
tone -r 44100 -c 3 -b 16 tri.wav
tone -r 11025 -c 1 -b 16 s16.aiff
tone -r 44100 -c 2 -b 24 s24.aiff
TONE_LENGTH=32s tone -r 48000 -c 1 -b 16 s16.flac
tone -r 44100 -c 2 -b 24 s24.flac
tone -r 44100 -c 1 -b 16 s16.w64
tone -r 8000 -c 1 -b 16 s16.au

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
# wav FORMAT CHANNELS RATE BITS DATA: a canonical WAV header over DATA (a printf string).
wav() {
  local format=$1 channels=$2 rate=$3 bits=$4 data=$5 bytes
  bytes=$(printf "$data" | wc -c)
  printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16
  le16 "$format"; le16 "$channels"; le32 "$rate"; le32 $((rate * channels * bits / 8))
  le16 $((channels * bits / 8)); le16 "$bits"; printf 'data'; le32 "$bytes"; printf "$data"
}
# Float samples that do not fit any integer: NaN, +inf, -inf, 1e30, then 0.5.
wav 3 1 44100 32 '\x00\x00\xc0\x7f\x00\x00\x80\x7f\x00\x00\x80\xff\xca\xf2\x49\x71\x00\x00\x00\x3f' > float_nan_inf.wav
# Rates at the edges of what the tool and the library serve.
wav 1 1 1 16 '\x01\x00\x02\x00\x03\x00\x04\x00' > rate_1hz.wav
wav 1 2 2400000 16 '\x01\x00\x02\x00\x03\x00\x04\x00' > rate_2400khz.wav
wav 1 9 48000 16 '\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08\x00\x09\x00' > nine_channels.wav
wav 1 0 48000 16 '\x01\x00\x02\x00' > zero_channels.wav
# A header that promises more data than the file holds.
{ wav 1 1 48000 16 '\x01\x00\x02\x00'; } | head -c 46 > truncated.wav
