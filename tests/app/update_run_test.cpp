// End-to-end tests of whole update runs: build/lumetra --headless as a separate process in a
// sample installation at the sample publication's first version, against the fixture's MariaDB
// server and stand-in update servers: stdout lines and their order, exit status, update log,
// the database's end state and the files installed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/output_lines.h"
#include "app/sample_installation.h"
#include "platform/folder_lock.h"
#include "support/own_update_server.h"
#include "support/update_server.h"
#include "support/x_window.h"

namespace lumetra {
namespace {

using testing::has_lines_in_order;
using testing::SampleInstallation;

constexpr const char* kSuccess = "Atualização concluída com sucesso.";
constexpr const char* kFailure = "Erro na atualização. Verifique as mensagens anteriores.";

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::find_stand_in_server();
    ASSERT_TRUE(server_)
        << "the stand-in update server (CTest fixture update_server) is not running";
  }
  std::vector<std::string> headless(std::initializer_list<const char*> more) {
    std::vector<std::string> args{"--headless", "--profile", "Loja"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::optional<testing::StandInServer> server_;
  testing::ScopedEnv display_{"DISPLAY", nullptr};
};

TEST_F(UpdateRunTest, AWholeRunBringsEverythingUpToTheNewestVersion) {
  SampleInstallation site(server_->api(), server_->ca_file);
  const testing::ProgramRun run =
      site.run(headless({"--update", "db,program,pdv,nfe,nfse", "-log"}));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out,
      {"* Salvando LOG *", "Versão disponível para download: 1.2.8.0", "Iniciando atualização...",
       "", "========== BANCO DE DADOS ==========", "* Atualizando banco de dados...",
       "Verificando versão do banco de dados", "Versão do banco de dados: 1.2.5.0",
       "========== PERSONALIZAÇÃO ==========", "========== PROGRAMAS ==========",
       "Baixando programa Quelmar...", "Validando programa Quelmar...",
       "Baixando programa Frente de Loja...", "Validando programa Frente de Loja...",
       "========== SCHEMAS ==========", "Instalando schemas da NFe...",
       "Instalando schemas da NFSe...", "Instalando logos da NFSe...", kSuccess}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      site.rows("select versao, atualizar from " + quote_identifier(site.data()) + ".tbl_versao"),
      (std::vector<std::vector<std::string>>{{"1.2.8.0", "0"}}));
  EXPECT_EQ(site.rows("select count(*) from " + quote_identifier(site.control()) + ".menudef"),
            (std::vector<std::vector<std::string>>{{"13"}}));
  for (const char* file : {"Quelmar.exe", "Vendrix.exe", "imagens/logo.png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(site.folder() / file)) << file;
  for (const char* folder : {"nfe/schemas", "nfse/schemas", "nfse/logo"})
    EXPECT_FALSE(std::filesystem::is_empty(site.folder() / folder)) << folder;
  // The version reached goes to the update log, and the packages are of that version.
  const std::string log = site.update_log();
  EXPECT_NE(log.find(": Versão do banco de dados: 1.2.8.0\r\n"), std::string::npos) << log;
  // The plan: 13 steps for the database, 4 for each program, 3 for the NFe schemas, 6 for the
  // NFSe schemas and logos; three further versions add 3 steps each.
  EXPECT_NE(log.find(": Etapa 1/30: Preparando atualização do banco de dados...\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": Etapa 39/39: Instalando logos da NFSe...\r\n"), std::string::npos) << log;

  // A run over the newest version has nothing to do and still succeeds.
  const testing::ProgramRun again = site.run(headless({"--update", "db"}));
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_TRUE(has_lines_in_order(again.out, {"Versão do banco de dados: 1.2.8.0", kSuccess}));
}

TEST_F(UpdateRunTest, PersonalizationOnlyPlansTenStepsForTheDatabase) {
  SampleInstallation site(server_->api(), server_->ca_file);
  const testing::ProgramRun run = site.run(headless({"--update", "db", "-p", "-log"}));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"* Apenas personalização *", "Atualizando somente a personalização do sistema",
                "Atualizando módulos habilitados...", kSuccess}));
  EXPECT_EQ(site.data_version(), "1.2.5.0");
  const std::string log = site.update_log();
  EXPECT_NE(log.find(": Etapa 1/10: Atualizando módulos habilitados...\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(": Etapa 10/10: Atualizando visualizações da personalização...\r\n"),
            std::string::npos)
      << log;
}

TEST_F(UpdateRunTest, AFailedStageIsNotHiddenByALaterSuccess) {
  // The database stays at 1.2.5.0, for which no program package is published.
  SampleInstallation site(server_->api(), server_->ca_file);
  const testing::ProgramRun run = site.run(headless({"--update", "program,nfe"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"Baixando programa Quelmar...", "Instalando schemas da NFe...", kFailure}));
  EXPECT_EQ(run.out.find(kSuccess), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_empty(site.folder() / "nfe" / "schemas"));
}

TEST_F(UpdateRunTest, FailingNfseSchemasSkipTheLogos) {
  testing::OwnPublication own;
  std::filesystem::remove(own.root() / "arquivos" / "schemas" / "nfse.zip");
  SampleInstallation site(own.server.api(), own.server.ca_file());
  const testing::ProgramRun run = site.run(headless({"--update", "nfse"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(run.out, {"Baixando schemas da NFSe...", kFailure}));
  EXPECT_EQ(run.out.find("Baixando logos da NFSe..."), std::string::npos) << run.out;
}

TEST_F(UpdateRunTest, NoPublishedVersionSkipsTheProgramStages) {
  testing::OwnPublication own;
  std::filesystem::remove_all(own.root() / "banco");
  SampleInstallation site(own.server.api(), own.server.ca_file());
  const testing::ProgramRun run = site.run(headless({"--update", "program,pdv"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(run.out, {"Versão disponível para download: ", kFailure}));
  EXPECT_EQ(run.out.find("PROGRAMAS"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Baixando programa"), std::string::npos) << run.out;
}

TEST_F(UpdateRunTest, AnOpenQuelmarWindowRefusesTheRun) {
  const std::string display = testing::xvfb_display();
  ASSERT_FALSE(display.empty()) << "the xvfb fixture is not running";
  SampleInstallation site(server_->api(), server_->ca_file);
  testing::ScopedEnv on_display("DISPLAY", display.c_str());
  testing::XWindow quelmar(display, "Quelmar.");
  const testing::ProgramRun run = site.run(headless({"--update", "nfe"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "Encerre o Quelmar antes de continuar com a atualização do sistema.\n");
  EXPECT_EQ(run.out.substr(run.out.size() - std::string("Iniciando atualização...\n").size()),
            "Iniciando atualização...\n");
}

TEST_F(UpdateRunTest, ASecondRunInTheSameFolderEndsAtOnce) {
  SampleInstallation site(server_->api(), server_->ca_file);
  Result<FolderLock> first_run = FolderLock::acquire(site.folder());
  ASSERT_TRUE(first_run.ok()) << first_run.failure().message;
  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Outra execução do Lumetra está em andamento na pasta " +
                         site.folder().string() + ".\n");
  EXPECT_EQ(site.data_version(), "1.2.5.0");
}

// A copy of an executable whose embedded file version block says `version` (four numbers).
void copy_with_version(const std::filesystem::path& from, const std::filesystem::path& to,
                       const unsigned (&version)[4]) {
  std::string bytes = testing::read_whole_file(from);
  const std::string block_start("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8);
  const std::size_t at = bytes.find(block_start);
  ASSERT_NE(at, std::string::npos) << "no version block in " << from;
  const std::uint32_t words[2] = {version[0] << 16 | version[1], version[2] << 16 | version[3]};
  for (std::size_t i = 0; i < 8; ++i)
    bytes[at + 8 + i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)) & 0xFF);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

TEST_F(UpdateRunTest, ANewerLumetraReplacesTheProgramAndAsksToBeRunAgain) {
  testing::OwnPublication own;
  testing::TempFolder staging;
  copy_with_version(std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra",
                    staging.path() / "lumetra.exe", {7, 1, 0, 3});
  const std::filesystem::path package = own.root() / "arquivos" / "lumetra" / "lumetra.zip";
  std::filesystem::remove(package);
  ASSERT_EQ(testing::run_program({"/usr/bin/zip", "-j", "-q", package.string(),
                                  (staging.path() / "lumetra.exe").string()},
                                 staging.path())
                .exit_status,
            0);
  std::ofstream(own.root() / "lumetra" / "manifest-stable.json", std::ios::trunc)
      << R"({"version": "7.1.0.3", "artifacts": [{"name": "lumetra.zip", )"
      << R"("path": "lumetra/lumetra.zip", "extract": "lumetra.exe", "size": )"
      << std::filesystem::file_size(package) << "}]}";
  SampleInstallation site(own.server.api(), own.server.ca_file());

  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"Baixando nova versão do programa lumetra...", "Salvando arquivo baixado...",
                "Lumetra foi atualizado para a versão 7.1.0.3. As caixas não foram processadas: "
                "execute o mesmo comando novamente."}));
  EXPECT_EQ(run.out.find("Iniciando atualização..."), std::string::npos) << "no run after it";
  EXPECT_EQ(site.data_version(), "1.2.5.0");

  // Run again at once, as a script does on status 3: the program waits for the swap script,
  // which puts the new program in place once the old one has ended, and is then the new one.
  const testing::ProgramRun version = site.run({"--version"});
  EXPECT_EQ(version.out, "7.1.0.3\n") << version.err;
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "lumetra.new"));
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "lumetra-update"));
  // The new program finds nothing newer and runs as usual.
  const testing::ProgramRun next = site.run(headless({"--update", "none"}));
  EXPECT_EQ(next.exit_status, 1) << next.out << next.err;
  EXPECT_EQ(next.out.find("Baixando nova versão"), std::string::npos) << next.out;
}

}  // namespace
}  // namespace lumetra
