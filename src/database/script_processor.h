// script_processor.h: ScriptProcessor runs a "^"-delimited script statement by statement on one
// connection, with a before-execute event and an error event that may skip a failed statement.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/db_connection.h"

namespace lumetra {

// Raised when the connection is lost in the middle of a script: the statements after it can no
// longer run, so no error event is offered for it.
class ConnectionLost : public Error {
 public:
  using Error::Error;
};

class ScriptProcessor {
 public:
  enum class ErrorAction { kFail, kSkip };
  using BeforeExecute = std::function<void(ScriptProcessor&, int AIndex)>;
  using OnError = std::function<void(ScriptProcessor&, int AIndex, const std::string& AError,
                                     ErrorAction& AAction)>;

  // The connection must stay open and alive for as long as the processor runs.
  explicit ScriptProcessor(DbConnection& connection) : connection_(connection) {}

  // Replaces the script and splits it into its statements.
  void set_script(std::string_view script);
  int statement_count() const { return static_cast<int>(statements_.size()); }
  // The statement at index, or empty text when the index is out of range.
  std::string statement(int index) const;

  // Runs every statement in order, calling before_execute with its 0-based index first. A
  // statement the server refuses goes to on_error; unless it sets the action to kSkip, Execute
  // throws Error with the server's text. A lost connection throws ConnectionLost.
  void Execute();

  BeforeExecute before_execute;
  OnError on_error;

 private:
  DbConnection& connection_;
  std::vector<std::string> statements_;
};

}  // namespace lumetra
