// plan_run.cpp: the plan of an update run: the run's guards and stages in their order, each
// asked what it would do instead of doing it. Nothing is written: no file, no database row, no
// update log line, no report to the server; the server is only asked what it publishes.
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/bootstrap_files.h"
#include "app/engine.h"
#include "app/plan.h"
#include "app/quelmar_window.h"
#include "app/self_update.h"
#include "common/version.h"
#include "database/connection_profile.h"
#include "dbupdate/backup.h"
#include "dbupdate/database_update.h"
#include "dbupdate/restore_mark.h"
#include "dbupdate/update_lock.h"
#include "files/essential_files.h"
#include "files/package_install.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

// The bytes a database takes on its server; -1 when the server does not say.
std::int64_t database_size(const std::string& AConexao, TServerType type) {
  // Connects to information_schema instead of the profile's database, keeping the database name
  // only to filter TABLES. COALESCE turns a database with no tables into 0, so 0 means empty and
  // -1 means the connection or query failed.
  ConnectionSettings settings = database_settings(AConexao, type);
  const std::string database = settings.database;
  settings.database = "information_schema";
  DbConnection connection;
  if (!connection.connect(settings).ok()) return -1;
  Result<QueryResult> size = connection.query(
      "SELECT COALESCE(SUM(DATA_LENGTH + INDEX_LENGTH), 0) FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = " +
      connection.quote_text(database));
  if (!size.ok() || size.value().rows.empty()) return -1;
  // std::atoll yields 0 for text that is not a number.
  return std::atoll(size.value().rows[0][0].c_str());
}

// The name comes from the current local time, so it is the folder as of planning; a run started
// later may get a different one.
std::string next_backup_folder(const std::filesystem::path& program_folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return free_backup_folder(backup_root(program_folder), backup_folder_name(local)).string();
}

}  // namespace

// Any exception thrown by a stage becomes a fault. The returned plan keeps the profile and
// whatever the stages had filled in before the throw.
Plan Engine::plan_run() {
  Plan plan;
  plan.profile = FConexao;
  try {
    plan_stages(plan);
  } catch (const std::exception& e) {
    plan.faults.emplace_back(e.what());
  }
  return plan;
}

void Engine::plan_stages(Plan& plan) {
  TApiQuelmar& server = *UpdateServer;
  // Besides the given text, the server's last message is added when its last code was not 200 and
  // the message is not empty. The lambda returns void, so "return fault(...)" both records the
  // fault and ends planning.
  const auto fault = [&](const std::string& what) {
    plan.faults.push_back(what);
    if (server.LastCode() != 200 && !server.LastMessage().empty())
      plan.faults.push_back(server.LastMessage());
  };

  // The bootstrap files and the program version are asked before the profile guard, so they appear
  // even in a refused plan.
  plan.bootstrap_files = missing_bootstrap_files(FPathSistema);
  SelfUpdate self_update(progress_, program_file_, SwapRestart::kNothing);
  plan.lumetra_running = self_update.GetAppVersion();
  std::string path, extract, sha256;
  std::int64_t size = 0;
  // An unreadable published version is only a fault: planning goes on, and lumetra_replaced stays
  // false.
  if (self_update.ReadPublishedLumetra(plan.lumetra_published, path, extract, size, sha256))
    plan.lumetra_replaced = IsVersionNewer(plan.lumetra_running, plan.lumetra_published);
  else
    plan.faults.push_back("Versão publicada do Lumetra indisponível");

  // The guards follow the run's order. Each refusal ends planning, leaving the later sections at
  // their defaults.
  if (FConexao.empty()) {
    plan.refusal = "Selecione uma conexão";
    return;
  }
  const std::string AConexao = FConexao;
  if (quelmar_is_open()) {
    plan.refusal = "Encerre o Quelmar antes de continuar com a atualização do sistema.";
    return;
  }
  if (const std::optional<RestoreMark> mark = unfinished_restore(AConexao)) {
    plan.refusal = restore_mark_line(*mark);
    return;
  }

  EssentialFiles essential_files(progress_, FPathSistema);
  const std::optional<std::vector<NeededFile>> needed = essential_files.NeededFiles();
  if (!needed) return fault("Lista de arquivos essenciais indisponível");
  for (const NeededFile& file : *needed) plan.essential_files.push_back({file.name, file.size});

  if (!CheckServidorAtualizacaoAtivo(AConexao)) {
    plan.refusal = "Servidor de atualização não está ativo";
    return;
  }
  // A failure here is recorded with the reply's own failure text, not through fault, and planning
  // stops.
  const ServerReply<std::string> newest = server.maxVersao();
  if (!newest.ok()) {
    plan.faults.push_back("Versão disponível indisponível no servidor");
    plan.faults.push_back(newest.failure());
    return;
  }
  plan.versao_disponivel = newest.value();

  if (!connections_.CheckDatabase(AConexao, false))
    return fault("Os bancos de dados da conexão não existem ou não podem ser alcançados");
  std::string registro;
  if (!connections_.ReadRegistroVersao(AConexao, registro, plan.versao_db))
    return fault("Não foi possível ler o registro e a versão do banco de dados");
  // This starts as the database version; plan_database moves it to the last version the run would
  // apply.
  plan.versao_pacotes = plan.versao_db;

  plan.database = checked(Box::cxcbAtualizaBancoDados);
  // A false return ends planning before the packages. A refusal set there, by stations or the
  // lock, does not return false.
  if (plan.database && !plan_database(AConexao, plan)) return;

  // The program and PDV packages need the available version; the schema packages are surveyed
  // whether it is known or not.
  const bool programs = !plan.versao_disponivel.empty();
  const auto package = [&](PackageStage stage, const std::string& version) {
    const PackageTarget target = package_target(stage, version, FPathSistema);
    const FetchSurvey survey = survey_package(progress_, stage, version, FPathSistema);
    PlannedPackage planned{target.zip_name, target.remote, target.folder.string(),
                           survey.archive_size};
    planned.current = survey.way == Fetched::kUnchanged;
    // A failed survey is treated as a whole download, so it is not current and still counts as a
    // change.
    planned.whole = survey.way == Fetched::kWhole || survey.way == Fetched::kFailed;
    planned.entries = survey.entries;
    planned.bytes = static_cast<std::int64_t>(survey.bytes);
    // A server without ranges named no size yet.
    if (survey.way == Fetched::kWhole && planned.size < 0)
      planned.size = server.DownloadSize(target.remote);
    // A whole download fetches the archive, so bytes becomes its size, which is -1 when no size
    // was named.
    if (planned.whole) planned.bytes = planned.size;
    // A package that is unavailable or of unknown size is still listed, with a fault beside it.
    if (survey.way == Fetched::kFailed || planned.size < 0)
      fault("Pacote " + target.remote + " indisponível no servidor");
    plan.packages.push_back(planned);
  };
  if (programs && checked(Box::cxcbAtualizaPrograma))
    package(PackageStage::kPrograma, plan.versao_pacotes);
  if (programs && checked(Box::cxcbAtualizaPDV)) package(PackageStage::kPDV, plan.versao_pacotes);
  if (checked(Box::cxcbSchemasNFe)) package(PackageStage::kSchemasNFe, "");
  // The NFSe box plans two packages: the schemas and the logo.
  if (checked(Box::cxcbSchemasNFSe)) {
    package(PackageStage::kSchemasNFSe, "");
    package(PackageStage::kLogoNFSe, "");
  }
}

bool Engine::plan_database(const std::string& AConexao, Plan& plan) {
  plan.stations_checked = !FIgnorarUsuario;
  if (plan.stations_checked) {
    const std::optional<std::vector<std::string>> stations = connections_.OtherStations(AConexao);
    if (!stations) {
      plan.faults.emplace_back("Não foi possível listar as estações conectadas");
      return false;
    }
    plan.stations = *stations;
    // Stopping needs at least two listed stations; with exactly one, the plan lists it and goes
    // on.
    plan.stations_stop = stations->size() >= 2;
    // Planning continues after this refusal, so the lock, backup and versions are still filled in
    // for the operator.
    if (plan.stations_stop)
      plan.refusal =
          "Feche todos os programas conectados ao servidor antes de continuar a atualização.";
  }
  // The run would wait for the update lock a moment and then stop.
  DbConnection data;
  if (!data.connect(database_settings(AConexao, stDados)).ok()) {
    plan.faults.emplace_back("Não foi possível verificar se outra atualização está em andamento");
    return false;
  }
  const Result<std::optional<UpdateLockHolder>> holder = update_lock_holder(data);
  if (!holder.ok()) {
    plan.faults.emplace_back("Não foi possível verificar se outra atualização está em andamento");
    return false;
  }
  // A held lock refuses only when no refusal is already set, so the stations message wins when
  // both apply.
  if (holder.value() && plan.refusal.empty())
    plan.refusal = "Outra atualização deste banco de dados está em andamento, pela estação " +
                   holder.value()->station + ".";
  plan.backup = !FIgnorarBackup;
  if (plan.backup) {
    plan.backup_folder = next_backup_folder(FPathSistema);
    plan.data_size = database_size(AConexao, stDados);
    plan.control_size = database_size(AConexao, stControle);
  }
  // An empty available version is possible here, because it was checked as the reply's value, not
  // as non-empty.
  if (plan.versao_disponivel.empty()) {
    plan.faults.emplace_back("Não há atualização disponível no servidor de atualizações");
    return false;
  }
  plan.personalization_only = FPersonalizacao;
  if (!FPersonalizacao) {
    DatabaseUpdate database_update(progress_, connections_, FPathSistema,
                                   {FIgnorarUsuario, FIgnorarBackup, FPersonalizacao});
    if (!database_update.PlanVersions(plan.versao_db, plan.versao_disponivel, plan.versions)) {
      plan.faults.emplace_back("Não foi possível obter os scripts das versões");
      return false;
    }
    // The packages then follow the version the database would reach. For example, with versions
    // 5.1 and 5.2 planned, packages are for 5.2.
    if (!plan.versions.empty()) plan.versao_pacotes = plan.versions.back().versao;
  }
  // The personalization tables are listed under -p too, since the run refreshes them either way.
  plan.personalization = personalization_table_names();
  return true;
}

}  // namespace lumetra
