// script_processor.cpp: ScriptProcessor::Execute and the statement list it runs.
#include "database/script_processor.h"

namespace lumetra {
namespace {

// The column of the result set that separates a journaled statement from its record.
constexpr std::string_view kRecordMark = "lumetra_record_mark";

}  // namespace

void ScriptProcessor::set_script(std::string_view script) {
  statements_ = split_script_statements(script);
}

std::string ScriptProcessor::statement(int index) const {
  if (index < 0 || index >= statement_count()) return std::string();
  return statements_[static_cast<std::size_t>(index)].sql;
}

Status ScriptProcessor::run_statement(std::string_view sql) {
  Status done = connection_.execute(sql);
  if (!done.ok() && is_connection_lost(done.failure()))
    throw ConnectionLost(done.failure().message);
  return done;
}

void ScriptProcessor::note_intent(int index, const std::string& sql) {
  const std::string intent = journal_->intent(connection_, index, sql);
  if (intent.empty()) return;
  if (const Status noted = run_statement(intent); !noted.ok())
    journal_->record_failed(noted.failure());
}

void ScriptProcessor::refused(int index, const Failure& failure) {
  ErrorAction action = ErrorAction::kFail;
  if (on_error) on_error(*this, index, failure.message, action);
  if (action == ErrorAction::kSkip) return;
  // What the statement did before it failed stays, as it would without a journal.
  if (journal_ != nullptr) (void)run_statement("COMMIT");
  throw Error(failure.message);
}

void ScriptProcessor::record(int index, const std::string& sql) {
  // A refused statement is recorded too: run again, it would repeat what it did before failing.
  if (const Status recorded =
          run_statement(journal_->record(connection_, index, sql) + ";\nCOMMIT");
      !recorded.ok()) {
    journal_->record_failed(recorded.failure());
    (void)run_statement("COMMIT");
  }
}

bool ScriptProcessor::run_journaled_together(int index, const std::string& sql,
                                             std::string_view separator) {
  std::string batch = "START TRANSACTION;\n" + sql;
  batch.append(separator).append("SELECT 0 AS ").append(kRecordMark).append(";\n");
  batch += journal_->record(connection_, index, sql) + ";\nCOMMIT";
  bool record_reached = false;
  const Status done = connection_.execute(batch, kRecordMark, record_reached);
  if (done.ok()) return true;
  // A lost connection leaves: the server rolls back the open transaction when the session ends.
  if (is_connection_lost(done.failure())) throw ConnectionLost(done.failure().message);
  if (record_reached) {
    journal_->record_failed(done.failure());
    (void)run_statement("COMMIT");
    return true;
  }
  refused(index, done.failure());
  return false;
}

void ScriptProcessor::Execute() {
  for (int index = 0; index < statement_count(); ++index) {
    const ScriptStatement& statement = statements_[static_cast<std::size_t>(index)];
    const std::string& sql = statement.sql;
    if (journal_ != nullptr && journal_->recorded(index, sql)) continue;
    if (before_execute) before_execute(*this, index);
    if (journal_ == nullptr) {
      if (const Status done = run_statement(sql); !done.ok()) refused(index, done.failure());
      continue;
    }
    note_intent(index, sql);
    const std::optional<std::string_view> separator =
        statement.own_delimiter || commits_by_itself(sql) ? std::nullopt : statement_separator(sql);
    if (separator) {
      if (run_journaled_together(index, sql, *separator)) continue;
    } else if (const Status done = run_statement("START TRANSACTION;\n" + sql); !done.ok()) {
      refused(index, done.failure());
    }
    record(index, sql);
  }
}

}  // namespace lumetra
