// lock_wait.h: what a statement that waits for a lock waits for: the other sessions that hold
// it, by their host and statement as the server's process list shows them. Looked up on a
// session of its own while the waiting one goes on waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/db_connection.h"

namespace lumetra {

struct LockHolder {
  std::string id;         // the session's number in the process list
  std::string host;       // "host:port" as the server sees it
  std::string statement;  // what it runs now; empty when it runs nothing (an open transaction)
};

// The sessions that hold what session waiting_id waits for: InnoDB's own lock waits name them;
// for a table or metadata lock, which the server does not tie to its holder, every other
// session on the same database. No value when that session waits for no lock, or the lists
// cannot be read. settings open the looking session (the waiting one's, as a rule).
std::optional<std::vector<LockHolder>> find_lock_holders(const ConnectionSettings& settings,
                                                         unsigned long waiting_id);

// The line that tells the operator: how long the statement waits and for whom.
std::string lock_wait_line(std::chrono::seconds waited, const std::vector<LockHolder>& holders);

}  // namespace lumetra
