// update_lock.h: UpdateLock, the server-side named lock that keeps two stations from updating
// the same databases at once. The lock belongs to a connection of its own, so it ends with that
// connection: when the object goes, and also when the program dies without letting it go.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/progress.h"
#include "database/server_connections.h"

namespace lumetra {

class UpdateLock {
 public:
  // progress must outlive this object.
  explicit UpdateLock(Progress& progress) : progress_(progress), session_(progress) {}

  // Takes the lock of the profile's data database, waiting a few seconds for a run that holds
  // it. False, with a line saying why, when the database cannot be reached or another run
  // keeps the lock; the lock is then not held and nothing was changed.
  bool take(const std::string& AConexao);
  // True when the lock's session is alive and still holds the lock. A server restart, a KILL or
  // a link dropped on the way frees it, and another station may then take it: the stage must
  // change nothing more. False, with a line saying so, otherwise. The server is asked when the
  // lock's link has stirred (as it does when the server ends the session) and at least once a
  // second; in between, the quiet link answers without a round trip.
  bool held();

 private:
  using Clock = std::chrono::steady_clock;

  Progress& progress_;
  ServerConnections session_;    // only its data connection, open until this object goes
  Clock::time_point confirmed_;  // when the server last said that the lock is ours
};

// Who holds the lock of the data database that `data` is connected to.
struct UpdateLockHolder {
  std::string station;  // as the server sees it connected
  // Seconds since its session's last statement; a run's lock session does nothing after it took
  // the lock, so this is how long it has held it.
  long long idle_seconds = 0;
};
// No value when nobody holds it; a failure when the server cannot be asked.
Result<std::optional<UpdateLockHolder>> update_lock_holder(DbConnection& data);

}  // namespace lumetra
