// The result packets of the catalogue searches, the range deletion and the
// user-database query through the receive path of one connection, with all
// of them running: the search of recordings and that of unanswered calls
// (their result files), the deletion, and the user-database query (its
// buffer, then taken by YR_GetQueryUserDBResult). The input describes the
// packets: per packet a flag byte (low four bits: which command, mod 11;
// bits 4-6: sent 2^n times; bit 7: the application takes the user-database
// result after it), a length of 11 bits and that many payload bytes. The
// stream between two takes goes in whole, byte by byte, in 4-byte pieces and
// split in two. Each way must give the same events, result files that hold
// the parts in order up to the end of the search, and takes that hold the
// parts that fitted since the last take, within the caller's buffer.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "commands/query_state.h"
#include "connection.h"
#include "core/event_queue.h"
#include "pieces.h"
#include "platform/env.h"
#include "transport/command_bytes.h"
#include "transport/packet.h"
#include "transport/receive.h"
#include "transport/send_queue.h"
#include "transport/wire.h"
#include "yrsocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Kind { kData, kEnd, kError };
enum Target { kCatalogue, kNoAnswer, kDelete, kUserDb };

struct Row {
    uint8_t cmd;
    Target target;
    Kind kind;
};

constexpr Row kRows[] = {
    {yr::YRSOCKET_QUERY_FILE_NEXT, kCatalogue, kData},
    {yr::YRSOCKET_QUERY_FILE_END, kCatalogue, kEnd},
    {yr::AsRefusal(yr::YRSOCKET_QUERY_FILE_NEXT), kCatalogue, kError},
    {yr::YRSOCKET_QUERY_NO_ANSWER_NEXT, kNoAnswer, kData},
    {yr::YRSOCKET_QUERY_NO_ANSWER_END, kNoAnswer, kEnd},
    {yr::AsRefusal(yr::YRSOCKET_QUERY_NO_ANSWER_NEXT), kNoAnswer, kError},
    {yr::YRSOCKET_DEL_SOME_FILE_NEXT, kDelete, kData},
    {yr::AsRefusal(yr::YRSOCKET_DEL_SOME_FILE_NEXT), kDelete, kError},
    {yr::YRSOCKET_QUERY_USER_DB_NEXT, kUserDb, kData},
    {yr::YRSOCKET_QUERY_USER_DB_END, kUserDb, kEnd},
    {yr::AsRefusal(yr::YRSOCKET_QUERY_USER_DB_NEXT), kUserDb, kError},
};

constexpr size_t kMaxStream = 1 << 19;
constexpr size_t kMaxPart = 1024;

// What the packets must leave behind, worked out apart from the handlers.
struct Taken {
    bool ok;
    char more;  // '1' while the query runs, '0' once it is complete
    Bytes data;
};

struct Model {
    bool searching[2] = {true, true};
    Bytes file[2];
    int userdb = 1;  // 1 running, 2 finished, 0 broken off or taken when finished
    Bytes result;

    Taken Take() {
        if (userdb == 0) return {false, 0, {}};
        Taken t{true, userdb == 1 ? '1' : '0', result};
        result.clear();
        if (userdb == 2) userdb = 0;
        return t;
    }

    void Apply(const Row &row, const uint8_t *p, uint16_t len) {
        size_t n = len < kMaxPart ? len : kMaxPart;
        uint8_t reason = len ? p[0] : 0;
        bool breaks = reason == 10 || reason == 15;
        if (row.target == kCatalogue || row.target == kNoAnswer) {
            bool &on = searching[row.target];
            if (row.kind != kError && on) file[row.target].insert(file[row.target].end(), p, p + n);
            if (row.kind == kEnd || (row.kind == kError && breaks)) on = false;
        } else if (row.target == kUserDb && userdb == 1) {
            if (row.kind != kError && result.size() + n < yr::kUserQueryBufSize)
                result.insert(result.end(), p, p + n);
            if (row.kind == kEnd) userdb = 2;
            if (row.kind == kError && breaks) userdb = 0;
        }
    }
};

struct Events {
    std::vector<uint16_t> codes;
    std::vector<Bytes> data;
    bool operator==(const Events &) const = default;
};

std::string g_dir;

yr::ClientSockInfo *Slot() {
    static auto *slot = [] {
        char dir[] = "/tmp/fuzz_query.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        g_dir = dir;
        setenv("YRSOCKET_ROOT", dir, 1);
        return fuzz::Connection();
    }();
    return slot;
}

// The stream up to a take of the result, and what that take must give.
struct Segment {
    Bytes stream;
    Taken taken;
};

std::vector<Segment> Build(const uint8_t *in, size_t size, Model *model) {
    std::vector<Segment> segments(1);
    size_t total = 0;
    for (size_t at = 0; at + 3 <= size && total < kMaxStream;) {
        Bytes *stream = &segments.back().stream;
        uint8_t flags = in[at];
        const Row &row = kRows[(flags & 0x0F) % std::size(kRows)];
        uint16_t len = static_cast<uint16_t>(in[at + 1] | (in[at + 2] & 0x07) << 8);
        at += 3;
        size_t have = len < size - at ? len : size - at;
        const uint8_t *p = in + at;
        at += have;
        // A packet cut by the end of the input goes once, as the last.
        int times = have < len ? 1 : 1 << (flags >> 4 & 7);
        for (int i = 0; i < times && total < kMaxStream; ++i) {
            uint8_t header[yr::kDataHeaderSize];
            yr::BuildDataPacket(header, row.cmd, 0xFF, len, nullptr);
            stream->insert(stream->end(), header, header + sizeof header);
            stream->insert(stream->end(), p, p + have);
            total += sizeof header + have;
            if (have == len && len <= yr::kMaxRcvPayload) model->Apply(row, p, len);
        }
        if (have < len) break;
        if (flags & 0x80) {
            segments.back().taken = model->Take();
            segments.emplace_back();
        }
    }
    segments.back().taken = model->Take();
    return segments;
}

std::string PathOf(int i) {
    return g_dir + (i ? "/noanswer.txt" : "/catalogue.txt");
}

void Start(yr::ClientSockInfo *slot) {
    yr::ResetSendQueue();
    yr::QueryState &q = yr::QueryOf(slot);
    yr::UserDbState &u = yr::UserDbOf(slot);
    std::lock_guard<std::mutex> lock(yr::QueryLock());
    q.hQueryFile = yr::GetEnv()->Open(PathOf(0).c_str(), yr::OpenMode::kCreateAlways);
    q.hQueryNoAnsFile = yr::GetEnv()->Open(PathOf(1).c_str(), yr::OpenMode::kCreateAlways);
    FUZZ_CHECK(q.hQueryFile && q.hQueryNoAnsFile);
    std::snprintf(q.szQueryFileName, sizeof q.szQueryFileName, "%s", PathOf(0).c_str());
    std::snprintf(q.szQueryNoAnsFileName, sizeof q.szQueryNoAnsFileName, "%s", PathOf(1).c_str());
    q.ucQueryFileFlag.store(1);
    q.ucQueryNoAnsFlag.store(1);
    q.ucDelSomeFileFlag.store(1);
    u.pcUserQueryResult.reset(new uint8_t[yr::kUserQueryBufSize]);
    u.unUserQueryLen = 0;
    u.pcUserQueryResult[0] = 0;
    u.ucUserQueryFlag.store(1);
}

Bytes FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The application's take of the user-database result.
void TakeResult(const Taken &want) {
    char address[16];
    std::strcpy(address, fuzz::kTerminal);
    // The caller's buffer, and a guard behind it.
    constexpr size_t kGuard = 64;
    auto taken = std::make_unique<char[]>(yr::kUserQueryBufSize + 2 + kGuard);
    std::memset(taken.get(), 0x55, yr::kUserQueryBufSize + 2 + kGuard);
    int32_t rc = YR_GetQueryUserDBResult(address, taken.get());
    FUZZ_CHECK((rc == 1) == want.ok);
    if (want.ok) {
        FUZZ_CHECK(taken[0] == want.more);
        FUZZ_CHECK(Bytes(taken.get() + 1, taken.get() + 1 + want.data.size()) == want.data);
        FUZZ_CHECK(taken[1 + want.data.size()] == '\0');
    }
    for (size_t i = 0; i < kGuard; ++i) FUZZ_CHECK(taken[yr::kUserQueryBufSize + 2 + i] == 0x55);
}

Events Finish(yr::ClientSockInfo *slot, const Model &model) {
    yr::QueryState &q = yr::QueryOf(slot);
    yr::UserDbState &u = yr::UserDbOf(slot);
    for (int i = 0; i < 2; ++i)
        FUZZ_CHECK((i ? q.ucQueryNoAnsFlag : q.ucQueryFileFlag).load() == model.searching[i]);
    {
        std::lock_guard<std::mutex> lock(yr::QueryLock());
        q.hQueryFile.reset();
        q.hQueryNoAnsFile.reset();
    }
    for (int i = 0; i < 2; ++i) FUZZ_CHECK(FileBytes(PathOf(i)) == model.file[i]);
    FUZZ_CHECK(u.ucUserQueryFlag.load() == model.userdb);
    u.ucUserQueryFlag.store(0);
    {
        std::lock_guard<std::mutex> lock(yr::QueryLock());
        u.pcUserQueryResult.reset();
    }
    Events e;
    MsgInfo m;
    for (size_t i = 0; i <= yr::kMsgQueueSize && yr::GetSockMsg(&m) == 0; ++i) {
        FUZZ_CHECK(m.usDataLen <= yr::kMaxEventData);
        e.codes.push_back(m.usMsgCode);
        e.data.emplace_back(m.ucData, m.ucData + m.usDataLen);
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    yr::ClientSockInfo *slot = Slot();
    Model model;
    std::vector<Segment> segments = Build(data, size, &model);
    Events first;
    for (int way = 0; way < fuzz::kWays; ++way) {
        slot->unGeneration.fetch_add(1);
        Start(slot);
        for (size_t i = 0; i < segments.size(); ++i) {
            const Bytes &stream = segments[i].stream;
            fuzz::ForEachPiece(stream.data(), stream.size(), way, size * 7919u + i,
                               [&](const uint8_t *p, size_t k) { yr::ReceiveBytes(slot, p, k); });
            TakeResult(segments[i].taken);
        }
        Events e = Finish(slot, model);
        if (way == 0) first = e;
        FUZZ_CHECK(e == first);
    }
    return 0;
}
