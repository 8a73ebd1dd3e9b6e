#!/usr/bin/env python3
"""Converts the fixed test signals with kelsrc and its peers, measures the
outputs and writes the figures, the measurement table (measurements.json)
and the README of docs/quality/.

--quick writes everything into the work directory instead, at a lower
resolution, and then checks that every figure was produced and that
kelsrc's figures agree with the committed measurements.json within the
tolerances below. Run through run.sh, which builds the tool first.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import measure  # noqa: E402
import readme  # noqa: E402
import resamplers  # noqa: E402
import signals  # noqa: E402
import wavfile  # noqa: E402

PAIRS = [(44100, 48000), (48000, 44100), (96000, 44100), (48000, 16000), (16000, 48000), (44100, 37000)]
DEPTHS = (16, 24)
FULL_DPI = 100
QUICK_DPI = 50

# How far kelsrc's figures may move from the committed table before the
# quick check fails, by the end of the figure's name (the first match
# counts): (suffix, allowed difference or None for unchecked, unit, what).
TOLERANCES = [
    ("spur_hz", None, "", "where the largest spur lies (it can jump between near-equal lines)"),
    ("ripple_db", 0.002, "dB", "passband ripple"),
    ("level_dbfs", 0.05, "dB", "tone levels"),
    ("settled_hz", 0.5, "Hz", "the tone's frequency after the glide"),
    ("glide_ms", 2.0, "ms", "the glide's length"),
    ("_db", 0.5, "dB", "THD+N, spurs, alias and image levels"),
    ("_hz", 20.0, "Hz", "band edges (the response has 10 Hz bins)"),
    ("_ms", 0.02, "ms", "latency and time offset (about one sample at 48 kHz)"),
    ("_lsb", 0.05, "LSB", "DC offset under the 1 kHz tone"),
]


def tolerance_for(name):
    for suffix, allowed, _, _ in TOLERANCES:
        if name.endswith(suffix):
            return allowed
    return None


def pair_key(in_rate, out_rate):
    return "%d-%d" % (in_rate, out_rate)


def stimulus_path(work, in_rate, out_rate, bits):
    return os.path.join(work, "in", "%s-%dbit.wav" % (pair_key(in_rate, out_rate), bits))


def output_path(work, in_rate, out_rate, bits, key):
    return os.path.join(work, "out", "%s-%dbit-%s.wav" % (pair_key(in_rate, out_rate), bits, key))


def glide_paths(work, bits):
    return (os.path.join(work, "in", "glide-%dbit.wav" % bits),
            os.path.join(work, "out", "glide-%dbit-kelsrc.wav" % bits))


def figure_names():
    names = []
    for fin, fout in PAIRS:
        key = pair_key(fin, fout)
        names += ["sweep-%s-%dbit.png" % (key, b) for b in DEPTHS]
        names += ["response-%s.png" % key, "impulse-%s.png" % key]
        names += ["tones-%s-%dbit.png" % (key, b) for b in DEPTHS]
    names.append(glide_figure_name())
    return names


def glide_figure_name():
    return "glide-%d-%d-%d.png" % (signals.GLIDE_IN_RATE, signals.GLIDE_NEW_RATE, signals.GLIDE_OUT_RATE)


# ---------------------------------------------------------------------------


def convert_all(work, tool, jobs):
    os.makedirs(os.path.join(work, "in"), exist_ok=True)
    os.makedirs(os.path.join(work, "out"), exist_ok=True)
    for fin, fout in PAIRS:
        for bits in DEPTHS:
            signals.write_stimulus(stimulus_path(work, fin, fout, bits), fin, fout, bits)
    for bits in DEPTHS:
        signals.write_glide_stimulus(glide_paths(work, bits)[0], bits)

    commands = []
    for fin, fout in PAIRS:
        for bits in DEPTHS:
            src = stimulus_path(work, fin, fout, bits)
            for r in resamplers.ALL:
                commands.append(resamplers.command(r, tool, src, output_path(work, fin, fout, bits, r.key), fout, bits))
    change = "%gs:%d" % (signals.GLIDE_AT, signals.GLIDE_NEW_RATE)
    for bits in DEPTHS:
        src, dst = glide_paths(work, bits)
        commands.append(resamplers.command(resamplers.KELSRC, tool, src, dst, signals.GLIDE_OUT_RATE, bits,
                                           rate_change=change))
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(resamplers.run, commands))


def _scalars(results_bits, in_rate, out_rate, bits):
    """The table's figures for one resampler at one sample size."""
    out = {}
    imp = results_bits["impulse"]
    out["offset_ms"] = imp.offset_s * 1e3
    out["latency_ms"] = imp.pre_ring_s * 1e3
    res = results_bits["response"]
    out["flat_to_hz"] = res.flat_to_hz
    out["minus3_hz"] = res.minus3_hz
    out["ripple_db"] = res.ripple_db
    sw = results_bits["sweep"]
    out["stray_db"] = measure.worst_stray(sw, in_rate, out_rate, outside_transition=False)
    out["stray_outside_db"] = measure.worst_stray(sw, in_rate, out_rate, outside_transition=True)
    for name in ("tone_1k", "tone_edge"):
        t = results_bits[name]
        out[name + "_thdn_db"] = t.thdn_db
        out[name + "_spur_db"] = t.spur_db
        out[name + "_spur_hz"] = t.spur_hz
        out[name + "_level_dbfs"] = t.level_dbfs
    out["dc_lsb"] = results_bits["tone_1k"].dc * (1 << (bits - 1))
    return {k: _number(v) for k, v in out.items()}


def _number(v):
    """Rounded for the table; None (JSON null) where there is no figure."""
    v = float(v)
    return None if v != v else round(v, 4)


def analyse_pair(job):
    """Measures and draws one rate pair (both sample sizes); returns its table."""
    import plots  # matplotlib only in the worker processes

    work, fig_dir, dpi, fin, fout = job
    key = pair_key(fin, fout)
    passband = measure.TRANSITION[0] * min(fin, fout) / 2
    results = {}
    for bits in DEPTHS:
        x, _, _ = wavfile.read(stimulus_path(work, fin, fout, bits))
        results[bits] = {}
        for r in resamplers.ALL:
            y, rate, _ = wavfile.read(output_path(work, fin, fout, bits, r.key))
            if rate != fout:
                raise RuntimeError("%s wrote %d Hz, not %d Hz" % (r.label, rate, fout))
            imp = measure.impulse(y, fin, rate)
            results[bits][r.key] = {
                "impulse": imp,
                "response": measure.response(x, fin, y, fout, imp.offset_s, passband),
                "tone_1k": measure.tone(y, rate, "tone_1k", 1000.0, imp.offset_s),
                "tone_edge": measure.tone(y, rate, "tone_edge", signals.edge_tone_hz(fin, fout), imp.offset_s),
                "sweep": measure.sweep(y, fin, fout, imp.offset_s),
            }
    for bits in DEPTHS:
        sweeps = {k: v["sweep"] for k, v in results[bits].items()}
        plots.sweep_grid(os.path.join(fig_dir, "sweep-%s-%dbit.png" % (key, bits)), fin, fout, bits, sweeps,
                         resamplers.ALL, dpi)
        plots.tones(os.path.join(fig_dir, "tones-%s-%dbit.png" % (key, bits)), fin, fout, bits, results,
                    resamplers.ALL, dpi)
    plots.response(os.path.join(fig_dir, "response-%s.png" % key), fin, fout, results, resamplers.ALL, dpi)
    plots.impulse(os.path.join(fig_dir, "impulse-%s.png" % key), fin, fout, results, resamplers.ALL, dpi)
    return key, {str(bits): {r: _scalars(results[bits][r], fin, fout, bits) for r in results[bits]} for bits in DEPTHS}


def analyse_glide(job):
    import plots

    work, fig_dir, dpi = job
    results = {}
    for bits in DEPTHS:
        y, rate, _ = wavfile.read(glide_paths(work, bits)[1])
        results[bits] = measure.glide(y, rate)
    plots.glide(os.path.join(fig_dir, glide_figure_name()), results, "kelsrc (kelsrc-resample --rate-change)",
                resamplers.KELSRC.colour, dpi)
    table = {}
    for bits, g in results.items():
        table[str(bits)] = {k: _number(v) for k, v in (
            ("settled_hz", g.settled_hz), ("expected_hz", g.expected_hz), ("glide_ms", g.glide_ms),
            ("stray_db", g.stray_db), ("stray_before_db", g.stray_before_db))}
    return table


def versions(tool):
    def first_line(cmd, pick=None):
        try:
            text = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        except OSError:
            return "?"
        for line in text.splitlines():
            if pick is None or pick in line:
                return line.strip()
        return "?"

    return {
        "kelsrc": first_line([tool, "-V"]),
        "sox": first_line(["sox", "--version"]).replace("sox:", "").strip(),
        "ffmpeg": " ".join(first_line(["ffmpeg", "-version"]).split()[:3]),
        "libsamplerate": (re.findall(r"libsamplerate-[0-9.]+", first_line(["sndfile-resample"], "libsamplerate-"))
                          or ["libsamplerate"])[0],
    }


# ---------------------------------------------------------------------------


def compare(measured, committed):
    """Differences of kelsrc's figures beyond tolerance, as printable lines."""
    problems = []

    def walk(path, now, then):
        for name, value in then.items():
            if name not in now:
                problems.append("%s/%s: missing" % (path, name))
                continue
            if isinstance(value, dict):
                walk(path + "/" + name, now[name], value)
                continue
            allowed = tolerance_for(name)
            if allowed is None:
                continue
            a, b = now[name], value
            if a is None and b is None:  # no such figure in either, e.g. no -3 dB point
                continue
            if a is None or b is None or not abs(a - b) <= allowed:
                problems.append("%s/%s: %s, committed %s (tolerance %g)" % (path, name, a, b, allowed))

    for key, per_depth in committed["pairs"].items():
        for bits, per_r in per_depth.items():
            walk("%s/%sbit/kelsrc" % (key, bits), measured["pairs"].get(key, {}).get(bits, {}).get("kelsrc", {}),
                 per_r["kelsrc"])
    for bits, g in committed["glide"].items():
        walk("glide/%sbit" % bits, measured["glide"].get(bits, {}), g)
    return problems


def check_figures(fig_dir):
    problems = []
    for name in figure_names():
        path = os.path.join(fig_dir, name)
        try:
            with open(path, "rb") as f:
                head = f.read(8)
        except OSError:
            problems.append("%s: not produced" % name)
            continue
        if head != b"\x89PNG\r\n\x1a\n" or os.path.getsize(path) < 2000:
            problems.append("%s: not a PNG figure" % name)
    return problems


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the kelsrc-resample executable")
    ap.add_argument("--work", default=os.path.join(root, "build", "quality-report"),
                    help="scratch directory for the signals and outputs")
    ap.add_argument("--out", default=os.path.join(root, "docs", "quality"), help="where the report goes")
    ap.add_argument("--quick", action="store_true",
                    help="write into the work directory at low resolution and check against the committed table")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()

    missing = resamplers.missing_programs(resamplers.ALL, args.tool)
    if missing:
        sys.exit("quality-report: missing programs: %s (scripts/install-deps.sh installs them)" % ", ".join(missing))

    fig_dir = os.path.join(args.work, "figures") if args.quick else args.out
    dpi = QUICK_DPI if args.quick else FULL_DPI
    os.makedirs(fig_dir, exist_ok=True)
    started = time.time()
    convert_all(args.work, args.tool, args.jobs)
    print("quality-report: converted in %.0f s" % (time.time() - started), flush=True)

    measured = {"pairs": {}, "glide": {}}
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        glide = pool.submit(analyse_glide, (args.work, fig_dir, dpi))
        for key, table in pool.map(analyse_pair, [(args.work, fig_dir, dpi, fin, fout) for fin, fout in PAIRS]):
            measured["pairs"][key] = table
        measured["glide"] = glide.result()
    measured["versions"] = versions(args.tool)
    print("quality-report: measured and drawn in %.0f s" % (time.time() - started), flush=True)

    with open(os.path.join(fig_dir, "measurements.json"), "w") as f:
        json.dump(measured, f, indent=1, sort_keys=True)
        f.write("\n")
    if not args.quick:
        readme.write(os.path.join(args.out, "README.md"), measured, PAIRS, figure_names(), TOLERANCES)
        print("quality-report: wrote %s" % args.out)
        return

    problems = check_figures(fig_dir)
    committed_path = os.path.join(args.out, "measurements.json")
    with open(committed_path) as f:
        committed = json.load(f)
    problems += compare(measured, committed)
    if problems:
        print("quality-report: kelsrc's figures differ from %s:" % os.path.relpath(committed_path, root))
        for p in problems:
            print("  " + p)
        sys.exit(1)
    print("quality-report: all %d figures produced; kelsrc's figures match the committed table" % len(figure_names()))


if __name__ == "__main__":
    main()
