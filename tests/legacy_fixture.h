// The legacy channels opened by YR_InitializeWrite on a fresh root, with the
// log readable by tag and a card driver a test can put in the inert one's
// place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/channel_gain.h"
#include "audio/prompts.h"
#include "audio/voice_format.h"
#include "audio_test_util.h"
#include "core/globals.h"
#include "core/log.h"
#include "legacy/channel_info.h"
#include "platform/card_driver.h"
#include "platform/path.h"
#include "test_util.h"
#include "yrsocket.h"

namespace yrtest {

// A driver with cards whose program memory is kept, and requests counted.
class FakeCardDriver : public yr::CardDriver {
  public:
    int cards = 300;            // indexes below this have a card
    bool answer = true;         // requests succeed
    bool corrupt_read = false;  // memory reads give one byte wrong
    std::vector<uint32_t> codes;
    std::vector<std::vector<uint8_t>> inputs;
    uint8_t memory[65536] = {};

    yr::CardHandle OpenCard(const char *guid, int index) override {
        EXPECT_STREQ(guid, yr::kCardInterfaceGuid);
        return index < cards ? static_cast<yr::CardHandle>(index + 100) : 0;
    }
    bool Control(yr::CardHandle, uint32_t code, const void *in, size_t in_len, void *out,
                 size_t out_len, uint32_t *error) override {
        const auto *bytes = static_cast<const uint8_t *>(in);
        codes.push_back(code);
        inputs.emplace_back(bytes, bytes + in_len);
        if (!answer) {
            *error = 31;
            return false;
        }
        const unsigned address = in_len >= 2 ? bytes[0] | (bytes[1] << 8) : 0;
        if (code == yr::kCardWriteMemory) std::memcpy(memory + address, bytes + 3, bytes[2]);
        if (code == yr::kCardReadMemory) {
            std::memcpy(out, memory + address, out_len);
            if (corrupt_read) static_cast<uint8_t *>(out)[0] ^= 1;
        }
        return true;
    }
};

class LegacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        yr::ResetLogForTesting();
        YR_SetBugMsg(1);
        saved_code_ = yr::VoiceCompress.load();
        saved_block_ = yr::VoiceBlockSize.load();
        yr::EnsureSystemFolders();
        yr::WritePromptFiles();
        // As at load.
        yr::ucSoftDecodeDtmf = 0;
        yr::ucSoftDecodeFsk = 0;
    }
    void TearDown() override {
        YR_CloseSystem();
        yr::SetCardDriverForTesting(nullptr);
        yr::gVoiceChannelCount = 0;
        yr::gusCardCount = yr::gusTotalChannelCount = 0;
        yr::VoiceCompress.store(saved_code_);
        yr::VoiceBlockSize.store(saved_block_);
        yr::ResetLogForTesting();
    }
    void Open() {
        ASSERT_EQ(YR_InitializeWrite(), 0);
        NewLines(0);  // its own lines
    }
    void SetType(int ch, uint16_t type) { yr::gusChannelType[ch] = type; }
    void SetFormat(int16_t code) { ASSERT_EQ(YR_SetVoiceCompress(code), 0); }
    yr::ChannelInfo &Ch(int ch) { return yr::gtChannelInfo[ch]; }
    uint16_t Flags(int ch) { return yr::gtChannelInfo[ch].usChannelFlags; }
    uint16_t Mask(int ch) { return yr::gtChannelInfo[ch].usToneMask; }
    std::vector<std::string> Lines(int tag) const { return audiotest::LogMessages(root_, tag); }
    // The lines of a tag written since the last call for that tag.
    std::vector<std::string> NewLines(int tag) {
        std::vector<std::string> all = Lines(tag);
        size_t &seen = seen_[tag];
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    bool Logged(int tag, const std::string &text) const {
        const auto lines = Lines(tag);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    std::string N(const std::string &win) const { return root_.Native(win); }

    TempRoot root_;
    std::map<int, size_t> seen_;
    int16_t saved_code_ = 0;
    uint32_t saved_block_ = 0;
};

}  // namespace yrtest
