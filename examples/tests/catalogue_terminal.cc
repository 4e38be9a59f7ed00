// A simulated terminal (yrsim_lib) holding recordings of a day and of the day
// after, whose catalogue lists those of the first day, for the download
// example's test; yrsim itself serves an empty catalogue. It prints its
// endpoint as yrsim does, then each catalogue search's range, and writes the
// listed recordings into --expect for the test to compare.
//
//   catalogue_terminal --listen-base 127.0.0.31 --day 20240305 --recordings 3 --expect DIR
//
// Catalogue lines (this simulator's form; a real terminal has its own):
//   <terminal path>,<channel>,<YYYY-MM-DD hh:mm:ss>,<seconds>,<caller>\r\n
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "sim/fleet.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

std::string LocalText(uint32_t t) {
    std::time_t s = t;
    std::tm tm{};
    localtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Noon of day + offset days, local time.
uint32_t Noon(const std::string &day, int offset) {
    std::tm tm{};
    tm.tm_year = std::atoi(day.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = std::atoi(day.substr(4, 2).c_str()) - 1;
    tm.tm_mday = std::atoi(day.substr(6, 2).c_str()) + offset;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&tm));
}

std::string DayOf(uint32_t t) {
    std::string s = LocalText(t);
    return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
}

}  // namespace

int main(int argc, char **argv) {
    std::string address = "127.0.0.31", day = "20240305", expect;
    int recordings = 3;
    bool missing = false;  // also list a recording the terminal does not hold
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--missing") {
            missing = true;
            --i;
            continue;
        }
        if (a == "--listen-base")
            address = v;
        else if (a == "--day")
            day = v;
        else if (a == "--recordings")
            recordings = std::atoi(v.c_str());
        else if (a == "--expect")
            expect = v;
        else if (a != "--port" && a != "--count") {
            std::fprintf(stderr, "catalogue_terminal: unknown %s\n", a.c_str());
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    yrsim::Fleet fleet;
    yrsim::Terminal &t = fleet.Add({.address = address});
    std::string catalogue;
    for (int offset = 0; offset < 2; ++offset) {
        for (int k = 0; k < recordings; ++k) {
            uint32_t when = Noon(day, offset) + static_cast<uint32_t>(k * 600);
            std::string hms = LocalText(when).substr(11);
            hms.erase(5, 1).erase(2, 1);
            std::string path = "\\rec\\" + DayOf(when) + "\\0" + std::to_string(k % 4) + "_" + hms +
                               "_" + std::to_string(100 + k) + ".pcm";
            // A-law bytes that differ from file to file.
            yrsim::Bytes audio(static_cast<size_t>(1500 + 700 * k + 300 * offset));
            for (size_t i = 0; i < audio.size(); ++i)
                audio[i] = static_cast<uint8_t>(0xD5 ^ ((i * (k + 3) + offset) & 0x3F));
            if (offset == 0) {
                catalogue += path + "," + std::to_string(k % 4) + "," + LocalText(when) + "," +
                             std::to_string(audio.size() / 8000 + 1) + ",0211234567" +
                             std::to_string(k) + "\r\n";
                if (!expect.empty()) {
                    std::string name = path.substr(path.rfind('\\') + 1);
                    if (FILE *f = std::fopen((expect + "/" + name).c_str(), "wb")) {
                        std::fwrite(audio.data(), 1, audio.size(), f);
                        std::fclose(f);
                    }
                }
            }
            t.AddFile(path, std::move(audio), when);
        }
    }
    if (missing)
        catalogue +=
            "\\rec\\" + day + "\\09_235959_999.pcm,9," + LocalText(Noon(day, 0)) + ",1,\r\n";
    t.EditModel([&](yrsim::Model &m) {
        m.catalogue.data.assign(catalogue.begin(), catalogue.end());
        m.catalogue.part_size = 100;  // several parts, as a long catalogue comes
    });
    std::printf("%s listening, identity %s\n", t.endpoint().c_str(), t.identity().c_str());

    size_t seen = 0;
    while (!g_stop) {
        for (const auto &p : t.PacketsFrom(seen)) {
            seen = p.index + 1;
            if (p.cmd == 0x26 && p.payload.size() >= 8)
                std::printf("query from %s until %s\n",
                            LocalText(yrsim::wire::GetU32(p.payload, 0)).c_str(),
                            LocalText(yrsim::wire::GetU32(p.payload, 4)).c_str());
            else if (p.cmd == 0x25)
                std::printf("download %s\n", yrsim::wire::TextUntilNul(p.payload).c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
