// Voice play and record on a channel: files positioned and cut, WAV headers
// completed, lists built, signal prompts chosen, the gain state prepared.
#include <atomic>
#include <thread>

#include "legacy/gain_state.h"
#include "legacy_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using yrtest::LegacyTest;

// Every test starts with the library open and all channels idle. The tests keep to different
// channel numbers, and the helpers take Windows paths and pass them through N() to reach the files
// on the host.
class LegacyVoice : public LegacyTest {
  protected:
    // The base set-up has to come first, since Open() works on what it prepares.
    void SetUp() override {
        LegacyTest::SetUp();
        Open();
    }
    void Put(const std::string &win, size_t n) {
        Bytes b(n);
        // The content repeats every 256 bytes, so byte 300 holds 44.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
        yrtest::WriteAll(N(win), b);
    }
    Bytes Get(const std::string &win) { return yrtest::ReadAll(N(win)); }
    // Copies the channel's list as far as usIndexCount. This is meaningful for file lists and
    // digit strings only; a signal play keeps its repeat count in the same field.
    std::vector<std::string> IndexList(int ch) {
        std::vector<std::string> out;
        for (int i = 0; i < Ch(ch).play.usIndexCount; ++i)
            out.push_back(Ch(ch).play.szIndexFile[i]);
        return out;
    }
    // Valid only while a file is playing on the channel, as the file pointer is null otherwise.
    int64_t PlayPosition(int ch) { return Ch(ch).play.hChPlayFile->Tell(); }
};

// The part kept is the smaller of offset and file size: offset 400 of 1000 bytes keeps 400, and
// offset 5000 keeps 1000 without stretching the file. Recording then continues from that end.
TEST_F(LegacyVoice, RecordFileCutAtTheOffsetInsideTheFile) {
    struct Row {
        uint32_t offset;
        size_t kept;
    };
    for (const Row &r :
         {Row{400, 400}, Row{0, 0}, Row{999, 999}, Row{1000, 1000}, Row{5000, 1000}}) {
        SCOPED_TRACE(r.offset);
        char path[] = "C:\\rec\\a.pcm";
        // Written anew for each row, because the row before has cut it.
        Put(path, 1000);
        ASSERT_EQ(YR_StartRecordFile(1, path, r.offset, 0, 0), 0);
        EXPECT_EQ(Get(path).size(), r.kept);
        EXPECT_EQ(Ch(1).rec.hChRecFile->Tell(), static_cast<int64_t>(r.kept));
        ASSERT_EQ(YR_StopRecordVoice(1), 0);
        EXPECT_EQ(Get(path).size(), r.kept);
        EXPECT_TRUE(Ch(1).rec.hChRecFile == nullptr);
    }
    // A missing file would be created, but a missing folder is not, so this start fails and must
    // leave the channel idle.
    char missing[] = "C:\\no\\such\\a.pcm";
    EXPECT_EQ(YR_StartRecordFile(1, missing, 0, 0, 0), -1);
    EXPECT_TRUE(Logged(1, "YR_StartRecordFile create file  C:\\no\\such\\a.pcm error"));
    EXPECT_EQ(Flags(1), yr::kFlagInit);
}

TEST_F(LegacyVoice, WavRecordHeaderCompletedByTheStop) {
    struct Row {
        int16_t format;
        yr::WavKind kind;
        size_t header;
    };
    const Row rows[] = {{yr::kVoiceAlaw, yr::WavKind::kAlaw, 58},
                        {yr::kVoiceGsm, yr::WavKind::kGsm, 60}};
    // Starting a recording does not create the folder, so it has to exist first.
    std::filesystem::create_directories(N("C:\\rec"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.header);
        SetFormat(r.format);
        char path[] = "C:\\rec\\w.wav";
        ASSERT_EQ(YR_StartRecordWaveFile(2, path, 0, 0, 0), 0);
        // The header is already in the file when the start returns, and the position is just
        // behind it, where the voice data will go.
        EXPECT_EQ(Get(path).size(), r.header);
        EXPECT_EQ(Ch(2).rec.hChRecFile->Tell(), static_cast<int64_t>(r.header));
        // The format changing meanwhile does not change the header.
        SetFormat(r.format == yr::kVoiceAlaw ? yr::kVoiceGsm : yr::kVoiceAlaw);
        ASSERT_EQ(YR_StopRecordVoice(2), 0);
        const Bytes file = Get(path);
        EXPECT_EQ(file, audiotest::Header(r.kind, 0u));
        // The size field at byte 4 leaves out the first 8 bytes of the file: 58 - 8 = 50 for
        // A-law, 60 - 8 = 52 for GSM.
        EXPECT_EQ(audiotest::U32At(file, 4), r.header - 8);
        // Emptied so that the next row's header can only come from its own start.
        yrtest::WriteAll(N(path), {});
    }
    // Into an existing file at an offset: the header rewritten, the rest cut.
    SetFormat(yr::kVoiceAlaw);
    char path[] = "C:\\rec\\old.wav";
    Put(path, 200);
    ASSERT_EQ(YR_StartRecordWaveFile(2, path, 10, 0, 0), 0);
    // The offset counts voice data behind the header: 58 + 10 = 68 bytes remain of 200.
    EXPECT_EQ(Get(path).size(), 68u);
    ASSERT_EQ(YR_StopRecordVoice(2), 0);
    const Bytes file = Get(path);
    ASSERT_EQ(file.size(), 68u);
    // The ten old data bytes that were kept are counted in the completed header.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 58), audiotest::Header(yr::WavKind::kAlaw, 10u));
}

TEST_F(LegacyVoice, PlayPositionsByFormat) {
    char path[] = "C:\\play\\p.wav";
    Put(path, 1000);
    struct Row {
        const char *what;
        int16_t format;
        bool wav;
        uint32_t offset;
        int64_t at;
    };
    // Offsets count data, so a WAV play adds its header: 58 + 10 = 68 for A-law. GSM is also
    // rounded down to whole 65-byte blocks: 140 holds two, giving 130, and 100 holds one, giving
    // 60 + 65 = 125 in a WAV file. A-law and ADPCM files start at the exact byte.
    const Row rows[] = {
        {"GSM WAV", yr::kVoiceGsm, true, 100, 125},
        {"A-law WAV", yr::kVoiceAlaw, true, 10, 68},
        {"GSM file", yr::kVoiceGsm, false, 140, 130},
        {"A-law file", yr::kVoiceAlaw, false, 140, 140},
        {"ADPCM file", yr::kVoiceAdpcm, false, 7, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetFormat(r.format);
        const int16_t rc = r.wav ? YR_StartPlayWavFile(3, path, r.offset, 5, -2)
                                 : YR_StartPlayFile(3, path, r.offset, 5, -2);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(PlayPosition(3), r.at);
        EXPECT_EQ(Ch(3).play.usPlayKind, r.wav ? yr::kPlayWav : yr::kPlayFile);
        EXPECT_EQ(Ch(3).play.pPlayUser, 5u);
        EXPECT_EQ(Ch(3).play.sPlayOption, -2);
        EXPECT_EQ(Ch(3).play.ucRunning[0], 1);
        // Starts at 77 so that the 0 is seen to be written by the call.
        uint32_t length = 77;
        EXPECT_EQ(YR_GetPlayLength(3, &length), 0);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(YR_StartPlayBuffer(3, nullptr, 0, 0, 0), -1);
        ASSERT_EQ(YR_StopPlayVoice(3), 0);
    }
    // ADPCM can be played from a plain file, as in the last row, but not as WAV.
    SetFormat(yr::kVoiceAdpcm);
    EXPECT_EQ(YR_StartPlayWavFile(3, path, 0, 0, 0), -1);
    EXPECT_TRUE(Logged(3, "YR_StartPlayWavFile rate error"));
    char missing[] = "C:\\play\\none.pcm";
    EXPECT_EQ(YR_StartPlayFile(3, missing, 0, 0, 0), -1);
    EXPECT_TRUE(Logged(3, "YR_StartPlayFile open file C:\\play\\none.pcm error"));
    EXPECT_EQ(Flags(3), yr::kFlagInit);
}

TEST_F(LegacyVoice, CircleBuffersUseWholeVoiceBlocks) {
    SetFormat(yr::kVoiceAlaw);  // blocks of 4000
    uint8_t buffer[16];
    // One byte short of a block leaves no whole block, so the start is refused with only its name
    // logged.
    EXPECT_EQ(YR_StartPlayCircleBuffer(4, buffer, 3999, 0), -1);
    EXPECT_EQ(NewLines(4), std::vector<std::string>{"YR_StartPlayCircleBuffer"});
    EXPECT_EQ(YR_StartRecordCircleBuffer(4, buffer, 3999, 0), -1);
    EXPECT_EQ(Flags(4), yr::kFlagInit);
    // Sizes are rounded down to whole blocks: 9999 gives 2 * 4000 = 8000, and 12001 below gives 3
    // * 4000 = 12000.
    ASSERT_EQ(YR_StartPlayCircleBuffer(4, buffer, 9999, 0), 0);
    EXPECT_EQ(Ch(4).play.ulCircleSize, 8000u);
    EXPECT_EQ(Ch(4).play.pPlayUser, 0u);
    ASSERT_EQ(YR_StartRecordCircleBufferEvent(4, buffer, 12001, 0, 11, 22), 0);
    EXPECT_EQ(Ch(4).rec.ulRecCircleSize, 12000u);
    EXPECT_EQ(Ch(4).rec.usRecKind, yr::kRecordCircleEvent);
    EXPECT_EQ(Ch(4).rec.ulCircleEvent[0], 11u);
    EXPECT_EQ(Ch(4).rec.ulCircleEvent[1], 22u);
    // Play and record are separate states of a channel, so both can run at once.
    EXPECT_EQ(Flags(4), yr::kFlagInit | yr::kFlagPlaying | yr::kFlagRecording);
    uint32_t length = 9;
    EXPECT_EQ(YR_GetRecordLength(4, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(YR_GetRecordLength(4, nullptr), -1);
}

TEST_F(LegacyVoice, IndexFileListHoldsWhatFitsAndRefusesTheRest) {
    // An entry has room for 128 characters with the ending zero, so 127 is the longest path that
    // fits. A refused path must not use up an entry.
    std::string ok(127, 'a'), too_long(128, 'b');
    EXPECT_EQ(YR_AddPlayIndexFile(5, ok.data()), 0);
    EXPECT_EQ(YR_AddPlayIndexFile(5, too_long.data()), -1);
    EXPECT_TRUE(Logged(5, "YR_AddPlayIndexFile path too long"));
    EXPECT_EQ(IndexList(5), std::vector<std::string>{ok});
    // 63 more paths after the first fill the 64 entries, so the last one accepted is number 63.
    for (int i = 1; i < 64; ++i) {
        std::string p = "C:\\i\\" + std::to_string(i);
        ASSERT_EQ(YR_AddPlayIndexFile(5, p.data()), 0);
    }
    std::string extra = "C:\\i\\65";
    EXPECT_EQ(YR_AddPlayIndexFile(5, extra.data()), -1);
    EXPECT_TRUE(Logged(5, "YR_AddPlayIndexFile file number max"));
    EXPECT_EQ(IndexList(5).size(), 64u);
    EXPECT_EQ(IndexList(5).back(), "C:\\i\\63");

    ASSERT_EQ(YR_StartPlayIndexFile(5, 3), 0);
    EXPECT_EQ(Ch(5).play.usPlayKind, yr::kPlayIndexFiles);
    EXPECT_EQ(Ch(5).play.pPlayUser, yr::kNoUserValue);
    // The list is full as well at this point, but the log says "playing", so that test comes
    // before the one for space.
    EXPECT_EQ(YR_AddPlayIndexFile(5, extra.data()), -1);
    EXPECT_TRUE(Logged(5, "YR_AddPlayIndexFile playing"));
    EXPECT_EQ(YR_InitPlayIndexFile(5), -1);
    ASSERT_EQ(YR_StopPlayVoice(5), 0);
    // The list outlives its play.
    EXPECT_EQ(IndexList(5).size(), 64u);
    ASSERT_EQ(YR_InitPlayIndexFile(5), 0);
    // With the list emptied, there is nothing to play and the start is refused.
    EXPECT_EQ(YR_StartPlayIndexFile(5, 0), -1);
}

TEST_F(LegacyVoice, IndexBufferListIsSharedAndBounded) {
    // Neither this call nor the adding takes a channel: there is one list for the library, and its
    // errors are logged on channel 0.
    ASSERT_EQ(YR_InitPlayIndexBuffer(), 0);
    EXPECT_EQ(YR_StartPlayIndexBuffer(6, 1, 1, 0), -1);  // empty list
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(YR_AddPlayIndexBuffer(i, i), 0);
    EXPECT_EQ(YR_AddPlayIndexBuffer(1, 1), -1);
    EXPECT_TRUE(Logged(0, "YR_AddPlayIndexBuffer file number max"));
    // A value of 0 and a width of 0 are each refused, and neither attempt leaves the channel
    // marked as playing.
    EXPECT_EQ(YR_StartPlayIndexBuffer(6, 0, 1, 0), -1);
    EXPECT_EQ(YR_StartPlayIndexBuffer(6, 1, 0, 0), -1);
    EXPECT_EQ(Flags(6), yr::kFlagInit);
    ASSERT_EQ(YR_StartPlayIndexBuffer(6, 9, 4, 0), 0);
    EXPECT_EQ(Ch(6).play.usPlayKind, yr::kPlayIndexBuffers);
    EXPECT_EQ(Ch(6).play.ulIndexValue, 9u);
    EXPECT_EQ(Ch(6).play.usIndexWidth, 4);
    EXPECT_EQ(YR_StartPlayIndexBuffer(7, 9, 4, 0), 0);  // every channel reads the one list
}

TEST_F(LegacyVoice, DtmfStringBecomesAListOfPromptFiles) {
    const std::string dir = "C:\\Windows\\PcmVoice\\";
    struct Row {
        std::string digits;
        std::vector<std::string> files;
    };
    // Each known character adds one file: '#' is end.pcm, '*' is star.pcm and a comma is a pause.
    // Two pauses always close the list, so "12#" gives 3 + 2 = 5 entries. An unknown character
    // such as 'x' adds nothing, yet the play still starts with the pauses alone.
    const std::vector<Row> rows = {
        {"12#", {"pcm1.pcm", "pcm2.pcm", "end.pcm", "silence.pcm", "silence.pcm"}},
        {"x", {"silence.pcm", "silence.pcm"}},
        {"*a,D", {"star.pcm", "pcmA.pcm", "silence.pcm", "pcmD.pcm", "silence.pcm", "silence.pcm"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.digits);
        std::string digits = r.digits;
        ASSERT_EQ(YR_GenerateDTMFString(8, digits.data()), 0);
        std::vector<std::string> want;
        for (const auto &f : r.files) want.push_back(dir + f);
        EXPECT_EQ(IndexList(8), want);
        EXPECT_EQ(Ch(8).play.usPlayKind, yr::kPlayDtmfString);
        EXPECT_EQ(Flags(8), yr::kFlagInit | yr::kFlagPlaying);
        for (const auto &f : want) EXPECT_TRUE(yrtest::FileExists(N(f))) << f;
        // A second string during the play is refused, so the list being read is not replaced.
        std::string again = "1";
        EXPECT_EQ(YR_GenerateDTMFString(8, again.data()), -1);
        EXPECT_TRUE(Logged(8, "YR_GenerateDTMFString playing"));
        ASSERT_EQ(YR_StopPlayVoice(8), 0);
    }
    // 63 digits and the two pauses do not fit the 64 entries; 64 digits are too many.
    std::string many(63, '5'), too_many(64, '5');
    EXPECT_EQ(YR_GenerateDTMFString(8, many.data()), -1);
    EXPECT_TRUE(Logged(8, "YR_GenerateDTMFString file max error"));
    EXPECT_EQ(Flags(8), yr::kFlagInit);
    // Clears the log so the next check shows that 64 digits are refused before any reason is
    // logged, unlike the 63 above.
    NewLines(8);
    EXPECT_EQ(YR_GenerateDTMFString(8, too_many.data()), -1);
    EXPECT_EQ(NewLines(8), std::vector<std::string>{"YR_GenerateDTMFString"});
    // 62 digits and two pauses fill the 64 entries exactly.
    std::string fits(62, '5');
    EXPECT_EQ(YR_GenerateDTMFString(8, fits.data()), 0);
    EXPECT_EQ(IndexList(8).size(), 64u);
}

TEST_F(LegacyVoice, SignalTypeChoosesThePromptFile) {
    struct Row {
        uint16_t c, d;
        int64_t bytes;  // of the prompt file that plays
    };
    // Both numbers of a pair decide the prompt: 350 with 350 plays the file of 5601 bytes, while
    // 350 with 700 falls to the 16000-byte file, as does 1000 with 1. The files are told apart by
    // size alone.
    const Row rows[] = {{1000, 0, 40000}, {1000, 5000, 40007}, {1000, 1, 16000},
                        {350, 350, 5601}, {700, 700, 11202},   {350, 700, 16000}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.c * 10000 + r.d);
        ASSERT_EQ(YR_StartGenerateSignal(9, 1, 2, r.c, r.d, 3, 0), 0);
        EXPECT_EQ(Ch(9).play.hChPlayFile->Size(), r.bytes);
        EXPECT_EQ(Ch(9).play.usIndexCount, 3);  // the repeat count
        EXPECT_EQ(Ch(9).play.usPlayKind, yr::kPlaySignal);
        ASSERT_EQ(YR_StopGenerateSignal(9), 0);
    }
    EXPECT_EQ(YR_StartPlaySignal(9, 0, 0, 0), -1);
    EXPECT_TRUE(Logged(9, "YR_StartPlaySignal totaltimes error"));
    // Signal 3 plays busy2.pcm. The file is opened by the start itself, so its absence is reported
    // at once and the channel stays idle.
    std::filesystem::remove(N("C:\\Windows\\PcmVoice\\busy2.pcm"));
    EXPECT_EQ(YR_StartPlaySignal(9, 3, 1, 0), -1);
    EXPECT_TRUE(Logged(9, "YR_StartPlaySignal file error"));
    EXPECT_EQ(Flags(9), yr::kFlagInit);
}

TEST_F(LegacyVoice, RecordStartPreparesTheGainState) {
    ASSERT_EQ(YR_SetRecordAgcPar(10, 1, 1000, -2, 300, 4), 0);
    uint8_t buffer[8];
    ASSERT_EQ(YR_StartRecordBuffer(10, buffer, 8, 100, 0), 0);
    const uint8_t *s = yr::gtChannelGain[10].ucAgcState;
    // The parameters are stored as 16-bit values, low byte first: 1000 is E8 03, -2 is FE FF, 300
    // is 2C 01 and 4 is 04 00. The rest of the state is cleared.
    EXPECT_EQ(Bytes(s, s + 12), (Bytes{0xE8, 0x03, 0xFE, 0xFF, 0x2C, 0x01, 4, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Bytes(s + 12, s + yr::kAgcStateSize), Bytes(yr::kAgcStateSize - 12, 0));
    EXPECT_EQ(Ch(10).rec.ulRecLimit, 100u);
    // The third argument is a starting offset into the buffer, and the limit of 100 is kept as
    // given.
    EXPECT_EQ(Ch(10).rec.pRecBuf, buffer + 8);
    // Whatever the enable field says.
    ASSERT_EQ(YR_StopRecordVoice(10), 0);
    ASSERT_EQ(YR_SetRecordAgcPar(10, 0, 0, 0, 0, 0), 0);
    // Fills the state with a value no start writes here, so that bytes left untouched would show.
    // Byte 0 must be E8 again although every parameter is now 0, and byte 20 must be cleared.
    std::memset(yr::gtChannelGain[10].ucAgcState, 0x77, yr::kAgcStateSize);
    ASSERT_EQ(YR_StartRecordCircleBuffer(10, buffer, 64000, 0), 0);
    EXPECT_EQ(s[0], 0xE8);
    EXPECT_EQ(s[20], 0);
}

TEST_F(LegacyVoice, StopAllOperateEndsEverything) {
    // Only the play file is put in place; the recording creates its own.
    char play[] = "C:\\a\\p.pcm", rec[] = "C:\\a\\r.pcm";
    Put(play, 10);
    ASSERT_EQ(YR_StartPlayFile(11, play, 0, 0, 0), 0);
    ASSERT_EQ(YR_StartRecordFile(11, rec, 0, 0, 0), 0);
    ASSERT_EQ(YR_StartDetectDTMF(11, 0), 0);
    ASSERT_EQ(YR_StartDetectCallerID(11), 0);
    ASSERT_EQ(YR_StartDetectBusyTone(11, 0), 0);
    ASSERT_EQ(YR_StartDetectSilence(11, 1), 0);
    ASSERT_EQ(YR_StartDetectTrunkPolarity(11), 0);
    ASSERT_EQ(YR_StartTimeOut(11, 100), 0);
    ASSERT_EQ(YR_StopAllOperate(11), 0);
    EXPECT_EQ(Flags(11), yr::kFlagInit);
    // Flags, detection mask and timer are kept apart, so each has to be checked to know that
    // everything ended.
    EXPECT_EQ(Mask(11), 0);
    EXPECT_EQ(Ch(11).usTimerActive, 0);
    EXPECT_TRUE(Ch(11).play.hChPlayFile == nullptr);
    EXPECT_TRUE(Ch(11).rec.hChRecFile == nullptr);
}

TEST_F(LegacyVoice, ConcurrencyOneOfManyStartsWins) {
    char path[] = "C:\\a\\c.pcm";
    Put(path, 10);
    // A race may not show in a single try, so eight threads compete in each of 20 rounds.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // Exactly one start may find the channel idle and claim it; the other seven must
                // be refused without disturbing the winner's open file.
                if (YR_StartPlayFile(12, path, 0, 0, 0) == 0) ++started;
            });
        // Joined before the count is read and before the locals captured by reference go out of
        // scope.
        for (auto &t : threads) t.join();
        EXPECT_EQ(started.load(), 1);
        EXPECT_TRUE(Ch(12).play.hChPlayFile != nullptr);
        // Frees the channel, without which no start of the next round could win.
        ASSERT_EQ(YR_StopPlayVoice(12), 0);
    }
}

}  // namespace
