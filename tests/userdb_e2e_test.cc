// Phone book and user database end to end against a simulated terminal: the
// record commands' bytes and events, and the user-database query with its
// takes, break-offs, stop and buffer rules.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "query_fixture.h"
#include "wire_bytes.h"

namespace {

using namespace std::chrono_literals;
using yrsim::Bytes;
using yrsim::Reply;

// The i / 253 term shifts the sequence every 253 bytes, so neighbouring parts of a long block
// differ and a swapped or repeated one shows in a comparison. Zero bytes occur too: with seed 4,
// index 116 gives 4 + 1276 = 1280, which is 0 as a byte. Results made from this must therefore be
// measured by a known length and not by a NUL.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 11 + i / 253);
    return b;
}

using yrtest::TextZ;

// One row per record command: how to call it, the command byte and payload expected on the wire,
// and the two event codes it can end with. The failure code stands before the success code, and
// the rows in RecordCalls() must keep that order. The worker name is the prefix looked for in the
// log when the command fails.
struct RecordCall {
    const char *worker;
    uint8_t cmd;
    std::function<int32_t(char *)> invoke;
    Bytes payload;
    uint16_t fail, ok;
};

const Bytes kPhone = Pattern(976, 1);
const Bytes kUser = Pattern(260, 2);

// The records go out with one zero byte after them, so a 976-byte phone record is expected as a
// 977-byte payload.
Bytes WithZero(Bytes b) {
    b.push_back(0);
    return b;
}

std::vector<RecordCall> RecordCalls() {
    // Keys and names longer than their fields are cut (in the caller's text too).
    static std::string phone_key, user_key, db_name;
    // The strings are static because the lambdas use them after this function has returned. Every
    // call sets them to full length again, so text shortened in one pass does not reach the next.
    // Each is too long on purpose: 25 against 20 expected, 35 against 30, and 300 against 255.
    phone_key = std::string(25, 'k');
    user_key = std::string(35, 'u');
    db_name = std::string(300, 'd');
    auto rec = [](const Bytes &b) { return const_cast<uint8_t *>(b.data()); };
    return {
        {"YrAddPhoneBookRecordThread", 0x47,
         [&](char *a) { return YR_AddPhoneBookRecord(a, rec(kPhone)); }, WithZero(kPhone),
         YR_SOCKET_ADD_PHONE_BOOK_RECORD_FAILED, YR_SOCKET_ADD_PHONE_BOOK_RECORD_OK},
        {"YrDelPhoneBookRecordThread", 0x48,
         [&](char *a) { return YR_DelPhoneBookRecord(a, phone_key.data()); },
         TextZ(std::string(20, 'k')), YR_SOCKET_DEL_PHONE_BOOK_RECORD_FAILED,
         YR_SOCKET_DEL_PHONE_BOOK_RECORD_OK},
        {"YrUpdatePhoneBookRecordThread", 0x49,
         [&](char *a) { return YR_UpdatePhoneBookRecord(a, rec(kPhone)); }, WithZero(kPhone),
         YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_FAILED, YR_SOCKET_UPDATE_PHONE_BOOK_RECORD_OK},
        {"YrAddUserInfoRecordThread", 0x4A,
         [&](char *a) { return YR_AddUserInfoRecord(a, rec(kUser)); }, WithZero(kUser),
         YR_SOCKET_ADD_USER_INFO_RECORD_FAILED, YR_SOCKET_ADD_USER_INFO_RECORD_OK},
        {"YrDelUserInfoRecordThread", 0x4B,
         [&](char *a) { return YR_DelUserInfoRecord(a, user_key.data()); },
         TextZ(std::string(30, 'u')), YR_SOCKET_DEL_USER_INFO_RECORD_FAILED,
         YR_SOCKET_DEL_USER_INFO_RECORD_OK},
        {"YrUpdateUserInfoRecordThread", 0x4C,
         [&](char *a) { return YR_UpdateUserInfoRecord(a, rec(kUser)); }, WithZero(kUser),
         YR_SOCKET_UPDATE_USER_INFO_RECORD_FAILED, YR_SOCKET_UPDATE_USER_INFO_RECORD_OK},
        {"YrOpenDBThread", 0x4D, [&](char *a) { return YR_OpenDB(a, db_name.data()); },
         TextZ(std::string(255, 'd')), YR_SOCKET_OPEN_DB_FAILED, YR_SOCKET_OPEN_DB_OK},
        {"YrCloseDBThread", 0x4F, [&](char *a) { return YR_CloseDB(a, db_name.data()); },
         TextZ(std::string(255, 'd')), YR_SOCKET_CLOSE_DB_FAILED, YR_SOCKET_CLOSE_DB_OK},
    };
}

class UserDbRecords : public yrtest::QueryFixture {};

// Runs every row twice: first one at a time with the terminal accepting, then all together with
// the terminal refusing. A last call to an address without a connection shows that this error
// comes back from the call itself and not through an event.
TEST_F(UserDbRecords, WireBytesEventsAndRefusals) {
    for (const RecordCall &c : RecordCalls()) {
        SCOPED_TRACE(c.worker);
        // Taken before the call, so that the wait below looks at packets sent from here on.
        size_t from = t_.Packets().size();
        std::string a = ep_;
        ASSERT_EQ(c.invoke(a.data()), 1);
        auto req = t_.WaitForPacket(c.cmd, 2000ms, from);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->sub, 0xFF);
        EXPECT_EQ(req->payload, c.payload);
        // Waiting for either code lets a refused command end the wait at once and fail on the code
        // comparison, instead of running into the time-out.
        const MsgInfo *m = WaitEvent(
            [&](const MsgInfo &e) { return e.usMsgCode == c.ok || e.usMsgCode == c.fail; });
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->usMsgCode, c.ok);
        EXPECT_EQ(m->usChannel, 0xFFFF);
        EXPECT_EQ(m->usDataLen, 0);
    }
    // Refusals: the open and close error forms are not answered, so those two
    // end by the time-out.
    Slot()->unNetTimeout = 1;
    for (const RecordCall &c : RecordCalls()) t_.SetReply(c.cmd, Reply::Error(2));
    std::string a = ep_;
    // All commands are started before any result is awaited, so the two that end by time-out run
    // side by side instead of adding up.
    for (const RecordCall &c : RecordCalls()) ASSERT_EQ(c.invoke(a.data()), 1);
    for (const RecordCall &c : RecordCalls()) {
        SCOPED_TRACE(c.worker);
        ASSERT_NE(WaitCode(c.fail, 4000ms), nullptr);
        // 0x4D and 0x4F are the open and close rows, the two expected to log an overtime instead
        // of a failed answer.
        bool timed_out = c.cmd == 0x4D || c.cmd == 0x4F;
        EXPECT_TRUE(LogHas(std::string(c.worker) + ": " +
                           (timed_out ? "YR_ERR_ANSWER_OVERTIME\n" : "YR_ERR_ANSWER_FAILED\n")));
    }
    char nobody[] = "127.0.0.9:9";
    EXPECT_EQ(YR_OpenDB(nobody, a.data()), YR_ERR_SOCKET_NO_CONNECT);
    EXPECT_TRUE(LogHas("YR_OpenDB: YR_ERR_SOCKET_NO_CONNECT\n"));
}

class UserDbQuery : public yrtest::QueryFixture {
  protected:
    // Sets all six fields each time, so nothing from an earlier script survives in a test that
    // runs several cases. A negative break_after means the terminal does not break off.
    void Script(const Bytes &data, size_t part, bool empty_end = false, int not_ready = 0,
                int break_after = -1, uint8_t reason = 10) {
        t_.EditModel([&](yrsim::Model &m) {
            auto &r = m.user_db;
            r.data = data;
            r.part_size = part;
            r.empty_end = empty_end;
            r.not_ready_polls = not_ready;
            r.break_after_parts = break_after;
            r.break_reason = reason;
        });
    }
    int32_t StartQuery(std::string query = "select * from users") {
        std::string a = ep_;
        return YR_StartQueryUserDB(a.data(), query.data());
    }
    // One take: its result and, on 1, the status character and the bytes.
    int32_t Take(char *status, Bytes *bytes) {
        // One status character, 102400 data bytes and a closing NUL make 102402. The filler is not
        // zero, so the NUL checked after the data must have been written by the call.
        std::vector<char> buf(102402, '\x5A');
        std::string a = ep_;
        int32_t rc = YR_GetQueryUserDBResult(a.data(), buf.data());
        // On any other result status and bytes stay as the caller passed them.
        if (rc != 1) return rc;
        *status = buf[0];
        // Binary results: the length is known from the collected count, so
        // the caller passes it in *bytes's size; otherwise up to the NUL.
        size_t n = bytes->size();
        if (n == 0) n = strnlen(buf.data() + 1, buf.size() - 1);
        bytes->assign(buf.begin() + 1, buf.begin() + 1 + static_cast<long>(n));
        EXPECT_EQ(buf[1 + n], '\0');
        return rc;
    }
    // Counts the packets with this command from index from onwards; the default counts from the
    // start of the test.
    size_t Requests(uint8_t cmd, size_t from = 0) {
        size_t n = 0;
        for (const auto &p : t_.PacketsFrom(from)) n += p.cmd == cmd;
        return n;
    }
    int32_t Stop() {
        std::string a = ep_;
        return YR_StopQueryUserDB(a.data());
    }
};

// Text results, so a take's length shows in its NUL.
Bytes Letters(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + i % 26);
    return b;
}

TEST_F(UserDbQuery, TakesWhileRunningAndAfterTheEnd) {
    Bytes data = Letters(3000);
    Script(data, 1000, /*empty_end=*/true);
    // The delay keeps the query running long enough for several takes to fall between the parts.
    t_.SetReply(0x54, Reply::Default(60));  // parts come slowly
    std::string query(600, 'q');
    size_t from = t_.Packets().size();
    ASSERT_EQ(StartQuery(query), 1);
    auto start = t_.WaitForPacket(0x52, 2000ms, from);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->payload, TextZ(std::string(512, 'q')));
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_OK), nullptr);
    EXPECT_TRUE(LogHas("YR_StartQueryUserDB: IP=" + ep_));

    Bytes all;
    int running_takes_with_data = 0;
    char status = 0;
    for (int i = 0; i < 400; ++i) {
        // A fresh, empty buffer per round makes Take() measure by the NUL; one still holding the
        // last take's bytes would impose their length on the next.
        Bytes got;
        ASSERT_EQ(Take(&status, &got), 1);
        all.insert(all.end(), got.begin(), got.end());
        // '0' marks the take that ends the query, '1' one made while it is still running. The
        // bytes are added before this check because the last take may carry data as well.
        if (status == '0') break;
        ASSERT_EQ(status, '1');
        running_takes_with_data += !got.empty();
        if (i == 0) {
            EXPECT_EQ(StartQuery(), YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, '0');
    // Three parts carry data, but two of them may land in a single take, so two is the number to
    // rely on.
    EXPECT_GE(running_takes_with_data, 2);
    EXPECT_EQ(all, data);
    const MsgInfo *end = WaitCode(YR_SOCKET_QUERY_USER_DB_END);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->usDataLen, 4);
    EXPECT_EQ(Requests(0x54, from), 4u);  // three parts and the empty last one
    Bytes none;
    EXPECT_EQ(Take(&status, &none), YR_ERR_OTHER_ERROR);  // taken: no query any more
    EXPECT_TRUE(LogHas("YR_StartQueryUserDB: The last query is not over!\n"));
    t_.ClearReplies();
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_END), nullptr);
}

TEST_F(UserDbQuery, FinishedResultWaitsForItsTake) {
    Bytes data = Letters(2500);
    Script(data, 1000);
    ASSERT_EQ(StartQuery(), 1);
    const MsgInfo *end = WaitCode(YR_SOCKET_QUERY_USER_DB_END);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(DataU32(end), 2500u);
    // A finished query still blocks a new one until its result is taken; the take below is what
    // lets the second start succeed.
    EXPECT_EQ(StartQuery(), YR_ERR_IN_PROCESS_OF_QUERY_OR_DEL_FILE);
    char status = 0;
    Bytes got;
    ASSERT_EQ(Take(&status, &got), 1);
    EXPECT_EQ(status, '0');
    EXPECT_EQ(got, data);
    // Drops the first query's events, so the OK awaited below has to come from the second start.
    ForgetEvents();
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_OK), nullptr);
}

TEST_F(UserDbQuery, NotReadyAndBrokenOff) {
    struct Case {
        const char *what;
        int not_ready, break_after;
        uint8_t reason;
    } cases[] = {
        {"not ready twice", 2, -1, 10},
        {"broken off (10)", 0, 1, 10},
        {"broken off (15)", 1, 1, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ForgetEvents();
        Bytes data = Letters(2500);
        Script(data, 1000, false, c.not_ready, c.break_after, c.reason);
        size_t from = t_.Packets().size();
        ASSERT_EQ(StartQuery(), 1);
        const MsgInfo *m = WaitEvent([](const MsgInfo &e) {
            return e.usMsgCode == YR_SOCKET_QUERY_USER_DB_END ||
                   e.usMsgCode == YR_SOCKET_QUERY_USER_DB_ABORT;
        });
        ASSERT_NE(m, nullptr);
        char status = 0;
        Bytes got;
        if (c.break_after < 0) {
            EXPECT_EQ(m->usMsgCode, YR_SOCKET_QUERY_USER_DB_END);
            EXPECT_EQ(Requests(0x54, from), 2u + 3u);  // two not ready, three parts
            // Besides checking the data, this take frees the query: without it the next case's
            // start would be refused. The broken-off cases need no take, since nothing is kept.
            ASSERT_EQ(Take(&status, &got), 1);
            EXPECT_EQ(got, data);
        } else {
            EXPECT_EQ(m->usMsgCode, YR_SOCKET_QUERY_USER_DB_ABORT);
            ASSERT_TRUE(t_.WaitForPacket(0x55, 2000ms, from).has_value());
            // The break-off is reported once, and the 0x55 exchange that follows it must not raise
            // a second event.
            EXPECT_EQ(CountFor(YR_SOCKET_QUERY_USER_DB_ABORT, 100ms), 1);
            EXPECT_EQ(Requests(0x55, from), 1u);
            EXPECT_EQ(Take(&status, &got), YR_ERR_OTHER_ERROR);  // nothing kept
        }
    }
}

TEST_F(UserDbQuery, StopFromTheApplication) {
    Script(Letters(20000), 1000);
    t_.SetReply(0x54, Reply::Default(40));
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_OK), nullptr);
    // With the second pull seen and 20 parts to fetch, the stop is sure to meet a query in
    // mid-transfer.
    ASSERT_TRUE(WaitPackets(0x54, 2));
    size_t from = t_.Packets().size();
    ASSERT_EQ(Stop(), 1);
    char status = 0;
    Bytes got;
    EXPECT_EQ(Take(&status, &got), YR_ERR_OTHER_ERROR);  // ended at once
    ASSERT_NE(WaitCode(YR_SOCKET_STOP_QUERY_USER_DB_OK), nullptr);
    auto stop = t_.WaitForPacket(0x55, 2000ms, from);
    ASSERT_TRUE(stop.has_value());
    std::this_thread::sleep_for(100ms);  // the part on its way has come and gone
    // Counting starts behind the stop packet, because a pull sent just before it is legitimate.
    EXPECT_EQ(Requests(0x54, stop->index + 1), 0u);
    EXPECT_TRUE(LogHas("YR_StopQueryUserDB: IP=" + ep_ + "\n"));
    // A late last part or break-off of the stopped query leaves it over.
    t_.SendPacket(0x53, 0xFF, Letters(10));
    t_.SendPacket(0xD4, 0xFF, {10});
    EXPECT_EQ(
        CountFor(YR_SOCKET_QUERY_USER_DB_END, 100ms) + CountFor(YR_SOCKET_QUERY_USER_DB_ABORT, 0ms),
        0);
    t_.ClearReplies();
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_END, 5000ms), nullptr);
}

class UserDbBuffer : public UserDbQuery {
  protected:
    // Reads the events gathered so far and does not wait, so the tests call CountFor() first to
    // let late ones in.
    std::vector<uint32_t> DataEvents() {
        std::vector<uint32_t> out;
        for (const MsgInfo &m : events_)
            if (m.usMsgCode == YR_SOCKET_QUERY_USER_DB_DATA) out.push_back(DataU32(&m));
        return out;
    }
    // Waits until the pulls have stopped: no request for a while.
    void WaitQuiet(uint8_t cmd) {
        size_t last = Requests(cmd);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(60ms);
            size_t now = Requests(cmd);
            if (now == last) return;
            last = now;
        }
        FAIL() << "the pulls did not stop";
    }
};

TEST_F(UserDbBuffer, LowRoomIsToldAndPullsWaitForTheTake) {
    Bytes data = Pattern(103000, 4);
    Script(data, 1000);
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_OK), nullptr);
    WaitQuiet(0x54);
    CountFor(YR_SOCKET_QUERY_USER_DB_DATA, 50ms);
    // Told from 95000 collected on (7400 bytes of room), once per part.
    std::vector<uint32_t> want;
    // Eight events are expected, 95000 to 102000. At 94000 there are still 8400 bytes of room and
    // nothing is told.
    for (uint32_t n = 95000; n <= 102000; n += 1000) want.push_back(n);
    EXPECT_EQ(DataEvents(), want);
    // After 102 parts 400 bytes are left, less than the 1000 of another part.
    EXPECT_EQ(Requests(0x54), 102u);  // the next part might not fit: not asked for
    char status = 0;
    // The size tells Take() how much to expect, as the pattern contains zero bytes.
    Bytes got(102000);
    ASSERT_EQ(Take(&status, &got), 1);
    EXPECT_EQ(status, '1');
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 102000));
    // The take made room: the rest comes.
    const MsgInfo *end = WaitCode(YR_SOCKET_QUERY_USER_DB_END);
    ASSERT_NE(end, nullptr);
    // The end event gives the bytes still waiting to be taken, 103000 - 102000, and not the total
    // of the query.
    EXPECT_EQ(DataU32(end), 1000u);
    Bytes rest(1000);
    ASSERT_EQ(Take(&status, &rest), 1);
    EXPECT_EQ(status, '0');
    EXPECT_EQ(rest, Bytes(data.begin() + 102000, data.end()));
}

TEST_F(UserDbBuffer, PartThatDoesNotFitIsDropped) {
    Bytes data = Pattern(110000, 6);
    Script(data, 1018);
    ASSERT_EQ(StartQuery(), 1);
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_OK), nullptr);
    WaitQuiet(0x54);  // 100 parts: 101800 bytes, 600 of room
    CountFor(YR_SOCKET_QUERY_USER_DB_DATA, 50ms);
    ASSERT_FALSE(DataEvents().empty());
    EXPECT_EQ(DataEvents().back(), 101800u);
    // A part the terminal sends anyway does not fit: dropped, and told again.
    size_t told = DataEvents().size();
    // 1000 bytes against 600 of room. The 0xEE filler would spoil the comparisons below if any of
    // it were kept.
    t_.SendPacket(0x54, 0xFF, Bytes(1000, 0xEE));
    for (int i = 0; i < 100 && DataEvents().size() == told; ++i)
        CountFor(YR_SOCKET_QUERY_USER_DB_DATA, 20ms);
    ASSERT_EQ(DataEvents().size(), told + 1);
    // The count told is unchanged, so the dropped part was not added even in part.
    EXPECT_EQ(DataEvents().back(), 101800u);
    char status = 0;
    Bytes got(101800);
    ASSERT_EQ(Take(&status, &got), 1);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 101800));
    ASSERT_NE(WaitCode(YR_SOCKET_QUERY_USER_DB_END), nullptr);
    // The remaining 8200 bytes come as eight parts of 1018 and one of 56, and directly continue
    // the first take.
    Bytes rest(110000 - 101800);
    ASSERT_EQ(Take(&status, &rest), 1);
    EXPECT_EQ(status, '0');
    EXPECT_EQ(rest, Bytes(data.begin() + 101800, data.end()));
}

}  // namespace
