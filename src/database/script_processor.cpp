// script_processor.cpp: ScriptProcessor::Execute and the statement list it runs.
#include "database/script_processor.h"

#include <optional>

namespace lumetra {
namespace {

// The column of the result set that separates a journaled statement's record from the statement.
constexpr std::string_view kClaimMark = "lumetra_claim_mark";
constexpr int kDuplicateEntry = 1062;  // ER_DUP_ENTRY

}  // namespace

void throw_if_lost(const Failure& failure) {
  if (is_connection_lost(failure)) throw ConnectionLost(failure.message);
}

void ScriptProcessor::set_script(std::string_view script) {
  statements_ = split_script_statements(script);
}

std::string ScriptProcessor::statement(int index) const {
  if (index < 0 || index >= statement_count()) return std::string();
  return statements_[static_cast<std::size_t>(index)].sql;
}

Status ScriptProcessor::run_statement(std::string_view sql) {
  Status done = connection_.execute(sql);
  if (!done.ok()) throw_if_lost(done.failure());
  return done;
}

bool ScriptProcessor::note_intent(int index, const std::string& sql) {
  const std::string intent = journal_->intent(connection_, index, sql);
  if (intent.empty()) return false;
  if (const Status noted = run_statement(intent); !noted.ok())
    journal_->record_failed(noted.failure());
  return true;
}

void ScriptProcessor::refused(int index, const Failure& failure) {
  ErrorAction action = ErrorAction::kFail;
  if (on_error) on_error(*this, index, failure.message, action);
  if (action == ErrorAction::kSkip) return;
  // What the statement did before it failed stays, as it would without a journal.
  if (journal_ != nullptr) (void)run_statement("COMMIT");
  throw Error(failure.message);
}

std::string ScriptProcessor::record_and_commit(int index, const std::string& sql) const {
  return journal_->record(connection_, index, sql) + ";\nCOMMIT";
}

void ScriptProcessor::record(int index, const std::string& sql) {
  // A refused statement is recorded too: run again, it would repeat what it did before failing.
  if (const Status recorded = run_statement(record_and_commit(index, sql)); !recorded.ok()) {
    journal_->record_failed(recorded.failure());
    (void)run_statement("COMMIT");
  }
}

void ScriptProcessor::run_claimed(int index, const std::string& sql, const std::string& claim,
                                  std::string_view separator) {
  std::string batch = "START TRANSACTION;\n" + claim + ";\nSELECT 0 AS ";
  batch.append(kClaimMark).append(";\n").append(sql).append(separator).append("COMMIT");
  int after_mark = -1;
  const Status done = connection_.execute(batch, kClaimMark, after_mark);
  const bool claimed = after_mark >= 0;
  if (done.ok()) return;
  // A lost connection leaves: the server rolls back the open transaction when the session ends.
  throw_if_lost(done.failure());
  if (claimed) {
    // The statement was refused; its record stays, with what it did before it failed.
    refused(index, done.failure());
    if (const Status committed = run_statement("COMMIT"); !committed.ok())
      journal_->record_failed(committed.failure());
    return;
  }
  (void)run_statement("ROLLBACK");
  // The record's place is taken: a run killed after sending this statement had it committed
  // since this run read the journal. Anything else keeps the record from going first.
  if (done.failure().code == kDuplicateEntry) return;
  run_before_record(index, sql, std::nullopt);
}

void ScriptProcessor::run_before_record(int index, const std::string& sql,
                                        std::optional<std::string_view> separator) {
  if (!separator) {
    if (const Status done = run_statement("START TRANSACTION;\n" + sql); !done.ok())
      refused(index, done.failure());
    record(index, sql);
    return;
  }
  // The statement, its record and the commit in one call; the record after a failure in a
  // second one.
  std::string batch = "START TRANSACTION;\n" + sql;
  batch.append(*separator).append("SELECT 0 AS ").append(kClaimMark).append(";\n");
  batch.append(record_and_commit(index, sql));
  int after_mark = -1;
  const Status done = connection_.execute(batch, kClaimMark, after_mark);
  if (done.ok()) return;
  throw_if_lost(done.failure());
  if (after_mark >= 0) {
    journal_->record_failed(done.failure());
    (void)run_statement("COMMIT");
    return;
  }
  refused(index, done.failure());
  record(index, sql);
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
    // A statement noted as about to run has its record over the note, after it.
    const bool noted = note_intent(index, sql);
    const std::string claim = noted || statement.own_delimiter || commits_by_itself(sql)
                                  ? std::string()
                                  : journal_->claim(connection_, index, sql);
    const std::optional<std::string_view> separator =
        statement.own_delimiter ? std::nullopt : statement_separator(sql);
    if (separator && !claim.empty()) {
      run_claimed(index, sql, claim, *separator);
    } else {
      run_before_record(index, sql, separator);
    }
  }
}

}  // namespace lumetra
