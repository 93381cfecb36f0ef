// script_runner.h: ScriptRunner runs the update server's SQL against a profile's data or control
// database: single scripts and JSON command arrays, one connection per call. A statement the
// server refuses is shown, logged, counted and skipped; only a database that cannot be reached
// (or a connection lost on the way) stops a call.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "common/progress.h"
#include "database/script_processor.h"
#include "database/server_connections.h"
#include "dbupdate/statement_group.h"
#include "dbupdate/update_journal.h"

namespace lumetra {

class ScriptRunner {
 public:
  // Both must outlive this object.
  ScriptRunner(ServerConnections& connections, Progress& progress)
      : connections_(connections), progress_(progress) {}

  // Runs one "^"-delimited script on the database AServerType of profile AConexao; with
  // APercentLocal the partial bar follows its statements. False only when the database cannot be
  // connected or the connection is lost during the script; true otherwise, also when statements
  // failed. A blank script is true without connecting. With a journal part, the script is
  // that part of a version (item 0): statements recorded in an earlier run are left out and
  // each one that runs is recorded.
  bool ExecuteScript(const std::string& AConexao, const std::string& AScript,
                     TServerType AServerType, bool APercentLocal, const JournalPart& journal = {});
  // Runs the commands of a JSON array of {"comando", "tabela"?, "seq"?} objects in order on one
  // connection; with ABase64 each "comando" is Base64 of ISO 8859-1 text. True for an empty array
  // (without connecting); false when the database cannot be connected or the connection is lost;
  // true otherwise. Throws Error("Value 'comando' not found") for an element without a command.
  // With a journal part, element i (from 1) is journaled as item i of that part.
  bool ExecuteScriptJson(const std::string& AConexao, const rapidjson::Value& JsonArray,
                         TServerType AServerType, bool ABase64, const JournalPart& journal = {});

  // The processor's events: a failed statement is reported, counted and skipped; before each
  // statement the partial bar moves when FPercentLocal is on.
  void OnScriptError(ScriptProcessor& AProcessor, int AIndex, const std::string& AError,
                     ScriptProcessor::ErrorAction& AAction);
  void OnScriptProgress(ScriptProcessor& AProcessor, int AIndex);

  std::string FSQLCommandContext;  // what runs now, shown with each error; empty between calls
  int FSQLCommandErrorCount = 0;   // failed statements since the last ExecuteScriptJson began
  bool FPercentLocal = false;      // set by every ExecuteScript, inherited by ExecuteScriptJson

 private:
  ScriptProcessor make_processor(DbConnection& connection);
  void report_script_failure(const std::string& error);
  // A statement the server refused, named by FSQLCommandContext: shown, logged and counted.
  void report_refused(const std::string& error, const std::string& sql);
  // Where a run may be stopped and the window paints: before a statement (or group) runs.
  void between_statements();
  // Item i (from 1) of a command list alone; a refused command is shown, logged and counted
  // in failures. A lost connection throws ConnectionLost.
  void run_item(ScriptProcessor& processor, const rapidjson::Value& JsonArray, int i, bool ABase64,
                const JournalPart& journal, int& failures);
  // The items from `from` on that may run together, as many as the group takes.
  void gather_group(StatementGroup& group, const rapidjson::Value& JsonArray, int from,
                    bool ABase64);
  // Runs a group of two or more items (each alone when the group cannot run); returns the
  // item to go on with.
  int run_group(StatementGroup& group, ScriptProcessor& processor,
                const rapidjson::Value& JsonArray, bool ABase64, const JournalPart& journal,
                int& failures);

  ServerConnections& connections_;
  Progress& progress_;
};

}  // namespace lumetra
