// Opening the cards, closing them with the library, a card's program memory,
// the USB status and the card message reader.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/event_queue.h"
#include "legacy_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using yrtest::FakeCardDriver;
using yrtest::LegacyTest;

// Tests here begin with the library closed, so each one picks its own way in: YR_InitializeWrite,
// YR_InitializeSystem or the fixture's Open(). An opening made while another is in force is
// refused, so a test that changes from one to the other calls YR_CloseSystem in between.
class LegacyMaintenance : public LegacyTest {};

TEST_F(LegacyMaintenance, InitializeWriteOpensEveryInertCardOnce) {
    ASSERT_EQ(YR_InitializeWrite(), 0);
    EXPECT_EQ(YR_GetTotalCardCount(), 300);
    EXPECT_EQ(YR_GetTotalChannelCount(), 300);
    EXPECT_EQ(YR_GetTotalVoiceChannel(), 300);
    EXPECT_EQ(YR_GetTotalFaxChannel(), 0);
    // First, middle and last of the 300 cards, so an opening loop that starts late or stops early
    // shows up.
    for (int card : {0, 150, 299}) EXPECT_EQ(yr::gtCardInfo[card].handle, 1u) << card;
    EXPECT_EQ(Ch(299).usRecordHookOn, 600);
    EXPECT_EQ(Ch(299).usRecordHookOff, 260);
    EXPECT_EQ(yr::ucSoftDecodeDtmf, 1);
    EXPECT_EQ(yr::ucSoftDecodeFsk, 1);
    EXPECT_EQ(yr::GetEnv()->GetSharedOpen(), 1);
    EXPECT_FALSE(yr::LibraryIsStarted());  // no thread, no network
    EXPECT_EQ(NewLines(0).front(), "YR_InitializeWrite");

    // Refused without a line of its own.
    EXPECT_EQ(YR_InitializeWrite(), -1);
    // NewLines returns what was logged on the channel since its last call. The first opening's
    // lines are already taken, so this one entry is the name of the refused call, with no reason
    // after it.
    EXPECT_EQ(NewLines(0), std::vector<std::string>{"YR_InitializeWrite"});
}

TEST_F(LegacyMaintenance, InitializeWriteAfterInitializeSystem) {
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(YR_InitializeWrite(), -1);
    // YR_InitializeSystem has counted no cards, and the refused call must not change that.
    EXPECT_EQ(YR_GetTotalVoiceChannel(), 0);
    ASSERT_EQ(YR_CloseSystem(), 0);
    ASSERT_EQ(YR_InitializeWrite(), 0);
    ASSERT_EQ(YR_CloseSystem(), 0);
    // The start-up's own defaults; the counts stay from the cards' opening.
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    EXPECT_EQ(Ch(0).usRecordHookOn, 500);
    EXPECT_EQ(Ch(0).usRecordHookOff, 130);
    EXPECT_EQ(YR_GetTotalVoiceChannel(), 300);
    EXPECT_EQ(YR_StartDetectDialTone(0, 0), 0);
}

// Records are built when first reached; whether built in an earlier run or
// not, each shows the defaults of the last start-up.
TEST_F(LegacyMaintenance, EveryRecordHasTheLastStartUpsDefaults) {
    ASSERT_EQ(YR_InitializeWrite(), 0);
    ASSERT_EQ(YR_SetRecordHookonTime(777), 0);
    // Neither 777 nor this 1 is a default of either start-up, so a value left over from this run
    // would be visible after the next one.
    Ch(7).usToneInfo[0] = 1;
    ASSERT_EQ(Ch(7).usRecordHookOn, 777);
    ASSERT_EQ(YR_CloseSystem(), 0);

    ASSERT_EQ(YR_InitializeSystem(), 0u);
    // Channel 7 was reached in the run before; 4000 and the last valid index are first reached by
    // this test here.
    for (int ch : {7, 4000, yr::kMaxChannels - 1}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(Ch(ch).usRecordHookOn, 500);
        EXPECT_EQ(Ch(ch).usRecordHookOff, 130);
        EXPECT_EQ(Ch(ch).usToneInfo[0], 100);
        EXPECT_EQ(Flags(ch), yr::kFlagInit);
        EXPECT_EQ(Ch(ch).play.pPlayUser, yr::kNoUserValue);
    }
    ASSERT_EQ(YR_CloseSystem(), 0);

    ASSERT_EQ(YR_InitializeWrite(), 0);
    // Now 4000 is the record left from the run before and 4001 the new one, so both routes to 600
    // and 260 are covered.
    for (int ch : {7, 4000, 4001}) {
        EXPECT_EQ(Ch(ch).usRecordHookOn, 600) << ch;
        EXPECT_EQ(Ch(ch).usRecordHookOff, 260) << ch;
    }
}

TEST_F(LegacyMaintenance, InitializeWriteWhileAnotherProcessHoldsTheLibrary) {
    const pid_t pid = yrtest::StartSharedOpenHolder();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(YR_InitializeWrite(), -1);
    EXPECT_EQ(YR_GetTotalVoiceChannel(), 0);
    // SIGKILL lets the holder run no clean-up of its own, so its hold has to end with the process.
    kill(pid, SIGKILL);
    // Waits until the holder is really gone; without it the next opening could still find the
    // library held.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(YR_InitializeWrite(), 0);
}

TEST_F(LegacyMaintenance, CardsCountUpToTheFirstMissingOne) {
    FakeCardDriver driver;
    driver.cards = 0;
    yr::SetCardDriverForTesting(&driver);
    EXPECT_EQ(YR_InitializeWrite(), -3);
    // A failed opening must give back its shared-open count and leave the library closed, because
    // the same test opens again with five cards.
    EXPECT_EQ(yr::GetEnv()->GetSharedOpen(), 0);
    EXPECT_FALSE(yr::LibraryIsOpen());
    driver.cards = 5;
    ASSERT_EQ(YR_InitializeWrite(), 0);
    EXPECT_EQ(YR_GetTotalVoiceChannel(), 5);
    // The fake driver's handle for card 4 is 104. Card 5 is the first one missing, so its handle
    // stays 0 and channel 5 is refused below, while channel 4 is accepted.
    EXPECT_EQ(yr::gtCardInfo[4].handle, 104u);
    EXPECT_EQ(yr::gtCardInfo[5].handle, 0u);
    EXPECT_EQ(YR_StartDetectDialTone(4, 0), 0);
    EXPECT_EQ(YR_StartDetectDialTone(5, 0), -1);
}

TEST_F(LegacyMaintenance, CloseSystemStopsTheChannelsAndClosesTheCards) {
    Open();
    char path[] = "C:\\m\\p.pcm";
    yrtest::WriteAll(N(path), Bytes(10, 0xD5));
    ASSERT_EQ(YR_StartPlayFile(7, path, 0, 0, 0), 0);
    ASSERT_EQ(YR_StartDetectDTMF(7, 0), 0);
    // Takes the lines of the two starts, so that the front and back checked below come from the
    // closing alone.
    NewLines(7);
    ASSERT_EQ(YR_CloseSystem(), 0);
    EXPECT_EQ(Flags(7), yr::kFlagInit);
    EXPECT_TRUE(Ch(7).play.hChPlayFile == nullptr);
    const auto lines = NewLines(7);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "YR_StopAllOperate");
    EXPECT_EQ(lines.back(), "YR_StopAllOperate ok");
    // The last channel is stopped too, although nothing was running on it.
    EXPECT_TRUE(Logged(299, "YR_StopAllOperate ok"));
    EXPECT_EQ(yr::gtCardInfo[0].handle, 0u);
    EXPECT_EQ(yr::GetEnv()->GetSharedOpen(), 0);
    EXPECT_FALSE(yr::LibraryIsOpen());
    EXPECT_EQ(YR_StartDetectDialTone(7, 0), -1);
    EXPECT_EQ(YR_CloseSystem(), -1);
    EXPECT_TRUE(Logged(0, "YR_CloseSystem device no open"));
    EXPECT_EQ(YR_InitializeWrite(), 0);  // and it opens again
}

TEST_F(LegacyMaintenance, ProgramWrittenInPiecesAndReadBack) {
    char path[] = "C:\\m\\image.bin";
    Bytes image(10);
    // Every byte differs, so a piece sent twice, skipped or swapped cannot pass the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
    yrtest::WriteAll(N(path), image);
    EXPECT_EQ(YR_DownloadPrograme(0, path), -1);  // not open
    Open();
    EXPECT_EQ(YR_DownloadPrograme(0, path), -1);  // the inert card answers nothing

    FakeCardDriver driver;
    yr::SetCardDriverForTesting(&driver);
    ASSERT_EQ(YR_DownloadPrograme(0, path), 0);
    // All pieces are written before the first is read back. Ten bytes make two pieces, of 8 and 2.
    EXPECT_EQ(driver.codes, (std::vector<uint32_t>{yr::kCardWriteMemory, yr::kCardWriteMemory,
                                                   yr::kCardReadMemory, yr::kCardReadMemory}));
    // A write request is the address, low byte first, then the length, then the data. A read
    // request is the same three bytes without data.
    EXPECT_EQ(driver.inputs[0], (Bytes{0, 0, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(driver.inputs[1], (Bytes{8, 0, 2, 0xA8, 0xA9}));
    EXPECT_EQ(driver.inputs[2], (Bytes{0, 0, 8}));
    EXPECT_EQ(driver.inputs[3], (Bytes{8, 0, 2}));
    EXPECT_EQ(Bytes(driver.memory, driver.memory + 10), image);

    // A byte read back wrong, a card past the count, a missing file.
    driver.corrupt_read = true;
    EXPECT_EQ(YR_DownloadPrograme(0, path), -1);
    driver.corrupt_read = false;
    driver.codes.clear();
    EXPECT_EQ(YR_DownloadPrograme(300, path), -1);
    // The card number is checked before the driver is called at all.
    EXPECT_TRUE(driver.codes.empty());
    char missing[] = "C:\\m\\none.bin";
    EXPECT_EQ(YR_DownloadPrograme(0, missing), -1);
    EXPECT_EQ(YR_DownloadPrograme(0, nullptr), -1);

    // At most 6144 bytes of a longer image, at addresses up to 6136.
    Bytes big(7000, 0x3C);
    yrtest::WriteAll(N(path), big);
    driver.codes.clear();
    driver.inputs.clear();
    ASSERT_EQ(YR_DownloadPrograme(0, path), 0);
    // 6144 bytes in pieces of 8 make 768 writes and as many reads.
    EXPECT_EQ(driver.codes.size(), 2u * 768);
    // The last write: piece 767 starts at 767 * 8 = 6136, which is 0x17F8, sent as F8 17.
    EXPECT_EQ(driver.inputs[767],
              (Bytes{0xF8, 0x17, 8, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));
    // The first byte past the limit keeps its 0, though the image has 0x3C there.
    EXPECT_EQ(driver.memory[6144], 0);
}

TEST_F(LegacyMaintenance, UsbStatusFollowsTheErrorCounters) {
    EXPECT_EQ(YR_UsbWorkStatus(), -1);
    Open();
    EXPECT_EQ(YR_UsbWorkStatus(), 0);
    yr::gtCardInfo[2].usUsbErrors = 9;
    // Nine errors still count as working; the tenth changes the answer, for the card and for the
    // whole.
    EXPECT_EQ(YR_UsbWorkStatus(), 0);
    EXPECT_EQ(YR_UsbCardWorkStatus(2), 0);
    yr::gtCardInfo[2].usUsbErrors = 10;
    EXPECT_EQ(YR_UsbWorkStatus(), -1);
    EXPECT_EQ(YR_UsbCardWorkStatus(2), -1);
    EXPECT_EQ(YR_UsbCardWorkStatus(3), 0);
    yr::gtCardInfo[2].usUsbErrors = 0;
    yr::gusUsbErrors = 10;
    EXPECT_EQ(YR_UsbWorkStatus(), -1);
    // The common counter fails the overall status only; a single card is judged by its own
    // counter.
    EXPECT_EQ(YR_UsbCardWorkStatus(3), 0);
    EXPECT_EQ(YR_UsbCardWorkStatus(-1), -1);  // card 65535
}

TEST_F(LegacyMaintenance, CardMessageAsDecimalTexts) {
    // Six bytes hold the longest text expected here, "65535" and its end.
    char channel[6] = "x", code[6] = "x", data[6] = "x";
    Open();
    EXPECT_EQ(YR_GetCardMessage(0, channel, code, data), -1);  // only a started library has events
    ASSERT_EQ(YR_CloseSystem(), 0);
    ASSERT_EQ(YR_InitializeSystem(), 0u);
    const uint8_t byte = 0xFE;
    ASSERT_TRUE(yr::PutSockMsg(YR_SOCKET_ON_RING, 12, 1, &byte, "10.0.0.1", 12345));
    ASSERT_TRUE(yr::PutSockMsg(YR_SOCKET_ON_CONNECT, 0xFFFF, 0, nullptr, "10.0.0.1", 12345));
    EXPECT_EQ(YR_GetCardMessage(0, channel, code, data), 0);
    EXPECT_STREQ(channel, "12");
    EXPECT_STREQ(code, "16394");
    // The data byte is read as signed: 0xFE is 254 - 256 = -2.
    EXPECT_STREQ(data, "-2");
    // Null outputs are skipped, and the event is still taken from the queue, so the next call
    // finds nothing.
    EXPECT_EQ(YR_GetCardMessage(0, channel, nullptr, nullptr), 0);
    EXPECT_STREQ(channel, "65535");
    EXPECT_EQ(YR_GetCardMessage(0, channel, code, data), -1);
}

}  // namespace
