#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small valid input in the layout its target reads (see the
comment at the top of each target). Files named found_* beside them are
inputs that long fuzz runs found; they are kept as they are. Run again after changing a layout:
    python3 fuzz/make_seeds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = b"_yrsckt\0"
IDENTITY = b"YR0123456789ABCDEFG"  # 19 characters


def login(cmd, payload):
    return MAGIC + bytes([cmd]) + struct.pack("<H", len(payload)) + payload


def data_packet(cmd, sub, payload):
    return MAGIC + bytes([cmd, sub]) + struct.pack("<H", len(payload)) + payload


def record(flags, payload):
    """One packet of the targets that describe their packets: flags, 11-bit length, payload."""
    return bytes([flags]) + struct.pack("<H", len(payload)) + payload


def event(code, channel, data):
    # The length byte may say less than the data holds.
    return struct.pack("<HHB", code, channel, min(len(data), 255)) + data


def alaw_tone(n):
    # A-law bytes of a quiet sine: not silence, so the codecs have work.
    return bytes((0xD5 ^ int(20 * math.sin(i / 5.0)) & 0x7F) for i in range(n))


def wav(fmt_tag, header_size, body):
    head = b"RIFF" + struct.pack("<I", header_size - 8 + len(body)) + b"WAVEfmt "
    head += struct.pack("<IHHII", header_size - 28, fmt_tag, 1, 8000, 8000)
    head = head.ljust(header_size - 8, b"\0") + b"data" + struct.pack("<I", len(body))
    return head + body


def fsk(kind, message):
    body = bytes([kind, len(message)]) + message
    return b"\x55" * 6 + body + bytes([(-sum(body)) & 0xFF])


def seeds():
    # First two bytes: the command and sub of the request waiting for its answer.
    yield "fuzz_packet_cutter", {
        "answer": b"\x44\xff" + data_packet(0x44, 0xFF, IDENTITY + b"\0"),
        "event_and_heart": b"\x10\x00" + data_packet(0x08, 0, event(0x4003, 1, b"555"))
        + data_packet(0x01, 0, b""),
        "refusal": b"\x27\xff" + data_packet(0xA7, 0xFF, b"\x09"),
        "too_long": b"\x08\x00" + MAGIC + b"\x08\x00\xff\x7f" + b"z" * 40,
    }
    yield "fuzz_ctrl_reply", {
        "ok": login(0x4F, b""),
        "refused_then_ok": login(0x8F, b"") + login(0x50, b"\x01"),
        "noise": b"_yr_yrsckt" + login(0x4F, b"abc"),
    }
    # First two bytes: the ring's read and write positions.
    yield "fuzz_fsk_callerid", {
        "single": b"\x00\x30" + fsk(0x04, b"12241030" + b"13800138000"),
        "multiple": b"\x00\x40" + fsk(0x80, b"\x01\x0812241030\x02\x0b13800138000\x07\x04Anna"),
        "wrapped": b"\xf0\x20" + fsk(0x80, b"\x02\x03123"),
    }
    user = login(0x0F, b"admin\0")
    yield "fuzz_listen_login", {
        # First byte: 1 picks the password "123456", 0 the empty one.
        "login": b"\x01" + user + login(0x10, b"123456" + IDENTITY),
        "login_nul": b"\x01" + user + login(0x10, b"123456\0" + IDENTITY + b"\0"),
        "empty_password": b"\x00" + user + login(0x10, IDENTITY),
        "pairing": b"\x05" + login(0x44, IDENTITY + b"\0"),
        "noise_then_login": b"\x09_yrs_yr" + user + login(0x10, b"123456"),
    }
    yield "fuzz_fast_reply", {
        "get_offer": b"\x07yr_get_r ok01 1700000000 12345\r\nyr_get_r ok04 The data socket accept successful.\r\n",
        "two_at_once": b"\x20yr_put_r ok01\r\nyr_put_r err02\r\nyr_get_r ok02\r\n",
        "rate_texts": b"\x03 64K\r\n1m\r\n99999999999k\r\n99999999999999999m\r\n",
        "cr_lf_split": b"\x0eyr_get_r err08\r",
    }
    yield "fuzz_terminal_event", {
        "ring": record(0, event(0x4003, 3, b"13800138000")),
        "several": record(1, event(0x4003, 0, b"")) + record(2, event(0x4006, 7, b"x" * 30))
        + record(0, event(0x4004, 1, b"\x05")),
        "short_and_long": record(0, b"\x03\x40") + record(3, event(0x4003, 2, b"a" * 300)),
        "cut": record(0, event(0x4003, 1, b"12345"))[:-2],
    }
    row = {"cat_next": 0, "cat_end": 1, "cat_err": 2, "noans_next": 3, "noans_end": 4,
           "del_next": 6, "del_err": 7, "db_part": 8, "db_end": 9, "db_err": 10}
    entries = b"2026-12-24 10:00:00;3;13800138000;rec\\0001.wav;\n" * 8
    yield "fuzz_query_results", {
        "catalogue": record(row["cat_next"], entries) + record(row["cat_err"], b"\x09")
        + record(row["cat_next"], entries[:100]) + record(row["cat_end"], b""),
        "no_answer_broken": record(row["noans_next"], entries) + record(5, b"\x0a")
        + record(row["noans_next"], entries),
        "delete": record(row["del_next"], b"") + record(row["del_err"], b"\x0e")
        + record(row["del_err"], b"\x0d"),
        "userdb": record(row["db_part"], b"name=a;id=1\n" * 20) + record(row["db_end"], b"end\n"),
        # 64 parts of 1024 bytes: the buffer runs low.
        "userdb_many": record(row["db_part"] | 6 << 4, b"u" * 1024) + record(row["db_end"], b"z"),
        "userdb_broken": record(row["db_part"], b"abc") + record(row["db_err"], b"\x0f"),
        # 128 parts of 1024 bytes: more than the buffer holds; then a take.
        "userdb_full": record(row["db_part"] | 7 << 4, b"v" * 1024) + record(row["db_part"] | 0x80, b"w")
        + record(row["db_part"] | 2 << 4, b"x" * 1024) + record(row["db_end"], b"y"),
        # Bit 7: the application takes the result after that packet.
        "userdb_taken": record(row["db_part"] | 0x80, b"first\n") + record(row["db_part"], b"second\n")
        + record(row["db_end"] | 0x80, b"") + record(row["db_part"], b"late\n"),
    }
    tone = alaw_tone(800)
    gsm_frames = bytes(range(65)) * 4
    yield "fuzz_audio_convert", {
        # First byte: the converter (table order in the target); second: its argument.
        "alaw_to_wave": b"\x00\x00" + tone,
        "wave_to_alaw": b"\x01\x00" + wav(1, 44, bytes(range(256)) * 4),
        "alaw_to_adpcm": b"\x02\x00" + tone,
        "adpcm_to_alaw": b"\x03\x00" + bytes(range(256)),
        "alaw_wav_to_gsm": b"\x04\x00" + wav(6, 58, tone),
        "gsm_wav_to_alaw": b"\x05\x00" + wav(49, 60, gsm_frames),
        "speex": b"\x06\x00" + bytes(range(40)) * 3,
        "wave_to_speex": b"\x07\x00" + wav(1, 44, bytes(range(256)) * 3),
        "g729": b"\x08\x00" + bytes(range(10)) * 20,
        "alaw_agc": b"\x09\x00" + tone,
        "add_header": b"\x0c\x00" + bytes(range(10)) * 10,
        "mp3_from_alaw": b"\x0d\x40" + tone[:400],
        "mix": b"\x0e\x80" + tone,
    }


def main():
    for target, files in seeds():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
