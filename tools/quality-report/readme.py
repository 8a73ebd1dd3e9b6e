"""Writes docs/quality/README.md from the measurements."""

import textwrap

import measure
import plots
import resamplers
import signals

MINUS = "\u2212"
DASH = "\u2013"


def _db(v, digits=1):
    return DASH if v is None else ("%.*f" % (digits, v)).replace("-", MINUS)


def _khz(hz):
    return DASH if hz is None else "%.2f" % (hz / 1000.0)


def _ms(v):
    return DASH if v is None else "%.2f" % v


def _both(table, key, fmt):
    return "%s / %s" % (fmt(table["16"][key]), fmt(table["24"][key]))


def _pair(fin, fout):
    return "%d \u2192 %d" % (fin, fout)


def _para(text):
    return textwrap.fill(" ".join(text.split()), width=78, break_on_hyphens=False)


def _item(text):
    return textwrap.fill(" ".join(text.split()), width=78, initial_indent="- ", subsequent_indent="  ",
                         break_on_hyphens=False)


def _commands():
    rows = []
    for r in resamplers.ALL:
        cmd = resamplers.command(r, "kelsrc-resample", "in.wav", "out.wav", 48000, 16)
        rows.append("| %s | `%s` |" % (r.label, " ".join(cmd)))
    return rows


def _table(measured, fin, fout):
    per = measured["pairs"]["%d-%d" % (fin, fout)]
    edge = signals.edge_tone_hz(fin, fout) / 1000
    lines = [
        "| Resampler | Flat to (\u00b10.1 dB), kHz | \u22123 dB, kHz | Ripple to %.1f kHz, dB p-p "
        "| Alias/image outside %g\u2013%g \u00d7 Nyquist, dB | Worst alias/image, dB "
        "| THD+N 1 kHz, dB | Spur 1 kHz, dBc | THD+N %.2f kHz, dB | Spur %.2f kHz, dBc | Latency, ms |"
        % (measure.TRANSITION[0] * min(fin, fout) / 2000, measure.TRANSITION[0], measure.TRANSITION[1],
           edge, edge),
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in resamplers.ALL:
        t = {bits: per[bits][r.key] for bits in ("16", "24")}
        name = "**%s**" % r.label if r.key == "kelsrc" else r.label
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, _khz(t["24"]["flat_to_hz"]), _khz(t["24"]["minus3_hz"]), "%.4f" % t["24"]["ripple_db"],
            _both(t, "stray_outside_db", _db), _both(t, "stray_db", _db),
            _both(t, "tone_1k_thdn_db", _db), _both(t, "tone_1k_spur_db", _db),
            _both(t, "tone_edge_thdn_db", _db), _both(t, "tone_edge_spur_db", _db),
            _ms(t["24"]["latency_ms"])))
    return lines


def _values(measured, key, bits, figure):
    """{pair text: value} of one figure of one resampler over the pairs."""
    out = {}
    for pair, per in measured["pairs"].items():
        value = per[bits][key][figure]
        if value is not None:
            out[_pair(*map(int, pair.split("-")))] = value
    return out


def _span(measured, key, bits, figure):
    values = list(_values(measured, key, bits, figure).values())
    return min(values), max(values)


def _range(lo, hi, fmt=_db):
    return fmt(lo) if fmt(lo) == fmt(hi) else "%s to %s" % (fmt(lo), fmt(hi))


def _best_and_rest(measured, key, bits, figure):
    """'X dB on <best pair>, A to B dB on the others' for a figure where lower is better."""
    values = _values(measured, key, bits, figure)
    best = min(values, key=values.get)
    rest = [v for p, v in values.items() if p != best]
    return "%s dB on %s and %s dB on the other pairs" % (_db(values[best]), best, _range(min(rest), max(rest)))


def _summary(measured):
    """What the table says about kelsrc, in figures taken from it."""
    per = measured["pairs"]["44100-48000"]["24"]
    up = {p: measured["pairs"]["%d-%d" % p]["24"]["kelsrc"]["tone_edge_spur_db"] for p in ((44100, 48000), (16000, 48000))}
    items = [
        "THD+N of a 1 kHz tone through kelsrc: %s dB in 16 bits, beside %s dB for libsamplerate's best sinc "
        "and %s dB for sox -v; in 24 bits %s, where sox -v reaches %s dB. The 24-bit sweep grids show "
        "kelsrc's error as a web of faint lines that follow the sweep across the band."
        % (_range(*_span(measured, "kelsrc", "16", "tone_1k_thdn_db")),
           _range(*_span(measured, "src-best", "16", "tone_1k_thdn_db")),
           _range(*_span(measured, "sox-v", "16", "tone_1k_thdn_db")),
           _best_and_rest(measured, "kelsrc", "24", "tone_1k_thdn_db"),
           _range(*_span(measured, "sox-v", "24", "tone_1k_thdn_db"))),
        "Passband: on 44100 \u2192 48000 kelsrc is flat (\u00b10.1 dB) to %s kHz and 3 dB down at %s kHz, "
        "with a ripple of %.4f dB below that; sox -h and -v stay flat to %s kHz."
        % (_khz(per["kelsrc"]["flat_to_hz"]), _khz(per["kelsrc"]["minus3_hz"]), per["kelsrc"]["ripple_db"],
           _khz(per["sox-v"]["flat_to_hz"])),
        "Aliases and images: away from the lower Nyquist frequency kelsrc keeps them at %s dB (24-bit); "
        "within %g\u2013%g \u00d7 Nyquist its transition band lets them up to %s dB, as ffmpeg's default "
        "does, while sox -m, -h, -v and libsamplerate's best keep them down there too. On up-conversions "
        "the image of the tone at 0.9 \u00d7 Nyquist lands inside the output band: %s dBc on 44100 "
        "\u2192 48000, %s dBc on 16000 \u2192 48000."
        % (_range(*_span(measured, "kelsrc", "24", "stray_outside_db")), measure.TRANSITION[0],
           measure.TRANSITION[1], _range(*_span(measured, "kelsrc", "24", "stray_db")),
           _db(up[(44100, 48000)]), _db(up[(16000, 48000)])),
        "Latency (pre-ringing): kelsrc %s ms, sox -v %s ms, libsamplerate's best %s ms: kelsrc's filters "
        "are short."
        % (_range(*_span(measured, "kelsrc", "24", "latency_ms"), fmt=_ms),
           _range(*_span(measured, "sox-v", "24", "latency_ms"), fmt=_ms),
           _range(*_span(measured, "src-best", "24", "latency_ms"), fmt=_ms)),
    ]
    g = measured["glide"]["24"]
    items.append(
        "Rate glide: the tone moves in a straight line to %.2f Hz (%.2f Hz expected) in %.1f ms; during the "
        "glide the linear interpolation leaves images of the tone up to %s dB re the tone (%s dB before the "
        "change). The higher the tone, the stronger they are."
        % (g["settled_hz"], g["expected_hz"], g["glide_ms"], _db(g["stray_db"]), _db(g["stray_before_db"])))
    return items


def _dc_note(measured):
    """Who leaves a DC offset of a quarter LSB or more under the 1 kHz tone."""
    found = []
    for r in resamplers.ALL:
        depths = []
        for bits in ("16", "24"):
            lo, hi = _span(measured, r.key, bits, "dc_lsb")
            if max(abs(lo), abs(hi)) >= 0.25:
                depths.append("%s LSB in %s bits" % (_range(lo, hi, fmt=lambda v: _db(v, 2)), bits))
        if depths:
            found.append("%s %s" % (r.label, ", ".join(depths)))
    if not found:
        return "No resampler leaves a DC offset of a quarter LSB or more."
    return ("A DC offset of a quarter LSB or more under the 1 kHz tone (what truncating instead of "
            "rounding leaves; the tone spurs show it at 0 Hz): %s." % "; ".join(found))


def write(path, measured, pairs, figures, tolerances):
    v = measured["versions"]
    out = []
    add = out.append
    add("# kelsrc beside libsoxr, libswresample and libsamplerate")
    add("")
    add(_para("Generated by `bash tools/quality-report/run.sh` (the figures, this page and `measurements.json`); "
              "change the generator in `tools/quality-report/`, not these files. Measured with %s; sox %s "
              "(libsoxr), %s (libswresample) and sndfile-resample with %s, as Debian 12 packages them."
              % (v["kelsrc"], v["sox"], v["ffmpeg"], v["libsamplerate"])))
    add("")
    add("## What stands out")
    add("")
    for item in _summary(measured):
        add(_item(item))
    add(_item("Among the peers, sox -q lets aliases through at nearly full level on down-conversions; on "
              "48000 \u2192 16000 it behaves as if it kept every third sample (the impulse vanishes)."))
    add(_item(_dc_note(measured)))
    add("")
    add("## What was run")
    add("")
    add(_para(
        "Each rate pair (%s) and sample size (16-bit, 24-bit) has one mono test file holding, apart by "
        "silence: an impulse at %g of full scale, a 1 kHz tone and a tone at 0.9 \u00d7 the lower Nyquist "
        "frequency (both %s dBFS, %g s), %g s of uniform white noise (peak %g of full scale) and a %g s "
        "logarithmic sweep at %s dBFS from 20 Hz to the input's Nyquist frequency. Everything but the "
        "impulse carries TPDF dither of one LSB, so the input itself has no spurs. Every resampler "
        "converts each file once, keeping the sample size, and adds no dither of its own:"
        % (", ".join(_pair(*p) for p in pairs), signals.IMPULSE_LEVEL, _db(signals.TONE_DBFS, 0),
           signals.STRETCHES["tone_1k"][1], signals.STRETCHES["noise"][1], signals.NOISE_PEAK,
           signals.STRETCHES["sweep"][1], _db(signals.TONE_DBFS, 0))))
    add("")
    add("| Resampler | Command (44100 \u2192 48000, 16-bit) |")
    add("|---|---|")
    out.extend(_commands())
    add("")
    add(_para("kelsrc-resample runs library format 0 for 16-bit and format 5 (packed 24-bit) for 24-bit "
              "files. All of the resamplers trim their own delay: every output is time-aligned with its "
              "input."))
    add("")
    add("## Reading the figures")
    add("")
    add(_item("**Sweep spectrograms** (one grid per pair and sample size, one colour scale for all, %s to "
              "%s dBFS): the bright rising curve is the sweep; anything else is error. A line falling while "
              "the sweep rises is an alias (down-conversion: input above the output's Nyquist frequency "
              "folding back) or an image (up-conversion: a mirror of the input spectrum that the filter let "
              "through); the darker the background, the lower the noise floor."
              % (_db(plots.SPECTROGRAM_DB[0], 0), _db(plots.SPECTROGRAM_DB[1], 0))))
    add(_item("**Response**: left, the passband gain relative to 1 kHz, zoomed to %s to %s dB: ripple, and "
              "where each filter starts to roll off (a converter that lets aliases through scatters here, "
              "since the aliases are noise to this estimate). Middle, the output density of white noise "
              "relative to the input's over the whole output band: passband, transition band and, right of "
              "the dotted line (the input's Nyquist frequency, on up-conversions), the images that remain. "
              "Right, for each frequency the sweep passes, the largest alias or image in the output "
              "relative to the sweep: the transition band and stop band as a down-conversion sees them."
              % (_db(plots.PASSBAND_DB[0]), _db(plots.PASSBAND_DB[1]))))
    add(_item("**Impulse response**: above, the 24-bit output's samples near the peak; below, the envelope "
              "of the whole response in dB (16-bit in grey). The shaded span runs from where the 24-bit "
              "response first rises above %s dB re its peak to the peak: the pre-ringing, which is the "
              "latency a streaming converter with that filter cannot avoid." % _db(measure.PRE_RING_DB, 0)))
    add(_item("**Tones**: the output spectrum of each tone (peak-hold over neighbouring bins, so that every "
              "line stays visible), with THD+N (everything but the fitted tone, relative to it) and the "
              "largest spur (the highest other line, marked \u25bc, relative to the tone). Below about "
              "\u221290 dB THD+N a 16-bit output's own rounding dominates."))
    add(_item("**Rate glide** (kelsrc only; no peer changes its input rate mid-stream): a %d Hz file whose "
              "rate is declared %d Hz from %g s on; the tone rises by the ratio of the rates over the 20 ms "
              "glide. Left and middle the whole band, right the tone's frequency."
              % (signals.GLIDE_IN_RATE, signals.GLIDE_NEW_RATE, signals.GLIDE_AT)))
    add("")
    add("## Measured figures")
    add("")
    add(_para("Cells with two values are 16-bit / 24-bit; the band edges, ripple and latency are those of the "
              "24-bit run (the 16-bit run agrees within its rounding). \"Alias/image\" is the largest "
              "spectrogram cell away from the sweep, relative to it, with any DC offset left out; the column "
              "\"outside %g\u2013%g \u00d7 Nyquist\" leaves out the stretch where the sweep passes the lower "
              "Nyquist frequency, where filters are still rolling off. A dash: no such figure (no impulse in "
              "the output, or no 3 dB point in the band)." % measure.TRANSITION))
    add("")
    for fin, fout in pairs:
        add("### %s Hz" % _pair(fin, fout))
        add("")
        out.extend(_table(measured, fin, fout))
        add("")
    g = measured["glide"]
    add("### Rate glide, %d Hz declared %d Hz, %d Hz out (kelsrc)" % (
        signals.GLIDE_IN_RATE, signals.GLIDE_NEW_RATE, signals.GLIDE_OUT_RATE))
    add("")
    add("| | 16-bit | 24-bit |")
    add("|---|---|---|")
    add("| tone after the glide (expected %.2f Hz) | %.2f Hz | %.2f Hz |" % (
        g["16"]["expected_hz"], g["16"]["settled_hz"], g["24"]["settled_hz"]))
    add("| time until it stays within 1 Hz of that | %.1f ms | %.1f ms |" % (g["16"]["glide_ms"], g["24"]["glide_ms"]))
    add("| largest stray line around the change, re the tone | %s dB | %s dB |" % (
        _db(g["16"]["stray_db"]), _db(g["24"]["stray_db"])))
    add("| the same, 0.1 to 0.5 s before the change | %s dB | %s dB |" % (
        _db(g["16"]["stray_before_db"]), _db(g["24"]["stray_before_db"])))
    add("")
    add("## Figures")
    add("")
    for fin, fout in pairs:
        key = "%d-%d" % (fin, fout)
        add("### %s Hz" % _pair(fin, fout))
        add("")
        for name in figures:
            if ("-%s-" % key) in name or name.endswith("-%s.png" % key):
                add("![%s](%s)" % (name[:-4], name))
                add("")
    add("### Rate glide")
    add("")
    add("![%s](%s)" % (figures[-1][:-4], figures[-1]))
    add("")
    add("## Checked in CI")
    add("")
    add(_para("`scripts/test-all.sh` runs `bash tools/quality-report/run.sh --quick`: it tests the measuring "
              "code on signals of known figures, converts and measures everything again, draws every figure "
              "at low resolution into `build/quality-report/figures/`, and fails if a figure is missing or "
              "one of kelsrc's figures moves from `measurements.json` by more than:"))
    add("")
    for _, allowed, unit, what in tolerances:
        if allowed is not None:
            add("- %g %s: %s" % (allowed, unit, what))
    add("")
    add(_para("kelsrc's output is the same on every machine, so its figures move only when the library does; "
              "then regenerate the report and commit it."))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
