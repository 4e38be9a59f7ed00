/*
 * Plays invented phone calls on the lines of a terminal, so that it reports events and gains
 * recordings as if in use. PlanCall writes a whole call in advance as a script of timed actions.
 * Step, called again and again with the current time, carries out the actions that are due: it
 * sets the line's state in the model, sends the event and returns a text for each. When a script
 * runs out, the next call is planned straight away. Step changes scripts and random source without
 * a lock, so calls to it must not overlap.
 */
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

// The line count is clamped to 1..Model::kChannels, because the index of a line also serves as its
// channel number.
LineActivity::LineActivity(Terminal &t, uint32_t seed, int lines)
    : t_(t), rng_(seed), lines_(static_cast<size_t>(std::clamp(lines, 1, Model::kChannels))) {
    auto now = Clock::now();
    for (size_t c = 0; c < lines_.size(); ++c) {
        PlanCall(lines_[c], now);
        // Overrides the longer pause PlanCall has just put in due, so it has to come second. The
        // first calls then begin within about six seconds.
        lines_[c].due = now + Millis(Between(300, 6000));
    }
}

std::string LineActivity::Number() {
    std::string n = Between(0, 3) == 0 ? "0" : "1";
    // A leading 0 gives 10 to 12 digits in total, a leading 1 gives 11.
    int digits = n == "0" ? Between(9, 11) : 10;
    for (int i = 0; i < digits; ++i) n += static_cast<char>('0' + Between(0, 9));
    return n;
}

// Relies on started and recording, which Step fills in at the action that starts the recording.
void LineActivity::StoreRecording(int channel, const Line &line) {
    StoredFile f;
    f.time = static_cast<uint32_t>(line.started);
    // A quiet tone of the call's length, made from a seed when it is read.
    f.generated = GeneratedAudio{(static_cast<uint64_t>(rng_()) << 32) | rng_(),
                                 static_cast<uint32_t>(line.seconds) * 8000};
    f.recording = RecordingInfo{
        f.time, static_cast<uint32_t>(line.seconds), channel, line.outgoing, line.number, "alaw"};
    t_.AddStored(line.recording, std::move(f));
    recordings_.push_back(line.recording);
    // The list is oldest first, so the front goes. The new path is already in it: with a limit of
    // 0 the file just stored is removed again.
    while (recordings_.size() > max_recordings) {
        std::string old = recordings_.front();
        recordings_.pop_front();
        t_.EditModel([&](Model &m) { m.RemoveFile(old); });
    }
    if (on_recordings_changed) on_recordings_changed();
}

void LineActivity::PlanCall(Line &line, Clock::time_point now) {
    using LS = LineState;
    std::vector<Action> s;
    std::string number = Number();
    // 0 to 11 is an answered incoming call, 12 to 14 an unanswered one, 15 to 19 an outgoing one.
    int kind = Between(0, 19);
    line.number = number;
    line.outgoing = kind >= 15;
    line.seconds = Between(4, 20);
    int talk_ms = line.seconds * 1000;

    if (kind < 15) {  // incoming
        bool answered = kind < 12;
        // The first number of an action is its wait in milliseconds after the previous action.
        // That of the opening action is not used, since due decides when the call begins.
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
            s.push_back({150, ev::kRecording, "", LS::kRecording, true});
            // The digits and the hook-on are evenly spaced: a 10 s call with 3 digits has gaps of
            // 10000 / 5 = 2000 ms.
            int digits = Between(0, 3);
            for (int d = 0; d < digits; ++d)
                s.push_back({talk_ms / (digits + 2), ev::kDtmf,
                             std::string(1, "0123456789*#"[Between(0, 11)]), LS::kRecording});
            s.push_back({talk_ms / (digits + 2), ev::kHookOn, "", LS::kOffHook});
            // The data stays empty because the path is unknown until the recording starts; Step
            // puts it in.
            s.push_back({100, ev::kRecFile, "", LS::kIdle, false, true});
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
        s.push_back({100, ev::kRecording, "", LS::kRecording, true});
        s.push_back({talk_ms, ev::kHookOn, "", LS::kOffHook});
        s.push_back({100, ev::kRecFile, "", LS::kIdle, false, true});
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
        // Due times build on the previous due time and not on now, so a late Step catches up on
        // several actions at once and the call keeps its timing.
        while (line.next < line.script.size() && now >= line.due) {
            const Action &a = line.script[line.next];
            std::string text = a.data;
            if (a.starts_recording) {
                line.started = std::time(nullptr);
                line.recording = RecordingPath(static_cast<int>(c), line.started, Between(0, 999));
            }
            if (a.starts_recording || a.finishes_recording) text = line.recording;
            // Stored before the event below is sent, so the file is there when a client hears of
            // it.
            if (a.finishes_recording) StoreRecording(static_cast<int>(c), line);
            Bytes data(text.begin(), text.end());
            LineState st = a.state;
            t_.EditModel([&](Model &m) { m.lines[c] = st; });
            t_.SendEvent(a.code, static_cast<uint16_t>(c), data);
            said.push_back(t_.endpoint() + " ch" + std::to_string(c) + " " + EventName(a.code) +
                           (text.empty() ? "" : " " + text));
            if (++line.next < line.script.size())
                line.due += Millis(line.script[line.next].after_ms);
        }
        // Done after the loop, because PlanCall replaces the script that the loop holds a
        // reference into.
        if (line.next >= line.script.size()) PlanCall(line, now);
    }
    return said;
}

}  // namespace yrsim
