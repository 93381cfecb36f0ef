// script_processor.h: ScriptProcessor runs a "^"-delimited script statement by statement on one
// connection, with a before-execute event and an error event that may skip a failed statement,
// and optionally a journal that lets a script interrupted on the way resume where it stopped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/db_connection.h"
#include "database/sql_script.h"

namespace lumetra {

// Raised when the connection is lost in the middle of a script: the statements after it can no
// longer run, so no error event is offered for it.
class ConnectionLost : public Error {
 public:
  using Error::Error;
};

// Throws ConnectionLost when the failure is the link's rather than one statement's.
void throw_if_lost(const Failure& failure);

// Which statements of a script ran to their end in an earlier run. With a journal, each
// statement runs in a transaction of its own that also records it, so a statement and its record
// are kept or lost together; a statement that commits by itself (DDL) is recorded just after it.
// The transaction's start, the statement's record, the statement and the commit go to the server
// in one call; a statement the server refuses costs a second one, which commits its record and
// what it did. The record going first holds its place in the journal while the call runs: a run
// killed while its call went on in the server leaves the next run waiting for that call to end,
// and then finding the statement recorded, or not run. A statement that commits by itself or is
// noted as about to run has its record and the commit after it, in the same call. One of a
// "SET TERM" block and one that text cannot follow safely (see statement_separator) is sent
// alone, its record and commit in a call after it.
class StatementJournal {
 public:
  virtual ~StatementJournal() = default;
  // True when the statement at index, with this text, was recorded: it is not run again.
  virtual bool recorded(int index, std::string_view sql) const = 0;
  // The SQL that records the statement, run on connection inside the statement's transaction.
  virtual std::string record(const DbConnection& connection, int index,
                             std::string_view sql) const = 0;
  // SQL that records the statement as the first thing of its transaction: a plain insert,
  // refused as a duplicate when another run recorded the statement since recorded() was asked.
  // Empty when the statement cannot be recorded that way; it is then recorded after it.
  virtual std::string claim(const DbConnection& connection, int index,
                            std::string_view sql) const = 0;
  // The record could not be written; the statement stays done and the script goes on.
  virtual void record_failed(const Failure& failure) = 0;
  // SQL run on connection and committed before the statement, noting that it is about to run;
  // empty when none is needed. A statement that changes a table without transactions keeps its
  // effect when the session dies before its record commits: the note tells a later run so.
  virtual std::string intent(DbConnection& connection, int index, std::string_view sql) = 0;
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
  // throws Error with the server's text. A lost connection throws ConnectionLost. With a
  // journal, the statements it holds are left out and every other one that ran, also one the
  // server refused and on_error skipped, is recorded in it.
  void Execute();

  // Journals the following Execute calls; nullptr runs without one. The journal must outlive
  // those calls.
  void set_journal(StatementJournal* journal) { journal_ = journal; }

  BeforeExecute before_execute;
  OnError on_error;

 private:
  // One round trip of the script; a lost connection throws ConnectionLost, anything else is
  // returned.
  Status run_statement(std::string_view sql);
  // Writes the journal's note that the statement is about to run, when it asks for one; true
  // when it asked.
  bool note_intent(int index, const std::string& sql);
  // The statement's claimed record, the statement and the commit in one round trip.
  void run_claimed(int index, const std::string& sql, const std::string& claim,
                   std::string_view separator);
  // The statement in its transaction, then its record and the commit: in one round trip when
  // a separator lets the record follow the statement's text.
  void run_before_record(int index, const std::string& sql,
                         std::optional<std::string_view> separator);
  // The journal's record of the statement and the commit, as SQL.
  std::string record_and_commit(int index, const std::string& sql) const;
  // Runs the journal's record of the statement and commits.
  void record(int index, const std::string& sql);
  // Offers a statement's failure to on_error; throws Error unless it was skipped.
  void refused(int index, const Failure& failure);

  DbConnection& connection_;
  std::vector<ScriptStatement> statements_;
  StatementJournal* journal_ = nullptr;
};

}  // namespace lumetra
