// yrctl query, delete, note.
#include "cli_fixture.h"

namespace clitest {
namespace {

using yrsim::Reply;
using CliCatalogue = CliTerminal;

// Exercises yrctl's query, delete and note commands against a simulated terminal. A test first
// prepares the terminal's model, files or replies, then runs the command and checks both ends:
// exit code and printed text on one side, received packets or changed model on the other.
TEST_F(CliCatalogue, QueryPrintsTheResultFile) {
    std::string data = Pattern(2500, 4);
    t_->EditModel([&](yrsim::Model &m) { m.catalogue.data = Bytes(data); });
    Result r = Run(
        {"query", ep_, "q.txt", "--from", "2014-06-25 08:00:00", "--to", "2014-06-26 00:00:00"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The local name is the terminal's address, an underscore and the name given; C:\record maps
    // to c/record under the test root.
    std::string native = root_.path() + "/c/record/" + t_->address() + "_q.txt";
    EXPECT_NE(r.out.find("result: C:\\record\\" + t_->address() + "_q.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("file: " + native + " ("), std::string::npos) << r.out;
    EXPECT_FALSE(ReadFile(native).empty());
    auto req = t_->WaitForPacket(0x26, std::chrono::milliseconds(100));
    ASSERT_TRUE(req.has_value());

    t_->EditModel([&](yrsim::Model &m) { m.no_answer.data = Bytes(data); });
    r = Run({"query", ep_, "n.txt", "--no-answer"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("_n.txt"), std::string::npos);
    // --no-answer sends a different request, 0x3B instead of 0x26, and is served from its own list
    // in the model.
    EXPECT_TRUE(t_->WaitForPacket(0x3B, std::chrono::milliseconds(100)).has_value());

    // A time that does not parse is a usage error, exit 1, whereas an error reply from the
    // terminal below gives 3.
    EXPECT_EQ(Run({"query", ep_, "x.txt", "--from", "yesterday"}).exit, 1);
    t_->SetReply(0x26, Reply::Error(2));
    EXPECT_EQ(Run({"query", ep_, "x.txt"}).exit, 3);
}

TEST_F(CliCatalogue, DeleteOneFileOrARange) {
    t_->AddFile("\\mnt\\rec\\a.pcm", Bytes(Pattern(100, 5)));
    Result r = Run({"delete", ep_, "\\mnt\\rec\\a.pcm"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "deleted \\mnt\\rec\\a.pcm\n");
    EXPECT_FALSE(t_->File("\\mnt\\rec\\a.pcm").has_value());
    r = Run({"delete", ep_, "\\mnt\\rec\\a.pcm"});
    EXPECT_EQ(r.exit, 3);  // not there any more
    r = Run({"delete", ep_, "--range", "--from", "2014-01-01 00:00:00"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Without --to the range runs to the end of 2099, as the printed line shows.
    EXPECT_EQ(r.out, "deleted the range 2014-01-01 00:00:00 .. 2099-12-31 23:59:59\n");
    EXPECT_TRUE(t_->WaitForPacket(0x2A, std::chrono::milliseconds(100)).has_value());
    // Neither a path nor --range leaves nothing to delete, which is a usage error.
    EXPECT_EQ(Run({"delete", ep_}).exit, 1);
}

TEST_F(CliCatalogue, NoteReachesTheTerminal) {
    Result r = Run({"note", ep_, "\\mnt\\rec\\a.pcm", "call back", "--year", "2014", "--month", "6",
                    "--kind", "2"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "note added to \\mnt\\rec\\a.pcm\n");
    std::vector<std::vector<uint8_t>> notes;
    t_->EditModel([&](yrsim::Model &m) { notes = m.notes; });
    ASSERT_EQ(notes.size(), 1u);
    // The text is searched for within the raw note bytes, so the test does not depend on where the
    // other fields lie.
    std::string n(notes[0].begin(), notes[0].end());
    EXPECT_NE(n.find("call back"), std::string::npos);
    // Kind 13 is refused with exit 1, while kind 2 above is accepted.
    EXPECT_EQ(Run({"note", ep_, "\\mnt\\a", "x", "--kind", "13"}).exit, 1);
}

}  // namespace
}  // namespace clitest
