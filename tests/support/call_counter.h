// call_counter.h: counts the calls a connection makes to the server, for tests that check how
// many round trips a piece of work takes.
#pragma once

#include <string_view>

#include "database/db_connection.h"

namespace lumetra::testing {

class CallCounter : public StatementObserver {
 public:
  void statement_done(std::string_view, const Status&) override { ++calls; }
  int calls = 0;
};

}  // namespace lumetra::testing
