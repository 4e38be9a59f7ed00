// Catalogue, download, check, rename, index: the archive's one path in.
#include "archiver.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "library_bridge.h"
#include "yrsocket.h"

namespace yrconsole {

namespace fs = std::filesystem;

namespace {

// Each query starts this many seconds before the newest start noted, so a catalogue overlaps the
// one before it and brings some entries again.
constexpr int64_t kClockSlack = 3600;  // the terminal's clock may be behind ours
const char kFastRate[] = "2m";
const char kUnfinishedSuffix[] = ".part";

// Eight hex digits from a terminal path, the same for the same path.
std::string NameTag(const std::string &remote) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(remote.data()), remote.size());
    // Four bytes of the hash give eight digits, and the ninth char is for the closing NUL.
    char hex[9];
    sodium_bin2hex(hex, sizeof hex, h, 4);
    return hex;
}

// A missing file, a folder or a failed stat gives -1, which differs from 0, the size of an empty
// file. StartDownload and Tick both rely on that.
int64_t FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// "YYYY-MM-DD" and "hh:mm:ss" of a moment in this PC's standard time.
void LocalTexts(int64_t t, std::vector<char> &date, std::vector<char> &time) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // In a zone with a one-hour shift, 00:30 on 2 July summer time becomes 23:30 on 1 July. The
    // date can change too, so the moment is moved and split again rather than the hour field
    // alone.
    if (tm.tm_isdst > 0) {
        tt -= 3600;
        localtime_r(&tt, &tm);
    }
    char d[16], h[16];
    std::strftime(d, sizeof d, "%Y-%m-%d", &tm);
    std::strftime(h, sizeof h, "%H:%M:%S", &tm);
    date = Writable(d, 13);
    time = Writable(h, 13);
}

// Hashes the file in 64 KiB pieces and gives 64 hex digits, or an empty string when the file can't
// be opened or read. Finish takes the empty string as a failure.
std::string Sha256Hex(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and ends the stream, yet its bytes still count, so
        // they are hashed before the loop tests the stream again.
        std::streamsize n = in.gcount();
        if (n > 0)
            crypto_hash_sha256_update(&st, reinterpret_cast<unsigned char *>(buf.data()),
                                      static_cast<unsigned long long>(n));
    }
    if (in.bad()) return {};
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, out);
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

}  // namespace

// Index and board are held by reference and posted work captures this object, so they must all
// outlive the work handed to post. Some of that work is posted with mu_ held and takes mu_ itself,
// so post must queue it and not run it inside the call.
Archiver::Archiver(IndexStore &index, Board &board, std::string archive_dir, Post post,
                   ArchiveTimes times)
    : index_(index),
      board_(board),
      dir_(std::move(archive_dir)),
      post_(std::move(post)),
      times_(times) {}

// The result must be the same for the same entry each time, since StartDownload finds an
// unfinished .part by working out this path again.
std::string Archiver::LocalPath(const std::string &archive_dir, const std::string &identity,
                                const CatalogueEntry &e) {
    std::string folder = SafeFileName(identity), name = SafeFileName(e.remote);
    if (folder.empty()) folder = "unknown";
    if (name.empty()) name = "recording-" + std::to_string(e.start) + "-" + std::to_string(e.line);
    std::time_t t = static_cast<std::time_t>(e.start);
    std::tm tm{};
    // The day is taken in UTC, so the PC's time zone doesn't move a recording to another folder: a
    // start of 1700000000 goes under 20231114.
    gmtime_r(&t, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    return archive_dir + "/" + folder + "/" + day + "/" + name;
}

// Starts the terminal afresh: a new catalogue query, the queue read again and the waits after
// failures forgotten. What was learned about the fast transfer stays, as does a retry_at still
// ahead.
void Archiver::OnReady(int id, const std::string &address, const std::string &identity) {
    int64_t archived = 0, pending = 0;
    // Asked before mu_ is taken, so a slow index doesn't hold up the other terminals here.
    index_.Counts(identity, &archived, &pending);
    std::lock_guard<std::mutex> lock(mu_);
    Job &j = jobs_[id];
    j.address = address;
    j.identity = identity;
    j.connected = true;
    j.phase = Phase::kIdle;
    ++j.run;
    j.query_wanted = true;
    j.failures.clear();
    j.queue_read = false;
    j.archived = archived;
    j.pending = pending;
    Publish(id, j);
    Kick(id, j);
}

void Archiver::OnDisconnected(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    it->second.connected = false;
    it->second.phase = Phase::kIdle;
    // Work still queued or running for the old connection carries the former number and finds
    // itself outdated.
    ++it->second.run;
}

void Archiver::OnRecordingDone(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    // Just a flag: three recordings that end during one download lead to a single query once the
    // terminal is idle.
    it->second.query_wanted = true;
    Kick(id, it->second);
}

void Archiver::Publish(int id, const Job &j) {
    board_.SetCounts(id, j.archived, j.pending);
}

// The one place that picks the next operation. Whatever ends an operation sets the phase to idle
// and calls this, and it does nothing while another runs, the terminal is away or retry_at lies
// ahead.
void Archiver::Kick(int id, Job &j) {
    if (!j.connected || j.phase != Phase::kIdle || Clock::now() < j.retry_at) return;
    // A wanted query goes before the downloads, so new recordings are in the queue before the next
    // one is picked.
    if (j.query_wanted) return StartQuery(id, j);
    // The rows are read from the index once after each query or connection; in between, Done keeps
    // the copy in step.
    if (!j.queue_read) {
        j.queue = index_.Pending(j.identity);
        j.queue_read = true;
    }
    j.pending = static_cast<int64_t>(j.queue.size());
    Publish(id, j);
    // The first recording not waiting after a failure; when all wait, the
    // tick comes back for the earliest.
    auto now = Clock::now();
    // The zero time point stands for "none found yet". With failures due in 40 and 90 seconds and
    // nothing else queued, it ends at the 40 second one.
    Clock::time_point next{};
    for (const CatalogueEntry &e : j.queue) {
        auto f = j.failures.find(e.remote);
        if (f == j.failures.end() || f->second.not_before <= now) return StartDownload(id, j, e);
        if (next == Clock::time_point{} || f->second.not_before < next) next = f->second.not_before;
    }
    if (next != Clock::time_point{}) j.retry_at = next;
}

// The wait doubles with each failure of the same recording: 1, 2, 4, 8 times times_.retry, up to
// retry_most. The shift stops at 16 so that a long row of failures can't overflow it.
void Archiver::NoteFailure(Job &j, const std::string &remote) {
    Failure &f = j.failures[remote];
    ++f.count;
    auto wait = times_.retry * (1LL << std::min(f.count - 1, 16));
    f.not_before = Clock::now() + std::min<ArchiveTimes::ms>(wait, times_.retry_most);
}

void Archiver::Done(Job &j, const std::string &remote) {
    auto it = std::find_if(j.queue.begin(), j.queue.end(),
                           [&](const CatalogueEntry &e) { return e.remote == remote; });
    if (it != j.queue.end()) j.queue.erase(it);
}

void Archiver::StartQuery(int id, Job &j) {
    // Cleared before the query starts, so that a recording finishing meanwhile sets it again and
    // gets a query of its own.
    j.query_wanted = false;
    j.phase = Phase::kQuerying;
    j.deadline = Clock::now() + times_.query;
    uint64_t run = ++j.run;
    // A last start of 1700000000 asks from 1699996400; one below 3600 asks from 0 and not from a
    // negative time.
    int64_t from = std::max<int64_t>(0, index_.LastStart(j.identity) - kClockSlack);
    std::string address = j.address;
    post_(id, [this, id, run, from, address] {
        std::vector<char> a = Writable(address), d1, t1, d2, t2;
        LocalTexts(from, d1, t1);
        d2 = Writable("2099-12-31", 13);
        t2 = Writable("23:59:59", 13);
        std::vector<char> name = Writable("yrconsole_catalogue.txt");
        int32_t rc =
            YR_QueryFile(a.data(), d1.data(), t1.data(), d2.data(), t2.data(), 0, 0, name.data());
        // Here 1 means the query has started, and its outcome comes through OnEvent. Other values
        // are handled as a failure at once, unless the job has moved on since.
        if (rc == 1) return;
        std::lock_guard<std::mutex> lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second.run != run) return;
        it->second.query_wanted = true;
        Failed(id, it->second, true);
    });
}

// Called under mu_ from Kick. It settles the file names, looks at what is already on disk, chooses
// the method and posts the library call.
void Archiver::StartDownload(int id, Job &j, const CatalogueEntry &e) {
    std::string final_path = LocalPath(dir_, j.identity, e);
    // Two recordings of a day with one file name (in different folders of
    // the terminal): the later one gets a name of its own.
    if (index_.PathTaken(final_path)) final_path += "." + NameTag(e.remote);
    std::string part = final_path + kUnfinishedSuffix;
    std::error_code ec;
    fs::create_directories(fs::path(final_path).parent_path(), ec);
    j.current = e;
    j.part = part;
    j.phase = Phase::kDownloading;
    j.deadline = Clock::now() + times_.stall;
    // With -1, a .part that exists renews the deadline at Tick's first look, while one that
    // doesn't appear lets it run out.
    j.part_seen = -1;
    uint64_t run = ++j.run;
    // What an earlier run left: a whole file that was not indexed yet, or a
    // part to resume.
    int64_t have = FileSize(part);
    // This happens when Finish renamed the file but the row wasn't inserted. The file goes back to
    // its .part name and passes through Finish again, without a new transfer.
    if (FileSize(final_path) == e.size && !index_.Indexed(j.identity, e.remote)) {
        std::rename(final_path.c_str(), part.c_str());
        have = e.size;
    }
    if (have == e.size) {
        j.phase = Phase::kFinishing;
        post_(id, [this, id, run, e, part] { Finish(id, run, e, part); });
        return;
    }
    // More bytes than the catalogue names can't be resumed, so the recording is fetched from the
    // start.
    if (have > e.size) {
        std::remove(part.c_str());
        have = -1;
    }
    // A part goes on in-band from its size, unless the fast transfer is known
    // to work here: that one always starts at 0 and is quicker all the same.
    if (j.fast_ok && (have <= 0 || j.fast_proven)) {
        j.method = Method::kFast;
        std::remove(part.c_str());
    } else {
        j.method = have > 0 ? Method::kResume : Method::kWhole;
    }
    Method method = j.method;
    std::string address = j.address;
    post_(id, [this, id, run, e, part, have, method, address] {
        std::vector<char> a = Writable(address), r = Writable(e.remote, 256),
                          l = Writable(part, 256);
        int32_t rc;
        if (method == Method::kFast) {
            std::vector<char> rate = Writable(kFastRate);
            rc = YR_DownloadFileFast(a.data(), 0, r.data(), rate.data(), 0, l.data());
        } else if (method == Method::kResume) {
            rc = YR_DownloadFile3(a.data(), r.data(), static_cast<int32_t>(have), l.data());
        } else {
            rc = YR_DownloadFile2(a.data(), r.data(), l.data());
        }
        // As with the query, 1 means started: END, FAILED or NOT_EXIST then arrives in OnEvent.
        if (rc == 1) return;
        std::lock_guard<std::mutex> lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second.run != run) return;
        Job &job = it->second;
        if (rc == YR_ERR_SOCKET_NO_CONNECT) {
            job.phase = Phase::kIdle;  // its disconnect event follows
            return;
        }
        // The terminal no longer has the recording, so it leaves the index's pending rows and the
        // queue, and the next one starts without a wait.
        if (rc == YR_ERR_FILE_NOT_EXIST) {
            index_.RemovePending(job.identity, e.remote);
            Done(job, e.remote);
            job.phase = Phase::kIdle;
            Kick(id, job);
            return;
        }
        if (method == Method::kFast) {
            // No failure is noted against the recording, so the Kick below can take the same one
            // again at once by the in-band way.
            job.fast_ok = false;  // not offered: in-band from now on
            job.phase = Phase::kIdle;
            Kick(id, job);
            return;
        }
        NoteFailure(job, e.remote);
        Failed(id, job, true);
    });
}

// Ends the operation and outdates its late outcomes. With later set, Kick returns at once because
// of the new retry_at, and Tick resumes the terminal. By then a recording that failed for the
// second time still has to wait, so the next in the queue gets its turn.
void Archiver::Failed(int id, Job &j, bool later) {
    j.phase = Phase::kIdle;
    ++j.run;
    if (later) j.retry_at = Clock::now() + times_.retry;
    Kick(id, j);
}

// True tells the caller that the event belonged to the archive, even when it came too late to
// change anything.
bool Archiver::OnEvent(int id, uint16_t code, const std::string &text) {
    switch (code) {
        case YR_SOCKET_QUERY_FILE_OK:
        case YR_SOCKET_STOP_DOWN_FILE_OK:
        case YR_SOCKET_STOP_DOWN_FILE_FAILED:
            return true;
        case YR_SOCKET_QUERY_FILE_END:
        case YR_SOCKET_QUERY_FILE_ABORT: {
            // Reading and indexing a long catalogue is kept off the event thread.
            bool complete = code == YR_SOCKET_QUERY_FILE_END;
            post_(id, [this, id, text, complete] { QueryDone(id, text, complete); });
            return true;
        }
        case YR_SOCKET_QUERY_FILE_FAILED: {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = jobs_.find(id);
            // An event carries no run number, so the phase decides whether it still matters.
            if (it == jobs_.end() || it->second.phase != Phase::kQuerying) return true;
            it->second.query_wanted = true;
            Failed(id, it->second, true);
            return true;
        }
        case YR_SOCKET_DOWN_FILE_END:
        case YR_SOCKET_DOWN_FILE_FAILED:
        case YR_SOCKET_DOWN_FILE_NOT_EXIST:
            break;
        default:
            return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.phase != Phase::kDownloading) return true;
    Job &j = it->second;
    // The event names the local file: a late one of an earlier download is not ours.
    bool ours = text.empty() || text.compare(0, j.part.size(), j.part) == 0 ||
                j.part.compare(0, text.size(), text) == 0;
    // Either text may be the longer one, so a match needs just one to begin with the other; an
    // empty text is taken as ours.
    if (!ours) return true;
    // The end of a transfer doesn't prove the file whole. Finish checks it on a worker, and the
    // phase set here keeps Tick's stall check away meanwhile.
    if (code == YR_SOCKET_DOWN_FILE_END) {
        j.phase = Phase::kFinishing;
        uint64_t run = j.run;
        CatalogueEntry e = j.current;
        std::string part = j.part;
        post_(id, [this, id, run, e, part] { Finish(id, run, e, part); });
    } else if (code == YR_SOCKET_DOWN_FILE_NOT_EXIST) {
        index_.RemovePending(j.identity, j.current.remote);
        Done(j, j.current.remote);
        j.phase = Phase::kIdle;
        Kick(id, j);
    } else if (j.method == Method::kFast) {
        // Retried at once in-band, with no failure counted against the recording.
        j.fast_ok = false;
        Failed(id, j, false);
    } else {
        NoteFailure(j, j.current.remote);
        Failed(id, j, true);
    }
    return true;
}

// Runs on a worker. The lock is held briefly at two points and not during the parsing and index
// work between them, so the job is checked again before it is changed.
void Archiver::QueryDone(int id, const std::string &result_path, bool complete) {
    std::string native = LibraryNativePath(result_path);
    std::string text;
    {
        std::ifstream in(native, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Removed before any early return, so an outdated result doesn't leave its file behind.
    std::remove(native.c_str());
    std::vector<CatalogueEntry> entries = ParseCatalogue(text);
    std::string identity;
    uint64_t run = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second.phase != Phase::kQuerying) return;
        identity = it->second.identity;
        run = it->second.run;
    }
    int64_t latest = 0;
    // The rows are stored before the start is noted. The other way round, a stop between the two
    // could make the next query begin after recordings that were never stored.
    index_.AddPending(identity, entries);
    for (const CatalogueEntry &e : entries) latest = std::max(latest, e.start);
    // A broken-off result may miss entries before the latest one it has.
    if (complete && latest > 0) index_.NoteStart(identity, latest);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.run != run) return;
    Job &j = it->second;
    j.queue_read = false;
    // The entries of a broken-off result are kept and can be downloaded later, but the query is
    // wanted again after the retry wait.
    if (!complete) j.query_wanted = true;
    j.phase = Phase::kIdle;
    ++j.run;
    if (!complete) j.retry_at = Clock::now() + times_.retry;
    Kick(id, j);
}

// Size, hash, rename, index, in that order: a file loses its .part ending after its size matched
// and its content could be read, and it gets a row after that.
void Archiver::Finish(int id, uint64_t run, CatalogueEntry e, std::string part) {
    std::string identity;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = jobs_.find(id);
        // Checked before the files are touched, since a newer operation may be writing to the same
        // .part.
        if (it == jobs_.end() || it->second.run != run) return;
        identity = it->second.identity;
    }
    std::string final_path = part.substr(0, part.size() - std::strlen(kUnfinishedSuffix));
    bool whole = FileSize(part) == e.size;
    std::string sha = whole ? Sha256Hex(part) : "";
    int64_t new_id = 0;
    if (!sha.empty() && std::rename(part.c_str(), final_path.c_str()) == 0) {
        RecordingRow r;
        r.terminal = identity;
        r.line = e.line;
        r.start = e.start;
        r.duration = e.duration;
        r.direction = e.direction;
        r.number = e.number;
        r.format = e.format;
        r.size = e.size;
        r.sha256 = sha;
        r.path = final_path;
        r.remote = e.remote;
        new_id = index_.Insert(r);
    }
    if (!whole) std::remove(part.c_str());  // a wrong size is fetched again from 0
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(id);
    // The terminal may have gone while the file was hashed. The row stays in the index, and
    // OnReady reads the counts and the queue afresh.
    if (it == jobs_.end() || it->second.run != run) return;
    Job &j = it->second;
    if (new_id != 0) {
        if (j.method == Method::kFast) j.fast_proven = true;
        Done(j, e.remote);
        ++j.archived;
        j.phase = Phase::kIdle;
        ++j.run;
        Kick(id, j);
        return;
    }
    // A fast transfer of the wrong size turns that method off for the terminal, and the recording
    // is fetched in-band without delay.
    if (!whole && j.method == Method::kFast) {
        j.fast_ok = false;
        return Failed(id, j, false);
    }
    // Reached when an in-band file has the wrong size, or when hashing, renaming or indexing
    // failed. A whole file stays on disk for the next try.
    NoteFailure(j, e.remote);
    Failed(id, j, true);
}

void Archiver::Tick() {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    for (auto &[id, j] : jobs_) {
        if (!j.connected) continue;
        if (j.phase == Phase::kIdle) {
            // Only a retry that was put off needs the tick; all else is event-driven.
            if (j.retry_at != Clock::time_point{} && now >= j.retry_at) {
                // Cleared so that it fires once; Kick sets it anew if all recordings still wait.
                j.retry_at = {};
                Kick(id, j);
            }
        } else if (j.phase == Phase::kQuerying && now > j.deadline) {
            j.query_wanted = true;
            Failed(id, j, true);
        } else if (j.phase == Phase::kDownloading) {
            // The limit is on time without a change in size, not on the whole transfer, so a slow
            // download goes on as long as its file grows.
            int64_t size = FileSize(j.part);
            if (size != j.part_seen) {
                j.part_seen = size;
                j.deadline = now + times_.stall;
            } else if (now > j.deadline) {
                std::string address = j.address;
                // Posted before Failed, which also puts the next download off, so the stop is
                // queued ahead of it.
                post_(id, [address] {
                    std::vector<char> a = Writable(address);
                    YR_StopDownFile(a.data());
                });
                NoteFailure(j, j.current.remote);
                Failed(id, j, true);
            }
        }
    }
}

// Every job is marked disconnected, so Kick starts nothing more until OnReady.
void Archiver::StopAll() {
    std::vector<std::string> running;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[id, j] : jobs_) {
            if (j.connected && j.phase == Phase::kDownloading && j.method != Method::kFast)
                running.push_back(j.address);
            j.phase = Phase::kIdle;
            j.connected = false;
            ++j.run;
        }
    }
    // The library is called after mu_ is released, so an event it raises meanwhile can enter
    // OnEvent without blocking on this thread.
    for (const std::string &address : running) {
        std::vector<char> a = Writable(address);
        YR_StopDownFile(a.data());
    }
}

}  // namespace yrconsole
