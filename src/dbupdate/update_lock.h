// update_lock.h: UpdateLock, the server-side named lock that keeps two stations from updating
// the same databases at once. The lock belongs to a connection of its own, so it ends with that
// connection: when the object goes, and also when the program dies without letting it go.
#pragma once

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
  // change nothing more. False, with a line saying so, otherwise.
  bool held();

 private:
  Progress& progress_;
  ServerConnections session_;  // only its data connection, open until this object goes
};

}  // namespace lumetra
