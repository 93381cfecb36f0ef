// engine.h: the UI-free half of the main window: the run state (program folder, selected
// profile, start-up switches, step counters, the controls' state) and the start-up and
// update-run operations. Front ends show what it reports and forward the operator's input.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/run_observer.h"
#include "common/progress.h"
#include "database/server_connections.h"

namespace lumetra {

struct Plan;
struct InstallationStatus;

// How an update run ended, for front ends that must tell a caller (the headless exit status).
enum class RunOutcome {
  kSucceeded,       // "Atualização concluída com sucesso."
  kFailed,          // "Erro na atualização. Verifique as mensagens anteriores."
  kRefused,         // stopped before the run: no profile, Quelmar open, a blank database name
  kServerInactive,  // the update server does not accept updates now; the controls stay disabled
  kInterrupted      // stopped at a safe point on the operator's request; running again goes on
};

// How a restore of a backup ended.
enum class RestoreOutcome {
  kRestored,  // "Restauração concluída com sucesso."
  kFailed,    // a database or the files were not put back; the line says which
  kRefused    // nothing changed: a check failed or the operator said no
};

// True when argument is one of the start-up switches (-ib, -p, -iu, -log, -db, also with "/"),
// letter case ignored.
bool is_start_up_switch(std::string_view argument);

class Engine {
 public:
  // program_file is the running executable; its folder is the program folder. headless: no
  // operator is there to see a window, so a self-update starts nothing after the swap.
  Engine(FrontEnd& front_end, const std::filesystem::path& program_file, bool headless = false);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The start-up sequence. args is the whole command line, the program path first.
  void FormCreate(const std::vector<std::string>& args);
  // Start-up for the commands that only look: the switches, the settings and the profile list,
  // the boxes ticked as start-up ticks them; no bootstrap file fetched, no self-update, the
  // per-user settings never written. False when there is no settings file (the dialog said so).
  bool StartReadOnly(const std::vector<std::string>& args);
  // One update run, from the "&Atualizar" button to its summary line.
  RunOutcome cxbAtualizarClick();
  // What cxbAtualizarClick would do now, changing nothing.
  Plan plan_run();
  // Where the selected profile's installation stands.
  InstallationStatus read_status();
  // Puts back the backup in folder backup ("latest": the newest one a run took) for the
  // selected profile; with files also the program files it copied. Asks the operator first.
  RestoreOutcome restore_backup(const std::string& backup, bool files);
  bool CheckServidorAtualizacaoAtivo(const std::string& AConexao);

  void LoadConnectionList();
  // The new-profile button: ShowConexaoForm shows the profile editor and returns when it
  // closes; then the list is loaded again. Without a settings file there is nothing to edit.
  void cxbNovaConexaoClick(const std::function<void()>& ShowConexaoForm);
  std::string ShowAvailableVersion();
  bool IsRemoteServerCentral();
  // The combo box's value changed (typed, picked, or selected by LoadConnectionList).
  void cxcbBancoDadosPropertiesEditValueChanged();
  // The focus left the combo box.
  void cxcbBancoDadosExit();

  // Operator input, forwarded by a front end. Each shows the new state.
  void set_profile_text(const std::string& text);  // then fires the value-changed handler
  void select_profile(int index);                  // likewise, by item
  void set_checked(Box box, bool checked);

  // "&Sair" or the window's close box. True when the program may end now. During a run the
  // end is only requested: the run goes on, and termination_requested() says so once it
  // returned.
  bool cxbSairClick();
  // True when the program is to end: start-up asked for it (a self-update is waiting to swap
  // it), or the operator did during a run.
  bool termination_requested() const { return terminate_; }

  // A run with no box ticked only checks (--update none): it ends well, with a line of its own,
  // when the checks pass. The window's run without a box ends with its error line.
  void accept_checks_only_run() { checks_only_ = true; }

  // The run reports its stages to observer, which must outlive the engine; null for none.
  void set_observer(RunObserver* observer) { observer_ = observer; }

  const MainWindowState& state() const { return state_; }
  Progress& progress() { return progress_; }

  std::filesystem::path FPathSistema;  // the program folder, with a trailing separator
  std::string FConexao;                // the selected profile; empty until one is selected
  bool FPercentLocal = false;
  bool FDeploy = false;
  bool FIgnorarBackup = false;
  bool FPersonalizacao = false;
  bool FIgnorarUsuario = false;
  bool FIgnoraServerRemoto = false;

 private:
  // -log turns the update log on only where `log_allowed`: a read-only command writes none.
  void read_switches(const std::vector<std::string>& args, bool log_allowed);
  // Runs one step of start-up or of a handler: an error it raises is printed as a status line
  // and reads as false, so nothing a server or a store does ends the program.
  bool guarded(const std::function<bool()>& step);
  void set_enabled(Control control, bool enabled);
  void set_all_run_controls(bool enabled);
  void show_state() { front_end_.show_state(state_); }
  bool checked(Box box) const { return state_.is_checked(box); }
  void plan_steps(const std::string& available_version);
  // The run itself; cxbAtualizarClick records its start and outcome around it.
  RunOutcome update_run();
  void tick_installed_boxes();
  void plan_stages(Plan& plan);
  // The database stage's part of the plan; false when planning cannot go on.
  bool plan_database(const std::string& AConexao, Plan& plan);
  RestoreOutcome restore(const std::string& AConexao, const std::string& requested, bool files);
  // False, with the stations named, when other stations work in the profile's databases and
  // -iu was not given; false also when they cannot be listed.
  bool restore_stations_allow(const std::string& AConexao);
  // The copy of both databases as they are, in a backup folder of its own, before a restore
  // empties them; true when it was made or -ib skips it.
  bool restore_safety_copy(const std::string& AConexao);
  // Why the profile cannot be updated because a database name is blank; empty when none is.
  std::string blank_database_names(const std::string& AConexao) const;
  // From the essential-files check to the last stage: true when every stage that ran succeeded
  // and at least one ran, or, in a run that only checks, when the checks passed.
  // A server refusing updates sets server_inactive and ends them at once.
  bool run_stages(const std::string& AConexao, bool& server_inactive);
  // Runs one stage, telling the observer where it begins and ends.
  bool stage(std::string_view name, const std::function<bool()>& run);

  FrontEnd& front_end_;
  Progress progress_;
  ServerConnections connections_;  // ZCDados and ZCControle; reports through progress_
  MainWindowState state_;
  std::filesystem::path program_file_;
  bool headless_;
  bool terminate_ = false;
  std::string new_version_;   // the version a self-update put in place
  bool running_ = false;      // inside cxbAtualizarClick
  bool checks_only_ = false;  // see accept_checks_only_run
  RunObserver* observer_ = nullptr;
};

}  // namespace lumetra
