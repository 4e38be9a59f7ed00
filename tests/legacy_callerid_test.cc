// FSK caller-ID messages read from a channel's FSK ring, DTMF keys and DTMF
// caller-ID digits, and the card's refusals in hardware decoding.
#include <memory>
#include <random>

#include "legacy/fsk_parse.h"
#include "legacy_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using yrtest::FakeCardDriver;
using yrtest::LegacyTest;

// Copies the characters only, without a terminator, so a body's size is its character count.
Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The two's complement of the byte sum: the framed bytes and their checksum add up to 0 modulo
// 256. For 04 01 31 the sum is 0x36 and the checksum 0xCA, which makes 0x100.
uint8_t Checksum(const Bytes &framed) {
    unsigned sum = 0;
    for (uint8_t b : framed) sum += b;
    return static_cast<uint8_t>(-sum);
}

// type, length, body, checksum (bad: one off).
Bytes Message(uint8_t type, const Bytes &body, bool bad_checksum = false) {
    // The length counts the body alone and is cut to one byte, so a body must stay within 255
    // bytes.
    Bytes m = {type, static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    m.push_back(static_cast<uint8_t>(Checksum(m) + (bad_checksum ? 1 : 0)));
    return m;
}

// The leading space only holds the place of the length byte. Param(2, "77") starts as 20 37 37,
// becomes 02 20 37 37 with the type in front and ends as 02 02 37 37.
Bytes Param(uint8_t type, const std::string &value) {
    Bytes p = Text(" " + value);
    p.insert(p.begin(), type);
    p[1] = static_cast<uint8_t>(value.size());
    return p;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class LegacyCallerId : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        Open();
    }
    // The ring holds bytes from position start on.
    void Fill(int ch, const Bytes &bytes, uint16_t start = 0) {
        // 127 bytes are the most the ring can show: with 128 the write index would land on the
        // read index again, which stands for empty. A failed assertion leaves Fill only, not the
        // test that called it.
        ASSERT_LT(bytes.size(), 128u);
        for (size_t i = 0; i < bytes.size(); ++i) Ch(ch).ucFskBuf[(start + i) % 128] = bytes[i];
        Ch(ch).usFskRead = start;
        Ch(ch).usFskWrite = static_cast<uint16_t>((start + bytes.size()) % 128);
    }
    struct Result {
        int rc;
        std::string date_time, number, name;
    };
    // Outputs of exactly the sizes the header asks for, so the sanitizer sees
    // any write past them.
    Result Get(int ch) {
        auto dt = std::make_unique<char[]>(9);
        auto num = std::make_unique<char[]>(129);
        auto name = std::make_unique<char[]>(129);
        // The fill leaves no terminator, so the call has to write one even when it fails, or the
        // copy below runs off the array. The other two arrays start as zeros and read as empty if
        // untouched.
        std::memset(dt.get(), 'x', 9);
        const int rc = YR_GetFskCallerID(static_cast<int16_t>(ch), dt.get(), num.get(), name.get());
        return {rc, dt.get(), num.get(), name.get()};
    }
};

TEST_F(LegacyCallerId, MessagesInTheRing) {
    // Eight characters of date and time, then the number: 14 bytes of body, 17 with type, length
    // and checksum.
    const Bytes single = Message(0x04, Text("06251530123456"));
    // The byte outside ASCII must come back unchanged, since names are not reduced to digits as
    // numbers are.
    const std::string name = "Zh\xe9ng Li";
    struct Row {
        const char *what;
        Bytes ring;
        int rc;
        std::string date_time, number, name;
        const char *text;  // the line before the result's, if any; "crc" the checksum's
        const char *text2 = nullptr;
    };
    // A digit is the low nibble plus '0': 'A' is 0x41 and gives '1', while 'J' (0x4A) and '*'
    // (0x2A) both give ':', the character after '9'. A number of just "P" or "O" is the exception
    // and comes back empty instead of as a digit.
    const std::vector<Row> rows = {
        {"single", Join({{0x55, 0x55, 0x01}, single}), 0, "06251530", "123456", "", nullptr},
        {"single, wrong checksum", Message(0x04, Text("06251530123456"), true), 0, "06251530",
         "123456", "", "crc"},
        {"multiple",
         Message(0x80, Join({Param(1, "06251530"), Param(2, "5551234"), Param(7, name)})), 0,
         "06251530", "5551234", name, nullptr},
        {"multiple, other types skipped",
         Message(0x80, Join({Param(3, "zz"), Param(2, "77"), Param(9, "")})), 0, "", "77", "",
         nullptr},
        {"private number", Message(0x80, Join({Param(1, "06251530"), Param(2, "P")})), 0,
         "06251530", "", "", nullptr},
        {"number out of area", Message(0x80, Join({Param(2, "O"), Param(7, "x")})), 0, "", "", "x",
         nullptr},
        // Only the low nibble of date, time and number counts.
        {"digits", Message(0x80, Join({Param(1, "ABCDEFGH"), Param(2, "J*5")})), 0, "12345678",
         "::5", "", nullptr},
        // A date and time longer than its 8 characters is cut, the number is not.
        {"long date",
         Message(0x80, Join({Param(1, "0625153012345"), Param(2, std::string(90, '9'))})), 0,
         "06251530", std::string(90, '9'), "", nullptr},
        // A length byte below 8 is not believed: what arrived counts.
        {"single, short length", Join({{0x04, 0x02}, Text("062515301"), {0xEE}}), 0, "06251530",
         "1", "", "crc"},
        // The checksum is looked at before the length.
        {"single, too short for the date", Join({{0x04, 0x02}, Text("0625"), {0}}), -1, "", "", "",
         "crc", "YR_GetFskCallerID single len error1"},
        {"single, no frame", {0x04}, -1, "", "", "", "crc", "YR_GetFskCallerID single len error2"},
        {"empty", {}, -1, "", "", "", "YR_GetFskCallerID no data(not find head)"},
        {"no type byte", Bytes(40, 0x55), -1, "", "", "",
         "YR_GetFskCallerID no data(not find head)"},
        {"length past the buffer", Join({Bytes(30, 0x55), {0x04, 70}, Bytes(20, '1')}), -1, "", "",
         "", nullptr},
        {"parameter past the buffer", Join({{0x80, 100, 2, 200}, Bytes(100, '1')}), -1, "", "", "",
         "crc"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.what);
        // Each row has a channel of its own, so neither ring contents nor log lines carry over
        // from the row before.
        const int ch = static_cast<int>(i);
        Fill(ch, r.ring);
        const Result got = Get(ch);
        EXPECT_EQ(got.rc, r.rc);
        EXPECT_EQ(got.date_time, r.date_time);
        EXPECT_EQ(got.number, r.number);
        EXPECT_EQ(got.name, r.name);
        // Emptied whatever it held.
        EXPECT_EQ(Ch(ch).usFskRead, 0);
        EXPECT_EQ(Ch(ch).usFskWrite, 0);

        // Lines are expected in the order they are logged: the entry line, the row's one or two
        // texts, then the ok line for a success.
        std::vector<std::string> want = {"YR_GetFskCallerID"};
        for (const char *text : {r.text, r.text2}) {
            if (!text) continue;
            if (std::string(text) != "crc") {
                want.push_back(text);
                continue;
            }
            // The checksum line names what came and what was due; past the
            // bytes that came the work buffer holds zeros.
            Bytes work = r.ring;
            work.resize(128, 0);
            // Position of the type byte, past any 0x55 lead-in. The search has no bound, so a row
            // marked "crc" must contain a 0x04 or 0x80.
            size_t h = 0;
            while (work[h] != 0x04 && work[h] != 0x80) ++h;
            // Index of the checksum byte by the message's own length, even where the parser then
            // goes by what arrived. For "single, short length" this is 0 + 2 + 2 = 4, so old is
            // the digit '2' (32) and new is 94, from 04 02 30 36.
            const size_t end = h + 2 + work[h + 1];
            char line[80];
            std::snprintf(line, sizeof line, "YR_GetFskCallerID crc old=%x,new=%x", work[end],
                          Checksum(Bytes(work.begin() + static_cast<std::ptrdiff_t>(h),
                                         work.begin() + static_cast<std::ptrdiff_t>(end))));
            want.push_back(line);
        }
        // The ok line carries number and name but not the date and time.
        if (r.rc == 0) want.push_back("YR_GetFskCallerID ok tel:" + r.number + " name:" + r.name);
        EXPECT_EQ(NewLines(ch), want);
    }
}

TEST_F(LegacyCallerId, RingReadAcrossItsEndAndRawReaders) {
    const Bytes m = Message(0x04, Text("12312359987654321"));
    // The message is 2 + 17 + 1 = 20 bytes: eight fill positions 120 to 127, the other twelve 0 to
    // 11, and the write index ends at 12.
    Fill(0, m, 120);
    uint8_t raw[128] = {};
    EXPECT_EQ(YR_GetRawFskCallerID(0, raw), 0);
    EXPECT_EQ(Bytes(raw, raw + m.size()), m);
    uint8_t some[4] = {};
    // Three bytes asked into an array of four: the last one staying 0 shows that no more was
    // written.
    EXPECT_EQ(YR_GetFskData(0, some, 3), 0);
    EXPECT_EQ(Bytes(some, some + 4), (Bytes{m[0], m[1], m[2], 0}));
    EXPECT_EQ(YR_GetFskData(0, some, 0), -1);  // nothing asked, nothing written
    // The readers leave the bytes for the parser.
    const Result got = Get(0);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.date_time, "12312359");
    EXPECT_EQ(got.number, "987654321");
    // The parser emptied the ring, so both raw readers now find nothing.
    EXPECT_EQ(YR_GetRawFskCallerID(0, raw), -1);
    EXPECT_EQ(YR_GetFskData(0, raw, 10), -1);
}

TEST_F(LegacyCallerId, AnyRingStaysInsideItsBuffers) {
    // A fixed seed gives the same rings on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        for (uint8_t &b : Ch(0).ucFskBuf) {
            // One draw decides the byte: about one in seven is 0x80, one in eleven of the rest
            // 0x04, so the parser often finds a frame to follow, mostly with nonsense lengths.
            const unsigned r = rng();
            b = static_cast<uint8_t>(r % 7 == 0 ? 0x80 : (r % 11 == 0 ? 0x04 : r >> 8));
        }
        Ch(0).usFskRead = static_cast<uint16_t>(rng() % 128);
        Ch(0).usFskWrite = static_cast<uint16_t>(rng() % 128);
        // The return code is left open, as either is possible here. The check is that the exactly
        // sized arrays in Get hold and that each text leaves room for its terminator.
        const Result got = Get(0);
        ASSERT_LE(got.date_time.size(), 8u);
        ASSERT_LE(got.number.size(), 128u);
        ASSERT_LE(got.name.size(), 128u);
    }
}

TEST_F(LegacyCallerId, DtmfKeysAndCallerIdDigits) {
    ASSERT_EQ(YR_StartDetectDTMF(0, 0), 0);
    EXPECT_EQ(YR_StartDetectDTMF(0, 0), -1);
    EXPECT_TRUE(Logged(0, "YR_StartDetectDTMF detected"));
    char keys[70];
    // Asking for no keys succeeds with an empty string, even on an empty ring.
    EXPECT_EQ(YR_GetDTMFKey(0, 0, keys), 0);
    EXPECT_STREQ(keys, "");
    EXPECT_TRUE(Logged(0, "YR_GetDTMFKey "));
    EXPECT_EQ(YR_CheckHitDTMF(0), -1);

    // Keys that wrap round the ring's end.
    const char pressed[] = "12#*9";
    // The five keys take positions 62, 63, 0, 1 and 2, so the write index is 3.
    for (int i = 0; i < 5; ++i) Ch(0).ucDtmfKeys[(62 + i) % 64] = static_cast<uint8_t>(pressed[i]);
    Ch(0).usDtmfRead = 62;
    Ch(0).usDtmfWrite = 3;
    EXPECT_EQ(YR_CheckHitDTMF(0), 0);
    // Six keys are asked with five waiting. The call fails but takes none, whatever its log line
    // says: the next two calls still get all five.
    EXPECT_EQ(YR_GetDTMFKey(0, 6, keys), -1);
    EXPECT_TRUE(Logged(0, "YR_GetDTMFKey no geted(clear)"));
    EXPECT_EQ(YR_GetDTMFKey(0, 3, keys), 0);
    EXPECT_STREQ(keys, "12#");
    EXPECT_TRUE(Logged(0, "YR_GetDTMFKey 12#"));
    EXPECT_EQ(YR_GetDTMFKey(0, 2, keys), 0);
    EXPECT_STREQ(keys, "*9");
    EXPECT_EQ(YR_CheckHitDTMF(0), -1);
    // Moving the write index on makes keys wait again, so that the clear has something to drop.
    Ch(0).usDtmfWrite = 10;
    ASSERT_EQ(YR_ClearDTMFBuffer(0), 0);
    EXPECT_EQ(YR_CheckHitDTMF(0), -1);

    // Digits are handed out once, and only while the state is not 0.
    std::memcpy(Ch(0).szDtmfCid, "5551234", 7);
    // A length shorter than the stored text: four digits must come back, so the length decides and
    // not the terminator.
    Ch(0).ucDtmfCidLen = 4;
    char digits[65];
    EXPECT_EQ(YR_GetDTMFCallerID(0, digits), -1);  // state 0 after the start
    Ch(0).ucDtmfCidState = 1;
    EXPECT_EQ(YR_GetDTMFCallerID(0, digits), 0);
    EXPECT_STREQ(digits, "5551");
    EXPECT_TRUE(Logged(0, "YR_GetDTMFCallerID 5551"));
    EXPECT_EQ(YR_GetDTMFCallerID(0, digits), -1);
    ASSERT_EQ(YR_StopDetectDTMF(0), 0);
    EXPECT_EQ(Ch(0).ucDtmfCidState, 2);
}

TEST_F(LegacyCallerId, DtmfStartResetsTheCallerIdStateByLineType) {
    struct Row {
        uint16_t type;
        uint8_t mode;
        bool off_hook;
        uint8_t after;  // from 2
    };
    // Read from the rows: type 0 keeps the state, type 1 resets it in mode 0 only, type 2 resets
    // it unless off hook, type 3 resets it even off hook, and type 4 needs both mode 0 and on
    // hook.
    const Row rows[] = {
        {0, 0, false, 2}, {1, 0, false, 0}, {1, 1, false, 2}, {3, 0, true, 0}, {2, 1, false, 0},
        {2, 0, true, 2},  {4, 0, false, 0}, {4, 1, false, 2}, {4, 0, true, 2},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(i);
        const int ch = static_cast<int>(i);
        SetType(ch, r.type);
        Ch(ch).ucDtmfCidMode = r.mode;
        // Starting from 2 tells a reset to 0 apart from a state left alone.
        Ch(ch).ucDtmfCidState = 2;
        if (r.off_hook) Ch(ch).usChannelFlags |= yr::kFlagTrunkOffHook;
        ASSERT_EQ(YR_StartDetectDTMF(static_cast<int16_t>(ch), 0), 0);
        EXPECT_EQ(Ch(ch).ucDtmfCidState, r.after);
    }
}

TEST_F(LegacyCallerId, CardDecodingReportsTheCardsRefusal) {
    // With software decoding off for both kinds, the stops below have to go through the card
    // driver.
    ASSERT_EQ(YR_SetSoftDecodeDtmf(0), 0);
    ASSERT_EQ(YR_SetSoftDecodeFsk(0, 0), 0);
    ASSERT_EQ(YR_StartDetectDTMF(0, 0), 0);
    ASSERT_EQ(YR_StartDetectCallerID(0), 0);
    // Called only to drop the lines of the setup, so that the comparison below begins with the
    // first stop.
    NewLines(0);
    // The inert driver answers "invalid handle"; the detections stay on.
    EXPECT_EQ(YR_StopDetectDTMF(0), -1);
    EXPECT_EQ(YR_StopDetectCallerID(0), -1);
    EXPECT_EQ(YR_StopDetectFsk(0), -1);
    EXPECT_EQ(YR_StartDetectFsk(1), -1);
    EXPECT_EQ(NewLines(0), (std::vector<std::string>{
                               "YR_StopDetectDTMF", "YR_StopDetectDTMF sys error:6",
                               "YR_StopDetectCallerID", "YR_StopDetectCallerID sys error:6",
                               "YR_StopDetectFsk", "YR_StopDetectFsk sys error"}));
    EXPECT_TRUE(Logged(1, "YR_StartDetectFsk sys error"));
    // A refused stop must leave its flag set, so that the same stop can succeed once the driver
    // accepts it.
    EXPECT_EQ(Flags(0) & (yr::kFlagDtmf | yr::kFlagCallerId), yr::kFlagDtmf | yr::kFlagCallerId);
    EXPECT_EQ(Flags(1) & yr::kFlagCallerId, 0);

    // The driver is handed over by address and must stay alive while calls can reach it.
    FakeCardDriver driver;
    yr::SetCardDriverForTesting(&driver);
    EXPECT_EQ(YR_StopDetectDTMF(0), 0);
    EXPECT_EQ(YR_StopDetectCallerID(0), 0);
    EXPECT_EQ(YR_StartDetectFsk(0), 0);
    EXPECT_EQ(Ch(0).ucCidState, yr::kCidFskData);
    EXPECT_EQ(YR_StopDetectFsk(0), 0);
    EXPECT_EQ(Ch(0).ucCidState, yr::kCidIdle);
    // Codes in call order. Stopping FSK sends the same code as stopping caller ID, so that one
    // appears twice.
    EXPECT_EQ(driver.codes,
              (std::vector<uint32_t>{yr::kCardStopDtmfDetect, yr::kCardStopCidDetect,
                                     yr::kCardStartFskDetect, yr::kCardStopCidDetect}));
    EXPECT_EQ(Flags(0), yr::kFlagInit);
}

}  // namespace
