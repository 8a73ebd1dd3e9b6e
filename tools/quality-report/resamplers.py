"""The resamplers compared, each run as a user would run it from the shell.

Every converter writes the same sample size it reads and none adds dither
(sox's automatic dither is switched off with -D), so each output carries
the resampler's own error and nothing else.
"""

import shutil
import subprocess
from dataclasses import dataclass


@dataclass(frozen=True)
class Resampler:
    key: str          # used in file names and the measurement table
    name: str         # the program or library
    setting: str      # the option that picks its quality
    colour: str
    style: str        # matplotlib line style
    program: str      # executable it needs

    @property
    def label(self):
        return "%s %s" % (self.name, self.setting)


KELSRC = Resampler("kelsrc", "kelsrc", "(kelsrc-resample)", "#d62728", "-", "kelsrc-resample")

# Colours by family: kelsrc red, libsoxr blues from light to dark with
# quality, libswresample green, libsamplerate orange and purple.
PEERS = [
    Resampler("sox-q", "sox rate", "-q", "#9ecae1", "-", "sox"),
    Resampler("sox-m", "sox rate", "-m", "#6baed6", "-", "sox"),
    Resampler("sox-h", "sox rate", "-h", "#2171b5", "-", "sox"),
    Resampler("sox-v", "sox rate", "-v", "#08306b", "-", "sox"),
    Resampler("ffmpeg", "ffmpeg aresample", "(default)", "#2ca02c", "-", "ffmpeg"),
    Resampler("src-fastest", "sndfile-resample", "-c 2 (fastest sinc)", "#ff7f0e", "-", "sndfile-resample"),
    Resampler("src-best", "sndfile-resample", "-c 0 (best sinc)", "#9467bd", "-", "sndfile-resample"),
]

ALL = [KELSRC] + PEERS


def command(resampler, kelsrc_tool, src, dst, out_rate, bits, rate_change=None):
    """The shell command that converts src to dst at out_rate, keeping the sample size."""
    key = resampler.key
    if key == "kelsrc":
        cmd = [kelsrc_tool, "-q", "-r", str(out_rate), "-b", str(bits)]
        if rate_change:
            cmd += ["--rate-change", rate_change]
        return cmd + [src, dst]
    if rate_change:
        raise ValueError("only kelsrc changes the input rate mid-stream")
    if key.startswith("sox-"):
        return ["sox", "-D", "-V1", src, "-b", str(bits), dst, "rate", "-" + key[4:], str(out_rate)]
    if key == "ffmpeg":
        codec = "pcm_s16le" if bits == 16 else "pcm_s24le"
        return ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", src,
                "-af", "aresample=%d" % out_rate, "-c:a", codec, dst]
    if key.startswith("src-"):
        converter = "2" if key == "src-fastest" else "0"
        return ["sndfile-resample", "--no-normalize", "-to", str(out_rate), "-c", converter, src, dst]
    raise KeyError(key)


def missing_programs(resamplers, kelsrc_tool):
    missing = []
    for r in resamplers:
        prog = kelsrc_tool if r.key == "kelsrc" else r.program
        if shutil.which(prog) is None:
            missing.append(prog)
    return sorted(set(missing))


def run(cmd):
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), done.returncode, done.stderr.strip()))
