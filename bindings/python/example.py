#!/usr/bin/env python3
"""Connects to one terminal, prints its identity, then its events for a few
seconds, and disconnects.

    YRSOCKET_LIBRARY=build/libyrsocket.so python3 bindings/python/example.py 127.0.0.2:12345

Exits 1 when the terminal cannot be reached or does not answer.
"""

import argparse
import itertools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yrsocket  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("endpoint", help="terminal address and port, a.b.c.d:port")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    args = ap.parse_args()
    address, _, port = args.endpoint.partition(":")

    with yrsocket.started():
        # 1 only means the dial started; the outcome comes as an event.
        rc = yrsocket.connect(address, int(port or 12345), args.user, args.password)
        if rc != yrsocket.YR_OK:
            print("connect refused at once:", yrsocket.result_name(rc))
            return 1
        ev = yrsocket.wait_event([yrsocket.YR_SOCKET_ON_CONNECT, yrsocket.YR_SOCKET_DIS_CONNECT],
                                 timeout=10)
        if ev is None or ev.code != yrsocket.YR_SOCKET_ON_CONNECT:
            print("could not connect to", args.endpoint)
            return 1
        # Later calls name the terminal by the address text of its events.
        terminal = ev.endpoint
        print("connected", terminal)

        yrsocket.check(yrsocket.get_terminal_id(terminal, 0), "YR_GetTerminalID")
        others = []
        ev = yrsocket.wait_event([yrsocket.YR_SOCKET_GET_TERMINAL_ID_OK,
                                  yrsocket.YR_SOCKET_GET_TERMINAL_ID_FAILED], 5, terminal, others)
        if ev is None or ev.code != yrsocket.YR_SOCKET_GET_TERMINAL_ID_OK:
            print("no identity from", terminal)
            return 1
        print("identity", ev.text)

        # Events that arrived while we waited, then the rest as they come.
        for e in itertools.chain(others, yrsocket.events(timeout=args.seconds)):
            line = "" if e.channel == yrsocket.YR_CHANNEL_TERMINAL else " line %d" % e.channel
            print("event %s%s %s %s" % (e.name, line, e.endpoint, e.text))

        yrsocket.disconnect(terminal)
        print("disconnected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
