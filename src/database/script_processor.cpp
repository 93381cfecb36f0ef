// script_processor.cpp: ScriptProcessor::Execute and the statement list it runs.
#include "database/script_processor.h"

#include "database/sql_script.h"

namespace lumetra {

void ScriptProcessor::set_script(std::string_view script) {
  statements_ = split_sql_script(script);
}

std::string ScriptProcessor::statement(int index) const {
  if (index < 0 || index >= statement_count()) return std::string();
  return statements_[static_cast<std::size_t>(index)];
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

void ScriptProcessor::Execute() {
  for (int index = 0; index < statement_count(); ++index) {
    const std::string& sql = statements_[static_cast<std::size_t>(index)];
    if (journal_ != nullptr && journal_->recorded(index, sql)) continue;
    if (before_execute) before_execute(*this, index);
    if (journal_ != nullptr) note_intent(index, sql);
    // One round trip as without a journal: the transaction starts with the statement.
    // A lost connection leaves: the server rolls back the open transaction when the session ends.
    const Status done = run_statement(journal_ != nullptr ? "START TRANSACTION;\n" + sql : sql);
    if (!done.ok()) {
      ErrorAction action = ErrorAction::kFail;
      if (on_error) on_error(*this, index, done.failure().message, action);
      if (action != ErrorAction::kSkip) {
        // What the statement did before it failed stays, as it would without a journal.
        if (journal_ != nullptr) (void)run_statement("COMMIT");
        throw Error(done.failure().message);
      }
    }
    if (journal_ == nullptr) continue;
    // A refused statement is recorded too: run again, it would repeat what it did before failing.
    if (const Status recorded =
            run_statement(journal_->record(connection_, index, sql) + ";\nCOMMIT");
        !recorded.ok()) {
      journal_->record_failed(recorded.failure());
      (void)run_statement("COMMIT");
    }
  }
}

}  // namespace lumetra
