// session_reuse.h: SessionReuse. While one lives on a thread, a DbConnection on that thread
// that closes gives its session back instead of ending it, and the next one that opens with the
// same settings takes it again: a work that opens and closes a connection for every script (the
// database stage) pays the server's login once, not for every script. A session given back
// starts over as a new one would: its transaction is rolled back, its locks and temporary tables
// are gone and its variables are the server's defaults again (the default database and the
// isolation level set again); one that cannot be reset is ended. A session kept for more than
// a few seconds is ended rather than taken: the server may have ended it meanwhile (its idle
// limit, a restart), and the work that takes it would fail on its first statement. The sessions
// kept are ended when the object goes.
#pragma once

#include <chrono>
#include <vector>

#include "database/db_connection.h"

namespace lumetra {

class SessionReuse {
 public:
  SessionReuse();
  ~SessionReuse();
  SessionReuse(const SessionReuse&) = delete;
  SessionReuse& operator=(const SessionReuse&) = delete;

  // The object living on this thread, the innermost; nullptr when none does.
  static SessionReuse* current();

  // For DbConnection: keeps a session opened with these settings (for calls that wait a
  // second at a time when nonblocking), already reset; ends the oldest when enough are kept.
  void keep(const ConnectionSettings& settings, bool nonblocking, st_mysql* session);
  // A session kept with equal settings, and for calls that wait a second at a time when
  // `nonblocking` asks it, taken out; nullptr when there is none. `nonblocking` then tells
  // whether the session was opened for such calls.
  st_mysql* take(const ConnectionSettings& settings, bool& nonblocking);

 private:
  struct Kept {
    ConnectionSettings settings;
    bool nonblocking = false;
    st_mysql* session = nullptr;
    std::chrono::steady_clock::time_point since;
  };
  // Ends the sessions kept for too long.
  void end_stale();
  std::vector<Kept> kept_;
  SessionReuse* outer_;  // the object this one hides, until it goes
};

}  // namespace lumetra
