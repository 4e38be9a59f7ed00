"""The module and its example against yrsim terminals run as a child process."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import yrsocket  # noqa: E402
from yrsim_process import Yrsim, yrsim_binary  # noqa: E402

EXAMPLE = os.path.join(HERE, "..", "example.py")


def run_example(*args, timeout=30):
    env = dict(os.environ, YRSOCKET_ROOT=tempfile.mkdtemp(prefix="yrpy-"))
    return subprocess.run([sys.executable, EXAMPLE, *args], env=env, capture_output=True,
                          text=True, timeout=timeout)


class Example(unittest.TestCase):
    def test_prints_identity_and_line_events(self):
        with Yrsim(yrsim_binary(), "127.0.0.21") as sim:
            endpoint, identity = sim.terminals[0]
            # yrsim's first calls start within 6 s of its start.
            r = run_example(endpoint, "--seconds", "7")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "connected " + endpoint)
            self.assertEqual(lines[1], "identity " + identity)
            self.assertEqual(lines[-1], "disconnected")
            events = [line for line in lines if line.startswith("event ")]
            self.assertTrue(events, r.stdout)
            line_names = {"ON_RING", "ON_HOOK_OFF", "ON_CID_FSK"}
            self.assertTrue(any(e.split()[1] in line_names and " line " in e for e in events),
                            r.stdout)
            for e in events:
                self.assertIn(" " + endpoint, e)
            self.assertIsNotNone(sim.wait_line(r"^%s logged in$" % endpoint))
            self.assertIsNotNone(sim.wait_line(r"^%s <- 0x44 GET_TERMINAL_ID" % endpoint))

    def test_unreachable_terminal_fails(self):
        # Nothing listens on port 1 of this address.
        r = run_example("127.0.0.22:1", "--seconds", "0")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("could not connect to 127.0.0.22:1", r.stdout)


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["YRSOCKET_ROOT"] = tempfile.mkdtemp(prefix="yrpy-")
        yrsocket.load()

    def connect_all(self, sim):
        for ep in sim.endpoints:
            address, port = ep.split(":")
            self.assertEqual(yrsocket.connect(address, int(port)), yrsocket.YR_OK)
        connected = set()
        for _ in sim.endpoints:
            ev = yrsocket.wait_event(yrsocket.YR_SOCKET_ON_CONNECT, 10)
            self.assertIsNotNone(ev)
            self.assertEqual(ev.channel, yrsocket.YR_CHANNEL_TERMINAL)
            connected.add(ev.endpoint)
        self.assertEqual(connected, set(sim.endpoints))

    def answer(self, ok, endpoint, timeout=5):
        ev = yrsocket.wait_event([ok, ok - 1], timeout, endpoint)
        self.assertIsNotNone(ev, yrsocket.event_name(ok))
        self.assertEqual(ev.name, yrsocket.event_name(ok))
        self.assertEqual(ev.endpoint, endpoint)
        return ev

    def test_queries_of_two_terminals(self):
        with yrsocket.started(), Yrsim(yrsim_binary(), "127.0.0.23", count=2,
                                       extra=["--no-events"]) as sim:
            self.connect_all(sim)
            for endpoint, identity in sim.terminals:
                with self.subTest(terminal=endpoint):
                    # str and bytes alike.
                    self.assertEqual(yrsocket.get_terminal_id(endpoint.encode(), 0), 1)
                    ev = self.answer(yrsocket.YR_SOCKET_GET_TERMINAL_ID_OK, endpoint)
                    self.assertEqual(ev.text, identity)
                    self.assertEqual(len(ev.data), 20)

                    self.assertEqual(yrsocket.get_hardware_info0(endpoint, 0), 1)
                    hw = self.answer(yrsocket.YR_SOCKET_GET_HARDWARE_INFO_OK, endpoint).data
                    self.assertEqual(len(hw), 168)
                    # The simulator's layout: model text at 0, identity at 32.
                    self.assertEqual(hw[0:14], b"YRSIM-TERMINAL")
                    self.assertEqual(hw[32:51].decode(), identity)

                    self.assertEqual(yrsocket.get_disk_free_space(endpoint, 0), 1)
                    disk = self.answer(yrsocket.YR_SOCKET_GET_DISK_FREE_SPACE_OK, endpoint).data
                    self.assertEqual(struct.unpack("<II", disk), (65536, 40960))

                    self.assertEqual(yrsocket.set_hookon_time(endpoint, 0x10203), 1)
                    ev = self.answer(yrsocket.YR_SOCKET_SET_HOOKON_TIME_OK, endpoint)
                    self.assertEqual(ev.data, b"")
            self.assertIsNotNone(sim.wait_line(r"<- 0x32 SET_HOOKON_TIME sub 0xFF, 2 bytes"))
            # A channel of 16 or more is refused before anything is sent.
            self.assertEqual(yrsocket.get_chnl_status2(sim.endpoints[0], 16, 0),
                             yrsocket.YR_ERR_OTHER_ERROR)
            with self.assertRaises(yrsocket.YrError) as caught:
                yrsocket.check(yrsocket.get_chnl_status2(sim.endpoints[0], 16, 0), "status")
            self.assertEqual(caught.exception.rc, yrsocket.YR_ERR_OTHER_ERROR)
            self.assertIn("YR_ERR_OTHER_ERROR", str(caught.exception))

            sim.stop()
            gone = set()
            for _ in sim.endpoints:
                ev = yrsocket.wait_event(yrsocket.YR_SOCKET_DIS_CONNECT, 10)
                self.assertIsNotNone(ev)
                gone.add(ev.endpoint)
            self.assertEqual(gone, set(sim.endpoints))

    def test_records_go_out_unchanged(self):
        with yrsocket.started(), Yrsim(yrsim_binary(), "127.0.0.24",
                                       extra=["--no-events"]) as sim:
            self.connect_all(sim)
            endpoint = sim.endpoints[0]
            record = bytes((i * 7 + 3) % 256 for i in range(374))
            self.assertEqual(yrsocket.set_global_cfg0(endpoint, record), 1)
            self.answer(yrsocket.YR_SOCKET_SET_GLOBAL_CFG0_OK, endpoint)
            self.assertEqual(yrsocket.get_global_cfg0(endpoint, 0), 1)
            got = self.answer(yrsocket.YR_SOCKET_GET_GLOBAL_CFG0_OK, endpoint).data
            self.assertEqual(got, record)


if __name__ == "__main__":
    unittest.main()
