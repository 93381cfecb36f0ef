// Tests of the judgement of programs and folders that another user may change, on real files.
// The tests run as root; "another user" is nobody (uid 65534), given the files with chown.
#include "platform/trusted_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

void set_owner_and_mode(const fs::path& path, uid_t owner, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // after chown, which may clear bits
}

void make_folder(const fs::path& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  set_owner_and_mode(path, owner, mode);
}

void make_program(const fs::path& path, uid_t owner, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  set_owner_and_mode(path, owner, mode);
}

void make_link(const fs::path& link, const fs::path& target, uid_t owner) {
  fs::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0) << link;
}

std::string refusal_of(const fs::path& program, const std::string& why) {
  return "Programa recusado: " + program.string() + " pode ser alterado por outro usuário (" + why +
         ")";
}

// The program is trusted when why is empty, else refused for why.
void expect_judgement(const fs::path& program, const std::string& why) {
  const Status checked = check_trusted_program(program);
  if (why.empty()) {
    EXPECT_TRUE(checked.ok()) << checked.failure().message;
  } else {
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.failure().message, refusal_of(program, why));
  }
}

// The program's folder and the program itself, with the owners and modes of a case.
TEST(CheckTrustedProgram, RefusesWhatAnotherUserOrTheGroupCanChange) {
  const struct {
    const char* name;
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t file_owner;
    mode_t file_mode;
    const char* why;  // "" when the program is trusted; %F the folder, %P the program
  } cases[] = {
      {"root_755", kRoot, 0755, kRoot, 0755, ""},
      {"root_700", kRoot, 0700, kRoot, 0700, ""},
      {"sticky_folder_writable_by_all", kRoot, 01777, kRoot, 0755, ""},
      {"folder_of_another_user", kNobody, 0755, kRoot, 0755,
       "a pasta %F pertence a nobody (uid 65534)"},
      {"sticky_folder_of_another_user", kNobody, 01777, kRoot, 0755,
       "a pasta %F pertence a nobody (uid 65534)"},
      {"folder_writable_by_group", kRoot, 0775, kRoot, 0755,
       "a pasta %F pode ser gravada pelo grupo root (modo 0775)"},
      {"folder_writable_by_all", kRoot, 0777, kRoot, 0755,
       "a pasta %F pode ser gravada por qualquer usuário (modo 0777)"},
      {"program_of_another_user", kRoot, 0755, kNobody, 0755,
       "o arquivo %P pertence a nobody (uid 65534)"},
      {"program_writable_by_group", kRoot, 0755, kRoot, 0775,
       "o arquivo %P pode ser gravado pelo grupo root (modo 0775)"},
      {"program_writable_by_all", kRoot, 01777, kRoot, 0777,
       "o arquivo %P pode ser gravado por qualquer usuário (modo 0777)"},
  };
  testing::TempFolder temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp.path() / c.name;
    const fs::path program = folder / "mysqldump";
    make_folder(folder, kRoot, 0755);
    make_program(program, c.file_owner, c.file_mode);
    set_owner_and_mode(folder, c.folder_owner, c.folder_mode);
    std::string why = c.why;
    if (const auto at = why.find("%F"); at != std::string::npos)
      why.replace(at, 2, folder.string());
    if (const auto at = why.find("%P"); at != std::string::npos)
      why.replace(at, 2, program.string());
    expect_judgement(program, why);
  }
}

// A folder further up counts as much as the program's own.
TEST(CheckTrustedProgram, RefusesAProgramBelowAFolderAnotherUserOwns) {
  testing::TempFolder temp;
  const fs::path above = temp.path() / "instalacao";
  const fs::path program = above / "bin" / "mysql";
  make_folder(program.parent_path(), kRoot, 0755);
  make_program(program, kRoot, 0755);
  set_owner_and_mode(above, kNobody, 0755);
  const Status checked = check_trusted_program(program);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.failure().message,
            refusal_of(program, "a pasta " + above.string() + " pertence a nobody (uid 65534)"));
}

// What is judged is what exec opens: the target, the folders on the way to it, and the folders
// and owners of the links followed, as whoever can replace a link chooses the program.
TEST(CheckTrustedProgram, FollowsLinksAndJudgesWhereTheyLive) {
  testing::TempFolder temp;
  const fs::path safe = temp.path() / "segura";
  const fs::path open = temp.path() / "aberta";
  const fs::path sticky = temp.path() / "temporaria";
  make_folder(safe, kRoot, 0755);
  make_folder(open, kRoot, 0777);
  make_folder(sticky, kRoot, 01777);
  const fs::path program = safe / "mysqldump";
  make_program(program, kRoot, 0755);
  make_program(open / "mysqldump", kRoot, 0755);
  make_link(safe / "direto", program, kRoot);
  make_link(safe / "relativo", "../segura/mysqldump", kRoot);
  make_link(open / "trocavel", program, kRoot);
  make_link(safe / "para-aberta", open / "mysqldump", kRoot);
  make_link(open / "meio", program, kRoot);
  make_link(safe / "em-dois-passos", open / "meio", kRoot);
  make_link(sticky / "de-root", program, kRoot);
  make_link(sticky / "de-outro", program, kNobody);
  const std::string open_why =
      "a pasta " + open.string() + " pode ser gravada por qualquer usuário (modo 0777)";
  const struct {
    fs::path path;
    std::string why;  // "" when trusted
  } cases[] = {
      {safe / "direto", ""},
      {safe / "relativo", ""},
      {sticky / "de-root", ""},  // only its owner could replace it
      {open / "trocavel", open_why},
      {safe / "para-aberta", open_why},
      {safe / "em-dois-passos", open_why},  // the link in between lives in the open folder
      {sticky / "de-outro",
       "o link " + (sticky / "de-outro").string() + " pertence a nobody (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    expect_judgement(c.path, c.why);
  }
}

TEST(CheckTrustedProgram, AProgramThatIsNotThereIsRefusedWithTheCause) {
  testing::TempFolder temp;
  const fs::path missing = temp.path() / "mysqldump";
  const Status checked = check_trusted_program(missing);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.failure().message, "Programa recusado: " + missing.string() +
                                           " não pôde ser examinado (" + missing.string() +
                                           ": arquivo ou pasta não encontrado)");
}

// The folder judged itself may not be writable by others, sticky or not.
TEST(CheckTrustedFolder, TheStickyBitExemptsOnlyFoldersAbove) {
  testing::TempFolder temp;
  const fs::path shared = temp.path() / "compartilhada";
  const fs::path below = shared / "quelmar";
  make_folder(below, kRoot, 0755);
  set_owner_and_mode(shared, kRoot, 01777);
  EXPECT_TRUE(check_trusted_folder(below).ok());
  const Status checked = check_trusted_folder(shared);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.failure().message,
            shared.string() + " pode ser alterada por outro usuário (a pasta " + shared.string() +
                " pode ser gravada por qualquer usuário (modo 1777))");
}

}  // namespace
}  // namespace lumetra
