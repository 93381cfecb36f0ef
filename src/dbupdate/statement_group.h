// statement_group.h: StatementGroup, consecutive items of a journaled command list that run
// together: one transaction and one call to the server for all of them, their journal rows
// first, as each one's would be alone. An item joins only when it is one statement that changes
// rows (INSERT, UPDATE, DELETE, REPLACE) of tables with transactions and is not recorded yet, so
// a run cut short leaves the whole group done or none of it, and the journal says which. A
// statement the server refuses ends the group there: what ran before it stays, its own row stays
// with what it did (as alone), and the rows of the items after it are taken back; those run
// later.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/db_connection.h"
#include "dbupdate/update_journal.h"

namespace lumetra {

class StatementGroup {
 public:
  // Both must outlive the group; part names the command list's part of the version.
  StatementGroup(DbConnection& connection, UpdateJournal& journal, const char* part)
      : connection_(connection), journal_(journal), part_(part) {}

  // Adds the command of item (its place in the list, from 1) when it may join and there is room;
  // false, leaving the group as it was, when not. Items must come in order, one after another.
  bool add(int item, std::string label, std::string_view command);
  std::size_t size() const { return members_.size(); }

  struct Member {
    int item = 0;
    std::string label;  // the item as lines about it name it
    std::string sql;
    std::string_view separator;
  };
  struct Refusal {
    Member member;
    Failure failure;
  };
  enum class Outcome {
    kDone,     // every item ran
    kRefused,  // the items before the refused one ran; it is recorded; those after it did not
    kNotRun,   // nothing of the group is done: each item must run alone
  };
  // Runs the group; a refusal fills refusal. Nothing is done when another run recorded one of
  // the items since the journal was read, or the server undid the transaction (a deadlock).
  // A lost connection throws ConnectionLost (the server undoes the transaction).
  Outcome run(std::optional<Refusal>& refusal);
  const std::vector<Member>& members() const { return members_; }

 private:
  // True when every row the group inserted is still there: the transaction is still open.
  bool still_open();
  // Runs sql; a lost connection throws ConnectionLost.
  Status send(const std::string& sql);

  DbConnection& connection_;
  UpdateJournal& journal_;
  const char* part_;
  std::vector<Member> members_;
  std::vector<std::string> rows_;
  std::size_t bytes_ = 0;
};

}  // namespace lumetra
