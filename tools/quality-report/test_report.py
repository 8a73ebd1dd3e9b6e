"""Checks of the measuring code on signals whose figures are known, so that
a fault in the report shows here rather than as a wrong table. Run by
run.sh --quick before the report itself."""

import os
import struct
import sys
import tempfile
import unittest

import numpy as np
from scipy import signal as sps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import measure  # noqa: E402
import report  # noqa: E402
import signals  # noqa: E402
import wavfile  # noqa: E402


def _place(name, rate, segment):
    """A whole test-file-length output holding `segment` at the stretch `name`."""
    y = np.zeros(int(round(signals.TOTAL_S * rate)))
    start = int(round(signals.STRETCHES[name][0] * rate))
    y[start:start + len(segment)] = segment
    return y


class WavFileTest(unittest.TestCase):
    def test_round_trip_keeps_every_sample(self):
        for bits in (16, 24, 32):
            with self.subTest(bits=bits):
                top = (1 << (bits - 1)) - 1
                values = np.array([-top - 1, -1, 0, 1, top, 12345, -54321 % top], dtype=np.int64)
                with tempfile.TemporaryDirectory() as d:
                    path = os.path.join(d, "x.wav")
                    wavfile.write(path, values, 44100, bits)
                    back, rate, got_bits = wavfile.read(path)
                self.assertEqual((rate, got_bits), (44100, bits))
                np.testing.assert_array_equal(np.round(back * (1 << (bits - 1))), values)

    def test_extensible_stereo_24_in_32_reads_channel_0_left_justified(self):
        # WAVE_FORMAT_EXTENSIBLE, 2 channels, 32-bit containers with 24 valid
        # bits: the layout some encoders write for 24-bit output.
        frames = [(0x123456 << 8, -1 << 8), (-0x800000 << 8, 7 << 8)]
        data = b"".join(struct.pack("<ii", a, b) for a, b in frames)
        guid_pcm = struct.pack("<H", 1) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 48000 * 8, 8, 32, 22, 24, 3) + guid_pcm
        raw = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ext.wav")
            with open(path, "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", len(raw)) + raw)
            back, rate, bits = wavfile.read(path)
        self.assertEqual((rate, bits), (48000, 24))
        np.testing.assert_array_equal(back * (1 << 23), [0x123456, -0x800000])

    def test_write_refuses_samples_outside_the_range(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaises(ValueError):
                wavfile.write(os.path.join(d, "x.wav"), [32768], 48000, 16)


class ToneTest(unittest.TestCase):
    rate = 48000

    def _tone_output(self, hz, noise_db, spur_hz=None, spur_dbc=None, dc=0.0):
        n = int(round(signals.STRETCHES["tone_1k"][1] * self.rate))
        t = np.arange(n) / self.rate
        amp = 10 ** (signals.TONE_DBFS / 20)
        y = amp * np.sin(2 * np.pi * hz * t + 0.3) + dc
        rng = np.random.default_rng(1)
        # White noise noise_db below the tone's power.
        y += rng.standard_normal(n) * amp / np.sqrt(2) * 10 ** (noise_db / 20)
        if spur_hz:
            y += amp * 10 ** (spur_dbc / 20) * np.sin(2 * np.pi * spur_hz * t)
        return _place("tone_1k", self.rate, y)

    def test_thdn_and_spur_of_known_signals(self):
        cases = [
            # tone Hz, noise dB, spur Hz, spur dBc
            (1000.0, -80.0, 3100.0, -70.0),
            (1000.0, -120.0, 17000.0, -100.0),
            (21599.7, -90.0, 2400.0, -95.0),
        ]
        for hz, noise_db, spur_hz, spur_dbc in cases:
            with self.subTest(hz=hz, spur_dbc=spur_dbc):
                tone = measure.tone(self._tone_output(hz, noise_db, spur_hz, spur_dbc), self.rate, "tone_1k", hz, 0.0)
                expected_thdn = 10 * np.log10(10 ** (noise_db / 10) + 10 ** (spur_dbc / 10))
                self.assertAlmostEqual(tone.thdn_db, expected_thdn, delta=0.3)
                self.assertAlmostEqual(tone.spur_db, spur_dbc, delta=0.5)
                self.assertAlmostEqual(tone.spur_hz, spur_hz, delta=2.0)
                self.assertAlmostEqual(tone.hz, hz, delta=0.01)
                self.assertAlmostEqual(tone.level_dbfs, signals.TONE_DBFS, delta=0.01)

    def test_a_detuned_tone_is_fitted_not_counted_as_error(self):
        # A pitch error of 1e-4 (more than the arbitrary-ratio rounding) must
        # not turn into THD+N.
        tone = measure.tone(self._tone_output(1000.1, -130.0), self.rate, "tone_1k", 1000.0, 0.0)
        self.assertAlmostEqual(tone.hz, 1000.1, delta=1e-4)
        self.assertLess(tone.thdn_db, -125.0)

    def test_dc_offset_is_a_spur_at_0_hz(self):
        amp = 10 ** (signals.TONE_DBFS / 20)
        tone = measure.tone(self._tone_output(1000.0, -140.0, dc=amp * 1e-4), self.rate, "tone_1k", 1000.0, 0.0)
        self.assertEqual(tone.spur_hz, 0.0)
        self.assertAlmostEqual(tone.spur_db, -80.0, delta=0.5)


class SweepTest(unittest.TestCase):
    in_rate, out_rate = 96000, 44100

    def _sweep_output(self, alias_db=None, dc=0.0):
        """The sweep as an ideal converter puts it out (silence above the output
        band), plus optionally its alias at alias_db re the sweep."""
        n = int(round(signals.STRETCHES["sweep"][1] * self.out_rate))
        t = np.arange(n) / self.out_rate
        growth = np.log(signals.sweep_end_hz(self.in_rate) / signals.SWEEP_START_HZ) / signals.STRETCHES["sweep"][1]
        phase = 2 * np.pi * signals.SWEEP_START_HZ / growth * (np.exp(growth * t) - 1)
        amp = 10 ** (signals.TONE_DBFS / 20)
        f = signals.sweep_frequency(t, self.in_rate)
        # Gates that open and close smoothly, as a filter's would, so that
        # they leave no click behind.
        y = amp * np.sin(phase) * self._gate(0.45 * self.out_rate - f)
        if alias_db is not None:
            # Folding about the output rate: the alias runs down while the sweep runs up.
            alias = np.sin(self.out_rate * 2 * np.pi * t - phase)
            y += amp * 10 ** (alias_db / 20) * alias * self._gate(f - 0.55 * self.out_rate)
        return _place("sweep", self.out_rate, y + dc)

    def _gate(self, margin_hz):
        return 0.5 + 0.5 * np.tanh(margin_hz / 300.0)

    def test_alias_level_is_found_and_nothing_else_counts(self):
        for alias_db in (-40.0, -90.0):
            with self.subTest(alias_db=alias_db):
                sw = measure.sweep(self._sweep_output(alias_db), self.in_rate, self.out_rate, 0.0)
                worst = measure.worst_stray(sw, self.in_rate, self.out_rate, outside_transition=False)
                self.assertAlmostEqual(worst, alias_db, delta=1.5)
        clean = measure.sweep(self._sweep_output(None, dc=1e-3), self.in_rate, self.out_rate, 0.0)
        self.assertLess(measure.worst_stray(clean, self.in_rate, self.out_rate, outside_transition=False), -140.0)


class ResponseTest(unittest.TestCase):
    def test_a_known_filter_reads_flat_and_unity_across_rates(self):
        # scipy's polyphase resampler with a Kaiser low-pass flat to 0.88 x
        # Nyquist. Up and down ratios alike must read 0 dB, which catches a
        # wrong window or rate normalisation.
        for fin, fout, up, down in ((44100, 48000, 160, 147), (48000, 16000, 1, 3)):
            with self.subTest(pair=(fin, fout)):
                x, bits_src = signals.stimulus(fin, fout, 24)
                x = signals.quantise(x, 24, bits_src) / float(1 << 23)
                nyq, high = min(fin, fout) / 2, fin * up
                taps, beta = sps.kaiserord(100.0, 0.1 * nyq / (high / 2))
                lowpass = sps.firwin(taps | 1, 0.93 * nyq, window=("kaiser", beta), fs=high)
                y = sps.resample_poly(x, up, down, window=lowpass)
                res = measure.response(x, fin, y, fout, 0.0, 0.8 * min(fin, fout) / 2)
                passband = res.hz < 0.8 * min(fin, fout) / 2
                self.assertLess(np.abs(res.gain_db[passband & (res.hz > 20)]).max(), 0.02)
                self.assertLess(res.ripple_db, 0.02)
                self.assertGreater(res.flat_to_hz, 0.8 * min(fin, fout) / 2)
                in_band = (res.psd_hz > 100) & (res.psd_hz < 0.8 * min(fin, fout) / 2)
                self.assertLess(np.abs(np.median(res.psd_db[in_band])), 0.3)


class ImpulseTest(unittest.TestCase):
    def test_offset_and_pre_ringing_of_a_windowed_sinc(self):
        rate = 48000
        centre = signals.impulse_index(rate, rate)
        for delay, half_taps in ((0.0, 32), (2.5, 32), (-1.25, 100)):
            with self.subTest(delay=delay, half_taps=half_taps):
                n = np.arange(-half_taps, half_taps + 1)
                h = np.sinc(0.9 * (n - delay)) * np.kaiser(len(n), 12.0)
                y = np.zeros(rate)
                y[centre + n] = 0.5 * h
                imp = measure.impulse(y, rate, rate)
                self.assertFalse(imp.lost)
                self.assertAlmostEqual(imp.offset_s * rate, delay, delta=0.15)
                # Pre-ringing reaches from the peak to at most the first tap.
                self.assertLessEqual(imp.pre_ring_s * rate, half_taps + delay + 0.5)
                self.assertGreater(imp.pre_ring_s * rate, 0.5 * half_taps)

    def test_an_output_without_the_impulse_is_reported_lost(self):
        imp = measure.impulse(np.zeros(48000), 48000, 16000)
        self.assertTrue(imp.lost)
        self.assertTrue(np.isnan(imp.pre_ring_s))


class CompareTest(unittest.TestCase):
    def _table(self, **kelsrc):
        base = {"tone_1k_thdn_db": -83.7, "ripple_db": 0.0011, "flat_to_hz": 19050.0, "latency_ms": 0.38,
                "tone_1k_spur_hz": 2900.0, "minus3_hz": None}
        base.update(kelsrc)
        return {"pairs": {"44100-48000": {"16": {"kelsrc": base, "sox-v": {"tone_1k_thdn_db": -86.0}}}},
                "glide": {"16": {"settled_hz": 12108.98, "glide_ms": 21.1}}}

    def test_only_kelsrc_moves_beyond_tolerance_fail(self):
        committed = self._table()
        cases = [
            ({}, 0),
            ({"tone_1k_thdn_db": -83.3}, 0),
            ({"tone_1k_thdn_db": -82.9}, 1),
            ({"ripple_db": 0.0040}, 1),
            ({"flat_to_hz": 19040.0}, 0),
            ({"flat_to_hz": 18900.0}, 1),
            ({"latency_ms": 0.45}, 1),
            ({"tone_1k_spur_hz": 9100.0}, 0),
            ({"minus3_hz": 20900.0}, 1),
        ]
        for change, failures in cases:
            with self.subTest(change=change):
                measured = self._table(**change)
                measured["pairs"]["44100-48000"]["16"]["sox-v"]["tone_1k_thdn_db"] = -20.0
                self.assertEqual(len(report.compare(measured, committed)), failures)

    def test_a_missing_figure_fails(self):
        measured = self._table()
        del measured["pairs"]["44100-48000"]["16"]["kelsrc"]["latency_ms"]
        measured["glide"]["16"]["glide_ms"] = 30.0
        self.assertEqual(len(report.compare(measured, self._table())), 2)


if __name__ == "__main__":
    unittest.main()
