// Tests of the package stages against a stand-in update server of their own, serving a
// publication each test writes: the five stages end to end, extraction, launchers, and the
// ways a download or a package goes wrong.
#include "files/package_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "files/zip_fixture.h"
#include "support/own_update_server.h"
#include "support/recording_reporter.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::FixtureEntry;
using testing::names_in;
using testing::read_whole_file;

std::string zip_of(const std::vector<FixtureEntry>& entries) {
  return testing::build_zip(entries).bytes;
}

class PackageStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before any stage runs when the server is missing.
    ASSERT_TRUE(served_.ok()) << "the stand-in update server did not start";
    fs::create_directories(desktop_);
    testing::publish(publication_, "banco/1.2.8.0/inicial.sql", "");  // maxVersao
    reporter_.is_interactive = false;
  }
  void publish(const std::string& relative, const std::string& content) {
    // Package files live under the publication's "arquivos" folder, beside SetUp's version marker,
    // so the remote paths the tests pass are relative to arquivos.
    testing::publish(publication_ / "arquivos", relative, content);
  }
  std::string launcher(const std::string& name) const {
    // Reads the launcher a stage wrote into desktop_, named after it plus ".desktop".
    return read_whole_file(desktop_ / (name + ".desktop"));
  }

  testing::TempFolder folder_;
  // These paths are computed from folder_, which is declared first so that it is built before
  // them.
  const fs::path program_ = folder_.path() / "program";
  const fs::path publication_ = folder_.path() / "publication";
  const fs::path desktop_ = folder_.path() / "desktop";
  // Sends the launchers the stages write into this test's own desktop folder.
  testing::ScopedEnv desktop_env_{"LUMETRA_DESKTOP_DIR", desktop_.c_str()};
  // A 1 ms retry pause keeps retried downloads from slowing the failure tests.
  testing::ScopedEnv retry_pause_env_{"LUMETRA_RETRY_PAUSE_MS", "1"};
  testing::ScopedUpdateLog log_{program_};
  testing::RecordingReporter reporter_;
  // Built after reporter_, which it is given and which must already exist.
  testing::ServedProgramFolder served_{program_, publication_, reporter_};
  Progress progress_{reporter_};
  // program_ / "" yields a path ending in a separator, which is why the expected launcher's Path=
  // line ends with "/".
  PackageInstaller installer_{progress_, program_ / ""};
};

struct StageCase {
  const char* name;
  std::function<bool(PackageInstaller&)> run;
  const char* remote;  // the published path, as asked for
  const char* target;  // below the program folder
  // The lines the reporter must receive, in order; their count is also the number of progress
  // steps added for the stage.
  std::vector<std::string> lines;
  // A line the update log must hold after the stage.
  const char* log_line;
  const char* executable;  // nullptr for the schema and logo stages
  // Used as the .desktop file name and as its Name and Comment values.
  const char* launcher;
};

const StageCase kStages[] = {
    {"AtualizaPrograma",
     [](PackageInstaller& p) { return p.AtualizaPrograma("loja", "2.4.1.115"); },
     "versao/2.4.1.115/Quelmar.zip",
     "",
     {"Baixando programa Quelmar...", "Salvando programa Quelmar...",
      "Instalando programa Quelmar...", "Validando programa Quelmar..."},
     "Baixando o programa Quelmar...",
     "Quelmar.exe",
     "Tarvion Quelmar"},
    {"AtualizaPDV",
     [](PackageInstaller& p) { return p.AtualizaPDV("2.4.1.115"); },
     "versao/2.4.1.115/Vendrix.zip",
     "",
     {"Baixando programa Frente de Loja...", "Salvando programa Frente de Loja...",
      "Instalando programa Frente de Loja...", "Validando programa Frente de Loja..."},
     "Baixando o Vendrix...",
     "Vendrix.exe",
     "Tarvion PDV"},
    {"AtualizaSchemasNFe",
     [](PackageInstaller& p) { return p.AtualizaSchemasNFe(); },
     "schemas/nfe.zip",
     "nfe/schemas",
     {"Baixando schemas da NFe...", "Salvando schemas da NFe...", "Instalando schemas da NFe..."},
     "Baixando arquivos NFe...",
     nullptr,
     nullptr},
    {"AtualizaSchemasNFSe",
     [](PackageInstaller& p) { return p.AtualizaSchemasNFSe(); },
     "schemas/nfse.zip",
     "nfse/schemas",
     {"Baixando schemas da NFSe...", "Salvando schemas da NFSe...",
      "Instalando schemas da NFSe..."},
     "Baixando arquivos NFSe...",
     nullptr,
     nullptr},
    {"AtualizaLogoNFSe",
     [](PackageInstaller& p) { return p.AtualizaLogoNFSe(); },
     "schemas/logo.zip",
     "nfse/logo",
     {"Baixando logos da NFSe...", "Salvando logos da NFSe...", "Instalando logos da NFSe..."},
     "Baixando arquivos de Logo da NFSe...",
     nullptr,
     nullptr},
};

TEST_F(PackageStageTest, EachStageInstallsItsPackageIntoItsFolder) {
  // Stages run one after another in the same program folder, so the desktop ends up with the
  // launchers of every stage that has one.
  for (const StageCase& stage : kStages) {
    SCOPED_TRACE(stage.name);
    std::vector<FixtureEntry> entries = {{"leia.txt", "leia-me"}, {"sub/dados.xsd", "<xs/>"}};
    // Only program stages carry an executable, stored (method 0) rather than compressed.
    if (stage.executable != nullptr) entries.push_back({stage.executable, "MZ programa", 0});
    publish(stage.remote, zip_of(entries));
    // Progress counters are reset so each stage starts at step 0 and adds only its own steps;
    // FPercentGlobal of 100 then means every one of them was reached.
    reporter_.lines.clear();
    progress_.FProgressEtapaAtual = 0;
    progress_.FProgressTotalEtapas = 0;
    progress_.AddEtapas(static_cast<int>(stage.lines.size()));

    EXPECT_TRUE(stage.run(installer_));
    EXPECT_EQ(reporter_.lines, stage.lines);
    EXPECT_EQ(progress_.FPercentGlobal, 100);
    const fs::path target = program_ / stage.target;
    EXPECT_EQ(read_whole_file(target / "leia.txt"), "leia-me");
    EXPECT_EQ(read_whole_file(target / "sub" / "dados.xsd"), "<xs/>");
    // The zip and its ".download" partial are named after the remote's last component and lie in
    // the program folder; after success neither may remain.
    const std::string zip_name = fs::path(stage.remote).filename().string();
    EXPECT_FALSE(fs::exists(program_ / zip_name));
    EXPECT_FALSE(fs::exists(program_ / (zip_name + ".download")));
    EXPECT_TRUE(log_.holds(stage.log_line));
    // The trailing "&" makes the check fail for a requested path that merely starts with the
    // expected one.
    EXPECT_TRUE(served_.server().requested(std::string("filename=") + stage.remote + "&"));
    if (stage.launcher != nullptr) {
      EXPECT_EQ(
          launcher(stage.launcher),
          "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + std::string(stage.launcher) +
              "\nComment=" + stage.launcher + "\nExec=\"" + (program_ / stage.executable).string() +
              "\"\nPath=" + program_.string() + "/\nTerminal=false\n");
    }
  }
  // No "Lumetra.exe" in the program folder: no launcher for it.
  EXPECT_EQ(names_in(desktop_),
            (std::vector<std::string>{"Tarvion PDV.desktop", "Tarvion Quelmar.desktop"}));
}

TEST_F(PackageStageTest, ABlankVersionInstallsTheNewestPublishedOne) {
  publish("versao/1.2.8.0/Quelmar.zip", zip_of({{"Quelmar.exe", "MZ"}}));
  EXPECT_TRUE(installer_.AtualizaPrograma("loja", " "));
  EXPECT_TRUE(served_.server().requested("update/maxversao"));
  ASSERT_TRUE(served_.server().requested("filename=versao/1.2.8.0/Quelmar.zip&"));

  publish("versao/2.4.1.115/Quelmar.zip", zip_of({{"Quelmar.exe", "MZ"}}));
  // requests() is searched as text, so this is a position in the log; the later find looks only
  // past it, at the explicit-version run.
  const std::size_t asked_before = served_.server().requests().size();
  EXPECT_TRUE(installer_.AtualizaPrograma("loja", "2.4.1.115"));
  ASSERT_TRUE(served_.server().requested("filename=versao/2.4.1.115/Quelmar.zip&"));
  EXPECT_EQ(served_.server().requests().find("update/maxversao", asked_before), std::string::npos);
}

TEST_F(PackageStageTest, LauncherForLumetraAndAnExistingLauncherKeptAsItWas) {
  // A launcher already present, pointing elsewhere, must be left byte for byte.
  testing::publish(desktop_, "Tarvion Quelmar.desktop", "[Desktop Entry]\nExec=/outro/lugar\n");
  // The literal is split so that 'E', a hex digit, is not swallowed into the \x7f escape.
  testing::publish(program_, "lumetra",
                   "\x7f"
                   "ELF");  // the updater itself
  publish("versao/2.4.1.115/Quelmar.zip", zip_of({{"Quelmar.exe", "MZ"}}));
  EXPECT_TRUE(installer_.AtualizaPrograma("loja", "2.4.1.115"));
  EXPECT_EQ(launcher("Tarvion Quelmar"), "[Desktop Entry]\nExec=/outro/lugar\n");
  EXPECT_NE(
      launcher("Tarvion Lumetra").find("\nExec=\"" + (program_ / "lumetra").string() + "\"\n"),
      std::string::npos);
}

TEST_F(PackageStageTest, ALeftoverZipIsDeletedBeforeTheNewOneIsSaved) {
  // A zip left by an earlier run must not be mistaken for the new download.
  testing::publish(program_, "Quelmar.zip", "restos de uma execução que falhou");
  publish("versao/2.4.1.115/Quelmar.zip", zip_of({{"Quelmar.exe", "MZ novo"}}));
  EXPECT_TRUE(installer_.AtualizaPrograma("loja", "2.4.1.115"));
  EXPECT_EQ(read_whole_file(program_ / "Quelmar.exe"), "MZ novo");
  EXPECT_FALSE(fs::exists(program_ / "Quelmar.zip"));
}

TEST_F(PackageStageTest, ExtractionMovesThePartialBarEntryByEntry) {
  // ExtractPackage is called directly on a zip placed in the program folder, with no server
  // involved.
  const fs::path zip = program_ / "pacote.zip";
  testing::publish(program_, "pacote.zip",
                   zip_of({{"a.txt", "a"}, {"b.txt", "b"}, {"c/d.txt", "d"}, {"e.txt", "e"}}));
  EXPECT_TRUE(installer_.ExtractPackage(zip, program_ / "novo" / "destino"));
  // Four entries move the bar by 100/4 per entry: 0 before the first, then 25, 50, 75 and 100.
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(read_whole_file(program_ / "novo" / "destino" / "c" / "d.txt"), "d");
  EXPECT_FALSE(fs::exists(zip));

  // An archive with no entries at all (its end record alone) is valid, and has none either.
  testing::publish(program_, "pacote.zip", zip_of({}));
  reporter_.partial_bar.clear();
  EXPECT_TRUE(installer_.ExtractPackage(zip, program_ / "nada"));
  // With no entries only the starting 0 is reported, and no dialog is shown.
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{0}));
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_TRUE(fs::is_empty(program_ / "nada"));
  EXPECT_FALSE(fs::exists(zip));

  // An archive of folders only has no entry to extract and succeeds.
  testing::publish(program_, "pacote.zip", zip_of({{"vazia/", "", 0}}));
  reporter_.partial_bar.clear();
  EXPECT_TRUE(installer_.ExtractPackage(zip, program_ / "outro"));
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{0}));
  EXPECT_TRUE(fs::is_empty(program_ / "outro"));
  EXPECT_FALSE(fs::exists(zip));
}

// A partial bar that fails halfway: an error raised while the entries are written.
class FailingBarReporter : public testing::RecordingReporter {
 public:
  // With two entries the bar goes 0, 50, 100, so this throws after the first entry is written.
  void set_partial_bar(int percent) override {
    if (percent == 50) throw std::runtime_error("falha no meio");
    testing::RecordingReporter::set_partial_bar(percent);
  }
};

// A plain test without the fixture: no server is needed to extract a local zip.
TEST(ExtractPackage, AnErrorWhileExtractingPrintsTheOpenFileBlockAndKeepsTheZip) {
  testing::TempFolder folder;
  FailingBarReporter reporter;
  Progress progress(reporter);
  PackageInstaller installer(progress, folder.path() / "");
  testing::publish(folder.path(), "Quelmar.zip", zip_of({{"a.txt", "a"}, {"b.txt", "b"}}));
  EXPECT_FALSE(installer.ExtractPackage(folder.path() / "Quelmar.zip", folder.path()));
  // The failure is reported as a block of spacer lines around a heading and the zip's file name.
  EXPECT_EQ(reporter.lines,
            (std::vector<std::string>{" ", " ", "ARQUIVO ABERTO. NÃO FOI POSSÍVEL ATUALIZAR:", " ",
                                      "Quelmar.zip", " ", " "}));
  EXPECT_TRUE(fs::exists(folder.path() / "Quelmar.zip"));
}

// The package downloads and extracts, and only the validation step fails, so its line is the last
// one and no launcher is written.
TEST_F(PackageStageTest, AProgramPackageWithoutItsExecutableFailsWithoutALineOfItsOwn) {
  publish("versao/2.4.1.115/Vendrix.zip", zip_of({{"leia.txt", "sem programa"}}));
  EXPECT_FALSE(installer_.AtualizaPDV("2.4.1.115"));
  EXPECT_EQ(reporter_.lines.back(), "Validando programa Frente de Loja...");
  EXPECT_TRUE(fs::is_empty(desktop_));
}

struct BadPackage {
  const char* name;
  std::optional<std::string> published;  // nothing: not published at all
  std::string last_line;                 // the whole line; its start for a package that was saved
  // Whether nfe.zip stays in the program folder after the failure; it does only when the download
  // was saved and then could not be extracted.
  bool zip_stays;
  // The package has a good entry "bom.xsd", which is not installed either: a package goes in
  // whole or not at all.
  bool good_entry = false;
};

TEST_F(PackageStageTest, ABadDownloadOrPackageFailsTheStageWithALineNamingIt) {
  FixtureEntry bad_crc{"quebrado.xsd", "conteúdo"};
  // The entry's declared CRC is set to a value that does not match its content.
  bad_crc.crc = 0x12345678;
  const BadPackage cases[] = {
      {"not published", std::nullopt,
       "Pacote não publicado no servidor de atualização: schemas/nfe.zip", false},
      {"empty", "", "Arquivo não baixado: \"nfe.zip\"", false},
      {"not a zip", "isto não é um arquivo zip",
       "Falha ao extrair \"nfe.zip\": nenhum ZIP encontrado em ", true},
      {"leaves the folder", zip_of({{"bom.xsd", "ok"}, {"../fora.txt", "fora"}}),
       "Falha ao extrair \"nfe.zip\": ..\\fora.txt: o nome sai da pasta de destino", true, true},
      {"bad crc", zip_of({bad_crc, {"bom.xsd", "ok"}}),
       "Falha ao extrair \"nfe.zip\": quebrado.xsd: CRC não confere", true, true},
  };
  for (const BadPackage& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no installed schemas and no published package, so the "not published"
    // case finds none.
    fs::remove_all(program_ / "nfe");
    fs::remove(publication_ / "arquivos/schemas/nfe.zip");
    if (c.published) publish("schemas/nfe.zip", *c.published);
    reporter_.lines.clear();

    EXPECT_FALSE(installer_.AtualizaSchemasNFe());
    ASSERT_FALSE(reporter_.lines.empty());
    const std::string& last = reporter_.lines.back();
    // Where the zip was saved only the start of the line is compared, since the message goes on
    // past it.
    EXPECT_EQ(c.zip_stays ? last.substr(0, c.last_line.size()) : last, c.last_line);
    EXPECT_EQ(fs::exists(program_ / "nfe.zip"), c.zip_stays);
    EXPECT_FALSE(fs::exists(program_ / "nfe.zip.download"));
    EXPECT_FALSE(fs::exists(program_ / "nfe" / "fora.txt"));
    EXPECT_FALSE(fs::exists(program_ / "nfe" / "schemas" / "quebrado.xsd"));
    if (c.good_entry) {
      // Nothing of the package stays, not even waiting beside its target.
      EXPECT_TRUE(fs::is_empty(program_ / "nfe" / "schemas"));
    }
    // Removes the kept zip so the next case does not find a leftover.
    fs::remove(program_ / "nfe.zip");
  }
}

TEST_F(PackageStageTest, ATruncatedDownloadLeavesNoFileBehind) {
  // Pointing the client at the fault/truncate base makes every reply arrive cut short.
  ASSERT_TRUE(served_.use_base(served_.server().origin() + "/fault/truncate/"));
  EXPECT_FALSE(installer_.AtualizaSchemasNFe());
  EXPECT_EQ(reporter_.lines.back().rfind("Erro de conexão no servidor\r\n", 0), 0u)
      << reporter_.lines.back();
  // Only these two names remain: neither the zip nor its partial download is left behind.
  EXPECT_EQ(names_in(program_), (std::vector<std::string>{"Quelmar.ini", "logs"}));
}

TEST_F(PackageStageTest, AZipThatCannotBeSavedFailsWithItsLine) {
  publish("schemas/nfe.zip", zip_of({{"a.xsd", "a"}}));
  // A folder named nfe.zip, with a file inside, stands where the zip would be saved, so saving it
  // fails.
  testing::publish(program_, "nfe.zip/ocupado", "uma pasta no lugar do arquivo");
  EXPECT_FALSE(installer_.AtualizaSchemasNFe());
  EXPECT_EQ(reporter_.lines.back(), "Falha ao salvar o arquivo \"nfe.zip\"");
  EXPECT_FALSE(fs::exists(program_ / "nfe.zip.download"));
}

}  // namespace
}  // namespace lumetra
