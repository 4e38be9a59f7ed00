// The archive against simulated terminals: everything fetched once and equal
// to the byte, restarts that fetch nothing again, parts that resume, cut
// downloads that are never indexed, and terminal paths that cannot escape.
#include <filesystem>

#include "archive_index.h"
#include "archiver.h"
#include "backend_fixture.h"
#include "pg_server.h"
#include "sim/seeded.h"
#include "sim/wire.h"

namespace yrconsole::test {
namespace {

namespace fs = std::filesystem;
namespace cmd = yrsim::wire::cmd;

// Runs a real console against simulated terminals on loopback addresses and compares its index and
// files with the bytes the terminals served. A test adds a terminal to the fleet, gives it
// recordings, starts the console, waits until enough are archived and then compares every row. The
// data folder outlives a stop and start of the console within a test, so restart and resume cases
// build on what the first run, or a part file written beforehand, left there. The packets the
// terminal received show how a file was fetched and from which offset.
class BackendArchive : public ConsoleFixture {
  protected:
    std::string Content(const SimRecording &r) { return std::string(r.data.begin(), r.data.end()); }
    // Every row equal to what the terminal holds, once each.
    void ExpectArchived(const std::string &identity, const std::vector<SimRecording> &recs) {
        SearchQuery q;
        q.terminal = identity;
        // The limit is far above the counts the tests serve, so a surplus row would show in the
        // size check.
        q.limit = 1000;
        auto rows = console_->Search(q);
        // Equal counts, together with finding each remote path below, rule out both extra and
        // doubled rows. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(rows.size(), recs.size()) << identity;
        for (const SimRecording &r : recs) {
            auto it = std::find_if(rows.begin(), rows.end(),
                                   [&](const RecordingRow &x) { return x.remote == r.remote; });
            ASSERT_NE(it, rows.end()) << r.remote;
            EXPECT_EQ(it->size, static_cast<int64_t>(r.data.size()));
            EXPECT_EQ(it->sha256, Sha256Hex(Content(r)));
            // The hash above checks the index; this checks the file on disk, as either could be
            // wrong alone.
            EXPECT_EQ(ReadFile(it->path), Content(r)) << it->path;
            EXPECT_EQ(it->start, r.start);
            EXPECT_EQ(it->line, r.line);
            EXPECT_EQ(it->number, r.number);
            // rfind with position 0 is a "starts with" test. The day folder is fixed, so only
            // recordings that start on that day can be passed in.
            EXPECT_EQ(it->path.rfind(Data() + "/archive/" + identity + "/20261224/", 0), 0u)
                << it->path;
            EXPECT_FALSE(fs::exists(it->path + ".part"));
        }
    }
    // Where the archive keeps the recording (its folder made).
    std::string LocalOf(const yrsim::Terminal &t, const SimRecording &r) {
        // Only the remote path and the start are filled in here; the local path is worked out by
        // the archiver's own function, so a part file placed by a test lies where the console will
        // look.
        CatalogueEntry e;
        e.remote = r.remote;
        e.start = r.start;
        std::string local = Archiver::LocalPath(Data() + "/archive", t.identity(), e);
        // Opening an ofstream does not create folders, and a test may write its part before the
        // console has run.
        fs::create_directories(fs::path(local).parent_path());
        return local;
    }
    // Adds in-band starts and fast transfers, so a repeated fetch shows up whichever way it was
    // made.
    static size_t DownloadStarts(yrsim::Terminal &t) {
        return t.PacketsWith(cmd::kStartDownFile).size() +
               static_cast<size_t>(t.stats().ftp_downloads);
    }
};

// The same against either store of the index.
class BackendArchiveStores : public BackendArchive,
                             public ::testing::WithParamInterface<std::string> {
  protected:
    // For PostgreSQL the test gets a newly created database, and db_ must point to it before the
    // body calls StartConsole. Without a server the test is skipped, and the skip in SetUp keeps
    // the body from running.
    void SetUp() override {
        BackendArchive::SetUp();
        if (GetParam() != "PostgreSQL") return;
        if (!PgServer::Available()) GTEST_SKIP() << PgServer::kSkip;
        PgServer &pg = SharedPgServer();
        ASSERT_TRUE(pg.Running()) << pg.Log();
        std::string name = pg.CreateDatabase();
        ASSERT_FALSE(name.empty());
        db_ = pg.Uri(name);
    }
};

// The parameter becomes the end of the test's name, so a new value may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(, BackendArchiveStores, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto &info) { return info.param; });

TEST_P(BackendArchiveStores, EveryRecordingOnceAndRestartFetchesNothing) {
    yrsim::Terminal &a = fleet_.Add({.address = "127.0.0.2"});
    yrsim::Terminal &b = fleet_.Add({.address = "127.0.0.3"});
    auto ra = Recordings(6, 24000, 1), rb = Recordings(4, 16000, 50);
    Serve(a, ra);
    Serve(b, rb);
    StartConsole({&a, &b});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 10; }, 10s)) << Archived();
    ExpectArchived(a.identity(), ra);
    ExpectArchived(b.identity(), rb);
    // The view's counters are waited for separately from the index count, and pending must have
    // dropped to 0 as well.
    ASSERT_TRUE(WaitFor([&] { return Nth(0).archived == 6 && Nth(0).pending == 0; }, 2s));
    EXPECT_EQ(Nth(0).identity, a.identity());
    EXPECT_EQ(Nth(1).archived, 4);
    // Fast transfer where offered: no in-band download was needed.
    EXPECT_EQ(a.PacketsWith(cmd::kStartDownFile).size(), 0u);
    EXPECT_EQ(a.stats().ftp_downloads, 6);

    StopConsole();
    // Taken after the stop, so no download of the first run can still move the counts.
    size_t before_a = DownloadStarts(a), before_b = DownloadStarts(b);
    // One past the last packet seen: waits that start at this mark can be met only by packets of
    // the second run.
    size_t mark_a = a.Packets().back().index + 1, mark_b = b.Packets().back().index + 1;
    StartConsole({&a, &b});
    // The catalogues are read again and found all indexed.
    ASSERT_TRUE(a.WaitForPacket(cmd::kQueryFileNext, 5000ms, mark_a));
    ASSERT_TRUE(b.WaitForPacket(cmd::kQueryFileNext, 5000ms, mark_b));
    ASSERT_TRUE(WaitFor([&] { return Nth(0).archived == 6 && Nth(1).archived == 4; }, 5s));
    // That nothing is fetched can only be seen by leaving time for it to happen.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(DownloadStarts(a), before_a);
    EXPECT_EQ(DownloadStarts(b), before_b);
    EXPECT_EQ(Archived(), 10u);

    // Without archiving: what the archive holds is shown, nothing is asked.
    StopConsole();
    size_t queries = a.PacketsWith(cmd::kQueryFile).size();
    StartConsole({&a, &b}, false);
    ASSERT_TRUE(WaitFor([&] { return Nth(0).archived == 6 && Nth(1).archived == 4; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.PacketsWith(cmd::kQueryFile).size(), queries);
    EXPECT_EQ(Archived(), 10u);
}

TEST_F(BackendArchive, NewRecordingAfterRecFileIsFetched) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    auto recs = Recordings(2, 8000, 7);
    Serve(t, recs);
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 2; }, 10s));
    // The first two must equal those already archived, since only three rows are expected in the
    // end and all must match this list.
    auto more = Recordings(3, 8000, 7);
    Serve(t, more);
    // Counted before the events are sent, so that every read they cause lies above this number.
    size_t queries = t.PacketsWith(cmd::kQueryFile).size();
    std::string path = more.back().remote;
    // A burst of them while the catalogue is read: one read more, not five.
    for (int i = 0; i < 5; ++i)
        t.SendEvent(YR_SOCKET_ON_REC_FILE, more.back().line,
                    yrsim::Bytes(path.begin(), path.end()));
    ASSERT_TRUE(WaitFor([&] { return Archived() == 3; }, 10s));
    ExpectArchived(t.identity(), more);
    // Leaves time for surplus catalogue reads to arrive before the upper bound is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(t.PacketsWith(cmd::kQueryFile).size(), queries + 1);
    EXPECT_LE(t.PacketsWith(cmd::kQueryFile).size(), queries + 2);
    // The data folder must be open to its owner alone (0700); the mask leaves out the special mode
    // bits.
    EXPECT_EQ(fs::status(Data()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BackendArchive, InBandResumesAnUnfinishedFileFromItsSize) {
    // No fast transfer on this terminal: in-band, resumed where the part ends.
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2", .ftp = false});
    auto recs = Recordings(2, 30000, 3);
    Serve(t, recs);
    std::string local = LocalOf(t, recs[0]);
    // These are the recording's true first 12000 of 30000 bytes, so the resumed file can still
    // match its SHA-256.
    std::string half = Content(recs[0]).substr(0, 12000);
    // The temporary stream is closed at the end of the statement, so the bytes are written before
    // the console starts.
    std::ofstream(local + ".part", std::ios::binary) << half;

    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 2; }, 15s)) << Archived();
    ExpectArchived(t.identity(), recs);
    // The resumed file's first block asked was at the part's end.
    auto packets = t.Packets();
    // Block requests carry an offset but are matched to a file by the start packet before them.
    // The flag follows the latest start, and the optional keeps only the first offset asked for
    // the file with the part.
    bool in_file = false;
    std::optional<uint32_t> first_offset;
    for (const yrsim::Received &p : packets) {
        if (p.cmd == cmd::kStartDownFile)
            in_file = yrsim::wire::TextUntilNul(p.payload).find("00_0.pcm") != std::string::npos;
        if (in_file && p.cmd == cmd::kDownFile && !first_offset)
            first_offset = yrsim::wire::GetU32(p.payload, 0);
    }
    ASSERT_TRUE(first_offset);
    EXPECT_EQ(*first_offset, 12000u);
}

TEST_F(BackendArchive, FastTransferStartsAnUnfinishedFileAgainFromZero) {
    // Once a fast transfer worked on the terminal, a part left over is
    // fetched again whole by it (its bytes here are not the recording's).
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    auto recs = Recordings(2, 20000, 9);
    Serve(t, recs);
    std::string local = LocalOf(t, recs[1]);
    // With wrong bytes in the part, going on from it would spoil the content and fail the
    // comparison.
    std::ofstream(local + ".part", std::ios::binary) << std::string(5000, 'X');
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 2; }, 10s));
    ExpectArchived(t.identity(), recs);
    // Two whole files of 20000 bytes make 40000; going on from the part at 5000 would have sent
    // only 35000.
    EXPECT_EQ(t.stats().ftp_sent, 40000u);
    EXPECT_EQ(t.PacketsWith(cmd::kStartDownFile).size(), 0u);
}

TEST_F(BackendArchive, ARecordingThatKeepsFailingIsTriedAgainWhileConnected) {
    // Under load a terminal may refuse the blocks of one recording many
    // times over; it waits longer each time but is never left pending.
    archive_times_.retry = 40ms;
    // Even eight waits at this cap take 3.2 s, which fits in the 10 s allowed below.
    archive_times_.retry_most = 400ms;
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2", .ftp = false});
    auto recs = Recordings(2, 20000, 5);
    Serve(t, recs);
    // The first eight block requests are refused, then the terminal serves normally.
    t.SetReply(cmd::kDownFile, yrsim::Reply::Error(7).Times(8));
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 2; }, 10s))
        << Archived() << " archived after " << t.PacketsWith(cmd::kStartDownFile).size()
        << " download starts";
    ExpectArchived(t.identity(), recs);
    // Each refusal ends one download attempt: eight failed starts and one good start for each of
    // the two recordings.
    EXPECT_GE(t.PacketsWith(cmd::kStartDownFile).size(), 8u + 2u);
    EXPECT_TRUE(View(0).connected);
}

TEST_F(BackendArchive, DisconnectMidDownloadIsNotIndexedAndResumes) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2", .ftp = false});
    auto recs = Recordings(1, 200000, 11);
    Serve(t, recs);
    StartConsole({&t});
    // Some blocks in, the terminal goes quiet and then away.
    auto blocks = [](const yrsim::Observed &o) {
        return std::count_if(o.packets.begin(), o.packets.end(),
                             [](const yrsim::Received &p) { return p.cmd == cmd::kDownFile; });
    };
    ASSERT_TRUE(t.WaitUntil([&](const yrsim::Observed &o) { return blocks(o) >= 20; }, 10000ms));
    // Silence comes first so that the download cannot finish before the connection is closed.
    t.SetReply(cmd::kDownFile, yrsim::Reply::Silent());
    std::this_thread::sleep_for(100ms);
    t.Close();
    ASSERT_TRUE(WaitFor([&] { return !View(0).connected; }, 5s));
    // The reply setting would otherwise outlast the connection and leave the next session without
    // blocks too.
    t.ClearReplies();
    // These checks must come before the wait for the reconnect, which finishes the file and
    // removes the part.
    EXPECT_EQ(Archived(), 0u);
    std::string local = LocalOf(t, recs[0]);
    EXPECT_FALSE(fs::exists(local));
    ASSERT_TRUE(fs::exists(local + ".part"));
    EXPECT_GT(fs::file_size(local + ".part"), 0u);
    EXPECT_LT(fs::file_size(local + ".part"), 200000u);

    // Back again (after the back-off), it goes on from the part.
    ASSERT_TRUE(WaitFor([&] { return Archived() == 1; }, 15s));
    ExpectArchived(t.identity(), recs);
    // The highest session number is the connection after the break; only its block requests tell
    // where the download went on.
    int last_session = 0;
    // Stays at this value if no block was asked for, which the last check turns into a failure.
    uint32_t lowest = UINT32_MAX;
    for (const yrsim::Received &p : t.Packets()) last_session = std::max(last_session, p.session);
    for (const yrsim::Received &p : t.Packets())
        if (p.session == last_session && p.cmd == cmd::kDownFile)
            lowest = std::min(lowest, yrsim::wire::GetU32(p.payload, 0));
    // An offset of 0 would mean the file was begun again instead of resumed.
    EXPECT_GT(lowest, 0u);
    EXPECT_NE(lowest, UINT32_MAX);
}

TEST_F(BackendArchive, StopMidDownloadKeepsTheUnfinishedFileForTheNextStart) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2", .ftp = false});
    auto recs = Recordings(1, 200000, 21);
    Serve(t, recs);
    StartConsole({&t});
    ASSERT_TRUE(t.WaitUntil(
        [](const yrsim::Observed &o) {
            // Twenty blocks asked for means the download is under way, yet far from the end of the
            // 200000 bytes.
            return std::count_if(o.packets.begin(), o.packets.end(), [](const yrsim::Received &p) {
                       return p.cmd == cmd::kDownFile;
                   }) >= 20;
        },
        10000ms));
    StopConsole();
    std::string local = LocalOf(t, recs[0]);
    ASSERT_TRUE(fs::exists(local + ".part"));
    // Measured while the console is stopped, so the size is final and can be compared with the
    // offsets of the next run.
    uintmax_t part = fs::file_size(local + ".part");
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, 200000u);
    EXPECT_FALSE(fs::exists(local));
    {
        std::string error;
        // The index is opened directly, as no console is running; the block ends its use before
        // the next start.
        auto ix = SqliteIndex::Open(Data() + "/index.sqlite", &error);
        ASSERT_TRUE(ix) << error;
        EXPECT_TRUE(ix->Search({}).empty());
        // The unfinished recording has no search row but is still noted as pending, so it is not
        // forgotten over the restart.
        EXPECT_EQ(ix->Pending(t.identity()).size(), 1u);
    }
    size_t mark = t.Packets().back().index + 1;
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 1; }, 15s));
    ExpectArchived(t.identity(), recs);
    uint32_t lowest = UINT32_MAX;
    for (const yrsim::Received &p : t.PacketsFrom(mark))
        if (p.cmd == cmd::kDownFile) lowest = std::min(lowest, yrsim::wire::GetU32(p.payload, 0));
    // The part's size is rounded down to a multiple of 1000: with 23400 bytes on disk, a request
    // from 23000 on is accepted.
    EXPECT_GE(lowest, part - part % 1000);  // on from where the part ended
    // Needed beside the bound above, which the starting value would also pass if no block had been
    // asked for.
    EXPECT_NE(lowest, UINT32_MAX);
}

TEST_F(BackendArchive, OneFileNameInTwoFoldersKeepsBoth) {
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    auto recs = Recordings(2, 8000, 31);
    // Both paths end in the same file name, so a local name built from that alone would let one
    // recording overwrite the other.
    recs[0].remote = "\\rec\\a\\same.pcm";
    recs[1].remote = "\\rec\\b\\same.pcm";
    Serve(t, recs);
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 2; }, 10s));
    ExpectArchived(t.identity(), recs);  // each row its own bytes
    auto rows = console_->Search({});
    EXPECT_NE(rows[0].path, rows[1].path);
}

TEST_F(BackendArchive, UnsafeTerminalPathsStayInTheArchive) {
    CatalogueEntry e;
    e.start = 1798106400;
    for (const char *remote :
         {"..\\..\\x", "/etc/passwd", "\\rec\\..", "\\..\\..\\..\\tmp\\evil"}) {
        e.remote = remote;
        // The identity is hostile here as well as the remote path, since both go into the local
        // path.
        std::string p = Archiver::LocalPath("/data/archive", "..\\..", e);
        // Dots are resolved in the text alone, so the folder need not exist on this machine.
        std::string norm = fs::path(p).lexically_normal().string();
        EXPECT_EQ(norm.rfind("/data/archive/", 0), 0u) << remote << " -> " << p;
        // Stricter than the check above: no ".." may be left even where it would resolve to a
        // place inside the archive.
        EXPECT_EQ(p.find(".."), std::string::npos) << remote << " -> " << p;
    }
    // End to end: a terminal that names its recording "..\..\x".
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    std::vector<SimRecording> recs = Recordings(1, 8000, 5);
    recs[0].remote = "\\..\\..\\x";
    Serve(t, recs);
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 1; }, 10s));
    auto row = console_->Search({}).at(0);
    EXPECT_EQ(row.path, Data() + "/archive/" + t.identity() + "/20261224/x");
    EXPECT_EQ(ReadFile(row.path), Content(recs[0]));
    // Walks the whole temporary folder, not just the archive, to find a copy that landed
    // elsewhere.
    for (auto &f : fs::recursive_directory_iterator(dir_.path())) {
        if (f.is_regular_file() && f.path().filename() == "x") {
            EXPECT_EQ(f.path().string(), row.path);
        }
    }
}

TEST_F(BackendArchive, SeededRecordingsAcrossDaysAreArchivedWhole) {
    // The simulator's own recordings: generated bytes, spread over the past
    // hours (and so over day folders), on four lines.
    yrsim::Terminal &t = fleet_.Add({.address = "127.0.0.2"});
    yrsim::SeedRecordings(t, 30, 2, 4, std::time(nullptr));
    std::vector<yrsim::RecordingEntry> seeded = t.Recordings();
    ASSERT_EQ(seeded.size(), 30u);
    StartConsole({&t});
    ASSERT_TRUE(WaitFor([&] { return Archived() == 30; }, 15s)) << Archived();
    SearchQuery q;
    // Must stay above the 30 seeded recordings, or rows would be missing from the comparison.
    q.limit = 100;
    auto rows = console_->Search(q);
    for (const yrsim::RecordingEntry &e : seeded) {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const RecordingRow &r) { return r.remote == e.path; });
        ASSERT_NE(it, rows.end()) << e.path;
        // The expected bytes come from the terminal itself, as generated content is not known in
        // advance.
        auto file = t.File(e.path);
        ASSERT_TRUE(file);
        std::string bytes(file->data.begin(), file->data.end());
        EXPECT_EQ(it->size, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(it->sha256, Sha256Hex(bytes));
        EXPECT_EQ(ReadFile(it->path), bytes);
        EXPECT_EQ(it->start, e.info.start);
        EXPECT_EQ(it->line, e.info.channel);
        EXPECT_EQ(it->number, e.info.number);
        std::time_t st = it->start;
        std::tm tm{};
        // Day folders follow UTC, not local time: a start of 1798106400 belongs under /20261224/
        // in whatever zone the test runs.
        gmtime_r(&st, &tm);
        char day[16];
        std::strftime(day, sizeof day, "/%Y%m%d/", &tm);
        // The slashes on both sides make the day match a whole folder name, not digits inside a
        // file name.
        EXPECT_NE(it->path.find(day), std::string::npos) << it->path;
    }
}

}  // namespace
}  // namespace yrconsole::test
