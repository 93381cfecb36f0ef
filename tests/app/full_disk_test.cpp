// End-to-end tests of a backup on a full disk: build/lumetra runs with a small file system
// mounted over the backup root, in a user and mount namespace of its own (unshare -rm, so no
// root is needed), against the fixture's MariaDB server and the real dump tool. What the full
// disk held is then put in the real backup root, where --status and --restore look.
#include <gtest/gtest.h>

#include "app/output_lines.h"
#include "app/sample_installation.h"

namespace lumetra {
namespace {

using testing::profile_args;
using testing::SampleInstallation;
namespace fs = std::filesystem;

// The exit status of the wrapper when the small file system could not be mounted.
constexpr int kNoMount = 97;

// Runs the program with a file system of `size` (mount's "size=" option) over the backup root;
// once it ended, what that file system holds replaces the backup root's contents.
testing::ProgramRun run_on_small_disk(SampleInstallation& site, const std::string& size,
                                      const std::vector<std::string>& args) {
  const fs::path disk = site.folder() / "backup";
  const fs::path kept = site.home() / "disco";
  fs::create_directories(disk);
  fs::create_directories(kept);
  const std::string script =
      "disk=$1; size=$2; kept=$3; shift 3\n"
      "mount -t tmpfs -o size=\"$size\" lumetra-teste \"$disk\" || exit 97\n"
      "\"$@\"; status=$?\n"
      "cp -a \"$disk\"/. \"$kept\"/ && umount \"$disk\" && cp -a \"$kept\"/. \"$disk\"/ || exit "
      "98\n"
      "exit $status\n";
  return site.run_wrapped({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", disk.string(),
                           size, kept.string()},
                          args);
}

bool has_line_with(const std::string& out, const std::string& first, const std::string& second) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
      return true;
    start = end + 1;
  }
  return false;
}

struct FullDiskCase {
  const char* what;
  std::string size;    // of the file system under the backup root, as mount's "size=" takes it
  std::string notes;   // a table added to the data database, made of this many bytes of "x"
  std::string reason;  // the failure line holds reason and then reason_end
  std::string reason_end;
  bool anything_made;  // false: the backup stopped before it wrote a byte
};

TEST(FullDiskTest, ABackupThatDoesNotFitFailsAndIsNeverOffered) {
  testing::OwnPublication own;
  const std::uintmax_t program_size =
      fs::file_size(fs::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra");
  ASSERT_GT(program_size, 1u << 20);
  const std::string room_for_program = std::to_string(program_size / 1024 + 4096) + "k";
  const FullDiskCase cases[] = {
      // Not even for the program: the backup says so before it starts.
      {"what it needs is more than is free", "1m", "0", "Espaço insuficiente para o backup em ",
       " MB, livres 1 MB", false},
      // Room for what the server counts, not for the dump: the data compresses in the server
      // (row_format=compressed), so the program, copied after the dumps, no longer fits.
      {"the data dump is larger than the server counts", room_for_program, "8000000",
       "Backup: lumetra", "sem espaço no disco", true},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    SampleInstallation site(own.server.api(), own.server.ca_file());
    const std::string root = (site.folder() / "backup").string();
    site.execute("create table " + quote_identifier(site.data()) +
                 ".notas (texto longtext) row_format=compressed; insert into " +
                 quote_identifier(site.data()) + ".notas values (repeat('x', " + c.notes + "))");

    const testing::ProgramRun run =
        run_on_small_disk(site, c.size, profile_args({"--headless", "--update", "db"}));
    // Without a namespace of its own the program never ran: nothing on its standard output.
    ASSERT_TRUE(run.exit_status != kNoMount && !run.out.empty())
        << "a file system could not be mounted in a user namespace of the test's own (unshare "
           "-rm): unprivileged user namespaces must be available to run this test\n"
        << run.err;
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("Backup concluído com sucesso"), std::string::npos) << run.out;
    // The reason is on screen: what is needed and what is free, or the file that did not fit.
    const std::string reason = c.anything_made ? c.reason : c.reason + root + ": necessários ";
    EXPECT_TRUE(has_line_with(run.out, reason, c.reason_end)) << run.out;
    EXPECT_EQ(run.out.find("Backup dos arquivos") != std::string::npos, c.anything_made) << run.out;
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(site.data_version(), "1.2.5.0");
    // No clear dump is left beside the program.
    EXPECT_FALSE(fs::exists(site.folder() / "shop.sql"));
    EXPECT_FALSE(fs::exists(site.folder() / "controle.sql"));
    // Neither the summary, nor the status, nor a restore of the newest backup offers the folder.
    EXPECT_EQ(run.out.find("Backup: " + root), std::string::npos) << run.out;
    const testing::ProgramRun status = site.run(profile_args({"--status"}));
    EXPECT_EQ(status.exit_status, 0) << status.out << status.err;
    EXPECT_TRUE(testing::has_lines_in_order(status.out, {"Backup mais recente: nenhum"}))
        << status.out;
    const testing::ProgramRun restore = site.run(profile_args({"--restore", "latest", "--yes"}));
    EXPECT_EQ(restore.exit_status, 2) << restore.out << restore.err;
    EXPECT_TRUE(testing::has_lines_in_order(restore.out, {"Nenhum backup encontrado em " + root}))
        << restore.out;
    EXPECT_EQ(site.data_version(), "1.2.5.0");
  }
}

}  // namespace
}  // namespace lumetra
