// engine.cpp: start-up, the profile combo box's handlers and the controls' state. The update
// run itself is in update_run.cpp.
#include "app/engine.h"

#include <algorithm>

#include "app/bootstrap_files.h"
#include "app/self_update.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config_folder.h"
#include "config/custom_config.h"
#include "config/deployment.h"
#include "config/settings_file_check.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

struct Switch {
  const char* dash;
  const char* slash;
  bool Engine::*flag;  // null for -log, which sets the log unit's flag
  const char* line;
};

// Checked in this order for every argument; the flag is set before the line is printed, so
// "* Salvando LOG *" is the first line that reaches the update log.
constexpr Switch kSwitches[] = {
    {"-ib", "/ib", &Engine::FIgnorarBackup, "* Ignorando Backup *"},
    {"-p", "/p", &Engine::FPersonalizacao, "* Apenas personalização *"},
    {"-iu", "/iu", &Engine::FIgnorarUsuario, "* Ignorar usuário conectado *"},
    {"-log", "/log", nullptr, "* Salvando LOG *"},
    {"-db", "/db", &Engine::FIgnoraServerRemoto, "* Ignorando bloqueio atualização DB *"},
};

constexpr const char* kWaitText = "Tarvion Lumetra \r\nAguarde, conectando ao servidor central...";

}  // namespace

bool is_start_up_switch(std::string_view argument) {
  return std::any_of(std::begin(kSwitches), std::end(kSwitches), [&](const Switch& s) {
    return equals_ignore_case(argument, s.dash) || equals_ignore_case(argument, s.slash);
  });
}

Engine::Engine(FrontEnd& front_end, const std::filesystem::path& program_file, bool headless)
    : FPathSistema(program_file.parent_path() / ""),
      front_end_(front_end),
      progress_(front_end),
      connections_(progress_),
      program_file_(program_file),
      headless_(headless) {
  set_update_log_program_folder(FPathSistema);
}

Engine::~Engine() {
  // The client reports its transfers to this engine's bars, which end here.
  UpdateServer.reset();
}

void Engine::FormCreate(const std::vector<std::string>& args) {
  progress_.SetStatus("{C}");
  front_end_.ShowWaitWindow(kWaitText);
  UpdateLogEnabled = false;
  FDeploy = FIgnorarBackup = FPersonalizacao = FIgnorarUsuario = FIgnoraServerRemoto = false;
  read_switches(args, true);
  progress_.SetStatus(" ");

  FetchBootstrapFiles(progress_, FPathSistema);

  UpdateServer = std::make_unique<TApiQuelmar>();
  UpdateServer->forward_progress_to(progress_);

  const bool configured =
      guarded([&] { return Init_Config(FPathSistema.string(), true, front_end_); });
  // The settings read a faulty value as its default without a word; the operator is told.
  for (const std::string& problem : settings_file_problems(IniFileName(FPathSistema.string())))
    progress_.SetStatus(problem);
  if (configured) {
    SelfUpdate self_update(progress_, program_file_,
                           headless_ ? SwapRestart::kNothing : SwapRestart::kStartProgram);
    guarded([&] { return terminate_ = self_update.CheckAtualizacao(); });
    state_.cxlVersao = self_update.cxlVersao();
    new_version_ = self_update.new_version();
    show_state();
    guarded([&] {
      LoadConnectionList();
      return true;
    });
    ShowAvailableVersion();
  }

  tick_installed_boxes();
  front_end_.HideWaitWindow();
  FPercentLocal = false;
  set_enabled(Control::cxcbAtualizaBancoDados, !IsRemoteServerCentral());
  if (headless_ && terminate_)
    progress_.SetStatus("Lumetra foi atualizado para a versão " + new_version_ +
                        ". As caixas não foram processadas: execute o mesmo comando novamente.");
}

bool Engine::StartReadOnly(const std::vector<std::string>& args) {
  UpdateLogEnabled = false;
  read_switches(args, false);
  UpdateServer = std::make_unique<TApiQuelmar>();
  UpdateServer->forward_progress_to(progress_);
  const bool configured = Init_Config(FPathSistema.string(), true, front_end_, true);
  if (configured) LoadConnectionList();
  tick_installed_boxes();
  set_enabled(Control::cxcbAtualizaBancoDados, !IsRemoteServerCentral());
  return configured;
}

void Engine::tick_installed_boxes() {
  if (std::filesystem::exists(FPathSistema / "Vendrix.exe"))
    state_.checked[static_cast<std::size_t>(Box::cxcbAtualizaPDV)] = true;
  state_.checked[static_cast<std::size_t>(Box::cxcbSchemasNFe)] =
      std::filesystem::is_directory(FPathSistema / "nfe");
  state_.checked[static_cast<std::size_t>(Box::cxcbSchemasNFSe)] =
      std::filesystem::is_directory(FPathSistema / "nfse");
  show_state();
}

bool Engine::guarded(const std::function<bool()>& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    progress_.SetStatus(e.what());
    return false;
  }
}

void Engine::read_switches(const std::vector<std::string>& args, bool log_allowed) {
  for (const std::string& argument : args) {
    for (const Switch& s : kSwitches) {
      if (!equals_ignore_case(argument, s.dash) && !equals_ignore_case(argument, s.slash)) continue;
      if (s.flag != nullptr)
        this->*(s.flag) = true;
      else if (log_allowed)
        UpdateLogEnabled = true;
      progress_.SetStatus(s.line);
    }
  }
}

void Engine::LoadConnectionList() {
  state_.profiles = Config->Sistema().ConnectionNameList();
  state_.profile_index = -1;
  const std::string remembered = Config->Usuario().GetConexaoSelecionada();
  const auto found =
      std::find_if(state_.profiles.begin(), state_.profiles.end(),
                   [&](const std::string& name) { return equals_ignore_case(name, remembered); });
  if (found == state_.profiles.end()) {
    // The one profile of an installation is the operator's only choice; the window offers it
    // at once. Headless runs keep to --profile and the remembered one.
    if (!headless_ && remembered.empty() && state_.profiles.size() == 1) {
      select_profile(0);
      return;
    }
    // No item: the box is emptied, and the profile it showed, perhaps removed, is not kept.
    set_profile_text("");
    return;
  }
  select_profile(static_cast<int>(found - state_.profiles.begin()));
}

void Engine::cxbNovaConexaoClick(const std::function<void()>& ShowConexaoForm) {
  // The settings file may have been put in place since start-up; if it is still missing, the
  // operator is told so.
  guarded([&] {
    if (!Init_Config(FPathSistema.string(), true, front_end_)) return false;
    ShowConexaoForm();
    LoadConnectionList();
    return true;
  });
}

std::string Engine::ShowAvailableVersion() {
  // Shown only. Each line is said when it is true: connected once the server answered, a
  // version when it named one; a failed request (a reply the client cannot read, such as a
  // proxy's page, included) says what failed instead.
  const ServerReply<std::string> newest = UpdateServer->maxVersao();
  if (!newest.ok()) {
    progress_.SetStatus(newest.failure());
    return std::string();
  }
  progress_.SetStatus("Conectado ao servidor de atualização...");
  if (newest.value().empty())
    progress_.SetStatus("Nenhuma versão publicada no servidor de atualização.");
  else
    progress_.SetStatus("Versão disponível para download: " + newest.value());
  return newest.value();
}

bool Engine::IsRemoteServerCentral() {
  if (FIgnoraServerRemoto || !Config) return false;
  std::string host;
  guarded([&] {
    host = to_lower_ascii(Config->Conexao().GetServidor(state_.profile_text));
    return true;
  });
  return std::any_of(std::begin(kHostedDatabaseServers), std::end(kHostedDatabaseServers),
                     [&](std::string_view hosted) { return host == hosted; });
}

void Engine::cxcbBancoDadosPropertiesEditValueChanged() {
  FConexao.clear();
  if (!state_.profile_text.empty() && Config &&
      guarded([&] { return Config->Sistema().FindConnection(state_.profile_text); })) {
    FConexao = state_.profile_text;
    set_enabled(Control::cxcbAtualizaBancoDados, !IsRemoteServerCentral());
  }
}

void Engine::cxcbBancoDadosExit() {
  if (state_.profile_text.empty()) return;
  if (Config && guarded([&] { return Config->Sistema().FindConnection(state_.profile_text); })) {
    // A store that cannot be written only loses the remembered choice; the profile stays
    // selected for this run.
    guarded([&] {
      Config->Usuario().SetConexaoSelecionada(state_.profile_text);
      return true;
    });
  } else {
    set_profile_text("");
  }
}

void Engine::set_profile_text(const std::string& text) {
  state_.profile_text = text;
  state_.profile_index = -1;
  for (std::size_t i = 0; i < state_.profiles.size(); ++i)
    if (state_.profiles[i] == text) state_.profile_index = static_cast<int>(i);
  show_state();
  cxcbBancoDadosPropertiesEditValueChanged();
}

void Engine::select_profile(int index) {
  if (index < 0 || index >= static_cast<int>(state_.profiles.size())) return;
  state_.profile_index = index;
  state_.profile_text = state_.profiles[static_cast<std::size_t>(index)];
  show_state();
  cxcbBancoDadosPropertiesEditValueChanged();
}

bool Engine::cxbSairClick() {
  // The run is never cut short: the window's events are handled inside it, so the operator's
  // "&Sair" arrives there and the program ends once the run is back.
  if (!running_) return true;
  terminate_ = true;
  return false;
}

void Engine::set_checked(Box box, bool checked) {
  state_.checked[static_cast<std::size_t>(box)] = checked;
  show_state();
}

void Engine::set_enabled(Control control, bool enabled) {
  state_.enabled[static_cast<std::size_t>(control)] = enabled;
  show_state();
}

}  // namespace lumetra
