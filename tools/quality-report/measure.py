"""Measurements on one converted test signal.

Levels are in dB: relative to full scale (dBFS) for spectrogram cells, to
the tone (dBc) for spurs and THD+N, to the input for responses. Times are
those of the input; a resampler's output is expected to be time-aligned,
and what offset it has is measured from the impulse and allowed for.
"""

from dataclasses import dataclass

import numpy as np
from scipy import signal as sps

import signals

SETTLE_S = 0.25          # of each tone skipped at either end before fitting
RESPONSE_SEGMENT_S = 0.1  # 10 Hz resolution for the noise responses
FLAT_DB = 0.1
RIPPLE_FROM_HZ = 20.0
PRE_RING_DB = -100.0      # pre-ringing counts from here below the impulse peak
SPUR_WINDOW_BETA = 20.0   # Kaiser window, sidelobes far below a 24-bit floor
SPECTROGRAM_BETA = 20.0


def stretch(y, rate, name, offset_s=0.0):
    start, length = signals.STRETCHES[name]
    a = int(round((start + offset_s) * rate))
    return y[max(a, 0):a + int(round(length * rate))]


# ---------------------------------------------------------------------------
# Impulse


@dataclass
class Impulse:
    t: np.ndarray          # output time relative to the input impulse, seconds
    h: np.ndarray          # output samples around the impulse, full-scale units
    offset_s: float        # where the peak lies (sub-sample, parabolic); 0 when lost
    pre_ring_s: float      # how long before the peak the response rises above PRE_RING_DB; NaN when lost
    lost: bool             # no peak: a converter that drops samples unfiltered can miss the impulse


def impulse(y, in_rate, rate, window_s=0.2):
    centre = signals.impulse_index(in_rate, rate) / in_rate * rate
    lo = int(round(centre - window_s * rate))
    hi = int(round(centre + window_s * rate))
    h = y[lo:hi]
    t = (np.arange(lo, hi) - centre) / rate
    k = int(np.argmax(np.abs(h)))
    # A low-pass keeps the impulse's area: the peak is at least about the
    # impulse scaled by the rate ratio.
    if np.abs(h[k]) < 0.1 * signals.IMPULSE_LEVEL * min(1.0, rate / in_rate):
        return Impulse(t, h, 0.0, float("nan"), True)
    frac = 0.0
    if 0 < k < len(h) - 1:
        a, b, c = np.abs(h[k - 1:k + 2])
        denom = a - 2 * b + c
        if denom != 0:
            frac = 0.5 * (a - c) / denom
    offset = t[k] + frac / rate
    threshold = np.abs(h[k]) * 10 ** (PRE_RING_DB / 20)
    above = np.nonzero(np.abs(h[:k + 1]) > threshold)[0]
    pre_ring = t[k] - t[above[0]] if len(above) else 0.0
    return Impulse(t, h, float(offset), float(pre_ring), False)


# ---------------------------------------------------------------------------
# Frequency response from white noise


@dataclass
class Response:
    hz: np.ndarray          # frequencies both rates carry (10 Hz steps)
    gain_db: np.ndarray     # cross-spectral estimate |Syx / Sxx| in dB
    psd_hz: np.ndarray      # the whole output band
    psd_db: np.ndarray      # output noise density over the input's, in dB
    flat_to_hz: float       # highest frequency up to which the gain stays within +-FLAT_DB of 1 kHz
    minus3_hz: float        # first frequency where the gain falls 3 dB below 1 kHz
    ripple_db: float        # peak-to-peak gain over RIPPLE_FROM_HZ to the passband edge
    passband_hz: float      # upper end of the ripple measurement


def _segments(x, n, hop):
    count = (len(x) - n) // hop + 1
    idx = np.arange(n)[None, :] + hop * np.arange(count)[:, None]
    return x[idx]


def response(x, in_rate, y, out_rate, offset_s, passband_hz):
    """Gain of the resampler from the noise stretch of input x and output y."""
    xs = stretch(x, in_rate, "noise")
    ys = stretch(y, out_rate, "noise", offset_s)
    # Equal durations in both rates put the bins on the same frequencies;
    # the outer 0.1 s on either side hold the fades and the filter's settling.
    n_in = int(round(RESPONSE_SEGMENT_S * in_rate))
    n_out = int(round(RESPONSE_SEGMENT_S * out_rate))
    skip = 1
    segs = int(len(xs) / n_in) - 2 * skip
    xw = _segments(xs[skip * n_in:], n_in, n_in // 2)[:2 * segs - 1]
    yw = _segments(ys[skip * n_out:], n_out, n_out // 2)[:2 * segs - 1]
    count = min(len(xw), len(yw))
    xw, yw = xw[:count], yw[:count]
    X = np.fft.rfft(xw * np.hanning(n_in), axis=1)
    Y = np.fft.rfft(yw * np.hanning(n_out), axis=1)
    # Hann windows of equal duration: the window gains differ by the rate ratio.
    norm = np.hanning(n_in).sum() / np.hanning(n_out).sum()
    common = min(X.shape[1], Y.shape[1])
    sxy = (Y[:, :common] * np.conj(X[:, :common])).sum(axis=0)
    sxx = (np.abs(X[:, :common]) ** 2).sum(axis=0)
    hz = np.arange(common) / RESPONSE_SEGMENT_S
    top = min(in_rate, out_rate) / 2.0
    keep = (hz > 0) & (hz < top)
    gain = np.abs(sxy[keep] / sxx[keep]) * norm
    gain_db = 20 * np.log10(np.maximum(gain, 1e-20))
    hz = hz[keep]

    # Output density over input density: the whole output band, images and
    # aliases included.
    f_in, p_in = sps.welch(xs, in_rate, window="hann", nperseg=n_in)
    f_out, p_out = sps.welch(ys[n_out:-n_out], out_rate, window="hann", nperseg=n_out)
    reference = np.mean(p_in[(f_in > 20) & (f_in < 0.9 * in_rate / 2)])
    psd_db = 10 * np.log10(np.maximum(p_out, 1e-30) / reference)

    ref = np.interp(1000.0, hz, gain_db)
    dev = gain_db - ref
    outside = np.nonzero(np.abs(dev) > FLAT_DB)[0]
    outside = outside[hz[outside] > RIPPLE_FROM_HZ]
    flat_to = hz[outside[0] - 1] if len(outside) and outside[0] > 0 else hz[-1]
    below = np.nonzero((dev < -3.0) & (hz > 1000.0))[0]
    minus3 = hz[below[0]] if len(below) else float("nan")
    band = (hz >= RIPPLE_FROM_HZ) & (hz <= passband_hz)
    ripple = float(dev[band].max() - dev[band].min())
    return Response(hz, gain_db, f_out, psd_db, float(flat_to), float(minus3), ripple, passband_hz)


# ---------------------------------------------------------------------------
# Tones


@dataclass
class Tone:
    hz: float               # fitted frequency
    level_dbfs: float
    thdn_db: float          # everything but the fitted tone, relative to it
    spur_db: float          # the largest other spectral line, relative to the tone
    spur_hz: float
    dc: float               # offset under the tone, full-scale units
    spectrum_hz: np.ndarray
    spectrum_dbfs: np.ndarray


def fit_tone(y, rate, hz_guess):
    """Least-squares sine fit in frequency, amplitude and phase. Returns (hz, a, b, residual)."""
    # Start from the interpolated spectral peak near the guess, well within
    # the Gauss-Newton iteration's reach.
    spectrum = spectrum_dbfs(y)
    bin_hz = rate / len(y)
    lo = max(int((hz_guess * 0.99) / bin_hz), 1)
    hi = min(int((hz_guess * 1.01) / bin_hz) + 2, len(spectrum) - 1)
    k = lo + int(np.argmax(spectrum[lo:hi]))
    a_, b_, c_ = spectrum[k - 1:k + 2]
    denom = a_ - 2 * b_ + c_
    w = 2 * np.pi * bin_hz * (k + (0.5 * (a_ - c_) / denom if denom else 0.0))
    t = (np.arange(len(y)) - len(y) / 2) / rate
    c, s = np.cos(w * t), np.sin(w * t)
    (a, b), *_ = np.linalg.lstsq(np.stack([c, s], axis=1), y, rcond=None)
    for _ in range(10):
        c, s = np.cos(w * t), np.sin(w * t)
        jacobian = np.stack([c, s, t * (b * c - a * s)], axis=1)
        (da, db, dw), *_ = np.linalg.lstsq(jacobian, y - a * c - b * s, rcond=None)
        a, b, w = a + da, b + db, w + dw
        if abs(dw) < 1e-13 * w:
            break
    model = a * np.cos(w * t) + b * np.sin(w * t)
    return w / (2 * np.pi), a, b, y - model


def spectrum_dbfs(y, beta=SPUR_WINDOW_BETA):
    """Amplitude spectrum in dBFS: a full-scale sine reads 0 dB."""
    win = np.kaiser(len(y), beta)
    mag = np.abs(np.fft.rfft(y * win)) * 2 / win.sum()
    mag[0] /= 2
    return 20 * np.log10(np.maximum(mag, 1e-12))


def tone(y, rate, name, hz_guess, offset_s):
    seg = stretch(y, rate, name, offset_s)
    skip = int(SETTLE_S * rate)
    seg = seg[skip:len(seg) - skip]
    hz, a, b, residual = fit_tone(seg, rate, hz_guess)
    amp = np.hypot(a, b)
    thdn = 10 * np.log10(np.mean(residual ** 2) / (amp ** 2 / 2))
    spectrum = spectrum_dbfs(seg)
    freqs = np.fft.rfftfreq(len(seg), 1.0 / rate)
    lobe = _main_lobe_hz(len(seg) / rate, SPUR_WINDOW_BETA)
    # Lines away from the tone and from DC, whose main lobe reads twice its
    # amplitude once it leaves bin 0; DC is weighed on its own.
    others = (np.abs(freqs - hz) > lobe) & (freqs > lobe)
    k = int(np.argmax(np.where(others, spectrum, -np.inf)))
    spur_dbfs, spur_hz = float(spectrum[k]), float(freqs[k])
    win = np.kaiser(len(seg), SPUR_WINDOW_BETA)
    dc = float(seg @ win / win.sum())
    dc_dbfs = 20 * np.log10(max(abs(dc), 1e-12))
    if dc_dbfs > spur_dbfs:
        spur_dbfs, spur_hz = dc_dbfs, 0.0
    level = 20 * np.log10(amp)
    return Tone(float(hz), float(level), float(thdn), spur_dbfs - level, spur_hz, dc, freqs, spectrum)


# ---------------------------------------------------------------------------
# Sweep


@dataclass
class Sweep:
    t: np.ndarray          # frame centres, seconds into the sweep
    hz: np.ndarray
    dbfs: np.ndarray       # [frequency, time]
    sweep_hz: np.ndarray   # the sweep's frequency at each frame centre
    stray_db: np.ndarray   # per frame: the largest cell away from the sweep, re the sweep's level
    inner: np.ndarray      # frames clear of the fades at both ends


TRANSITION = (0.8, 1.2)   # x the lower Nyquist frequency: where filters roll off


def spectrogram(y, rate, frame_s=0.02, hop_s=0.01, beta=SPECTROGRAM_BETA, remove_dc=False):
    """Amplitude spectrogram in dBFS, [frequency, time]; returns (t, hz, dbfs, frame length).
    remove_dc takes each frame's window-weighted mean out first, so that a
    constant offset leaves nothing in any bin."""
    n = int(round(frame_s * rate))
    hop = max(int(round(hop_s * rate)), 1)
    win = np.kaiser(n, beta)
    frames = _segments(y, n, hop)
    if remove_dc:
        frames = frames - (frames @ win)[:, None] / win.sum()
    mag = np.abs(np.fft.rfft(frames * win, axis=1)) * 2 / win.sum()
    mag[:, 0] /= 2
    t = (np.arange(len(frames)) * hop + n / 2) / rate
    return t, np.fft.rfftfreq(n, 1.0 / rate), 20 * np.log10(np.maximum(mag, 1e-12)).T, n


def _main_lobe_hz(frame_s, beta):
    """Half the width of a Kaiser window's main lobe, with a little margin."""
    return 1.2 * np.sqrt(1 + (beta / np.pi) ** 2) / frame_s


def sweep(y, in_rate, out_rate, offset_s):
    seg = stretch(y, out_rate, "sweep", offset_s)
    t, hz, db, n = spectrogram(seg, out_rate)
    # A DC offset is no alias or image (the tones' spurs report it).
    _, _, db_ac, _ = spectrogram(seg, out_rate, remove_dc=True)
    frame_s = n / out_rate
    # Cells that the sweep itself lights: the main lobe plus the distance the
    # sweep travels in half a frame, on either side of its frequency.
    f0 = signals.sweep_frequency(t, in_rate)
    travel = np.abs(signals.sweep_frequency(t + frame_s / 2, in_rate) - f0)
    near = np.abs(hz[:, None] - f0[None, :]) <= (_main_lobe_hz(frame_s, SPECTROGRAM_BETA) + travel)[None, :]
    stray = np.where(near, -np.inf, db_ac).max(axis=0) - signals.TONE_DBFS
    inner = (t > 2 * frame_s) & (t < signals.STRETCHES["sweep"][1] - 2 * frame_s)
    return Sweep(t, hz, db, f0, stray, inner)


def stray_by_input_frequency(sw, in_rate, out_rate):
    return sw.sweep_hz[sw.inner], sw.stray_db[sw.inner]


def worst_stray(sw, in_rate, out_rate, outside_transition):
    """The largest alias or image over the sweep; optionally only while the
    sweep is outside the transition band around the lower Nyquist frequency."""
    keep = sw.inner.copy()
    if outside_transition:
        nyq = min(in_rate, out_rate) / 2
        keep &= (sw.sweep_hz < TRANSITION[0] * nyq) | (sw.sweep_hz > TRANSITION[1] * nyq)
    return float(sw.stray_db[keep].max())


# ---------------------------------------------------------------------------
# Rate glide


@dataclass
class Spectrogram:
    t: np.ndarray
    hz: np.ndarray
    dbfs: np.ndarray


@dataclass
class Glide:
    wide: Spectrogram       # the whole band, 0.6 s either side of the change
    wide_frame_s: float
    close: Spectrogram      # the whole band from just before to just after the glide
    close_frame_s: float
    track_t: np.ndarray     # the tone's instantaneous frequency
    track_hz: np.ndarray
    settled_hz: float       # mean frequency from 50 ms to 250 ms after the change
    expected_hz: float
    glide_ms: float         # time from the change until the tone stays within 1 Hz of its new frequency
    stray_db: float         # the largest cell away from the tone around the change, re the tone
    stray_before_db: float  # the same well before the change


def glide(y, rate):
    at = signals.GLIDE_AT
    old_hz = signals.GLIDE_TONE_HZ
    new_hz = old_hz * signals.GLIDE_NEW_RATE / signals.GLIDE_IN_RATE
    lo, hi = int((at - 0.6) * rate), int((at + 0.6) * rate)
    seg = y[lo:hi]
    wide_frame = 0.02
    t, hz, db, _ = spectrogram(seg, rate, frame_s=wide_frame, hop_s=0.002)
    t = t + lo / rate
    wide = Spectrogram(t, hz, db)

    close_frame = 0.004
    c0 = int((at - 0.03) * rate)
    tc, hzc, dbc, _ = spectrogram(y[c0:int((at + 0.06) * rate)], rate, frame_s=close_frame, hop_s=0.0005)
    close = Spectrogram(tc + c0 / rate, hzc, dbc)

    # The glide's linear interpolation leaves images of the tone elsewhere in
    # the band; band-pass the tone before taking its phase.
    band = sps.firwin(1201, [old_hz - 1500, new_hz + 1500], pass_zero=False, fs=rate, window=("kaiser", 10.0))
    toned = sps.fftconvolve(seg, band, mode="same")
    inst = np.diff(np.unwrap(np.angle(sps.hilbert(toned)))) * rate / (2 * np.pi)
    avg = int(round(0.001 * rate))
    track = np.convolve(inst, np.ones(avg) / avg, mode="valid")
    track_t = (np.arange(len(track)) + lo + (avg + 1) / 2) / rate
    after = (track_t > at + 0.05) & (track_t < at + 0.25)
    settled = float(track[after].mean())
    off = np.nonzero((track_t > at) & (np.abs(track - new_hz) > 1.0) & (track_t < at + 0.25))[0]
    glide_ms = (track_t[off[-1]] - at) * 1e3 if len(off) else 0.0

    # Mask the tone's old and new frequency and all between.
    lobe = _main_lobe_hz(wide_frame, SPECTROGRAM_BETA)
    mask = (hz >= old_hz - lobe) & (hz <= new_hz + lobe)
    stray = np.where(mask[:, None], -np.inf, db).max(axis=0) - signals.TONE_DBFS
    near = (t > at - 0.03) & (t < at + 0.06)
    before = (t > at - 0.5) & (t < at - 0.1)
    return Glide(wide, wide_frame, close, close_frame, track_t, track, settled, float(new_hz), float(glide_ms),
                 float(stray[near].max()), float(stray[before].max()))
