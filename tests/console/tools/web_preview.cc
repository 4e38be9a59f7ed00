// Serves the page over a made-up fleet, for looking at it in a browser:
//   web_preview [--port P] [--seconds S]   (password "preview")
// Lines change state every few seconds and every line can be listened to
// (a quiet tone).
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "../fake_backend.h"
#include "web_server.h"

namespace {

using namespace yrconsole;

// Builds a FakeBackend with three terminals and forty recordings, puts a WebServer over it and
// then changes the lines from the main thread until the time is up or a signal arrives. Fill lays
// down the starting state before the server starts; afterwards main's loop runs in ticks of 100
// ms, feeding audio on each tick and pushing an event with the matching line state on every
// twentieth. The signal handlers only set g_stop, which the loop checks once a tick, so stopping
// the server and removing the temporary folder happen in main and not in a handler.
std::atomic<bool> g_stop{false};

// Appends the low n bytes of v, lowest first, as WAV wants them whatever the host's byte order:
// 8000 in 4 bytes gives 40 1f 00 00.
void PutLE(std::string &s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string Tone(double hz, int samples, double phase0 = 0) {
    std::string pcm;
    for (int i = 0; i < samples; ++i) {
        // The factor 0.2 keeps the peak near 6553 of 32767. The rate of 8000 samples a second has
        // to agree with the header Wav writes.
        double v = 0.2 * std::sin(phase0 + 2 * M_PI * hz * i / 8000.0);
        PutLE(pcm, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
    }
    return pcm;
}

std::string Wav(const std::string &pcm) {
    std::string w = "RIFF";
    // The size counts everything after this field: 4 bytes for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    PutLE(w, 36 + pcm.size(), 4);
    w += "WAVEfmt ";
    PutLE(w, 16, 4);
    PutLE(w, 1, 2);
    PutLE(w, 1, 2);
    PutLE(w, 8000, 4);
    // Bytes a second: 8000 samples of 2 bytes on one channel. It must change together with the
    // rate, the channel count and the sample width around it.
    PutLE(w, 16000, 4);
    PutLE(w, 2, 2);
    PutLE(w, 16, 2);
    w += "data";
    PutLE(w, pcm.size(), 4);
    return w + pcm;
}

LineView Line(int n, const char *state, const char *caller, const char *dtmf) {
    LineView l;
    l.line = n;
    l.state = state;
    l.caller = caller;
    l.dtmf = dtmf;
    return l;
}

void Fill(FakeBackend &b, const std::string &dir) {
    const char *names[] = {"Front desk", "Sales floor", "Warehouse"};
    for (int t = 0; t < 3; ++t) {
        TerminalView v;
        v.id = t;
        v.name = names[t];
        v.address = "127.0.0." + std::to_string(t + 2) + ":12345";
        v.connected = t != 2;
        v.identity = "YRSIM-00" + std::to_string(10 + t) + "A7";
        v.version = "3.2.1";
        v.line_count = t == 0 ? 4 : 2;
        for (int l = 0; l < v.line_count; ++l) v.lines.push_back(Line(l, "idle", "", ""));
        v.archived = 120 + 37 * t;
        v.pending = t == 1 ? 3 : 0;
        b.terminals.push_back(v);
    }
    b.terminals[0].lines[0] = Line(0, "recording", "0612345678", "12#");
    b.terminals[0].lines[1] = Line(1, "ringing", "5551234", "");
    b.terminals[0].lines[2] = Line(2, "offhook", "0800123123", "");
    b.terminals[1].lines[1] = Line(1, "recording", "+441632960961", "");

    std::string wav = Wav(Tone(440, 8000 * 4));
    int64_t now = std::time(nullptr);
    const char *numbers[] = {"0612345678", "5551234", "", "0800123123", "+441632960961"};
    for (int i = 0; i < 40; ++i) {
        RecordingRow r;
        r.id = i + 1;
        r.terminal = b.terminals[i % 3].identity;
        r.line = i % 2;
        // Rows lie half an hour apart, oldest first: i = 0 starts 72000 s (20 hours) ago, i = 39
        // starts 1800 s ago.
        r.start = now - (40 - i) * 1800;
        r.duration = 20 + (i * 37) % 400;
        r.direction = i % 3 ? "in" : "out";
        r.number = numbers[i % 5];
        r.format = "alaw";
        // One byte a sample at 8000 a second, so a 20 s row shows 160000 bytes. The file written
        // below is the same four-second tone for each row.
        r.size = r.duration * 8000;
        r.path = dir + "/" + std::to_string(r.id) + ".wav";
        std::ofstream(r.path, std::ios::binary) << wav;
        b.converted_wav[r.id] = r.path;
        b.rows.push_back(r);
    }
}

BoardEvent Event(const char *type, int t, int l, const char *kind, const std::string &data) {
    BoardEvent e;
    e.at_ms = static_cast<int64_t>(std::time(nullptr)) * 1000;
    e.type = type;
    e.terminal = t;
    e.line = l;
    e.kind = kind;
    e.data = data;
    return e;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    o.port = 8099;
    int seconds = 600;
    // Options come in pairs, so a last option without a value is ignored: "web_preview --port"
    // still uses 8099.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port")) o.port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "yrc-preview-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    o.data_dir = dir + "/data";
    ::setenv("YRCONSOLE_PASSWORD", "preview", 1);

    FakeBackend backend;
    Fill(backend, dir);
    AuthSecrets secrets;
    std::string printed, error;
    if (!LoadOrMakeAuth(o, &secrets, &printed, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    WebServer server(backend, o, secrets);
    if (!server.Start(&error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::printf("http://127.0.0.1:%u/ (password: preview)\n", server.port());
    // Output to a pipe or file is held in a buffer, so without the flush the address could stay
    // unseen while the loop runs.
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });

    // A call on line 3 of the front desk, over and over; a tone on every line.
    const struct {
        const char *kind, *data;
    } kCall[] = {{"RING", "1"}, {"CID", "0471123456"}, {"HOOK_OFF", ""}, {"RECORDING", "\\rec\\x"},
                 {"DTMF", "4"}, {"DTMF", "2"},         {"HOOK_ON", ""},  {"REC_FILE", "\\rec\\x"}};
    // Kept between steps, since each step replaces the whole line: after CID the state is still
    // "ringing" and the caller is added to it.
    const char *state = "idle", *caller = "";
    std::string dtmf;
    double phase = 0;
    for (int tick = 0; tick < seconds * 10 && !g_stop; ++tick) {
        if (tick % 20 == 0) {
            // One step every 2 s: tick 0 is RING, tick 20 CID, tick 140 REC_FILE, and tick 160
            // starts again with RING.
            const auto &c = kCall[(tick / 20) % 8];
            backend.Push(Event("line", 0, 3, c.kind, c.data));
            // The digits are cleared here and not on HOOK_ON, so "42" stays on the line until the
            // next call rings.
            if (!std::strcmp(c.kind, "RING")) state = "ringing", dtmf.clear();
            if (!std::strcmp(c.kind, "CID")) caller = c.data;
            if (!std::strcmp(c.kind, "HOOK_OFF")) state = "offhook";
            if (!std::strcmp(c.kind, "RECORDING")) state = "recording";
            if (!std::strcmp(c.kind, "DTMF")) dtmf += c.data;
            if (!std::strcmp(c.kind, "HOOK_ON")) state = "idle";
            backend.SetLine(0, Line(3, state, caller, dtmf.c_str()));
        }
        // 800 samples at 8000 a second last 100 ms, the same as the sleep below, so the audio
        // keeps about real time.
        for (const auto &t : backend.terminals)
            for (int l = 0; l < t.line_count; ++l) backend.Feed(t.id, l, Tone(330, 800, phase));
        // Carries the phase on so that blocks join without a click. At 330 Hz a block holds
        // exactly 33 cycles; another pitch could end in mid-cycle.
        phase += 2 * M_PI * 330 * 800 / 8000.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stop comes first because the folder removed next holds the data folder and the recordings.
    server.Stop();
    std::filesystem::remove_all(dir);
}
