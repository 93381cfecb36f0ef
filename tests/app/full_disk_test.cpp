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
  const char* size;         // of the file system under the backup root
  std::size_t notes_bytes;  // of a table added to the data database
  const char* not_copied;   // the file the first failure line names
};

TEST(FullDiskTest, ABackupThatDoesNotFitFailsAndIsNeverOffered) {
  testing::OwnPublication own;
  const FullDiskCase cases[] = {
      // Room for both dumps, not for the program itself.
      {"the program files", "1m", 0, "lumetra"},
      // Not even for the data dump: two pages, one for the control dump and one more.
      {"the data dump", "8k", 20000, "shop.sql"},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    SampleInstallation site(own.server.api(), own.server.ca_file());
    ASSERT_GT(fs::file_size(site.program()), 1u << 20);
    if (c.notes_bytes > 0)
      site.execute("create table " + quote_identifier(site.data()) +
                   ".notas (texto longtext); insert into " + quote_identifier(site.data()) +
                   ".notas values (repeat('x', " + std::to_string(c.notes_bytes) + "))");

    const testing::ProgramRun run =
        run_on_small_disk(site, c.size, profile_args({"--headless", "--update", "db"}));
    // Without a namespace of its own the program never ran: nothing on its standard output.
    ASSERT_TRUE(run.exit_status != kNoMount && !run.out.empty())
        << "a file system could not be mounted in a user namespace of the test's own (unshare "
           "-rm): unprivileged user namespaces must be available to run this test\n"
        << run.err;
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("Backup concluído com sucesso"), std::string::npos) << run.out;
    // The reason is on screen, naming the file.
    EXPECT_TRUE(
        has_line_with(run.out, std::string("Backup: ") + c.not_copied, "sem espaço no disco"))
        << run.out;
    EXPECT_EQ(site.data_version(), "1.2.5.0");
    // No clear dump is left beside the program.
    EXPECT_FALSE(fs::exists(site.folder() / "shop.sql"));
    EXPECT_FALSE(fs::exists(site.folder() / "controle.sql"));
    // Neither the summary, nor the status, nor a restore of the newest backup offers the folder.
    const std::string root = (site.folder() / "backup").string();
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
