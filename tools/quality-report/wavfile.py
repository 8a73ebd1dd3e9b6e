"""Minimal WAV reading and writing for integer PCM (16, 24 and 32 bits).

The report writes plain mono PCM files and reads back whatever the
resamplers write: plain PCM or WAVE_FORMAT_EXTENSIBLE, any channel count
(the first channel is returned), 16/24/32-bit integer or 32/64-bit float.
Samples come back as float64 in units of full scale (1.0 = 2^(bits-1)).
"""

import struct

import numpy as np

_PCM = 1
_FLOAT = 3
_EXTENSIBLE = 0xFFFE


def write(path, samples, rate, bits):
    """Writes integer samples (already rounded, in LSBs) as mono PCM."""
    data = np.asarray(samples, dtype=np.int64)
    limit = 1 << (bits - 1)
    if data.min(initial=0) < -limit or data.max(initial=0) > limit - 1:
        raise ValueError("sample outside the %d-bit range" % bits)
    if bits == 16:
        payload = data.astype("<i2").tobytes()
    elif bits == 24:
        words = data.astype("<i4").view(np.uint8).reshape(-1, 4)
        payload = words[:, :3].tobytes()
    elif bits == 32:
        payload = data.astype("<i4").tobytes()
    else:
        raise ValueError("unsupported sample size %d" % bits)
    block = bits // 8
    fmt = struct.pack("<HHIIHH", _PCM, 1, rate, rate * block, block, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(payload)) + payload)
        if len(payload) % 2:
            f.write(b"\0")


def read(path):
    """Returns (samples of channel 0 as float64 in full-scale units, rate, bits)."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError("%s: not a RIFF/WAVE file" % path)
    pos = 12
    fmt = None
    data = None
    while pos + 8 <= len(raw):
        tag = raw[pos:pos + 4]
        size = struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            data = body
            if fmt is not None:
                break
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError("%s: no fmt or data chunk" % path)
    code, channels, rate, _, block, bits = struct.unpack("<HHIIHH", fmt[:16])
    extensible = code == _EXTENSIBLE
    if extensible:
        code = struct.unpack("<H", fmt[24:26])[0]
    width = block // channels
    frames = len(data) // block
    grid = np.frombuffer(data[:frames * block], dtype=np.uint8).reshape(frames, channels, width)
    first = grid[:, 0, :]
    if code == _FLOAT:
        kind = "<f4" if width == 4 else "<f8"
        return np.ascontiguousarray(first).view(kind)[:, 0].astype(np.float64), rate, bits
    if code != _PCM:
        raise ValueError("%s: format code %d is not PCM" % (path, code))
    if width == 2:
        values = np.ascontiguousarray(first).view("<i2")[:, 0].astype(np.int64)
    elif width == 3:
        padded = np.zeros((frames, 4), dtype=np.uint8)
        padded[:, 1:] = first
        values = padded.view("<i4")[:, 0].astype(np.int64) >> 8
    elif width == 4:
        values = np.ascontiguousarray(first).view("<i4")[:, 0].astype(np.int64)
    else:
        raise ValueError("%s: %d-byte samples" % (path, width))
    if extensible:
        bits = struct.unpack("<H", fmt[18:20])[0]
    # Samples narrower than their container are left-justified, so full
    # scale follows the container.
    return values / float(1 << (8 * width - 1)), rate, bits
