#include "sim/activity.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace yrsim {

namespace {

namespace ev = wire::event;

const char *EventName(uint16_t code) {
    switch (code) {
        case ev::kCallIn:
            return "CALL_IN";
        case ev::kCallOut:
            return "CALL_OUT";
        case ev::kRecFile:
            return "REC_FILE";
        case ev::kCallInNoAnswer:
            return "CALL_IN_NO_ANSWER";
        case ev::kHookOff:
            return "HOOK_OFF";
        case ev::kHookOn:
            return "HOOK_ON";
        case ev::kRing:
            return "RING";
        case ev::kDtmf:
            return "DTMF";
        case ev::kCidFsk:
            return "CID_FSK";
        case ev::kRecording:
            return "RECORDING";
        case ev::kRecordIdle:
            return "RECORD_IDLE";
        case ev::kCidDtmf:
            return "CID_DTMF";
    }
    return "EVENT";
}

}  // namespace

LineActivity::LineActivity(Terminal &t, uint32_t seed, int lines)
    : t_(t), rng_(seed), lines_(static_cast<size_t>(std::clamp(lines, 1, Model::kChannels))) {
    auto now = Clock::now();
    for (size_t c = 0; c < lines_.size(); ++c) {
        PlanCall(static_cast<int>(c), lines_[c], now);
        lines_[c].due = now + Millis(Between(300, 6000));
    }
}

std::string LineActivity::Number() {
    std::string n = Between(0, 3) == 0 ? "0" : "1";
    int digits = n == "0" ? Between(9, 11) : 10;
    for (int i = 0; i < digits; ++i) n += static_cast<char>('0' + Between(0, 9));
    return n;
}

std::string LineActivity::RecordingName(int channel) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[96];
    // Backslashes, as the terminal names its files and the application passes them back.
    std::snprintf(name, sizeof name, "\\rec\\%04d%02d%02d\\%02d_%02d%02d%02d_%03d.pcm",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, channel, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, Between(0, 999));
    return name;
}

void LineActivity::PlanCall(int channel, Line &line, Clock::time_point now) {
    using LS = LineState;
    std::vector<Action> s;
    std::string number = Number();
    int kind = Between(0, 19);
    line.recording = RecordingName(channel);
    line.seconds = Between(4, 20);
    int talk_ms = line.seconds * 1000;

    if (kind < 15) {  // incoming
        bool answered = kind < 12;
        s.push_back({0, ev::kRing, "1", LS::kRinging});
        s.push_back({500, ev::kCidFsk, number, LS::kRinging});
        int rings = answered ? Between(1, 3) : Between(3, 5);
        for (int r = 2; r <= rings; ++r)
            s.push_back({4000, ev::kRing, std::to_string(r), LS::kRinging});
        if (!answered) {
            s.push_back({4000, ev::kCallInNoAnswer, number, LS::kIdle});
        } else {
            s.push_back({300, ev::kCallIn, number, LS::kRinging});
            s.push_back({Between(200, 1500), ev::kHookOff, "", LS::kOffHook});
            s.push_back({150, ev::kRecording, line.recording, LS::kRecording});
            int digits = Between(0, 3);
            for (int d = 0; d < digits; ++d)
                s.push_back({talk_ms / (digits + 2), ev::kDtmf,
                             std::string(1, "0123456789*#"[Between(0, 11)]), LS::kRecording});
            s.push_back({talk_ms / (digits + 2), ev::kHookOn, "", LS::kOffHook});
            s.push_back({100, ev::kRecFile, line.recording, LS::kIdle, true});
            s.push_back({50, ev::kRecordIdle, "", LS::kIdle});
        }
    } else {  // outgoing
        s.push_back({0, ev::kHookOff, "", LS::kOffHook});
        int wait = 1200;
        for (char d : number) {
            s.push_back({wait, ev::kDtmf, std::string(1, d), LS::kOffHook});
            wait = 180;
        }
        s.push_back({800, ev::kCallOut, number, LS::kOffHook});
        s.push_back({100, ev::kRecording, line.recording, LS::kRecording});
        s.push_back({talk_ms, ev::kHookOn, "", LS::kOffHook});
        s.push_back({100, ev::kRecFile, line.recording, LS::kIdle, true});
        s.push_back({50, ev::kRecordIdle, "", LS::kIdle});
    }
    line.script = std::move(s);
    line.next = 0;
    line.due = now + Millis(Between(5000, 30000));
}

std::vector<std::string> LineActivity::Step(Clock::time_point now) {
    std::vector<std::string> said;
    for (size_t c = 0; c < lines_.size(); ++c) {
        Line &line = lines_[c];
        while (line.next < line.script.size() && now >= line.due) {
            const Action &a = line.script[line.next];
            Bytes data(a.data.begin(), a.data.end());
            if (a.finishes_recording) {
                // A-law samples near silence, a second of them per second of talk.
                Bytes audio(static_cast<size_t>(line.seconds) * 8000);
                for (auto &b : audio) b = static_cast<uint8_t>(0xD5 ^ Between(0, 7));
                t_.AddFile(a.data, std::move(audio), static_cast<uint32_t>(std::time(nullptr)));
                recordings_.push_back(a.data);
                while (recordings_.size() > max_recordings) {
                    std::string old = recordings_.front();
                    recordings_.pop_front();
                    t_.EditModel([&](Model &m) { m.RemoveFile(old); });
                }
            }
            LineState st = a.state;
            t_.EditModel([&](Model &m) { m.lines[c] = st; });
            t_.SendEvent(a.code, static_cast<uint16_t>(c), data);
            said.push_back(t_.endpoint() + " ch" + std::to_string(c) + " " + EventName(a.code) +
                           (a.data.empty() ? "" : " " + a.data));
            if (++line.next < line.script.size())
                line.due += Millis(line.script[line.next].after_ms);
        }
        if (line.next >= line.script.size()) PlanCall(static_cast<int>(c), line, now);
    }
    return said;
}

}  // namespace yrsim
