// database_reason.h: what the operator reads when a database cannot be reached or read: the
// cause in Portuguese, the server (host and port) and the profile.
#pragma once

#include <string>

#include "common/result.h"
#include "database/db_connection.h"

namespace lumetra {

// "host:port" as the connection goes: the local server without a host, the driver's default
// port (3306) without one.
std::string server_address(const ConnectionSettings& settings);

// "<cause> (servidor <host:port>, conexão "<profile>")", the cause in Portuguese from the
// driver's error code where it has a common one, the driver's own text then written to the update
// log only; for another code "o servidor de banco de dados recusou a operação (...): <driver
// text>".
std::string database_reason(const Failure& failure, const ConnectionSettings& settings,
                            const std::string& AConexao);

}  // namespace lumetra
