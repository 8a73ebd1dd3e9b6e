"""The fixed test signals.

Every rate pair and sample size gets one mono file holding, in order and
separated by silence, an impulse, a 1 kHz tone, a tone near the band edge,
white noise and a logarithmic sweep. One conversion per resampler then
serves every measurement, and each measurement reads its own stretch of the
output by time. Tones, noise and sweep carry TPDF dither of one LSB so that
the input's own rounding leaves no spurs behind. All randomness comes from
a seeded PCG64 bit stream, so the files are the same on every run.
"""

import math

import numpy as np

import wavfile

TONE_DBFS = -6.0
IMPULSE_LEVEL = 0.5          # of full scale
NOISE_PEAK = 0.25            # uniform noise in +-NOISE_PEAK of full scale
SWEEP_START_HZ = 20.0
FADE_S = 0.01

# Where each stretch lies in the input, in seconds: (start, length). The
# impulse lies near IMPULSE_AT (impulse_index).
IMPULSE_AT = 0.5
STRETCHES = {
    "impulse": (0.25, 0.75),
    "tone_1k": (1.0, 2.0),
    "tone_edge": (3.5, 2.0),
    "noise": (6.0, 10.0),
    "sweep": (16.5, 8.0),
}
TOTAL_S = 25.0

# The rate change of the glide figure: a tone at 44100 Hz whose input rate
# is declared 44500 Hz from GLIDE_AT on.
GLIDE_IN_RATE = 44100
GLIDE_NEW_RATE = 44500
GLIDE_OUT_RATE = 48000
GLIDE_TONE_HZ = 12000.0
GLIDE_AT = 1.5
GLIDE_TOTAL_S = 3.0


def impulse_index(in_rate, out_rate):
    """The input sample near IMPULSE_AT whose instant falls as near half-way
    between two output samples as the rates allow. An impulse on an output
    sample instant would hide the filter's ringing: a low-pass cut at the
    output's Nyquist frequency is close to zero at every other output sample."""
    first = int(round(IMPULSE_AT * in_rate))
    period = in_rate // math.gcd(in_rate, out_rate)
    candidates = np.arange(first, first + min(period, 1000))
    frac = (candidates * out_rate % in_rate) / in_rate
    return int(candidates[np.argmin(np.abs(frac - 0.5))])


def edge_tone_hz(in_rate, out_rate):
    """A tone near the top of the band both rates carry: 0.45 x the smaller rate."""
    return 0.45 * min(in_rate, out_rate)


def sweep_end_hz(in_rate):
    return in_rate / 2.0


def sweep_frequency(t, in_rate):
    """Instantaneous frequency of the sweep at time t (seconds into the sweep)."""
    length = STRETCHES["sweep"][1]
    growth = np.log(sweep_end_hz(in_rate) / SWEEP_START_HZ) / length
    return SWEEP_START_HZ * np.exp(growth * np.asarray(t, dtype=float))


class _Bits:
    """Uniform numbers in [0, 1) from a PCG64 raw stream (stable across numpy releases)."""

    def __init__(self, seed):
        self._gen = np.random.PCG64(seed)

    def uniform(self, n):
        raw = self._gen.random_raw(n)
        return (raw >> np.uint64(11)).astype(np.float64) * (1.0 / (1 << 53))


def _fade(n, rate):
    """Raised-cosine fade-in and fade-out envelope over n samples."""
    env = np.ones(n)
    k = min(int(round(FADE_S * rate)), n // 2)
    if k > 0:
        ramp = 0.5 - 0.5 * np.cos(np.pi * (np.arange(k) + 0.5) / k)
        env[:k] = ramp
        env[n - k:] = ramp[::-1]
    return env


def _span(name, rate):
    start, length = STRETCHES[name]
    first = int(round(start * rate))
    return first, first + int(round(length * rate))


def _tone(n, rate, hz, level):
    t = np.arange(n) / rate
    return level * np.sin(2 * np.pi * hz * t) * _fade(n, rate)


def stimulus(in_rate, out_rate, bits):
    """The test signal for one rate pair and sample size, in full-scale units (before rounding)."""
    bits_src = _Bits([in_rate, out_rate, bits])
    x = np.zeros(int(round(TOTAL_S * in_rate)))
    level = 10 ** (TONE_DBFS / 20)
    a, b = _span("tone_1k", in_rate)
    x[a:b] = _tone(b - a, in_rate, 1000.0, level)
    a, b = _span("tone_edge", in_rate)
    x[a:b] = _tone(b - a, in_rate, edge_tone_hz(in_rate, out_rate), level)
    a, b = _span("noise", in_rate)
    x[a:b] = NOISE_PEAK * (2 * bits_src.uniform(b - a) - 1) * _fade(b - a, in_rate)
    a, b = _span("sweep", in_rate)
    length = STRETCHES["sweep"][1]
    t = np.arange(b - a) / in_rate
    growth = np.log(sweep_end_hz(in_rate) / SWEEP_START_HZ) / length
    phase = 2 * np.pi * SWEEP_START_HZ / growth * (np.exp(growth * t) - 1)
    x[a:b] = level * np.sin(phase) * _fade(b - a, in_rate)
    return x, bits_src


def quantise(x, bits, bits_src, keep_exact=()):
    """Rounds to integer LSBs with TPDF dither, except at the indices in keep_exact."""
    scale = float(1 << (bits - 1))
    dither = bits_src.uniform(len(x)) - bits_src.uniform(len(x))
    silent = x == 0
    q = np.round(x * scale + np.where(silent, 0.0, dither))
    q[list(keep_exact)] = np.round(x[list(keep_exact)] * scale)
    return np.clip(q, -scale, scale - 1).astype(np.int64)


def write_stimulus(path, in_rate, out_rate, bits):
    x, bits_src = stimulus(in_rate, out_rate, bits)
    impulse = impulse_index(in_rate, out_rate)
    x[impulse] = IMPULSE_LEVEL
    wavfile.write(path, quantise(x, bits, bits_src, keep_exact=[impulse]), in_rate, bits)


def write_glide_stimulus(path, bits):
    rate = GLIDE_IN_RATE
    n = int(round(GLIDE_TOTAL_S * rate))
    x = _tone(n, rate, GLIDE_TONE_HZ, 10 ** (TONE_DBFS / 20))
    bits_src = _Bits([rate, GLIDE_NEW_RATE, bits])
    wavfile.write(path, quantise(x, bits, bits_src), rate, bits)
