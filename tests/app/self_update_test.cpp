// Tests of the self-update against a stand-in update server of their own: the manifest, the
// whole check with the swap script run for real, each way the check is cancelled, and the
// swap script replacing a running program of the test's own once it has ended.
#include "app/self_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "files/zip_fixture.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "support/own_update_server.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;

// The two words of a version, as a VS_FIXEDFILEINFO block holds them.
std::pair<std::uint32_t, std::uint32_t> version_words(const std::string& version) {
  unsigned field[4] = {};
  std::sscanf(version.c_str(), "%u.%u.%u.%u", &field[0], &field[1], &field[2], &field[3]);
  return {field[0] << 16 | field[1], field[2] << 16 | field[3]};
}

// A file of another kind carrying a version block after its start, the way a Windows program
// carries one.
std::string foreign_file_of(const std::string& head, const std::string& version) {
  const auto [ms, ls] = version_words(version);
  // The two fixed words that open the block, then the two version words. They are appended in this
  // machine's byte order after `head`.
  const std::uint32_t block[] = {0xFEEF04BD, 0x00010000, ms, ls};
  return head + std::string(reinterpret_cast<const char*>(block), sizeof block);
}

// A program for this machine with this file version, built for the tests (program-standin):
// started without arguments it leaves "started" in its folder; "--version" prints answered,
// the file version unless another is given.
std::string program_of(const std::string& version, const std::string& answered = "") {
  static const std::string standin =
      read_whole_file(fs::path(std::getenv("LUMETRA_BUILD_DIR")) / "program-standin");
  std::string bytes = standin;
  const std::uint32_t head[2] = {0xFEEF04BD, 0x00010000};
  std::size_t at = 0;
  while (at + 24 <= bytes.size() && std::memcmp(bytes.data() + at, head, sizeof head) != 0) at += 4;
  // Without a block, an empty string is returned, and callers then publish or compare an empty
  // program.
  if (at + 24 > bytes.size()) return "";
  const auto [ms, ls] = version_words(version);
  const auto [answer_ms, answer_ls] = version_words(answered.empty() ? version : answered);
  const std::uint32_t words[4] = {ms, ls, answer_ms, answer_ls};
  std::memcpy(bytes.data() + at + 8, words, sizeof words);
  return bytes;
}

// The ELF header's processor (e_machine) of this machine's programs, and another one.
std::uint16_t this_machine() {
  std::uint16_t machine = 0;
  std::memcpy(&machine, program_of("1.0.0.0").data() + 18, sizeof machine);
  return machine;
}
std::uint16_t another_machine() { return this_machine() == 62 ? 183 : 62; }  // x86-64, AArch64

// The same program marked for another processor.
std::string program_for_another_machine(const std::string& version) {
  // Only e_machine is changed, so the version block stays valid and the processor check is the
  // only one that can reject the file.
  std::string bytes = program_of(version);
  const std::uint16_t other = another_machine();
  std::memcpy(bytes.data() + 18, &other, sizeof other);
  return bytes;
}

std::string zip_of(const std::vector<testing::FixtureEntry>& entries) {
  // Each entry is a name inside the archive and its content. Only the archive's bytes are kept.
  return testing::build_zip(entries).bytes;
}

bool eventually(const std::function<bool()>& condition) {
  // Polls up to 100 times at 100 ms, about ten seconds, and returns true as soon as the condition
  // holds. One last check follows the final sleep.
  for (int tries = 0; tries < 100; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// folder_ holds program/, the installed lumetra, and publication/, which served_ serves. Every
// line the update shows goes to reporter_. self_ uses SwapRestart::kNothing, so a completed swap
// starts no program. Members are built in declaration order, so reporter_ exists before served_
// and progress_, and progress_ before self_.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << "the stand-in update server did not start";
    install_running("1.2.0.58");
  }
  void install_running(const std::string& version) {
    testing::publish(program_, "lumetra", program_of(version));
    // The installed program gets rwxr-x---. The first test checks that the swapped-in program ends
    // with the same mode.
    fs::permissions(program_file_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void publish_manifest(const std::string& json) {
    // The manifest lives directly under publication_, while packages go below
    // publication_/arquivos, as publish() places them.
    testing::publish(publication_, "lumetra/manifest-stable.json", json);
  }
  void publish(const std::string& relative, const std::string& content) {
    testing::publish(publication_ / "arquivos", relative, content);
  }
  bool swapped() const {
    // copia.sh deletes itself as its last step, as the SwapScript test shows, so its disappearance
    // marks the end of the swap.
    return eventually([&] { return !fs::exists(program_ / "copia.sh"); });
  }

  testing::TempFolder folder_;
  const fs::path program_ = folder_.path() / "program";
  const fs::path program_file_ = program_ / "lumetra";
  const fs::path publication_ = folder_.path() / "publication";
  testing::ScopedUpdateLog log_{program_};
  testing::RecordingReporter reporter_;
  testing::ServedProgramFolder served_{program_, publication_, reporter_};
  Progress progress_{reporter_};
  SelfUpdate self_{progress_, program_file_, SwapRestart::kNothing};
};

TEST_F(SelfUpdateTest, AZipPackageReplacesTheProgramOnceTheSwapScriptRan) {
  const std::string newer = program_of("1.2.0.60");
  // The executable sits in a subfolder under an upper-case name and is still found as lumetra.exe.
  // The text file beside it is ignored.
  const std::string package = zip_of({{"docs/leia.txt", "leia"}, {"bin/Lumetra.EXE", newer}});
  // Executables an earlier package left are never taken for the new one.
  for (const char* stale : {"a", "b", "c", "d", "e"})
    testing::publish(program_ / "lumetra-update", std::string(stale) + "/lumetra.exe",
                     program_of("1.2.0.59"));
  publish("lumetra/lumetra.zip", package);
  // The ZIP artifact wins over the executable listed before it.
  publish_manifest(R"({"version": "1.2.0.60", "artifacts": [
      {"name": "lumetra.exe", "path": "lumetra/outro.exe"},
      {"name": "lumetra.zip", "path": "lumetra/lumetra.zip", "size": )" +
                   std::to_string(package.size()) + R"(, "sha256": ")" + sha256_hex(package) +
                   R"("}]})");

  // CheckAtualizacao returns true once the new program is saved and the swap script is started.
  // The manifest's size and sha256 match the package, so both checks pass.
  EXPECT_TRUE(self_.CheckAtualizacao());
  // Until the swap, the version read back is still the running one.
  EXPECT_EQ(self_.cxlVersao(), "1.2.0.58");
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{"Baixando nova versão do programa lumetra...",
                                      "Salvando arquivo baixado..."}));
  EXPECT_TRUE(
      log_.holds("Lumetra baixado: versão local=1.2.0.58; versão informada=1.2.0.60; "
                 "versão do arquivo=1.2.0.60; arquivo=lumetra/lumetra.zip"));
  ASSERT_TRUE(swapped()) << "copia.sh did not finish";
  EXPECT_EQ(read_whole_file(program_file_), newer);
  EXPECT_EQ(fs::status(program_file_).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(program_ / "lumetra.new"));
  EXPECT_FALSE(fs::exists(program_ / "lumetra.zip"));
  EXPECT_FALSE(fs::exists(program_ / "lumetra-update"));
  // Headless, the swap starts nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Waiting 300 ms before checking for "started" leaves a start that comes slightly late the time
  // to show up.
  EXPECT_FALSE(fs::exists(program_ / "started"));
}

TEST_F(SelfUpdateTest, ThePackageNamedByExtractIsTheOneCopied) {
  publish("lumetra/lumetra.zip",
          zip_of({{"lumetra.exe", program_of("1.2.0.59")}, {"app.exe", program_of("1.2.0.60")}}));
  publish_manifest(R"({"version": "1.2.0.60", "artifacts": [
      {"name": "lumetra.zip", "path": "lumetra/lumetra.zip", "extract": " app.exe "},
      {"name": "lumetra.exe", "path": "lumetra/outro.exe"}]})");
  EXPECT_TRUE(self_.CheckAtualizacao());
  ASSERT_TRUE(swapped());
  EXPECT_EQ(read_whole_file(program_file_), program_of("1.2.0.60"));
}

TEST_F(SelfUpdateTest, WithoutAManifestTheLegacyPathSavesTheExecutableAsItIs) {
  // A manifest without artifacts is no manifest; the version endpoint still reads its version.
  publish_manifest(R"({"version": "1.2.0.60"})");
  // With no artifacts, the legacy download of lumetra/lumetra.exe is used, and it leaves no
  // extraction folder.
  publish("lumetra/lumetra.exe", program_of("1.2.0.60"));
  EXPECT_TRUE(self_.CheckAtualizacao());
  EXPECT_TRUE(log_.holds("Manifesto do lumetra indisponível. Usando atualização legada."));
  ASSERT_TRUE(swapped());
  EXPECT_EQ(read_whole_file(program_file_), program_of("1.2.0.60"));
  EXPECT_FALSE(fs::exists(program_ / "lumetra-update"));
}

// One manifest and the expected return value and outputs of ReadSelfUpdateManifest for it.
struct ManifestCase {
  const char* name;
  const char* manifest;
  bool found;
  std::string version, path, extract;
  std::int64_t size;
  std::string sha256;
};

TEST_F(SelfUpdateTest, ReadSelfUpdateManifestChoosesTheArtifact) {
  // The cases in order: names are matched case-insensitively; a zip artifact wins over an exe
  // whatever the order; of several exes the last wins; entries that are not objects or have other
  // names are skipped; a size given as the string "2" is read as 2 and "x" as 0; a blank "version"
  // falls back to "versao"; and a missing path or a blank version returns false while the other
  // outputs are still filled.
  const ManifestCase cases[] = {
      {"exe then zip",
       R"({"version": "1.2.0.60", "artifacts": [{"name": "lumetra.exe", "path": "a.exe", "size": 1},
          {"name": "lumetra.zip", "path": "b.zip", "extract": "x.exe", "size": "2", "sha256": "ab"}]})",
       true, "1.2.0.60", "b.zip", "x.exe", 2, "ab"},
      {"zip then exe",
       R"({"version": "1.2.0.60", "artifacts": [{"name": "LUMETRA.ZIP", "path": "b.zip", "size": 2},
          {"name": "lumetra.exe", "path": "a.exe", "size": 1}]})",
       true, "1.2.0.60", "b.zip", "", 2, ""},
      {"the last exe",
       R"({"version": "1.2.0.60", "artifacts": ["lumetra.zip", {"name": "outro.zip", "path": "c"},
          {"name": "lumetra.exe", "path": "a.exe"}, {"name": "Lumetra.exe", "path": "d.exe", "size": "x"}]})",
       true, "1.2.0.60", "d.exe", "", 0, ""},
      {"versao when version is blank",
       R"({"version": " ", "versao": "1.2.0.61", "artifacts": [{"name": "lumetra.exe", "path": "a.exe"}]})",
       true, "1.2.0.61", "a.exe", "", 0, ""},
      {"no artifacts", R"({"version": "1.2.0.60"})", false, "1.2.0.60", "", "", 0, ""},
      {"no path", R"({"version": "1.2.0.60", "artifacts": [{"name": "lumetra.zip", "size": 5}]})",
       false, "1.2.0.60", "", "", 5, ""},
      {"blank version",
       R"({"version": "", "artifacts": [{"name": "lumetra.exe", "path": "a.exe"}]})", false, "",
       "a.exe", "", 0, ""},
      {"an array", R"([{"version": "1.2.0.60"}])", false, "", "", "", 0, ""},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    publish_manifest(c.manifest);
    // The outputs start as "old" and -1, so every case shows each output being overwritten, even
    // when the call returns false. An array manifest clears them all.
    std::string version = "old", path = "old", extract = "old", sha256 = "old";
    std::int64_t size = -1;
    EXPECT_EQ(self_.ReadSelfUpdateManifest(version, path, extract, size, sha256), c.found);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(extract, c.extract);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(sha256, c.sha256);
  }
  // With no manifest file at all, the call returns false.
  fs::remove(publication_ / "lumetra/manifest-stable.json");
  std::string version, path, extract, sha256;
  std::int64_t size = 0;
  EXPECT_FALSE(self_.ReadSelfUpdateManifest(version, path, extract, size, sha256));
}

// One way the check is cancelled. `lines` are the exact lines shown, `logged` a line the update
// log must also hold, and `zip_stays` whether the downloaded lumetra.zip is left in the program
// folder.
struct CancelCase {
  const char* name;
  std::string manifest;
  std::string package_path;  // below "arquivos"; empty when nothing is published
  std::string package;
  std::vector<std::string> lines;
  std::string logged = "";  // a line the update log must hold
  bool zip_stays = false;
  std::string running = "1.2.0.58";
};

// `extra` is inserted inside the artifact object, just before its closing brace, so size or sha256
// can be added.
std::string exe_manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version": ")" + version +
         R"(", "artifacts": [{"name": "lumetra.exe", "path": "lumetra/lumetra.exe")" + extra +
         "}]}";
}

std::string zip_manifest(const std::string& extra = "") {
  return R"({"version": "1.2.0.60", "artifacts": [{"name": "lumetra.zip", "path": "lumetra/lumetra.zip")" +
         extra + "}]}";
}

TEST_F(SelfUpdateTest, EveryCancelledCheckSaysWhyAndLeavesNoNewProgram) {
  const std::string baixando = "Baixando nova versão do programa lumetra...";
  const std::string salvando = "Salvando arquivo baixado...";
  const std::string newer = program_of("1.2.0.60");
  // A size one byte larger than the package, so the size check fails.
  const std::string size_extra = R"(, "size": )" + std::to_string(newer.size() + 1);
  const std::string other_digest = sha256_hex("outro conteúdo");
  const CancelCase cases[] = {
      {"delivered older than announced",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       program_of("1.2.0.59"),
       {baixando, salvando, "Lumetra publicado não confere com a versão informada pela API"},
       "Autoatualização cancelada: API informou 1.2.0.60, mas o arquivo baixado é 1.2.0.59."},
      {"delivered equal to the running one",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       program_of("1.2.0.58"),
       {baixando, salvando, "Lumetra baixado não é mais recente que a versão atual"},
       "Autoatualização cancelada: arquivo baixado não avança a versão instalada."},
      {"a Windows program",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       foreign_file_of("MZ" + std::string(62, '\0'), "1.2.0.60"),
       {baixando, salvando, "Lumetra baixado não é um programa para este computador"},
       "Autoatualização cancelada: lumetra.new é um programa para Windows."},
      {"a program for another processor",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       program_for_another_machine("1.2.0.60"),
       {baixando, salvando, "Lumetra baixado não é um programa para este computador"},
       "Autoatualização cancelada: lumetra.new é um programa ELF para o processador " +
           std::to_string(another_machine()) + ", e este computador tem o " +
           std::to_string(this_machine()) + "."},
      {"a program that answers another version",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       program_of("1.2.0.60", "1.2.0.61"),
       {baixando, salvando, "Lumetra baixado não confirma a versão publicada"},
       "Autoatualização cancelada: lumetra.new --version respondeu \"1.2.0.61\" com o código 0; "
       "esperado 1.2.0.60."},
      {"no version block",
       exe_manifest("1.2.0.60"),
       "lumetra/lumetra.exe",
       "#!/bin/sh\n",
       {baixando, salvando, "Falha ao validar a versão do lumetra baixado"},
       "Autoatualização cancelada: lumetra.new sem versão válida."},
      {"size differs",
       exe_manifest("1.2.0.60", size_extra),
       "lumetra/lumetra.exe",
       newer,
       {baixando, "Arquivo do lumetra baixado com tamanho inválido"},
       "Tamanho esperado=" + std::to_string(newer.size() + 1) +
           " baixado=" + std::to_string(newer.size())},
      {"sha256 differs",
       exe_manifest("1.2.0.60", R"(, "sha256": ")" + other_digest + "\""),
       "lumetra/lumetra.exe",
       newer,
       {baixando, "Arquivo do lumetra baixado com SHA-256 inválido"},
       "SHA-256 esperado=" + other_digest + " baixado=" + sha256_hex(newer)},
      {"not published",
       exe_manifest("1.2.0.60"),
       "",
       "",
       {baixando, "Falha ao baixar o lumetra.exe",
        "Falha na requisição ao servidor de atualização (download lumetra/lumetra.exe): Falha "
        "na conexão com o servidor"}},
      {"not a zip",
       zip_manifest(),
       "lumetra/lumetra.zip",
       "isto não é um zip",
       {baixando, salvando, "Falha ao descompactar o lumetra"},
       "",
       true},
      {"a zip entry leaving the folder",
       zip_manifest(),
       "lumetra/lumetra.zip",
       zip_of({{"../fora.exe", newer}, {"lumetra.exe", newer}}),
       {baixando, salvando, "Falha ao descompactar o lumetra"},
       "",
       true},
      {"no executable in the zip",
       zip_manifest(),
       "lumetra/lumetra.zip",
       zip_of({{"leia.txt", "leia"}}),
       {baixando, salvando, "Arquivo lumetra.exe não encontrado no pacote baixado"},
       "",
       true},
      {"extract names a path",
       zip_manifest(R"(, "extract": "../lumetra")"),
       "lumetra/lumetra.zip",
       zip_of({{"lumetra.exe", newer}}),
       {baixando, salvando, "Arquivo lumetra.exe não encontrado no pacote baixado"},
       "",
       true},
      {"published equal to the running one",
       exe_manifest("1.2.0.58"),
       "lumetra/lumetra.exe",
       newer,
       {}},
      // Older in number order, although its build field is greater.
      {"published older than the running one",
       exe_manifest("1.2.0.58"),
       "lumetra/lumetra.exe",
       newer,
       {},
       "",
       false,
       "1.3.0.10"},
      {"a blank legacy version",
       R"({"version": ""})",
       "",
       "",
       {"Autoatualização cancelada: falha ao verificar a versão publicada do Lumetra ('' is not a "
        "valid integer value)"},
       "Manifesto do lumetra indisponível. Usando atualização legada."},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean: no published packages, no extraction folder, no zip, and the running
    // version reinstalled. Otherwise one case's leftovers could decide the next case's result.
    fs::remove_all(publication_ / "arquivos");
    fs::remove_all(program_ / "lumetra-update");
    fs::remove(program_ / "lumetra.zip");
    install_running(c.running);
    const std::string running = read_whole_file(program_file_);
    publish_manifest(c.manifest);
    if (!c.package_path.empty()) publish(c.package_path, c.package);
    reporter_.lines.clear();

    EXPECT_FALSE(self_.CheckAtualizacao());
    EXPECT_EQ(reporter_.lines, c.lines);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log_.holds(c.logged)) << c.logged;
    }
    // Whatever the case, no new program, no swap script and nothing extracted outside the folder
    // may remain, and the installed program's bytes are unchanged.
    EXPECT_FALSE(fs::exists(program_ / "lumetra.new"));
    EXPECT_FALSE(fs::exists(program_ / "copia.sh"));
    EXPECT_FALSE(fs::exists(program_ / "fora.exe"));
    EXPECT_EQ(read_whole_file(program_file_), running);
    EXPECT_EQ(fs::exists(program_ / "lumetra.zip"), c.zip_stays);
  }
}

// In a folder another user owns, the new program could be theirs by the time it is asked its
// version: it is not started, and the running one stays.
TEST_F(SelfUpdateTest, ANewProgramAnotherUserCouldReplaceIsNeverStarted) {
  publish_manifest(exe_manifest("1.2.0.60"));
  publish("lumetra/lumetra.exe", program_of("1.2.0.60"));
  const std::string running = read_whole_file(program_file_);
  // The program folder is handed to uid 65534, so the saved lumetra.new counts as replaceable by
  // another user. It is refused before being started to ask its version, and then removed.
  ASSERT_EQ(chown(program_.c_str(), 65534, 65534), 0);

  EXPECT_FALSE(self_.CheckAtualizacao());
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{"Baixando nova versão do programa lumetra...",
                                      "Salvando arquivo baixado...",
                                      "Programa recusado: " + (program_ / "lumetra.new").string() +
                                          " pode ser alterado por outro usuário (a pasta " +
                                          program_.string() + " pertence a nobody (uid 65534))"}));
  EXPECT_FALSE(fs::exists(program_ / "lumetra.new"));
  EXPECT_FALSE(fs::exists(program_ / "copia.sh"));
  EXPECT_EQ(read_whole_file(program_file_), running);
}

// These executables pass extraction and are rejected afterwards. Unlike the extraction failures
// above, lumetra.zip is removed here along with lumetra-update and lumetra.new.
TEST_F(SelfUpdateTest, AnExecutableRejectedAfterExtractionLeavesNoExtractionFolder) {
  struct RejectedCase {
    const char* name;
    std::string executable;
    const char* says;
  };
  const RejectedCase cases[] = {
      {"a program for another processor", program_for_another_machine("1.2.0.60"),
       "Lumetra baixado não é um programa para este computador"},
      {"a program that answers another version", program_of("1.2.0.60", "1.2.0.61"),
       "Lumetra baixado não confirma a versão publicada"},
      {"a program older than announced", program_of("1.2.0.59"),
       "Lumetra publicado não confere com a versão informada pela API"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    publish_manifest(zip_manifest());
    publish("lumetra/lumetra.zip", zip_of({{"lumetra.exe", c.executable}}));
    reporter_.lines.clear();

    EXPECT_FALSE(self_.CheckAtualizacao());
    // Asserted first so that back() is never called on an empty vector.
    ASSERT_FALSE(reporter_.lines.empty());
    EXPECT_EQ(reporter_.lines.back(), c.says);
    EXPECT_FALSE(fs::exists(program_ / "lumetra-update"));
    EXPECT_FALSE(fs::exists(program_ / "lumetra.new"));
    EXPECT_FALSE(fs::exists(program_ / "lumetra.zip"));
  }
}

// A program run again while the swap script still waits for the old one to end: a swap the
// script completes is waited for; one that fails, a script left from long ago or none at all
// is not. The swap is played 300 ms after the wait began.
TEST(WaitForPendingSwap, WaitsOnlyForAFreshSwapAndTellsWhetherItPutTheProgramInPlace) {
  enum class Swap { kDone, kFailed };
  struct Case {
    const char* name;
    std::optional<std::chrono::minutes> script_age;  // none: no script
    Swap swap;
    bool waited_and_replaced;
  };
  // Only a fresh script followed by a completed rename counts as waited for and replaced. A failed
  // rename, a two-minute-old script or no script gives false.
  const Case cases[] = {
      {"fresh script, swap done", std::chrono::minutes(0), Swap::kDone, true},
      {"fresh script, rename failed", std::chrono::minutes(0), Swap::kFailed, false},
      {"script of two minutes ago", std::chrono::minutes(2), Swap::kDone, false},
      {"no script", std::nullopt, Swap::kDone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const fs::path program = folder.path() / "lumetra";
    const fs::path script = folder.path() / "copia.sh";
    const fs::path new_file = folder.path() / "lumetra.new";
    testing::publish(folder.path(), "lumetra", "old");
    testing::publish(folder.path(), "lumetra.new", "new");
    if (c.script_age) {
      testing::publish(folder.path(), "copia.sh", "#!/bin/sh\n");
      // Moving the script's modification time back makes it look left over from that long ago.
      fs::last_write_time(script, fs::file_time_type::clock::now() - *c.script_age);
    }
    // Plays the swap script's part 300 ms after the wait begins: rename the new file over the
    // program only when the case says so, then remove the script.
    std::thread swap([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (c.swap == Swap::kDone) fs::rename(new_file, program);
      fs::remove(script);
    });
    // The 20-second limit is far above the 300 ms the thread needs, so a wrong result comes from
    // the decision, not from a timeout.
    EXPECT_EQ(WaitForPendingSwap(program, std::chrono::seconds(20)), c.waited_and_replaced);
    // Joined inside the loop, so the thread finishes before the case's TempFolder is destroyed.
    swap.join();
  }
}

// The swap script against a running program of the test's own: a copy of sleep as "lumetra".
TEST(SwapScript, ReplacesTheProgramOnlyAfterItEndedAndStartsTheNewOne) {
  testing::TempFolder folder;
  const fs::path program = folder.path() / "lumetra";
  fs::copy_file("/bin/sleep", program);
  // The child runs the copy of sleep as "lumetra" for 60 seconds. _exit(127) ends the child if
  // execl fails.
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), "lumetra", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string newer = "#!/bin/sh\ntouch started\n";
  testing::publish(folder.path(), "lumetra.new", newer);
  fs::permissions(folder.path() / "lumetra.new", fs::perms::owner_all);
  const fs::path script = folder.path() / "copia.sh";
  // The script gets the running child's pid and SwapRestart::kStartProgram, so after the swap it
  // starts the new program, which touches "started" in the folder.
  testing::publish(folder.path(), "copia.sh",
                   swap_script_text(program, pid, SwapRestart::kStartProgram));
  ASSERT_TRUE(start_detached({"/bin/sh", script.string()}).ok());

  // After 800 ms the program still runs, so the script must still be present and the program file
  // still the copy of sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(fs::exists(script)) << "the script did not wait for the program to end";
  EXPECT_EQ(read_whole_file(program), read_whole_file("/bin/sleep"));
  // The child is killed and reaped, so its pid is gone and the waiting script can go on.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  // The swap completes: the script removes itself, the program's bytes become the new script's,
  // lumetra.new is gone, and the started program leaves its mark.
  ASSERT_TRUE(eventually([&] { return !fs::exists(script); }));
  EXPECT_EQ(read_whole_file(program), newer);
  EXPECT_FALSE(fs::exists(folder.path() / "lumetra.new"));
  EXPECT_TRUE(eventually([&] { return fs::exists(folder.path() / "started"); }));

  // Without a new program the rename fails: nothing is started, the script still goes.
  fs::remove(folder.path() / "started");
  // The same pid is already gone, so the script does not wait, but there is no lumetra.new to
  // rename.
  testing::publish(folder.path(), "copia.sh",
                   swap_script_text(program, pid, SwapRestart::kStartProgram));
  ASSERT_TRUE(start_detached({"/bin/sh", script.string()}).ok());
  ASSERT_TRUE(eventually([&] { return !fs::exists(script); }));
  // The 300 ms wait leaves time for a late start to show before "started" is checked to be absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(folder.path() / "started"));
}

}  // namespace
}  // namespace lumetra
