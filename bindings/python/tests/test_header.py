"""The module against include/yrsocket.h: every #define with its value, every
entry point with its C types, and the event record's layout."""

import ctypes
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import yrsocket  # noqa: E402

HEADER = os.environ.get("YRSOCKET_HEADER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "include", "yrsocket.h")


def header_text():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def header_defines():
    out = {}
    for name, value in re.findall(r"^#define\s+(\w+)[ \t]+(.+?)\s*$", header_text(), re.M):
        if name.startswith("YR_API") or name == "YRSOCKET_H":
            continue
        value = value.strip("()").rstrip("uU")
        out[name] = int(value, 0)
    return out


# C type of an argument or result as the module's letters spell it; any other
# type fails the parse.
C_TYPES = {"int8_t": "i8", "int16_t": "i16", "int32_t": "i32", "uint8_t": "u8",
           "uint16_t": "u16", "uint32_t": "u32", "char*": "s", "uint8_t*": "b",
           "uint16_t*": "h", "const uint16_t*": "ch", "int16_t*": "pi16",
           "int32_t*": "pi32", "uint32_t*": "pu32", "MsgInfo*": "m"}


def c_type(decl):
    # The whole declaration: a qualifier, a second star or an array is no match.
    m = re.fullmatch(r"\s*((?:const\s+)?\w+)\s*(\*?)\s*(\w*)\s*", decl)
    if m is None:
        raise ValueError("unparsed C declaration: %r" % decl)
    return C_TYPES[re.sub(r"\s+", " ", m.group(1)) + m.group(2)]


def header_prototypes():
    out = {}
    for res, name, params in re.findall(r"YR_API\s+(\w+)\s+(YR_\w+)\s*\(([^)]*)\)\s*;",
                                        header_text()):
        params = params.strip()
        args = () if params in ("", "void") else tuple(c_type(p) for p in params.split(","))
        if name in out:
            raise ValueError("declared twice: " + name)
        out[name] = (C_TYPES[res], args)
    # Each YR_API declaration must have been read.
    declared = len(re.findall(r"^YR_API\b", header_text(), re.M))
    if declared != len(out):
        raise ValueError("%d YR_API declarations, %d parsed" % (declared, len(out)))
    return out


class HeaderAgreement(unittest.TestCase):
    def test_every_define_has_its_value(self):
        defines = header_defines()
        self.assertGreater(len(defines), 150)
        self.assertEqual(defines["YR_CHANNEL_RINGING"], 0x0008)
        for name, value in defines.items():
            with self.subTest(name=name):
                self.assertTrue(hasattr(yrsocket, name), name + " missing")
                self.assertEqual(getattr(yrsocket, name), value)

    def test_every_entry_point_has_the_header_types(self):
        declared = header_prototypes()
        self.assertGreater(len(declared), 240)
        self.assertEqual(declared["YR_StartPlayBuffer"], ("i16", ("i16", "b", "u32", "u32", "i8")))
        self.assertEqual(declared["YR_SetToneInfo"], ("i16", ("i16", "ch")))
        self.assertEqual(declared["YR_InitializeWrite"], ("i16", ()))
        self.assertEqual(sorted(declared), sorted(yrsocket.PROTOTYPES))
        for name, proto in declared.items():
            with self.subTest(name=name):
                self.assertEqual(yrsocket.PROTOTYPES[name], proto)

    def test_loaded_library_functions_carry_those_types(self):
        lib = yrsocket.load()
        for name, (res, args) in header_prototypes().items():
            with self.subTest(name=name):
                fn = getattr(lib, name)
                self.assertIs(fn.restype, yrsocket.CTYPES[res])
                self.assertEqual(list(fn.argtypes), [yrsocket.CTYPES[a] for a in args])

    def test_every_entry_point_has_a_wrapper(self):
        for name in header_prototypes():
            snake = yrsocket._snake(name)
            with self.subTest(name=name):
                self.assertTrue(callable(getattr(yrsocket, snake, None)), snake)
                self.assertIn(snake, yrsocket.__all__)

    def test_record_layout(self):
        m = re.search(r"typedef struct MsgInfo \{(.*?)\} MsgInfo;", header_text(), re.S)
        fields = re.findall(r"(\w+)\s+(\w+)(?:\[(\d+)\])?;", m.group(1))
        sizes = {"uint16_t": 2, "uint8_t": 1, "char": 1}
        offset = 0
        self.assertEqual([f[1] for f in fields], [f[0] for f in yrsocket.MsgInfo._fields_])
        for ctype, name, count in fields:
            with self.subTest(field=name):
                self.assertEqual(getattr(yrsocket.MsgInfo, name).offset, offset)
                size = sizes[ctype] * int(count or 1)
                self.assertEqual(getattr(yrsocket.MsgInfo, name).size, size)
                offset += size
        self.assertEqual(offset, 1056)
        self.assertEqual(ctypes.sizeof(yrsocket.MsgInfo), 1056)


class CTypeParsing(unittest.TestCase):
    def test_types(self):
        self.assertEqual(c_type(" int8_t option"), "i8")
        self.assertEqual(c_type("uint32_t *length"), "pu32")
        self.assertEqual(c_type("\n   int16_t *a"), "pi16")
        self.assertEqual(c_type("int32_t* out_length"), "pi32")
        self.assertEqual(c_type("const uint16_t *tone"), "ch")
        self.assertEqual(c_type("uint16_t *tone"), "h")

    def test_unknown_types_fail(self):
        for decl in ("int64_t x", "const char *p", "uint32_t **p", "int8_t a[4]",
                     "unsigned int x", "int16_t *const p", "void *p"):
            with self.subTest(decl=decl):
                with self.assertRaises((KeyError, ValueError)):
                    c_type(decl)


class FakeLibrary:
    """Answers the out-parameter calls as the library would, to check that the
    wrappers pass the buffers and read back what was put there."""

    def YR_GetPlayLength(self, channel, length):
        length._obj.value = 4000 + channel
        return 0

    def YR_GetRecordLength(self, channel, length):
        return -1

    def YR_GetToneInfo(self, channel, tone):
        for i in range(11):
            tone[i] = 25 * i
        return 0

    def YR_SetToneInfo(self, channel, tone):
        self.tone = list(tone[:11])
        return 0

    def YR_GetDTMFKey(self, channel, count, keys):
        self.room = len(keys)
        keys.value = b"1#"[:count]
        return 0

    def YR_GetFskCallerID(self, channel, date_time, number, name):
        self.sizes = [len(date_time), len(number), len(name)]
        date_time.value, number.value, name.value = b"01021230", b"5551234", b"Bob"
        return 0

    def YR_GetCardMessage(self, window, channel, code, data):
        channel.value, code.value, data.value = b"3", b"16397", b"-1"
        return 0

    def YR_GetVoiceChannelInfo(self, channel, a, b, c):
        a._obj.value, b._obj.value, c._obj.value = 1, -2, 3
        return 0

    def YR_StartRecordBuffer(self, channel, buffer, size, limit, option):
        buffer[0] = 0x55
        self.size = size
        return 0


class Wrappers(unittest.TestCase):
    def test_out_parameters_come_back(self):
        fake = FakeLibrary()
        saved = yrsocket._lib
        yrsocket._lib = fake
        try:
            self.assertEqual(yrsocket.get_play_length(2), 4002)
            self.assertIsNone(yrsocket.get_record_length(2))
            self.assertEqual(yrsocket.get_tone_info(0), [25 * i for i in range(11)])
            self.assertEqual(yrsocket.set_tone_info(0, range(11)), 0)
            self.assertEqual(fake.tone, list(range(11)))
            with self.assertRaises(ValueError):
                yrsocket.set_tone_info(0, range(10))
            self.assertEqual(yrsocket.get_dtmf_key(0, 2), "1#")
            self.assertEqual(fake.room, 3)
            self.assertEqual(yrsocket.get_fsk_caller_id(0), ("01021230", "5551234", "Bob"))
            self.assertEqual(fake.sizes, [9, 129, 129])
            self.assertEqual(yrsocket.get_card_message(), (3, 0x400D, -1))
            self.assertEqual(yrsocket.get_voice_channel_info(0), (1, -2, 3))
            kept = bytearray(16)
            self.assertEqual(yrsocket.start_record_buffer(0, kept, 100, 1), 0)
            self.assertEqual((kept[0], fake.size), (0x55, 16))
            with self.assertRaises(TypeError):
                yrsocket.start_record_buffer(0, b"immutable copy", 100, 1)
            with self.assertRaises(ValueError):
                yrsocket.start_record_buffer(0, kept, 100, 1, 17)
        finally:
            yrsocket._lib = saved

    def test_names(self):
        self.assertEqual(yrsocket._snake("YR_GetIPByName"), "get_ip_by_name")
        self.assertEqual(yrsocket._snake("YR_GetQueryUserDBResult"), "get_query_user_db_result")
        self.assertEqual(yrsocket._snake("YR_G729ToWave"), "g729_to_wave")
        self.assertEqual(yrsocket._snake("YR_AlawToWaveAGC"), "alaw_to_wave_agc")

    def test_texts_become_private_writable_copies(self):
        text = "C:\\record"
        buf = yrsocket.text_buffer(text)
        buf[0] = b"D"
        self.assertEqual(text, "C:\\record")
        self.assertEqual(yrsocket.text_buffer(b"ab").raw, b"ab\0")
        self.assertEqual(len(yrsocket.text_buffer("ab", 16)), 16)

    def test_event_from_record(self):
        m = yrsocket.MsgInfo()
        m.usMsgCode = yrsocket.YR_SOCKET_ON_DTMF
        m.usChannel = 3
        m.usDataLen = 2
        m.ucData[0:3] = [ord("5"), 0, ord("x")]
        m.szIpAddr = b"127.0.0.5"
        m.usPort = 4242
        ev = yrsocket.Event.from_record(m)
        self.assertEqual((ev.code, ev.name, ev.channel), (0x400D, "ON_DTMF", 3))
        self.assertEqual(ev.data, b"5\0")
        self.assertEqual(ev.text, "5")
        self.assertEqual(ev.endpoint, "127.0.0.5:4242")
        self.assertEqual(yrsocket.event_name(0x4123), "0x4123")

    def test_library_calls_without_a_terminal(self):
        yrsocket.load()
        self.assertEqual(yrsocket.get_ver(), "V02C01C02")
        self.assertEqual(yrsocket.get_yr_socket_dll_version(), "3.10.0.9")
        self.assertIsNone(yrsocket.get_driver_ver())
        self.assertEqual(yrsocket.close_system(), -1)
        with yrsocket.started():
            self.assertEqual(yrsocket.get_driver_ver(), "V02C01C 1. 1")
            self.assertIsNone(yrsocket.next_event(0))
            self.assertEqual(yrsocket.get_ip_by_name("127.0.0.7"), "127.0.0.7")
            with self.assertRaises(yrsocket.YrError):
                yrsocket.get_query_user_db_result("127.0.0.9:9")
            self.assertEqual(yrsocket.get_terminal_id("127.0.0.9:9", 0),
                             yrsocket.YR_ERR_SOCKET_NO_CONNECT)
        self.assertEqual(yrsocket.initialize_system(), 0)
        self.assertEqual(yrsocket.initialize_system(), yrsocket.YR_INIT_FAILED)
        self.assertEqual(yrsocket.close_system(), 0)

    def test_legacy_calls_without_a_card(self):
        yrsocket.load()
        self.assertEqual(yrsocket.get_total_voice_channel(), 0)
        self.assertIsNone(yrsocket.get_play_length(0))
        self.assertIsNone(yrsocket.get_tone_info(0))
        self.assertIsNone(yrsocket.get_dtmf_key(0, 1))
        self.assertIsNone(yrsocket.get_fsk_caller_id(0))
        self.assertIsNone(yrsocket.get_card_message())
        self.assertEqual(yrsocket.start_play_file(0, "C:\\a.pcm", 0, 0, 0), -1)
        self.assertEqual(yrsocket.get_channel_status(0), 1)
        self.assertIsNone(yrsocket.get_voice_channel_info(0))
        self.assertEqual(yrsocket.tts_buffer_to_buffer("hello"), b"")
        self.assertEqual(yrsocket.get_card_user_sn(0), ("", ""))
        self.assertEqual(yrsocket.send_on_ring("127.0.0.9:9", 0), 1)
        self.assertEqual(yrsocket.get_card_serial_no(0), 0)


if __name__ == "__main__":
    unittest.main()
