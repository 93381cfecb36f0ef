// script_runner.cpp: ExecuteScript, ExecuteScriptJson and the script processor's two events.
#include "dbupdate/script_runner.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <sstream>

#include "common/code_page.h"
#include "common/error.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "platform/base64.h"

namespace lumetra {
namespace {

// Logged SQL is cut to this many characters, so one long statement does not flood the update log.
constexpr std::size_t kLoggedStatementLength = 500;
// Shown before the label of what failed; the update goes on after it.
constexpr const char* kStatementFailed = "Erro em comando do banco; atualização continuará. ";

// The first count characters (not bytes) of text.
std::string first_characters(const std::string& text, std::size_t count) {
  // Cutting decoded code points rather than bytes keeps a multi-byte UTF-8 character whole: "ação"
  // cut to 2 gives "aç". Text of count characters or fewer comes back unchanged.
  std::vector<char32_t> characters = decode_utf8(text);
  if (characters.size() <= count) return text;
  characters.resize(count);
  return encode_utf8(characters);
}

// Replaces every "%database%", in any letter case, when the script holds it in lower case.
std::string with_database_name(const std::string& script, const std::string& database) {
  constexpr std::string_view kPlaceholder = "%database%";
  if (script.find(kPlaceholder) == std::string::npos) return script;
  // The search runs on a lower-cased copy; ASCII folding keeps every byte at its place, so
  // positions found in folded also index script. A script holding only "%DATABASE%" returned
  // unchanged above.
  const std::string folded = to_lower_ascii(script);
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = folded.find(kPlaceholder); at != std::string::npos;
       at = folded.find(kPlaceholder, from)) {
    // Copies the original text up to the match, then the name: "USE %database%; %Database%" with
    // "db1" gives "USE db1; db1".
    result.append(script, from, at - from).append(database);
    from = at + kPlaceholder.size();
  }
  return result.append(script, from);
}

// Base64 of ISO 8859-1 text, as the module script is sent.
std::string decode_base64_latin1(const std::string& text) {
  // The Error escapes run_item, where decoding happens outside its try, and so ends
  // ExecuteScriptJson; gather_group catches it and ends the group before that item.
  const Result<std::string> bytes = decode_base64(text);
  if (!bytes.ok()) throw Error(bytes.failure().message);
  return latin1_to_utf8(bytes.value());
}

// A member's value as text: strings as they are, numbers in decimal; nothing otherwise.
std::string member_text(const rapidjson::Value& element, const char* name, bool& found) {
  // Reset first so every early return reports the member as missing.
  found = false;
  if (!element.IsObject()) return std::string();
  const auto member = element.FindMember(name);
  if (member == element.MemberEnd()) return std::string();
  const rapidjson::Value& value = member->value;
  found = true;
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  // Signed first, so only values above the int64 range take the unsigned branch; other numbers go
  // through double with the stream's default six significant digits.
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  if (value.IsNumber()) {
    std::ostringstream text;
    text << value.GetDouble();
    return text.str();
  }
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  // A null member counts as missing; an array or object counts as found but gives empty text.
  found = !value.IsNull();
  return std::string();
}

// How lines name item i of n of a command list: its place, and its table and number when given.
std::string item_label(const rapidjson::Value& element, int i, int n) {
  bool found = false;
  // Element 3 of 10 with tabela "clientes" and seq 7 gives "item 3/10, tabela clientes, seq 7";
  // empty values are left out.
  std::string label = "item " + std::to_string(i) + "/" + std::to_string(n);
  if (const std::string tabela = member_text(element, "tabela", found); !tabela.empty())
    label += ", tabela " + tabela;
  if (const std::string seq = member_text(element, "seq", found); !seq.empty())
    label += ", seq " + seq;
  return label;
}

// Runs on every way out of a script call: no context outlives the call, nor its connection.
class EndOfCall {
 public:
  EndOfCall(ScriptRunner& runner, ServerConnections& connections, TServerType type)
      : runner_(runner), connections_(connections), type_(type) {}
  // Also runs when an Error from run_item leaves the call, so the context and connection never
  // outlast it.
  ~EndOfCall() {
    runner_.FSQLCommandContext.clear();
    connections_.DisconnectTo(type_);
  }
  EndOfCall(const EndOfCall&) = delete;
  EndOfCall& operator=(const EndOfCall&) = delete;

 private:
  ScriptRunner& runner_;
  ServerConnections& connections_;
  TServerType type_;
};

}  // namespace

ScriptProcessor ScriptRunner::make_processor(DbConnection& connection) {
  ScriptProcessor processor(connection);
  // The handlers capture this, so the runner must outlive the processor; each call builds its own.
  processor.before_execute = [this](ScriptProcessor& p, int index) { OnScriptProgress(p, index); };
  processor.on_error = [this](ScriptProcessor& p, int index, const std::string& error,
                              ScriptProcessor::ErrorAction& action) {
    OnScriptError(p, index, error, action);
  };
  return processor;
}

void ScriptRunner::report_script_failure(const std::string& error) {
  progress_.SetStatus("Erro ao executar comandos no banco de dados");
  progress_.SetStatus("Verifique se caiu sua internet ou parou o servidor de banco de dados");
  progress_.SetStatus(error);
  progress_.WriteUpdateLog(error);
}

bool ScriptRunner::ExecuteScript(const std::string& AConexao, const std::string& AScript,
                                 TServerType AServerType, bool APercentLocal,
                                 const JournalPart& journal) {
  // Set before the blank check, so a blank script still changes it; ExecuteScriptJson never resets
  // it, and its statements follow the last ExecuteScript's value.
  FPercentLocal = APercentLocal;
  if (Trim(AScript).empty()) return true;
  if (!connections_.ConnectTo(AConexao, AServerType)) return false;
  DbConnection& connection = **connections_.field(AServerType);
  if (APercentLocal) progress_.SetPercentParcial(0);
  // Built only after a successful connect, so a failed ConnectTo disconnects nothing; declared
  // before processor, so the processor is destroyed before the connection is dropped.
  EndOfCall end(*this, connections_, AServerType);
  ScriptProcessor processor = make_processor(connection);
  // The name is put in before the processor splits the script into statements.
  processor.set_script(with_database_name(AScript, connection.settings().database));
  std::optional<UpdateJournal::Script> journaled;
  if (journal.journal != nullptr)
    processor.set_journal(&journaled.emplace(*journal.journal, journal.part, 0));
  FSQLCommandContext = "script avulso";
  bool connected = true;
  try {
    // Refused statements go to OnScriptError and are skipped; only exceptions the processor raises
    // otherwise reach the handlers below.
    processor.Execute();
  } catch (const ConnectionLost& e) {
    // The statements after this one never ran: the caller must not take the script as done.
    report_script_failure(e.what());
    connected = false;
  } catch (const std::exception& e) {
    // Shown and logged, yet the call still returns true, as only a lost connection means the
    // script is not done.
    report_script_failure(e.what());
  }
  if (APercentLocal) progress_.SetPercentParcial(0);
  return connected;
}

bool ScriptRunner::ExecuteScriptJson(const std::string& AConexao, const rapidjson::Value& JsonArray,
                                     TServerType AServerType, bool ABase64,
                                     const JournalPart& journal) {
  // Anything but a non-empty array is true without connecting.
  if (!JsonArray.IsArray() || JsonArray.Empty()) return true;
  if (!connections_.ConnectTo(AConexao, AServerType)) return false;
  DbConnection& connection = **connections_.field(AServerType);
  EndOfCall end(*this, connections_, AServerType);
  ScriptProcessor processor = make_processor(connection);
  // Reset per call; it counts statements refused through OnScriptError or a group's refusal.
  FSQLCommandErrorCount = 0;
  int failures = 0;
  const int n = static_cast<int>(JsonArray.Size());
  try {
    // Items are numbered from 1; a group moves i past its members, a single item by one.
    for (int i = 1; i <= n;) {
      // Groups are only tried when the run is journaled.
      if (journal.journal != nullptr) {
        StatementGroup group(connection, *journal.journal, journal.part);
        gather_group(group, JsonArray, i, ABase64);
        // A group of one, as when the next item cannot be read, runs as a single item below.
        if (group.size() > 1) {
          i = run_group(group, processor, JsonArray, ABase64, journal, failures);
          // i is the next item to run, so its predecessor is the last done: a group of items 1 to
          // 4 of 10 returns 5, giving 40%.
          if (n > 1) progress_.SetPercentParcial((i - 1) * 100 / n);
          continue;
        }
      }
      run_item(processor, JsonArray, i, ABase64, journal, failures);
      // Item 3 of 10 gives 30%; a one-item list leaves the bar alone.
      if (n > 1) progress_.SetPercentParcial(i * 100 / n);
      ++i;
    }
  } catch (const ConnectionLost& e) {
    // Every command after this one would fail the same way; the array is not done.
    report_script_failure(e.what());
    // EndOfCall still clears the context and disconnects on this return.
    return false;
  }
  // Items that raised in run_item and statements refused by the server are reported as one total.
  const int total = failures + FSQLCommandErrorCount;
  if (total > 0)
    progress_.SetStatus("Atualização continuou com " + std::to_string(total) +
                        " erro(s) registrado(s)");
  return true;
}

void ScriptRunner::run_item(ScriptProcessor& processor, const rapidjson::Value& JsonArray, int i,
                            bool ABase64, const JournalPart& journal, int& failures) {
  const rapidjson::Value& element = JsonArray[static_cast<rapidjson::SizeType>(i - 1)];
  bool found = false;
  std::string command = member_text(element, "comando", found);
  // Raised outside the inner try, and ExecuteScriptJson catches only ConnectionLost, so the rest
  // of the array does not run.
  if (!found) throw Error("Value 'comando' not found");
  if (ABase64) command = decode_base64_latin1(command);
  const std::string label = item_label(element, i, static_cast<int>(JsonArray.Size()));
  FSQLCommandContext = label;
  std::optional<UpdateJournal::Script> journaled;
  if (journal.journal != nullptr)
    processor.set_journal(&journaled.emplace(*journal.journal, journal.part, i));
  try {
    if (!command.empty()) {
      processor.set_script(command);
      processor.Execute();
    }
  } catch (const ConnectionLost&) {
    // Rethrown so ExecuteScriptJson stops the whole array.
    throw;
  } catch (const std::exception& e) {
    // Any other failure is shown, logged with the cut SQL, counted, and the list goes on.
    progress_.SetStatus(kStatementFailed + label);
    progress_.WriteUpdateLog(label + " - " + e.what() +
                             " - SQL: " + first_characters(command, kLoggedStatementLength));
    ++failures;
  }
  // The processor must not keep a pointer to the entry destroyed on return.
  processor.set_journal(nullptr);
}

void ScriptRunner::gather_group(StatementGroup& group, const rapidjson::Value& JsonArray, int from,
                                bool ABase64) {
  const int n = static_cast<int>(JsonArray.Size());
  // Gathering stops at the first item that cannot be read or that the group refuses; that item
  // starts the next round.
  for (int i = from; i <= n; ++i) {
    const rapidjson::Value& element = JsonArray[static_cast<rapidjson::SizeType>(i - 1)];
    bool found = false;
    std::string command = member_text(element, "comando", found);
    // An item that cannot be read fails alone, when its turn comes.
    if (!found) return;
    if (ABase64) {
      try {
        command = decode_base64_latin1(command);
      } catch (const Error&) {
        return;
      }
    }
    if (!group.add(i, item_label(element, i, n), command)) return;
  }
}

int ScriptRunner::run_group(StatementGroup& group, ScriptProcessor& processor,
                            const rapidjson::Value& JsonArray, bool ABase64,
                            const JournalPart& journal, int& failures) {
  // One stop point for the whole group, before any member runs.
  between_statements();
  std::optional<StatementGroup::Refusal> refusal;
  switch (group.run(refusal)) {
    case StatementGroup::Outcome::kDone:
      // All members ran; go on after the last.
      return group.members().back().item + 1;
    case StatementGroup::Outcome::kRefused:
      // The refused member is reported under its own label and counted; the run goes on after it.
      FSQLCommandContext = refusal->member.label;
      report_refused(refusal->failure.message, refusal->member.sql);
      return refusal->member.item + 1;
    case StatementGroup::Outcome::kNotRun:
      break;
  }
  // The group could not run, so each member runs alone, reported and counted one by one.
  for (const StatementGroup::Member& member : group.members())
    run_item(processor, JsonArray, member.item, ABase64, journal, failures);
  return group.members().back().item + 1;
}

void ScriptRunner::OnScriptError(ScriptProcessor& AProcessor, int AIndex, const std::string& AError,
                                 ScriptProcessor::ErrorAction& AAction) {
  report_refused(AError, AProcessor.statement(AIndex));
  // Skipping lets the processor go on with the next statement instead of ending the script.
  AAction = ScriptProcessor::ErrorAction::kSkip;
}

void ScriptRunner::report_refused(const std::string& error, const std::string& sql) {
  ++FSQLCommandErrorCount;
  progress_.SetStatus(kStatementFailed + FSQLCommandContext);
  progress_.WriteUpdateLog(FSQLCommandContext + " - " + error +
                           " - SQL: " + first_characters(sql, kLoggedStatementLength));
}

void ScriptRunner::OnScriptProgress(ScriptProcessor& AProcessor, int AIndex) {
  // With 5 statements, index 2 gives 2*100/4 = 50%; index 0 and one-statement scripts leave the
  // bar.
  const int last = AProcessor.statement_count() - 1;
  if (FPercentLocal && AIndex > 0 && last > 0) progress_.SetPercentParcial(AIndex * 100 / last);
  between_statements();
}

void ScriptRunner::between_statements() {
  // Before the statement's transaction begins: every statement before it is committed (and
  // journaled), so a run started again goes on from here.
  stop_point("entre dois comandos do banco de dados");
  // Lets the window paint and take a stop request between statements.
  progress_.reporter().process_pending_events();
}

}  // namespace lumetra
