/*
 * Holds the state of one simulated terminal and turns a request packet into its answers. Answer
 * serves live voice of running channels itself and passes the rest to Dispatch, which reads or
 * changes the settings, the file store and the pulled results. Long results are fetched in steps:
 * StartPull resets a PulledResult and NextPart hands out one part per request until the end
 * packet. Downloads work alike, with FileStart remembering a path that FileBlock then reads from.
 * files_ is keyed by paths with forward slashes, so lookups go through NormalPath first.
 */
#include "sim/model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace yrsim {

namespace {

using wire::Layout;
using wire::Packet;
namespace cmd = wire::cmd;

// Repeats the command and sub byte of the request, which mark whose answer it is.
Packet Plain(const Packet &req, Bytes payload = {}) {
    return Packet{Layout::kData, req.cmd, req.sub, std::move(payload)};
}

// The command in its error form, with the reason as the single payload byte.
Packet Error(const Packet &req, uint8_t why) {
    return Packet{Layout::kData, wire::ErrorForm(req.cmd), req.sub, Bytes{why}};
}

// A NUL-terminated text in a field of `size` bytes, zero-padded.
void PutField(Bytes &rec, size_t at, const std::string &text, size_t size) {
    // One byte is held back for the NUL, so a field of 20 takes at most 19 characters. The rest of
    // the field is not cleared: the caller passes a record that is already zeroed there, and a
    // size of at least 1.
    size_t n = std::min(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n),
              rec.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes Field(const std::string &text, size_t size) {
    Bytes out(size, 0);
    PutField(out, 0, text, size);
    return out;
}

std::string LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

// Simulator's own record layouts (a real terminal has its own):
//   hardware record: model text at 0 (32), identity at 32 (20), channel count
//   at 52, hardware version text at 64 (16), software version text at 80 (32);
//   channel status: one LineState byte per channel;
//   channel status 2: channel at 0, LineState at 1, caller text at 4 (32);
//   disk space: u32 total MB, u32 free MB;
//   line voltages: u16 per channel in tenths of a volt;
//   global record: the time-out as decimal text at 242, the rest zero;
//   channel record: the channel number at 0, the rest zero.
Model::Model() {
    SetIdentity("YRSIM-0000000000001");
    lines.assign(static_cast<size_t>(kChannels), LineState::kIdle);
    global_cfg.assign(kGlobalCfgSize, 0);
    // The time-out field is taken to run to the end of the record.
    PutField(global_cfg, kGlobalCfgTimeoutOffset, "5", kGlobalCfgSize - kGlobalCfgTimeoutOffset);
    channel_cfg.assign(static_cast<size_t>(kChannels), Bytes(kChannelCfgSize, 0));
    for (int c = 0; c < kChannels; ++c)
        channel_cfg[static_cast<size_t>(c)][0] = static_cast<uint8_t>(c);
}

// Cuts a long identity, or pads a short one with '0' characters, to exactly kIdentitySize - 1,
// then rebuilds the whole hardware record, dropping other edits made to it. The software version
// in the record is app_version as it stands at this call.
void Model::SetIdentity(const std::string &id) {
    identity_ = id.substr(0, kIdentitySize - 1);
    identity_.resize(kIdentitySize - 1, '0');
    hardware.assign(kHardwareRecordSize, 0);
    PutField(hardware, 0, "YRSIM-TERMINAL", 32);
    PutField(hardware, 32, identity_, kIdentitySize);
    hardware[52] = static_cast<uint8_t>(kChannels);
    PutField(hardware, 64, "HW 2.1", 16);
    PutField(hardware, 80, app_version, 32);
}

std::string Model::NormalPath(const std::string &path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// Appends up to n bytes from offset to out, cut at the end of the file; an offset at or past the
// end adds nothing. Generated audio is computed for just the range asked for, so a block can be
// served without building the whole file.
void StoredFile::Append(size_t offset, size_t n, Bytes &out) const {
    if (generated) return AppendGenerated(*generated, offset, n, out);
    if (offset >= data.size()) return;
    auto from = data.begin() + static_cast<std::ptrdiff_t>(offset);
    out.insert(out.end(), from,
               from + static_cast<std::ptrdiff_t>(std::min(n, data.size() - offset)));
}

void StoredFile::Realize() {
    if (!generated) return;
    // Append chooses its source by generated, so that is reset only after the bytes have been
    // made. They are added to data, which has to be empty until then.
    Append(0, size(), data);
    generated.reset();
}

void Model::AddFile(const std::string &path, Bytes data, uint32_t time) {
    AddStored(path, StoredFile{time, std::move(data)});
}

void Model::AddStored(const std::string &path, StoredFile file) {
    StoredFile &slot = files_[NormalPath(path)];
    // Counted both before and after the replacement: the first call notices a recording being
    // overwritten, the second one being stored. Swapping one recording for another therefore
    // raises the version by two, and what matters is that it differs.
    Changed(&slot);
    slot = std::move(file);
    Changed(&slot);
}

// Files without recording info leave the version alone, so a caller that compares versions need
// not list the recordings again for them.
void Model::Changed(const StoredFile *file) {
    if (file && file->recording) ++recordings_version_;
}

void Model::RemoveFile(const std::string &path) {
    auto it = files_.find(NormalPath(path));
    if (it == files_.end()) return;
    // Counted before the erase, which destroys the file that Changed looks at.
    Changed(&it->second);
    files_.erase(it);
}

bool Model::HasFile(const std::string &path) const {
    return files_.count(NormalPath(path)) > 0;
}

// Returns a copy in its stored form, so generated audio is still a recipe and data may be empty.
// File gives the actual bytes.
std::optional<StoredFile> Model::Stored(const std::string &path) const {
    auto it = files_.find(NormalPath(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

std::optional<StoredFile> Model::File(const std::string &path) const {
    std::optional<StoredFile> f = Stored(path);
    // Only the copy is filled in; the entry in files_ keeps its small generated form.
    if (f) f->Realize();
    return f;
}

std::vector<RecordingEntry> Model::Recordings() const {
    std::vector<RecordingEntry> out;
    for (const auto &[path, f] : files_) {
        if (!f.recording) continue;
        std::string p = path;
        // Listed paths use backslashes, unlike the keys of files_. NormalPath turns them back, so
        // a listed path can be passed straight to File or RemoveFile.
        std::replace(p.begin(), p.end(), '/', '\\');
        out.push_back({std::move(p), *f.recording, f.size(), f.generated.has_value()});
    }
    // Oldest first; recordings with the same start keep the order in which files_ yields them.
    std::stable_sort(out.begin(), out.end(), [](const RecordingEntry &a, const RecordingEntry &b) {
        return a.info.start < b.info.start;
    });
    return out;
}

// Returns no packets when Dispatch does not know the command. For live voice the frame is also
// kept in out.live beside the packet made from its payload.
Model::Answers Model::Answer(const Packet &req) {
    Answers out;
    // Drops the top bit of the sub byte, so 0x83 means channel 3.
    const int ch = req.sub & 0x7F;
    if (req.cmd == cmd::kRtVoice && ch < kChannels && live.Running(ch)) {
        out.live = live.Next(ch);
        out.packets.push_back(Plain(req, out.live->payload));
    } else if (auto p = Dispatch(req)) {
        out.packets.push_back(std::move(*p));
    }
    return out;
}

// Starts a pull from its beginning and re-arms the count of not-ready answers. A payload that is
// too short is refused before anything changes, so a pull already running keeps its place.
Packet Model::StartPull(PulledResult &r, const Packet &req, size_t min_payload) {
    if (req.payload.size() < min_payload) return Error(req, reason::kFailed);
    r.running = true;
    r.offset = 0;
    r.not_ready_left = r.not_ready_polls;
    r.parts_sent = 0;
    return Plain(req);
}

Packet Model::StartCatalogue(const Packet &req) {
    Packet answer = StartPull(catalogue, req, 11);
    catalogue_made_.reset();
    // Data set beforehand in catalogue.data takes the place of the generated list; catalogue_made_
    // then stays empty and kQueryFileNext serves the set data.
    if (!catalogue.running || !catalogue.data.empty()) return answer;
    // Recordings that began in [from, to]; selector 0 is every line, c + 1 line c.
    const uint32_t from = wire::GetU32(req.payload, 0), to = wire::GetU32(req.payload, 4);
    const int selector = req.payload[8];
    Bytes text;
    for (const RecordingEntry &e : Recordings()) {
        if (e.info.start < from || e.info.start > to) continue;
        if (selector != 0 && e.info.channel != selector - 1) continue;
        std::string line = CatalogueLine(e.path, e.info, e.size);
        text.insert(text.end(), line.begin(), line.end());
    }
    // The text is a snapshot: recordings added or removed during the pull do not shift the offsets
    // of the parts still to come.
    catalogue_made_ = std::move(text);
    return answer;
}

// Answers one poll of a pull. Not-ready answers are used up first, then a configured break is
// tested, and only then is data sent. The last part travels in a packet with end_cmd, after which
// further polls get kBrokenOff. source replaces r.data when it is given.
Packet Model::NextPart(PulledResult &r, const Packet &req, uint8_t end_cmd, const Bytes *source,
                       bool whole_lines) {
    const Bytes &data = source ? *source : r.data;
    if (!r.running) return Error(req, reason::kBrokenOff);
    if (r.not_ready_left > 0) {
        --r.not_ready_left;
        return Error(req, reason::kNotReady);
    }
    // A break leaves the pull running with its offset unchanged, so repeated polls meet the same
    // error. With break_after_parts at 0 the first part is already refused, and a negative value
    // turns breaks off.
    if (r.break_after_parts >= 0 && r.parts_sent >= r.break_after_parts)
        return Error(req, r.break_reason);
    // A part size of 0 counts as 1, so that each part moves the offset on.
    size_t part = std::max<size_t>(1, r.part_size);
    size_t left = data.size() - std::min(r.offset, data.size());
    auto from = data.begin() + static_cast<std::ptrdiff_t>(r.offset);
    // 10 bytes in parts of 4 go out as 4, 4 and an end packet with 2. For 8 bytes the end packet
    // carries the second 4; with empty_end both parts of 4 are ordinary and the end packet is
    // empty.
    if (left > part || (r.empty_end && left > 0)) {
        size_t n = std::min(left, part);
        if (whole_lines && n < left) {
            // Searches backwards from the cut for a newline; base() points just behind the one
            // found. If the part holds none, the line is cut at n after all, since an empty part
            // would never get past it.
            auto end = std::find(std::make_reverse_iterator(from + static_cast<std::ptrdiff_t>(n)),
                                 std::make_reverse_iterator(from), '\n');
            if (end.base() != from) n = static_cast<size_t>(end.base() - from);
        }
        r.offset += n;
        ++r.parts_sent;
        return Plain(req, Bytes(from, from + static_cast<std::ptrdiff_t>(n)));
    }
    r.running = false;
    r.offset = data.size();
    return Packet{Layout::kData, end_cmd, req.sub, Bytes(from, data.end())};
}

// Looks up the requested file and stores its path in current, the name the following block
// requests rely on. The answer holds the file's time and size, 4 bytes each. A miss clears
// current, so blocks cannot continue from an earlier file.
Packet Model::FileStart(std::string &current, const Packet &req) {
    std::string path = NormalPath(wire::TextUntilNul(req.payload));
    auto it = files_.find(path);
    if (it == files_.end()) {
        current.clear();
        return Error(req, reason::kNotFound);
    }
    current = path;
    Bytes info;
    wire::PutU32(info, it->second.time);
    wire::PutU32(info, static_cast<uint32_t>(it->second.size()));
    return Plain(req, std::move(info));
}

// Serves one block of the file chosen by FileStart. The file is looked up anew for each block, so
// deleting it during a transfer makes the next request fail with the missing reason.
Packet Model::FileBlock(const std::string &path, const Packet &req, uint8_t missing,
                        const std::optional<BlockFault> &fault) {
    auto it = files_.find(path);
    if (path.empty() || it == files_.end()) return Error(req, missing);
    if (req.payload.size() < 6) return Error(req, reason::kFailed);
    uint32_t offset = wire::GetU32(req.payload, 0);
    // Tested ahead of the length and seek checks, so from from_offset on the injected reason wins
    // over theirs.
    if (fault && offset >= fault->from_offset) return Error(req, fault->reason);
    uint16_t length = wire::GetU16(req.payload, 4);
    if (length == 0 || length > kBlockMax) return Error(req, reason::kFailed);
    // An offset equal to the size is already an error, not an empty block. The last block may be
    // short: at offset 900 of a 1000-byte file, an allowed length of 200 yields 100 bytes.
    if (offset >= it->second.size()) return Error(req, reason::kSeek);
    Bytes block;
    it->second.Append(offset, length, block);
    return Plain(req, std::move(block));
}

// Handles one request by its command; nullopt means the command is unknown and leaves it
// unanswered. Failures with a known command come back as error packets instead.
std::optional<Packet> Model::Dispatch(const Packet &req) {
    const Bytes &in = req.payload;
    const size_t ch = req.sub;
    // Compares the whole sub byte; the live commands further down mask off its top bit themselves.
    const bool channel_ok = ch < static_cast<size_t>(kChannels);
    switch (req.cmd) {
        // Queries.
        case cmd::kHeart:
        case cmd::kClose:
            return Plain(req);
        case cmd::kHardInfo:
            return Plain(req, hardware);
        case cmd::kGetChnlStatus: {
            Bytes st(kChnlStatusSize, 0);
            // Both bounds are needed because the record has a fixed size whatever the length of
            // lines; bytes beyond the lines stay 0.
            for (size_t i = 0; i < lines.size() && i < st.size(); ++i)
                st[i] = static_cast<uint8_t>(lines[i]);
            return Plain(req, std::move(st));
        }
        case cmd::kGetChnlStatus2: {
            if (!channel_ok) return Error(req, reason::kFailed);
            Bytes st(kChnlStatus2Size, 0);
            st[0] = static_cast<uint8_t>(ch);
            st[1] = static_cast<uint8_t>(lines[ch]);
            return Plain(req, std::move(st));
        }
        case cmd::kGetDiskFree:
        case cmd::kGetBakDiskFree: {
            bool bak = req.cmd == cmd::kGetBakDiskFree;
            Bytes d;
            wire::PutU32(d, bak ? bak_disk_total_mb : disk_total_mb);
            wire::PutU32(d, bak ? bak_disk_free_mb : disk_free_mb);
            return Plain(req, std::move(d));
        }
        case cmd::kGetAppVersion:
            return Plain(req, wire::TextZ(app_version));
        case cmd::kGetGlobalCfg:
            return Plain(req, global_cfg);
        case cmd::kGetChannelCfg:
            if (!channel_ok) return Error(req, reason::kFailed);
            return Plain(req, channel_cfg[ch]);
        case cmd::kGetLineVol: {
            Bytes v;
            for (size_t i = 0; i < kLineVolSize / 2; ++i) {
                // An idle line reads 48.0 V and one in any other state 8.0 V. Positions past the
                // end of lines count as idle.
                bool busy = i < lines.size() && lines[i] != LineState::kIdle;
                wire::PutU16(v, busy ? 80 : 480);
            }
            return Plain(req, std::move(v));
        }
        case cmd::kGetTerminalTime:
            return Plain(req, Field(LocalTimeText(), kTerminalTimeSize));
        case cmd::kGetTerminalId:
            return Plain(req, Field(identity_, kIdentitySize));
        case cmd::kReadNew2DeviceId:
            return Plain(req, wire::TextZ(new2_device_id));

        // Settings.
        case cmd::kReboot:
            ++reboots;
            return Plain(req);
        case cmd::kSetDateTime:
            date_time = wire::TextUntilNul(in);
            return Plain(req);
        case cmd::kSetNetCfg: {
            net_cfg.clear();
            // Five text fields of 24 bytes each, joined with a comma after each one, so the result
            // also ends in a comma.
            for (size_t f = 0; f < 5; ++f) net_cfg += wire::TextUntilNul(in, f * 24) + ",";
            return Plain(req);
        }
        case cmd::kSetHookonTime:
        case cmd::kSetHookoffTime:
            if (in.size() < 2) return Error(req, reason::kFailed);
            (req.cmd == cmd::kSetHookonTime ? hookon_time : hookoff_time) = wire::GetU16(in, 0);
            return Plain(req);
        case cmd::kSetGlobalCfg:
            // The record is replaced as a whole and sent back unchanged by kGetGlobalCfg, so
            // another size is refused.
            if (in.size() != kGlobalCfgSize) return Error(req, reason::kFailed);
            global_cfg = in;
            return Plain(req);
        case cmd::kSetChannelCfg:
            if (!channel_ok || in.size() != kChannelCfgSize) return Error(req, reason::kFailed);
            channel_cfg[ch] = in;
            return Plain(req);
        case cmd::kSaveIni:
            ++saves;
            return Plain(req);
        case cmd::kSetAdminPassword:
            admin_password = wire::TextUntilNul(in);
            return Plain(req);
        case cmd::kSetNew2NetCfg:
            new2_net_cfg = wire::TextUntilNul(in);
            return Plain(req);
        case cmd::kWriteNew2DeviceId:
            new2_device_id = wire::TextUntilNul(in);
            return Plain(req);

        // Catalogue, notes and deletion.
        case cmd::kDelFile: {
            auto it = files_.find(NormalPath(wire::TextUntilNul(in)));
            if (it == files_.end()) return Error(req, reason::kFailed);
            Changed(&it->second);
            files_.erase(it);
            return Plain(req);
        }
        case cmd::kQueryFile:
            return StartCatalogue(req);
        case cmd::kQueryFileNext:
            // Generated lines are cut at line ends where possible; preset catalogue.data is cut
            // purely by part size.
            return catalogue_made_
                       ? NextPart(catalogue, req, cmd::kQueryFileEnd, &*catalogue_made_, true)
                       : NextPart(catalogue, req, cmd::kQueryFileEnd);
        case cmd::kStopQueryFile:
            catalogue.running = false;
            return Plain(req);
        case cmd::kQueryNoAnswer:
            return StartPull(no_answer, req, 11);
        case cmd::kQueryNoAnswerNext:
            return NextPart(no_answer, req, cmd::kQueryNoAnswerEnd);
        case cmd::kStopQueryNoAnswer:
            no_answer.running = false;
            return Plain(req);
        case cmd::kDelSomeFile:
            if (in.size() < 10) return Error(req, reason::kFailed);
            deleting = true;
            delete_busy_left = delete_busy_polls;
            return Plain(req);
        case cmd::kDelSomeFileNext:
            // With delete_busy_polls at 2, two polls answer kDeleteBusy and the third kDeleteDone.
            // Completion too is sent in the error form, and a poll with no deletion running gets
            // it at once.
            if (deleting && delete_busy_left > 0) {
                --delete_busy_left;
                return Error(req, reason::kDeleteBusy);
            }
            deleting = false;
            return Error(req, reason::kDeleteDone);
        case cmd::kStopDelSomeFile:
            deleting = false;
            return Plain(req);
        case cmd::kInsertNote:
            notes.push_back(in);
            return Plain(req);
        case cmd::kAddOpRecord:
            op_records.push_back(in);
            return Plain(req);

        // Phone book and user database.
        case cmd::kAddPhoneBook:
        case cmd::kDelPhoneBook:
        case cmd::kUpdatePhoneBook:
            // The three commands share one list, which keeps the payload but not which of them
            // sent it.
            phone_book_ops.push_back(in);
            return Plain(req);
        case cmd::kAddUserInfo:
        case cmd::kDelUserInfo:
        case cmd::kUpdateUserInfo:
            user_info_ops.push_back(in);
            return Plain(req);
        case cmd::kOpenDb:
            open_db = wire::TextUntilNul(in);
            return Plain(req);
        case cmd::kCloseDb:
            open_db.clear();
            return Plain(req);
        case cmd::kQueryUserDb:
            return StartPull(user_db, req, 1);
        case cmd::kQueryUserDbNext:
            return NextPart(user_db, req, cmd::kQueryUserDbEnd);
        case cmd::kStopQueryUserDb:
            user_db.running = false;
            return Plain(req);

        // In-band download and remote listening.
        case cmd::kStartDownFile:
            return FileStart(download_path_, req);
        case cmd::kDownFile:
            return FileBlock(download_path_, req, reason::kNoBlockFile);
        case cmd::kStopDownFile:
            download_path_.clear();
            return Plain(req);
        case cmd::kStartListenFile:
            return FileStart(listen_path_, req);
        case cmd::kListenFile:
            return FileBlock(listen_path_, req, reason::kNoBlockFile, listen_fault);

        // Update push.
        case cmd::kStartUpdateFile:
            // The file time is at 0 and the path starts at 8, so 9 bytes leave room for at least
            // one byte of path.
            if (in.size() < 9) return Error(req, reason::kFailed);
            updating_ = true;
            update_path_ = NormalPath(wire::TextUntilNul(in, 8));
            update_file_ = StoredFile{wire::GetU32(in, 0), {}};
            return Plain(req);
        case cmd::kUpdateFile: {
            if (!updating_) return Error(req, reason::kFailed);
            // An update_keep of 0 keeps the whole block. Otherwise at most that many bytes are
            // kept, and the answer reports the number kept: with 100 set, a block of 512 is
            // answered with 100.
            size_t kept = update_keep ? std::min(update_keep, in.size()) : in.size();
            update_file_.data.insert(update_file_.data.end(), in.begin(),
                                     in.begin() + static_cast<std::ptrdiff_t>(kept));
            Bytes count;
            wire::PutU16(count, static_cast<uint16_t>(kept));
            return Plain(req, std::move(count));
        }
        case cmd::kUpdateFileEnd:
            if (!updating_) return Error(req, reason::kFailed);
            // The end packet may carry a last piece of data. Only now does the file enter files_,
            // so until then readers see the old one or none.
            update_file_.data.insert(update_file_.data.end(), in.begin(), in.end());
            AddStored(update_path_, std::move(update_file_));
            update_file_ = {};
            updating_ = false;
            return Plain(req);
        case cmd::kStopUpdateFile:
            // Drops what has been collected; files_ was not touched yet.
            updating_ = false;
            update_file_ = {};
            return Plain(req);

        // Live monitoring; the sub byte carries the channel (below 0x80).
        // RT_VOICE of a running channel is answered by Answer.
        case cmd::kStartMonitor:
        case cmd::kStopMonitor: {
            const int live_ch = static_cast<int>(ch & 0x7F);
            if (live_ch >= kChannels) return Error(req, reason::kFailed);
            if (req.cmd == cmd::kStartMonitor)
                live.Start(live_ch, Clock::now());
            else
                live.Stop(live_ch);
            return Plain(req);
        }
        case cmd::kRtVoice:
            return Error(req, reason::kFailed);
    }
    return std::nullopt;
}

}  // namespace yrsim
