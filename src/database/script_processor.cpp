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

void ScriptProcessor::Execute() {
  for (int index = 0; index < statement_count(); ++index) {
    if (before_execute) before_execute(*this, index);
    const Status done = connection_.execute(statements_[static_cast<std::size_t>(index)]);
    if (done.ok()) continue;
    if (is_connection_lost(done.failure())) throw ConnectionLost(done.failure().message);
    ErrorAction action = ErrorAction::kFail;
    if (on_error) on_error(*this, index, done.failure().message, action);
    if (action != ErrorAction::kSkip) throw Error(done.failure().message);
  }
}

}  // namespace lumetra
