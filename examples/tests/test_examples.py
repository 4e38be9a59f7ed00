"""Runs each example program against simulated terminals in child processes
and checks what it printed and wrote."""

import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bindings", "python", "tests"))
from yrsim_process import Yrsim, yrsim_binary  # noqa: E402


def program(name):
    return os.path.join(os.environ["YR_EXAMPLE_BIN"], name)


def run(name, *args, timeout=60):
    root = tempfile.mkdtemp(prefix="yrex-")
    env = dict(os.environ, YRSOCKET_ROOT=root)
    return subprocess.run([program(name), *map(str, args)], env=env, capture_output=True,
                          text=True, timeout=timeout)


def read_pcm(path):
    """(rate, channels, sample width, samples) of a WAV file."""
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), samples


def power(samples, hz, rate=8000):
    """Goertzel power of one frequency, per sample."""
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(samples))


class PollTerminals(unittest.TestCase):
    def test_every_terminal_identified_and_its_line_events(self):
        with Yrsim(yrsim_binary(), "127.0.0.41", count=3) as sim:
            # yrsim's first calls start within 6 s.
            r = run("poll_terminals", 7, *sim.endpoints)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        for endpoint, identity in sim.terminals:
            self.assertIn(endpoint + " connected", lines)
            self.assertIn("%s identity %s" % (endpoint, identity), lines)
        self.assertEqual(lines[-1], "3 of 3 connected")
        line_events = [s.split() for s in lines if " line " in s]
        # Each terminal's four lines start calls within 6 s: ring, caller ID,
        # hook off, DTMF... all codes of line events.
        self.assertEqual({e[0] for e in line_events}, set(sim.endpoints), r.stdout)
        for e in line_events:
            self.assertRegex(" ".join(e[1:5]), r"^line [0-3] event 0x40(0[3-9A-F]|1[0-3])$")

    def test_a_terminal_not_there_fails_the_run(self):
        with Yrsim(yrsim_binary(), "127.0.0.42", count=2, extra=["--no-events"]) as sim:
            r = run("poll_terminals", 3, *sim.endpoints, "127.0.0.43:1")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        for endpoint in sim.endpoints:
            self.assertIn(endpoint + " connected", lines)
        self.assertIn("127.0.0.43:1 disconnected", lines)
        self.assertEqual(lines[-1], "2 of 3 connected")


class DownloadDay(unittest.TestCase):
    def serve(self, address, *extra):
        self.expect = tempfile.mkdtemp(prefix="yrex-expect-")
        self.out = tempfile.mkdtemp(prefix="yrex-out-")
        return Yrsim(os.environ["YR_CATALOGUE_TERMINAL"], address,
                     extra=["--day", "20240305", "--recordings", "3", "--expect", self.expect,
                            *extra])

    def downloaded(self):
        return sorted(n for n in os.listdir(self.out) if n.endswith(".pcm"))

    def check_copies(self):
        expected = sorted(os.listdir(self.expect))
        self.assertEqual(len(expected), 3)
        self.assertEqual(self.downloaded(), expected)
        for name in expected:
            with open(os.path.join(self.expect, name), "rb") as a, \
                    open(os.path.join(self.out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_downloads_what_the_catalogue_lists(self):
        with self.serve("127.0.0.44") as term:
            endpoint = term.endpoints[0]
            r = run("download_day", endpoint, "2024-03-05", self.out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The day, asked as local time of this PC.
            self.assertIsNotNone(term.wait_line(
                r"^query from 2024-03-05 00:00:00 until 2024-03-05 23:59:59$"))
            for name in os.listdir(self.expect):
                self.assertIsNotNone(term.wait_line(r"^download /rec/20240305/%s$" % name))
        self.assertIn("catalogue lists 3 recordings of 2024-03-05", r.stdout)
        self.assertEqual(len(re.findall(r"^downloaded \\rec\\20240305\\", r.stdout, re.M)), 3)
        # The recordings of the next day are on the terminal but not listed.
        self.check_copies()
        with open(os.path.join(self.out, "127.0.0.44_day.txt")) as f:
            self.assertEqual(len(f.read().splitlines()), 3)

    def test_a_listed_recording_that_is_gone_fails_the_run(self):
        with self.serve("127.0.0.45", "--missing") as term:
            r = run("download_day", term.endpoints[0], "2024-03-05", self.out)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("catalogue lists 4 recordings", r.stdout)
        # The start waits for the terminal: YR_ERR_FILE_NOT_EXIST at once.
        self.assertIn("YR_DownloadFile2(\\rec\\20240305\\09_235959_999.pcm) failed: -9",
                      r.stderr)
        self.check_copies()

    def test_unreachable_terminal(self):
        self.out = tempfile.mkdtemp(prefix="yrex-out-")
        r = run("download_day", "127.0.0.46:1", "2024-03-05", self.out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("could not connect to 127.0.0.46:1", r.stderr)
        self.assertEqual(self.downloaded(), [])


class MonitorToWav(unittest.TestCase):
    def monitor(self, address, line, format_code, seconds=2):
        out = os.path.join(tempfile.mkdtemp(prefix="yrex-"), "line.wav")
        extra = ["--no-events", "--live-format", str(format_code)]
        with Yrsim(yrsim_binary(), address, extra=extra) as sim:
            r = run("monitor_to_wav", sim.endpoints[0], line, seconds, out, format_code)
        return r, out

    def check_tones(self, out, line, seconds=2):
        rate, channels, width, samples = read_pcm(out)
        self.assertEqual((rate, channels, width), (8000, 1, 2))
        # Real time: about `seconds` of audio, less what is still on its way.
        self.assertGreater(len(samples), (seconds - 0.6) * rate)
        self.assertLess(len(samples), (seconds + 0.6) * rate)
        self.assertGreater(max(abs(x) for x in samples), 4000)
        # yrsim's line c carries 300 + 40c and 1100 + 60c Hz.
        mine = [power(samples, 300 + 40 * line), power(samples, 1100 + 60 * line)]
        other = line + 3
        theirs = [power(samples, 300 + 40 * other), power(samples, 1100 + 60 * other),
                  power(samples, 2000)]
        self.assertGreater(min(mine), 20 * max(theirs), (mine, theirs))

    def test_alaw_line(self):
        r, out = self.monitor("127.0.0.47", 2, 0)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"monitoring 127\.0\.0\.47:\d+ line 2\n")
        # A-law: one byte a sample, 160 a packet of 20 ms.
        m = re.search(r"received (\d+) packets, (\d+) bytes", r.stdout)
        self.assertEqual(int(m.group(2)), 160 * int(m.group(1)))
        self.check_tones(out, 2)

    def test_g729_line(self):
        r, out = self.monitor("127.0.0.48", 5, 3)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        m = re.search(r"received (\d+) packets, (\d+) bytes", r.stdout)
        self.assertEqual(int(m.group(2)), 20 * int(m.group(1)))
        self.check_tones(out, 5)

    def test_line_the_terminal_lacks(self):
        r, out = self.monitor("127.0.0.49", 16, 0, seconds=1)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertNotIn("received", r.stdout)
        self.assertTrue("line 16" in r.stderr or "YR_StartMonitor failed" in r.stderr, r.stderr)


class G729FolderToWav(unittest.TestCase):
    TONES = {"a.wav": (300, 50), "b.wav": (700, 120), "c.wav": (1500, 30)}

    def make_inputs(self):
        src = tempfile.mkdtemp(prefix="yrex-in-")
        for name, (hz, frames) in self.TONES.items():
            rc = subprocess.run([os.environ["YR_MAKE_G729"], os.path.join(src, name), str(hz),
                                 str(frames)], env=dict(os.environ, YRSOCKET_ROOT=src)).returncode
            self.assertEqual(rc, 0)
        with open(os.path.join(src, "notes.txt"), "w") as f:
            f.write("not audio\n")
        return src, tempfile.mkdtemp(prefix="yrex-out-")

    def check_outputs(self, dst):
        for name, (hz, frames) in self.TONES.items():
            with self.subTest(name=name):
                rate, channels, width, samples = read_pcm(os.path.join(dst, name))
                self.assertEqual((rate, channels, width), (8000, 1, 2))
                self.assertEqual(len(samples), 80 * frames)  # 10 ms a frame
                body = samples[400:]  # past the decoder's start
                others = [f for f in (300, 700, 1500) if f != hz]
                self.assertGreater(power(body, hz), 20 * max(power(body, f) for f in others))

    def test_converts_every_g729_file(self):
        src, dst = self.make_inputs()
        r = run("g729_folder_to_wav", src, dst)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "3 converted, 0 failed")
        self.assertEqual(sorted(os.listdir(dst)), sorted(self.TONES))
        self.check_outputs(dst)

    def test_a_file_that_is_not_g729_fails_the_run(self):
        src, dst = self.make_inputs()
        with open(os.path.join(src, "broken.wav"), "wb") as f:
            f.write(b"RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0" + bytes(40))
        r = run("g729_folder_to_wav", src, dst)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("broken.wav: not a G.729 WAV file", r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "3 converted, 1 failed")
        self.assertEqual(sorted(os.listdir(dst)), sorted(self.TONES))
        self.check_outputs(dst)


if __name__ == "__main__":
    unittest.main()
