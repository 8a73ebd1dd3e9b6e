"""Figures. Every figure names its rate pair, sample size and resamplers;
each resampler keeps its colour (resamplers.py) in every figure, and every
spectrogram uses the same dB scale."""

import io

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import measure  # noqa: E402
import signals  # noqa: E402

SPECTROGRAM_DB = (-160.0, 0.0)
SPECTROGRAM_CMAP = "inferno"
PASSBAND_DB = (-0.2, 0.1)
FULL_SCALE_DB = (-170.0, 10.0)

plt.rcParams.update({
    "font.size": 8,
    "axes.titlesize": 8,
    "axes.labelsize": 8,
    "legend.fontsize": 7,
    "xtick.labelsize": 7,
    "ytick.labelsize": 7,
    "axes.grid": True,
    "grid.alpha": 0.3,
    "grid.linewidth": 0.5,
})


def pair_text(in_rate, out_rate):
    return "%d \u2192 %d Hz" % (in_rate, out_rate)


def save(fig, path, dpi):
    """Saves as a 256-colour PNG, which keeps line plots and spectrograms small."""
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=dpi)
    plt.close(fig)
    buf.seek(0)
    img = Image.open(buf).convert("RGB")
    img.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(path, optimize=True)


def _khz(ax, axis="x"):
    fmt = matplotlib.ticker.FuncFormatter(lambda v, _: "%g" % (v / 1000.0))
    (ax.xaxis if axis == "x" else ax.yaxis).set_major_formatter(fmt)


def _peak_hold(hz, db, points=1500):
    """Reduces a long spectrum to its per-group maxima, so every spur stays visible."""
    group = max(1, len(db) // points)
    n = len(db) // group * group
    return hz[:n:group], db[:n].reshape(-1, group).max(axis=1)


def _envelope_db(h, width=2):
    """Level in dB of the largest |h| within +-width samples: the ringing's envelope."""
    padded = np.pad(np.abs(h), width)
    windows = np.lib.stride_tricks.sliding_window_view(padded, 2 * width + 1)
    return 20 * np.log10(np.maximum(windows.max(axis=1), 1e-12))


# ---------------------------------------------------------------------------


def sweep_grid(path, in_rate, out_rate, bits, sweeps, resamplers, dpi):
    """One spectrogram per resampler of the log sweep's output."""
    cols = 4
    rows = (len(resamplers) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(12, 2.7 * rows + 0.8), sharex=True, sharey=True,
                             constrained_layout=True)
    image = None
    for ax, r in zip(axes.flat, resamplers):
        s = sweeps[r.key]
        image = ax.imshow(s.dbfs, origin="lower", aspect="auto", cmap=SPECTROGRAM_CMAP,
                          vmin=SPECTROGRAM_DB[0], vmax=SPECTROGRAM_DB[1], interpolation="antialiased",
                          extent=[s.t[0], s.t[-1], s.hz[0], s.hz[-1]])
        ax.set_title(r.label, color=r.colour if r.key == "kelsrc" else "black",
                     fontweight="bold" if r.key == "kelsrc" else "normal")
        ax.grid(False)
        _khz(ax, "y")
    for ax in axes[-1]:
        ax.set_xlabel("time into the sweep (s)")
    for ax in axes[:, 0]:
        ax.set_ylabel("output frequency (kHz)")
    for ax in list(axes.flat)[len(resamplers):]:
        ax.set_visible(False)
    bar = fig.colorbar(image, ax=axes, shrink=0.9, pad=0.01)
    bar.set_label("dBFS (20 ms Kaiser frames)")
    fig.suptitle("Log sweep 20 Hz \u2013 %g kHz at %g dBFS, %s, %d-bit: spectrogram of each output"
                 % (signals.sweep_end_hz(in_rate) / 1000, signals.TONE_DBFS, pair_text(in_rate, out_rate), bits),
                 fontsize=10)
    save(fig, path, dpi)


def response(path, in_rate, out_rate, results, resamplers, dpi):
    """Per sample size: passband gain (zoomed), output noise density (full scale),
    and the largest alias or image while the sweep passes each input frequency."""
    depths = sorted(results)
    fig, axes = plt.subplots(len(depths), 3, figsize=(15, 3.6 * len(depths) + 0.7), constrained_layout=True)
    nyq = min(in_rate, out_rate) / 2
    for row, bits in zip(np.atleast_2d(axes), depths):
        ax_pass, ax_full, ax_stray = row
        for r in resamplers:
            res = results[bits][r.key]["response"]
            width = 1.6 if r.key == "kelsrc" else 0.9
            z = 10 if r.key == "kelsrc" else 2
            ax_pass.plot(res.hz, res.gain_db - np.interp(1000.0, res.hz, res.gain_db), color=r.colour,
                         lw=width, zorder=z, label=r.label)
            ax_full.plot(res.psd_hz, res.psd_db, color=r.colour, lw=width, zorder=z, label=r.label)
            sw = results[bits][r.key]["sweep"]
            f_in, level = measure.stray_by_input_frequency(sw, in_rate, out_rate)
            ax_stray.plot(f_in, level, color=r.colour, lw=width, zorder=z, label=r.label)
        ax_pass.set_ylim(*PASSBAND_DB)
        ax_pass.set_xlim(0, nyq)
        ax_pass.set_title("Passband gain re 1 kHz (zoomed), %s, %d-bit" % (pair_text(in_rate, out_rate), bits))
        ax_pass.set_ylabel("dB")
        ax_pass.set_xlabel("frequency (kHz)")
        _khz(ax_pass)
        ax_full.set_ylim(*FULL_SCALE_DB)
        ax_full.set_xlim(0, out_rate / 2)
        ax_full.axvline(nyq, color="grey", lw=0.8, ls=":")
        ax_full.set_title("White noise: output density re input, %s, %d-bit" % (pair_text(in_rate, out_rate), bits))
        ax_full.set_ylabel("dB")
        ax_full.set_xlabel("output frequency (kHz)")
        _khz(ax_full)
        ax_stray.set_ylim(*FULL_SCALE_DB)
        ax_stray.set_xlim(0, in_rate / 2)
        ax_stray.axvline(nyq, color="grey", lw=0.8, ls=":")
        ax_stray.set_title("Sweep: largest alias/image re the sweep, %s, %d-bit" % (pair_text(in_rate, out_rate), bits))
        ax_stray.set_ylabel("dB")
        ax_stray.set_xlabel("sweep (input) frequency (kHz)")
        _khz(ax_stray)
    np.atleast_2d(axes)[0, 1].legend(loc="lower left", ncol=2)
    save(fig, path, dpi)


def impulse(path, in_rate, out_rate, results, resamplers, dpi):
    """Impulse response of each resampler: its first samples on a linear scale,
    and the whole response in dB with the pre-ringing (latency) marked."""
    cols = 4
    groups = (len(resamplers) + cols - 1) // cols
    fig, axes = plt.subplots(2 * groups, cols, figsize=(13, 4.4 * groups + 0.8), constrained_layout=True)
    near = 24.0 / out_rate * 1e3     # the linear view: 24 output samples either side
    far = max(np.nanmax([results[24][r.key]["impulse"].pre_ring_s for r in resamplers]) * 1.3e3, 1.0)
    for i, r in enumerate(resamplers):
        lin = axes[2 * (i // cols), i % cols]
        log = axes[2 * (i // cols) + 1, i % cols]
        imp24 = results[24][r.key]["impulse"]
        imp16 = results[16][r.key]["impulse"]
        peak = signals.IMPULSE_LEVEL if imp24.lost else np.abs(imp24.h).max()
        t_ms = imp24.t * 1e3
        keep = np.abs(t_ms) <= near * 1.05
        lin.plot(t_ms[keep], imp24.h[keep] / peak, color=r.colour, lw=1.0, marker=".", ms=3)
        lin.axhline(0, color="grey", lw=0.5)
        lin.axvline(imp24.offset_s * 1e3, color="grey", lw=0.8)
        lin.set_xlim(-near, near)
        lin.set_ylim(-0.3, 1.1)
        lin.set_title(r.label, color=r.colour if r.key == "kelsrc" else "black",
                      fontweight="bold" if r.key == "kelsrc" else "normal")
        lin.text(0.02, 0.95, "24-bit: impulse lost" if imp24.lost else "24-bit, peak at %+.3f ms"
                 % (imp24.offset_s * 1e3), transform=lin.transAxes, va="top", fontsize=7)
        for imp, colour, width, label in ((imp16, "0.45", 0.8, "16-bit"), (imp24, r.colour, 1.1, "24-bit")):
            log.plot(imp.t * 1e3, _envelope_db(imp.h / peak), color=colour, lw=width, label=label)
        if not imp24.lost:
            start = (imp24.offset_s - imp24.pre_ring_s) * 1e3
            log.axvspan(start, imp24.offset_s * 1e3, color=r.colour, alpha=0.15, lw=0)
        log.axhline(measure.PRE_RING_DB, color="black", lw=0.6, ls=":")
        log.text(0.02, 0.95, "no impulse in the output" if imp24.lost else "latency %.2f ms"
                 % (imp24.pre_ring_s * 1e3), transform=log.transAxes, va="top",
                 fontsize=7, bbox=dict(facecolor="white", edgecolor="none", alpha=0.8, pad=1))
        log.set_xlim(-far, far)
        log.set_ylim(-160, 5)
        log.set_xlabel("time re the input impulse (ms)")
        if i % cols == 0:
            lin.set_ylabel("re peak")
            log.set_ylabel("dB re peak")
        if i == 0:
            log.legend(loc="upper right")
    for i in range(len(resamplers), groups * cols):
        axes[2 * (i // cols), i % cols].set_visible(False)
        axes[2 * (i // cols) + 1, i % cols].set_visible(False)
    fig.suptitle("Impulse response, %s, impulse at %g of full scale. Upper: the 24-bit output's samples near "
                 "the peak.\nLower: its envelope in dB, 16-bit in grey; shaded from where the 24-bit response "
                 "first exceeds %g dB re its peak to the peak (latency)"
                 % (pair_text(in_rate, out_rate), signals.IMPULSE_LEVEL, measure.PRE_RING_DB), fontsize=10)
    save(fig, path, dpi)


def tones(path, in_rate, out_rate, bits, results, resamplers, dpi):
    """Spectra of the 1 kHz and the band-edge tone, one row per resampler."""
    fig, axes = plt.subplots(len(resamplers), 2, figsize=(13, 1.45 * len(resamplers) + 0.8), sharex=True,
                             sharey=True, constrained_layout=True)
    edge = signals.edge_tone_hz(in_rate, out_rate)
    for row, r in zip(axes, resamplers):
        for ax, name, hz in ((row[0], "tone_1k", 1000.0), (row[1], "tone_edge", edge)):
            tone = results[bits][r.key][name]
            f, db = _peak_hold(tone.spectrum_hz, tone.spectrum_dbfs)
            ax.plot(f, db, color=r.colour, lw=0.7)
            ax.plot([tone.spur_hz], [tone.spur_db + tone.level_dbfs], marker="v", color="black", ms=4)
            ax.text(0.995, 0.93, "%s   THD+N %.1f dB   largest spur %.1f dBc at %.0f Hz"
                    % (r.label, tone.thdn_db, tone.spur_db, tone.spur_hz),
                    transform=ax.transAxes, ha="right", va="top", fontsize=7,
                    color=r.colour if r.key == "kelsrc" else "black",
                    bbox=dict(facecolor="white", edgecolor="none", alpha=0.85, pad=1))
            ax.set_ylim(-180, 10)
            ax.set_xlim(0, out_rate / 2)
            _khz(ax)
        row[0].set_ylabel("dBFS")
    axes[0, 0].set_title("1 kHz at %g dBFS" % signals.TONE_DBFS)
    axes[0, 1].set_title("%.0f Hz (0.9 \u00d7 the lower Nyquist frequency) at %g dBFS" % (edge, signals.TONE_DBFS))
    for ax in axes[-1]:
        ax.set_xlabel("output frequency (kHz)")
    fig.suptitle("Tones, %s, %d-bit: output spectrum (Kaiser window, %g s, peak-hold over %s)"
                 % (pair_text(in_rate, out_rate), bits,
                    signals.STRETCHES["tone_1k"][1] - 2 * measure.SETTLE_S, "neighbouring bins"),
                 fontsize=10)
    save(fig, path, dpi)


def glide(path, results, label, colour, dpi):
    """The glide of an input rate change: whole-band spectrograms, wide and
    close around the change, and the tone's frequency over time."""
    depths = sorted(results)
    fig, axes = plt.subplots(len(depths), 3, figsize=(15, 3.4 * len(depths) + 0.8), constrained_layout=True)
    at = signals.GLIDE_AT
    new_hz = signals.GLIDE_TONE_HZ * signals.GLIDE_NEW_RATE / signals.GLIDE_IN_RATE
    image = None
    for row, bits in zip(np.atleast_2d(axes), depths):
        g = results[bits]
        for ax, gram, scale, unit, frame in ((row[0], g.wide, 1.0, "s", g.wide_frame_s),
                                             (row[1], g.close, 1e3, "ms", g.close_frame_s)):
            image = ax.imshow(gram.dbfs, origin="lower", aspect="auto", cmap=SPECTROGRAM_CMAP,
                              vmin=SPECTROGRAM_DB[0], vmax=SPECTROGRAM_DB[1], interpolation="antialiased",
                              extent=[(gram.t[0] - at) * scale, (gram.t[-1] - at) * scale, gram.hz[0], gram.hz[-1]])
            ax.grid(False)
            ax.set_title("Whole band, %d-bit (%g ms frames)" % (bits, frame * 1e3))
            ax.set_xlabel("time re the rate change (%s)" % unit)
            ax.set_ylabel("output frequency (kHz)")
            _khz(ax, "y")
        row[1].axvline(0, color="white", lw=0.6, ls=":")
        row[1].axvline(20, color="white", lw=0.6, ls=":")
        ax = row[2]
        ax.plot((g.track_t - at) * 1e3, g.track_hz, color=colour, lw=1.2)
        ax.axhline(signals.GLIDE_TONE_HZ, color="grey", lw=0.6, ls="--")
        ax.axhline(new_hz, color="grey", lw=0.6, ls="--")
        ax.axvspan(0, 20, color="grey", alpha=0.12, lw=0)
        ax.set_xlim(-20, 60)
        ax.set_ylim(signals.GLIDE_TONE_HZ - 40, new_hz + 40)
        ax.set_title("Tone frequency (band-passed, 1 ms average), %d-bit; shaded: 20 ms" % bits)
        ax.set_xlabel("time re the rate change (ms)")
        ax.set_ylabel("Hz")
    bar = fig.colorbar(image, ax=np.atleast_2d(axes)[:, :2], shrink=0.9, pad=0.01)
    bar.set_label("dBFS")
    fig.suptitle("%s: %g kHz tone at %g dBFS, %d Hz input declared %d Hz from %g s on, %d Hz out"
                 % (label, signals.GLIDE_TONE_HZ / 1000, signals.TONE_DBFS, signals.GLIDE_IN_RATE,
                    signals.GLIDE_NEW_RATE, at, signals.GLIDE_OUT_RATE), fontsize=10)
    save(fig, path, dpi)
