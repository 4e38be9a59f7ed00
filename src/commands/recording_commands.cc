// Single requests about recordings: deleting one, attaching a note to one,
// and adding a record to the terminal's operation log.
#include <cstring>

#include "commands/catalogue_text.h"
#include "commands/command_table.h"
#include "commands/worker_exchange.h"
#include "platform/local_address.h"
#include "transport/command_bytes.h"
#include "yrsocket.h"

namespace yr {

namespace {

constexpr size_t kNameChars = 255;
constexpr size_t kNoteChars = 255;
constexpr uint8_t kMaxNoteKind = 12;

struct DelFileRun {
    ClientSockInfo *slot;
    char name[kNameChars + 1];  // as the caller passed it
};

struct NoteRun {
    ClientSockInfo *slot;
    uint16_t year;
    uint8_t month, kind;
    char name[kNameChars + 1];
    char note[kNoteChars + 1];
};

void RunDelFile(const DelFileRun &r) {
    EventTarget to(*r.slot);
    char wire_name[kNameChars + 1];
    // TerminalFileName gets a copy, because the events must carry the name as the caller passed
    // it. A result below 2 fails the deletion before anything is sent.
    std::memcpy(wire_name, r.name, sizeof wire_name);
    if (TerminalFileName(wire_name) < 2) {
        to.PostText(YR_SOCKET_DEL_FILE_FAILED, r.name);
        return;
    }
    // Every refusal arrives as state 2; only the worker's own time-out is logged.
    WaitRules rules;
    rules.log_failures = false;
    rules.last_final_state = 5;
    Outcome out = SendAndWait(r.slot, "YR_DelFile", YRSOCKET_DEL_FILE, wire_name,
                              static_cast<uint16_t>(std::strlen(wire_name) + 1), rules);
    if (out == Outcome::kShutDown) return;
    // Every outcome but an answer counts as failed here, a shut-down having already left without
    // an event.
    to.PostText(out == Outcome::kAnswered ? YR_SOCKET_DEL_FILE_OK : YR_SOCKET_DEL_FILE_FAILED,
                r.name);
}

void DelFileWorker(void *arg) {
    {
        // Ownership of the run ends in this inner block, before ThreadExit, so freeing it does not
        // depend on that call returning.
        std::unique_ptr<DelFileRun> run(static_cast<DelFileRun *>(arg));
        RunDelFile(*run);
    }
    ThreadExit();
}

const char *NoteStateName(uint8_t state) {
    if (state == 3) return "YR_ERR_ANSWER_OVERTIME";
    if (state == 5) return "YR_ERR_FILE_NOT_EXIST";
    return CommonStateName(state);
}

void RunNote(const NoteRun &r) {
    EventTarget to(*r.slot);
    char wire_name[kNameChars + 1];
    std::memcpy(wire_name, r.name, sizeof wire_name);
    // Kind 12 passes and 13 fails. A kind of -1 given to YR_InsertNote has become 255 by now and
    // fails too. The caller has already returned, so the refusal goes out as an event.
    if (TerminalFileName(wire_name) < 2 || r.kind > kMaxNoteKind) {
        to.Post(YR_SOCKET_INSERT_NOTE_FAILED);
        return;
    }
    // Sized for the longest texts, 4 + 256 + 256 = 516 bytes. The copies below have no length
    // checks of their own and rely on both texts being at most 255 characters.
    uint8_t payload[4 + kNoteChars + 1 + kNameChars + 1];
    // The year goes out low byte first: 2024 is 0x07E8 and is sent as E8 07.
    payload[0] = static_cast<uint8_t>(r.year & 0xFF);
    payload[1] = static_cast<uint8_t>(r.year >> 8);
    payload[2] = r.month;
    payload[3] = r.kind;
    size_t note_len = std::strlen(r.note) + 1;
    std::memcpy(payload + 4, r.note, note_len);
    size_t name_len = std::strlen(wire_name) + 1;
    // The name follows the note's NUL directly, at no fixed offset. The note "ok" takes 3 bytes,
    // so the name starts at 7; a 10-character name adds 11 bytes, and 18 are sent. An empty note
    // still sends its NUL, which puts the name at 5.
    std::memcpy(payload + 4 + note_len, wire_name, name_len);
    WaitRules rules;
    rules.state_name = NoteStateName;
    Outcome out = SendAndWait(r.slot, "YR_InsertNote", YRSOCKET_INSERT_NOTE, payload,
                              static_cast<uint16_t>(4 + note_len + name_len), rules);
    if (out == Outcome::kShutDown) return;
    to.Post(out == Outcome::kAnswered ? YR_SOCKET_INSERT_NOTE_OK : YR_SOCKET_INSERT_NOTE_FAILED);
}

void NoteWorker(void *arg) {
    {
        std::unique_ptr<NoteRun> run(static_cast<NoteRun *>(arg));
        RunNote(*run);
    }
    ThreadExit();
}

}  // namespace

}  // namespace yr

using namespace yr;

// The return value covers only the lookup and the start of the worker. The result of the deletion
// comes later as an event that carries the name, so the application can tell several deletions
// apart.
extern "C" YR_API int32_t YR_DelFile(char *address, char *name) {
    ClientSockInfo *slot = LookUp("YR_DelFile", address, false);
    if (!slot) return -1;
    auto run = std::make_unique<DelFileRun>();
    run->slot = slot;
    TakeText(run->name, kNameChars, name);
    return StartWorker("YR_DelFile", "YrDelFileThread", DelFileWorker, std::move(run));
}

extern "C" YR_API int32_t YR_InsertNote(char *address, int32_t year, int32_t month, char *name,
                                        int32_t kind, char *note) {
    LogF(kTagNet, "YR_InsertNote: IP=%s, Year=%d, Month=%d, FileName=%s\n", address ? address : "",
         year, month, name ? name : "");
    ClientSockInfo *slot = LookUp("YR_InsertNote", address);
    if (!slot) return YR_ERR_SOCKET_NO_CONNECT;
    char own[32];
    // Checked before the worker starts, so this failure reaches the caller as a return value and
    // not as an event.
    if (!LocalAddressText(own, sizeof own)) {
        LogF(kTagNet, "YR_InsertNote: YR_ERR_GET_LOCAL_IP_FAILED\n");
        return YR_ERR_GET_LOCAL_IP_FAILED;
    }
    auto run = std::make_unique<NoteRun>();
    run->slot = slot;
    run->year = static_cast<uint16_t>(year & 0xFFFF);
    run->month = static_cast<uint8_t>(month & 0xFF);
    run->kind = static_cast<uint8_t>(kind & 0xFF);
    TakeText(run->name, kNameChars, name);
    TakeText(run->note, kNoteChars, note);
    return StartWorker("YR_InsertNote", "YrInsertNoteThread", NoteWorker, std::move(run));
}

// Needs no run or worker function of its own: the three texts go in this order through the command
// table's common entry point.
extern "C" YR_API int32_t YR_AddOpRecord(char *address, char *first, char *second, char *third) {
    CommandInput in;
    in.text = first;
    in.text2 = second;
    in.text3 = third;
    return RunEntryPoint(yr::CommandId::kAddOpRecord, address, in);
}
