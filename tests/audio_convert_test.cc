/*
 * Runs the calls that convert recordings between A-law, 16-bit WAV and ADPCM, and the one that
 * puts a WAV header in front of raw G.729, on files on disk. A test writes a source with Put,
 * makes the call, then reads the destination back and compares it with bytes built by the
 * in-memory codecs and the header builder. Read and write faults come from swapping in a test
 * environment, which has to be taken out again after the call. The failure rules differ: a
 * converter that fails leaves no destination, while the header call can leave a partial one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/adpcm.h"
#include "audio/g711.h"
#include "audio/voice_format.h"
#include "audio/wav_header.h"
#include "audio_test_util.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/env.h"
#include "test_util.h"
#include "yrsocket.h"

namespace {

using namespace audiotest;

class AudioConvert : public AudioFileTest {
  protected:
    // Takes both paths by value because YR_AddWavHeader wants writable char pointers; the copies
    // supply such buffers and keep the caller's strings untouched.
    static int32_t AddHeader(std::string src, std::string dst) {
        return YR_AddWavHeader(src.data(), dst.data());
    }
};

TEST_F(AudioConvert, AlawToWaveWritesHeaderAndSamples) {
    // Around the 16000-byte read: one short read, an exact multiple, a spill.
    for (size_t n : {1u, 1999u, 15999u, 16000u, 32000u, 32001u}) {
        SCOPED_TRACE(n);
        const Bytes src = Pattern(n);
        Put("C:\\in.raw", src);
        ASSERT_EQ(Run(YR_AlawToWave, "C:\\in.raw", "C:\\out.wav"), 0);
        const Bytes out = Get("C:\\out.wav");
        // The header is 44 bytes and every A-law byte becomes a two-byte sample, so 1999 bytes in
        // give 44 + 3998 = 4042 out.
        ASSERT_EQ(out.size(), 44 + 2 * n);
        EXPECT_TRUE(yr::HasPcmWavTags(out.data(), out.size()));
        // The RIFF length leaves out its own tag and length field, the first 8 bytes: 44 - 8 = 36,
        // plus the sample bytes.
        EXPECT_EQ(U32At(out, 4), 36 + 2 * n);
        EXPECT_EQ(U32At(out, 40), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            // Samples are stored low byte first. The cast brings back the sign: bytes FF FF join
            // to 65535 and become -1.
            const int16_t s = static_cast<int16_t>(out[44 + 2 * i] | out[45 + 2 * i] << 8);
            // An assert, so that a shifted file stops at its first wrong sample instead of
            // reporting thousands.
            ASSERT_EQ(s, yr::AlawToSample(src[i])) << i;
        }
        EXPECT_EQ(Get("C:\\in.raw"), src);
    }
}

TEST_F(AudioConvert, LongerOldDestinationIsCut) {
    Put("C:\\in.raw", Pattern(10));
    Put("C:\\out.wav", Bytes(10000, 0x11));
    ASSERT_EQ(Run(YR_AlawToWave, "C:\\in.raw", "C:\\out.wav"), 0);
    // 44 header bytes plus 2 * 10 sample bytes. A destination opened without truncation would
    // still be 10000 long.
    EXPECT_EQ(Get("C:\\out.wav").size(), 64u);

    Put("C:\\out.adp", Bytes(10000, 0x11));
    ASSERT_EQ(Run(YR_AlawToAdpcm, "C:\\in.raw", "C:\\out.adp"), 0);
    // ADPCM packs two samples into a byte, so 10 A-law bytes shrink to 5.
    EXPECT_EQ(Get("C:\\out.adp").size(), 5u);
}

TEST_F(AudioConvert, WaveToAlawSkipsHeaderAndDropsOddByte) {
    std::vector<int16_t> samples(2000);
    // The unsigned arithmetic may wrap; the cast keeps the low 16 bits, so the values sweep the
    // whole sample range. Index 0 gives -30000, and index 65 gives 33505, which becomes -32031.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 977 - 30000);
    samples.push_back(-1);
    samples.push_back(32767);
    // A stale length in the header does not matter: readers skip 44 bytes.
    Bytes wav = PcmWav(samples, 0);
    wav.push_back(0x7F);  // odd byte at the end
    Put("C:\\in.wav", wav);
    ASSERT_EQ(Run(YR_WaveToAlaw, "C:\\in.wav", "C:\\out.alw"), 0);
    // One code per whole sample, 2002 in all. The odd byte has no partner and must not add a code.
    Bytes expected;
    for (int16_t s : samples) expected.push_back(yr::SampleToAlaw(s));
    EXPECT_EQ(Get("C:\\out.alw"), expected);

    // A bare 44-byte header is a valid recording without samples: the call succeeds and creates an
    // empty file, where a source of 43 bytes is refused.
    Put("C:\\empty.wav", PcmWav({}, 0));
    ASSERT_EQ(Run(YR_WaveToAlaw, "C:\\empty.wav", "C:\\empty.alw"), 0);
    EXPECT_TRUE(Has("C:\\empty.alw"));
    EXPECT_TRUE(Get("C:\\empty.alw").empty());
}

TEST_F(AudioConvert, AdpcmConversionsKeepOneStateAcrossBlocks) {
    // Lengths around the 2048-byte and 1024-byte blocks, odd ones included.
    for (size_t n : {0u, 1u, 5u, 1024u, 2048u, 5001u}) {
        SCOPED_TRACE(n);
        const Bytes alaw = Pattern(n, 7);
        std::vector<int16_t> pcm(n);
        yr::AlawToLinear(alaw.data(), n, pcm.data(), n);
        // One encoder state covers the whole input. A converter that started a new state at a
        // block edge would match this only up to the end of its first block.
        yr::AdpcmState enc;
        // An odd last sample cannot fill a byte and is dropped: 5 samples give 2 bytes, and 1
        // sample gives none.
        Bytes adpcm(n / 2);
        yr::LinearToAdpcm(enc, pcm.data(), n, adpcm.data(), adpcm.size());

        Put("C:\\in.alw", alaw);
        ASSERT_EQ(Run(YR_AlawToAdpcm, "C:\\in.alw", "C:\\out.adp"), 0);
        EXPECT_EQ(Get("C:\\out.adp"), adpcm);

        const Bytes codes = Pattern(n, 9);
        std::vector<int16_t> dec(2 * n);
        // Decoding starts from a fresh state of its own, since the codes are unrelated to what was
        // encoded above.
        yr::AdpcmState d;
        yr::AdpcmToLinear(d, codes.data(), n, dec.data(), dec.size());
        // Each ADPCM byte decodes to two samples and each sample takes one A-law byte, so 5001
        // bytes in give 10002 out.
        Bytes back(2 * n);
        yr::LinearToAlaw(dec.data(), dec.size(), back.data(), back.size());

        Put("C:\\in.adp", codes);
        ASSERT_EQ(Run(YR_AdpcmToAlaw, "C:\\in.adp", "C:\\out.alw"), 0);
        EXPECT_EQ(Get("C:\\out.alw"), back);
    }
}

TEST_F(AudioConvert, RefusalsCreateNoDestination) {
    Bytes wav = PcmWav({1, 2, 3}, 6);
    Bytes not_riff = wav;
    // Offset 3 is the last letter of "RIFF", so a check of fewer than four bytes would let this
    // file through.
    not_riff[3] = 'X';
    Bytes not_fmt = wav;
    // Offset 15 is the space that ends "fmt ", the last byte of the tag that starts at offset 8.
    not_fmt[15] = '_';
    // A LIST chunk before the data moves the "data" tag off offset 36.
    Bytes list = wav;
    std::memcpy(&list[36], "LIST", 4);
    const struct {
        const char *name;
        Converter fn;
        bool exists;
        Bytes src;
    } cases[] = {
        {"A-law to WAV, empty source", YR_AlawToWave, true, {}},
        {"A-law to WAV, missing source", YR_AlawToWave, false, {}},
        {"WAV to A-law, 43 bytes", YR_WaveToAlaw, true, Bytes(wav.begin(), wav.begin() + 43)},
        {"WAV to A-law, no RIFF", YR_WaveToAlaw, true, not_riff},
        {"WAV to A-law, no WAVEfmt", YR_WaveToAlaw, true, not_fmt},
        {"WAV to A-law, data not at 36", YR_WaveToAlaw, true, list},
        {"WAV to A-law, empty source", YR_WaveToAlaw, true, {}},
        {"A-law to ADPCM, missing source", YR_AlawToAdpcm, false, {}},
        {"ADPCM to A-law, missing source", YR_AdpcmToAlaw, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the source of the row before, or a "missing source" row would find it and convert
        // it. Removing a file that is not there is no error.
        std::filesystem::remove(N("C:\\src"));
        if (c.exists) Put("C:\\src", c.src);
        EXPECT_EQ(Run(c.fn, "C:\\src", "C:\\dst"), -1);
        // The destination is not cleared between rows, so one left by a refused call would also
        // fail the rows after it.
        EXPECT_FALSE(Has("C:\\dst"));
    }
}

TEST_F(AudioConvert, ClosedLibraryRefusesCheckedCalls) {
    // Both sources are valid, which leaves the closed library as the only reason for a refusal.
    Put("C:\\in.raw", Pattern(100));
    Put("C:\\in.wav", PcmWav({1, 2, 3, 4}, 8));
    Close();
    EXPECT_EQ(Run(YR_AlawToWave, "C:\\in.raw", "C:\\a.wav"), -1);
    EXPECT_EQ(Run(YR_WaveToAlaw, "C:\\in.wav", "C:\\b.alw"), -1);
    EXPECT_FALSE(Has("C:\\a.wav"));
    EXPECT_FALSE(Has("C:\\b.alw"));
    const int16_t before = yr::VoiceCompress.load();
    // Picks a valid code that differs from the current one; setting the same code again would hide
    // a store made in spite of the refusal.
    EXPECT_EQ(YR_SetVoiceCompress(before == 0 ? 1 : 0), -1);
    EXPECT_EQ(yr::VoiceCompress.load(), before);
    // The ADPCM converters do not check.
    EXPECT_EQ(Run(YR_AlawToAdpcm, "C:\\in.raw", "C:\\c.adp"), 0);
    // Feeds on the file made by the call above, so the two calls must stay in this order.
    EXPECT_EQ(Run(YR_AdpcmToAlaw, "C:\\c.adp", "C:\\d.alw"), 0);
}

TEST_F(AudioConvert, FailuresDeleteDestinationAndKeepSource) {
    const Bytes alaw = Pattern(5000);
    // Longer than two of YR_AlawToWave's reads.
    const Bytes long_alaw = Pattern(40000);
    const Bytes wav = PcmWav(std::vector<int16_t>(3000, -1234), 6000);
    Put("C:\\in.raw", alaw);
    Put("C:\\long.raw", long_alaw);
    Put("C:\\in.wav", wav);
    // Reads and write_budget hold -1 where that kind of fault is not wanted. Budgets are chosen to
    // end on a given block: 44 + 32000 lets the header and the first 16000 A-law bytes through,
    // and 8192 of the 10000 bytes made from 5000 ADPCM bytes leaves only the end to fail. For a
    // WAV source the first good read is the header.
    const struct {
        const char *name;
        Converter fn;
        const char *src;
        const char *faulty;    // the file that fails
        int reads;             // good reads before one fails
        int64_t write_budget;  // bytes written before a write fails
    } cases[] = {
        {"header write", YR_AlawToWave, "C:\\in.raw", "C:\\out", -1, 0},
        {"second block write", YR_AlawToWave, "C:\\long.raw", "C:\\out", -1, 44 + 32000},
        {"second block read", YR_AlawToWave, "C:\\long.raw", "C:\\long.raw", 1, -1},
        {"block read after header", YR_WaveToAlaw, "C:\\in.wav", "C:\\in.wav", 1, -1},
        {"block write", YR_WaveToAlaw, "C:\\in.wav", "C:\\out", -1, 1000},
        {"block write", YR_AlawToAdpcm, "C:\\in.raw", "C:\\out", -1, 1024},
        {"first read", YR_AdpcmToAlaw, "C:\\in.raw", "C:\\in.raw", 0, -1},
        {"last block write", YR_AdpcmToAlaw, "C:\\in.raw", "C:\\out", -1, 8192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Put("C:\\out", Bytes(50, 1));  // an older file is removed too
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(Run(c.fn, c.src, "C:\\out"), -1);
        // Taken out right after the call, so that the faults hit the converter alone and not the
        // checks or the next row's Put.
        yr::SetEnvForTesting(nullptr);
        EXPECT_FALSE(Has("C:\\out"));
    }
    // Compared after all the rows, including those where the source was the file that failed:
    // cleaning up must delete the destination only.
    EXPECT_EQ(Get("C:\\in.raw"), alaw);
    EXPECT_EQ(Get("C:\\long.raw"), long_alaw);
    EXPECT_EQ(Get("C:\\in.wav"), wav);
}

TEST_F(AudioConvert, SetVoiceCompressCodesAndBlockSizes) {
    // The rows depend on their order. A refused code must leave the block size of the last
    // accepted one, which is why the last three rows still expect the 500 set by code 5.
    const struct {
        int16_t code;
        int16_t result;
        uint32_t block;  // expected block size afterwards
    } cases[] = {
        {0, 0, 4000}, {1, 0, 2000}, {3, 0, 500},  {4, 0, 910},
        {5, 0, 500},  {2, -1, 500}, {6, -1, 500}, {-1, -1, 500},
    };
    for (const auto &c : cases) {
        const int16_t before = yr::VoiceCompress.load();
        EXPECT_EQ(YR_SetVoiceCompress(c.code), c.result) << c.code;
        // A refused call must leave the old code in place, so the value read just before the call
        // is the reference.
        EXPECT_EQ(yr::VoiceCompress.load(), c.result == 0 ? c.code : before) << c.code;
        EXPECT_EQ(yr::VoiceBlockSize.load(), c.block) << c.code;
    }
    // Each call logs its name and then its outcome, refused or not, so 8 rows give 16 lines in
    // call order.
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        expected.push_back("YR_SetVoiceCompress");
        expected.push_back(c.result == 0 ? "YR_SetVoiceCompress ok"
                                         : "YR_SetVoiceCompress rate error");
    }
    std::vector<std::string> logged;
    for (const std::string &m : LogMessages(root_, 0))
        if (m.rfind("YR_SetVoiceCompress", 0) == 0) logged.push_back(m);
    EXPECT_EQ(logged, expected);

    // The setting outlives a close and a new start.
    ASSERT_EQ(YR_SetVoiceCompress(4), 0);
    Close();
    Open();
    EXPECT_EQ(yr::VoiceCompress.load(), 4);
    EXPECT_EQ(yr::VoiceBlockSize.load(), 910u);
}

// Builds a file of the given size that begins like a WAV: "RIFF", four zero bytes, then at8, cut
// to the room left and followed by zeros. The size must be at least 8, because total - 8 is
// unsigned and would wrap.
Bytes RiffStart(const char *at8, size_t total) {
    Bytes b(total, 0);
    std::memcpy(b.data(), "RIFF", 4);
    std::memcpy(b.data() + 8, at8, std::min(std::strlen(at8), total - 8));
    return b;
}

TEST_F(AudioConvert, AddWavHeaderSourceChecks) {
    // The tag check needs 7 bytes from offset 8. A 14-byte file has only 6 there and fails as
    // unreadable, while 15 bytes are enough to compare, find no match and treat the file as raw.
    const struct {
        const char *name;
        Bytes src;
        int32_t result;
    } cases[] = {
        {"already WAV", RiffStart("WAVEfmt ", 44), YR_ADDWAV_ALREADY_WAVE},
        {"empty", {}, YR_ADDWAV_READ_FAILED},
        {"3 bytes", {1, 2, 3}, YR_ADDWAV_READ_FAILED},
        {"RIFF without 7 bytes at 8", RiffStart("WAVEfm", 14), YR_ADDWAV_READ_FAILED},
        {"lower-case tag is raw", RiffStart("wavefmt ", 44), YR_OK},
        {"RIFF with other bytes at 8 is raw", RiffStart("WAVEfmX", 15), YR_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by an earlier row would otherwise pass for one created by this call.
        std::filesystem::remove(N("C:\\out.wav"));
        Put("C:\\in.g729", c.src);
        EXPECT_EQ(AddHeader("C:\\in.g729", "C:\\out.wav"), c.result);
        EXPECT_EQ(Has("C:\\out.wav"), c.result == YR_OK);
        if (c.result == YR_OK) {
            // This header is 56 bytes long, and the source follows it whole even where it begins
            // with "RIFF": 44 bytes become 100.
            EXPECT_EQ(Get("C:\\out.wav").size(), 56 + c.src.size());
        }
    }
}

TEST_F(AudioConvert, AddWavHeaderWrapsRawG729) {
    // G.729 stores 80 samples in a 10-byte frame and only whole frames count: 4 bytes give 0, and
    // 2505 bytes give 250 * 80 = 20000.
    const struct {
        size_t n;
        uint32_t count;
    } cases[] = {{4, 0}, {10, 80}, {1024, 102 * 80}, {2505, 250 * 80}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        const Bytes src = Pattern(c.n, 3);
        Put("C:\\in.g729", src);
        Put("C:\\rec\\a\\b\\out.wav", Bytes(5000, 1));  // replaced, not reused
        ASSERT_EQ(AddHeader("C:\\in.g729", "C:\\rec\\a\\b\\out.wav"), YR_OK);
        const Bytes out = Get("C:\\rec\\a\\b\\out.wav");
        ASSERT_EQ(out.size(), 56 + c.n);
        Bytes header(out.begin(), out.begin() + 56);
        Bytes expected(56);
        yr::BuildWavHeader(yr::WavKind::kG729, static_cast<uint32_t>(c.n), expected.data(), 56);
        EXPECT_EQ(header, expected);
        // Checked against a literal count as well, since a mistake inside BuildWavHeader would
        // show up equally in both headers above.
        EXPECT_EQ(U32At(out, 44), c.count);
        // Bytes past the last whole frame are left out of the count but are still copied.
        EXPECT_EQ(Bytes(out.begin() + 56, out.end()), src);
    }
}

TEST_F(AudioConvert, AddWavHeaderCreatesFoldersAndCopiesTimes) {
    Put("C:\\in.g729", Pattern(30));
    // Entry 0 is the access time and entry 1 the modification time. They differ in seconds and in
    // nanoseconds, so swapped or rounded times are noticed.
    struct timespec ts[2] = {{1400000000, 123456789}, {1300000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, N("C:\\in.g729").c_str(), ts, 0), 0);
    const std::string dst = "C:\\d1\\d2\\d3\\d4\\out.wav";
    ASSERT_EQ(AddHeader("C:\\in.g729", dst), YR_OK);
    struct stat st;
    // Asks for the times without reading the file first, because a read could move the access
    // time.
    ASSERT_EQ(stat(N(dst).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 86);
    EXPECT_EQ(st.st_atim.tv_sec, ts[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, ts[0].tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, ts[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, ts[1].tv_nsec);
}

TEST_F(AudioConvert, AddWavHeaderOpenAndCreateFailures) {
    // The header call does not need an open library: the errors expected below are about the
    // files, not about the closed state.
    Close();
    // The file texts go to the log, never to the host's standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AddHeader("C:\\missing.g729", "C:\\out.wav"), YR_ERR_OPEN_FILE_FAILED);
    EXPECT_FALSE(Has("C:\\out.wav"));
    Put("C:\\in.g729", Pattern(30));
    Put("C:\\blocker", {1});  // a file where a folder should be
    // The folder cannot be made because a plain file holds its name, so the failure comes from
    // creating the destination although the source opens.
    EXPECT_EQ(AddHeader("C:\\in.g729", "C:\\blocker\\out.wav"), YR_ERR_CREATE_FILE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Keeps only the file errors and the call's own lines. Each failure must log the file text
    // first and the result name second.
    std::vector<std::string> lines;
    for (const std::string &l : LogMessages(root_, 999))
        if (l.find("File Error!") != std::string::npos || l.rfind("YR_AddWavHeader", 0) == 0)
            lines.push_back(l);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Open File Error! filename : C:\\missing.g729\n",
                                        "YR_AddWavHeader: YR_ERR_OPEN_FILE_FAILED\n",
                                        "Create File Error! filename : C:\\blocker\\out.wav\n",
                                        "YR_AddWavHeader: YR_ERR_CREATE_FILE_FAILED\n"}));
}

TEST_F(AudioConvert, AddWavHeaderReadAndWriteFailures) {
    const Bytes src = Pattern(3000);
    Put("C:\\in.g729", src);
    // The source is not a WAV, so its first read is the tag check and the second fetches the first
    // 1024 bytes. Two good reads therefore leave 56 + 1024 bytes behind. Unlike the converters,
    // this call keeps what it has written, down to an empty file when the header itself fails.
    const struct {
        const char *name;
        const char *faulty;
        int reads;
        int64_t write_budget;
        int32_t result;
        int64_t dst_size;  // what is left behind; -1 none
    } cases[] = {
        {"tag read", "C:\\in.g729", 0, -1, YR_ADDWAV_READ_FAILED, -1},
        {"header write", "C:\\out.wav", -1, 0, YR_ERR_ADD_WAVE_HEADER_FAILED, 0},
        {"copy read", "C:\\in.g729", 2, -1, YR_ADDWAV_READ_FAILED, 56 + 1024},
        {"copy write", "C:\\out.wav", -1, 56 + 1024, YR_ADDWAV_WRITE_FAILED, 56 + 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(N("C:\\out.wav"));
        auto &env = KeepEnv<FaultyEnv>(c.faulty, c.reads, c.write_budget);
        yr::SetEnvForTesting(&env);
        EXPECT_EQ(AddHeader("C:\\in.g729", "C:\\out.wav"), c.result);
        yr::SetEnvForTesting(nullptr);
        if (c.dst_size < 0) {
            EXPECT_FALSE(Has("C:\\out.wav"));
        } else {
            EXPECT_EQ(static_cast<int64_t>(Get("C:\\out.wav").size()), c.dst_size);
        }
    }
    EXPECT_EQ(Get("C:\\in.g729"), src);
}

// sox must read our WAV as the same samples it decodes from the raw A-law.
TEST_F(AudioConvert, SoxAgreesWithAlawToWave) {
    if (!yrtest::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    Bytes src;
    // Every A-law code appears four times before the noise. The total of 1024 + 20000 bytes also
    // takes the converter past its first 16000-byte read.
    for (int rep = 0; rep < 4; ++rep)
        for (int b = 0; b < 256; ++b) src.push_back(static_cast<uint8_t>(b));
    const Bytes noise = Pattern(20000, 5);
    src.insert(src.end(), noise.begin(), noise.end());
    Put("C:\\src.raw", src);
    ASSERT_EQ(Run(YR_AlawToWave, "C:\\src.raw", "C:\\ours.wav"), 0);

    const std::string raw = N("C:\\src.raw"), wav = N("C:\\ours.wav");
    // Raw A-law carries no description of itself, so rate, encoding, width and channel count must
    // be spelled out for sox.
    ASSERT_EQ(yrtest::RunCommand("sox -t raw -r 8000 -e a-law -b 8 -c 1 " + raw +
                                 " -t raw -e signed -b 16 " + N("C:\\ref.pcm")),
              0);
    ASSERT_EQ(yrtest::RunCommand("sox " + wav + " -t raw -e signed -b 16 " + N("C:\\ours.pcm")), 0);
    const Bytes ref = Get("C:\\ref.pcm");
    EXPECT_EQ(ref.size(), 2 * src.size());
    EXPECT_EQ(Get("C:\\ours.pcm"), ref);

    std::string info;
    // The four queries are chained so that their answers arrive in one string in a fixed order;
    // the third is the sample count, 21024 here.
    ASSERT_EQ(yrtest::RunCommand("sox --i -r " + wav + " && sox --i -c " + wav + " && sox --i -s " +
                                     wav + " && sox --i -e " + wav,
                                 &info),
              0);
    EXPECT_EQ(info, "8000\n1\n" + std::to_string(src.size()) + "\nSigned Integer PCM\n");

    // And a WAV made by sox comes back to the A-law it came from.
    ASSERT_EQ(yrtest::RunCommand("sox -t raw -r 8000 -e a-law -b 8 -c 1 " + raw +
                                 " -e signed -b 16 " + N("C:\\sox.wav")),
              0);
    ASSERT_EQ(Run(YR_WaveToAlaw, "C:\\sox.wav", "C:\\back.raw"), 0);
    // An exact match is possible because encoding a decoded A-law value gives back the code it
    // came from.
    EXPECT_EQ(Get("C:\\back.raw"), src);
}

}  // namespace
