// database_reason.cpp: the common driver errors in the operator's words.
#include "database/database_reason.h"

#include <mysqld_error.h>

#include "common/log.h"

namespace lumetra {
namespace {

// MariaDB Connector/C's own codes for a server that cannot be reached.
constexpr int kCannotConnectSocket = 2002;
constexpr int kCannotConnectTcp = 2003;
constexpr int kUnknownHost = 2005;
constexpr int kServerGone = 2006;
constexpr int kServerLost = 2013;

// The cause in Portuguese of a common error; empty for another, whose text the server gives.
std::string cause_of(int code) {
  switch (code) {
    case kCannotConnectSocket:
    case kCannotConnectTcp:
      return "o servidor de banco de dados não respondeu";
    case kUnknownHost:
      return "nome do servidor de banco de dados desconhecido";
    case kServerGone:
    case kServerLost:
      return "a conexão com o servidor de banco de dados caiu";
    case ER_ACCESS_DENIED_ERROR:
      return "usuário ou senha recusados pelo servidor de banco de dados";
    case ER_DBACCESS_DENIED_ERROR:
      return "o usuário não tem acesso a este banco de dados";
    case ER_BAD_DB_ERROR:
      return "o banco de dados não existe no servidor";
    case ER_NO_SUCH_TABLE:
      return "falta uma tabela no banco de dados";
  }
  return "";
}

}  // namespace

std::string server_address(const ConnectionSettings& settings) {
  const std::string host = settings.host.empty() ? "localhost" : settings.host;
  return host + ":" + std::to_string(settings.port > 0 ? settings.port : 3306);
}

std::string database_reason(const Failure& failure, const ConnectionSettings& settings,
                            const std::string& AConexao) {
  const std::string where =
      " (servidor " + server_address(settings) + ", conexão \"" + AConexao + "\")";
  const std::string cause = cause_of(failure.code);
  if (cause.empty())
    return "o servidor de banco de dados recusou a operação" + where +
           (failure.message.empty() ? "" : ": " + failure.message);
  // The driver's English text, with its error number, stays in the update log for whoever
  // looks deeper.
  if (!failure.message.empty())
    AppendUpdateLog("Texto do cliente do banco de dados: " + failure.message + " (erro " +
                    std::to_string(failure.code) + ")");
  return cause + where;
}

}  // namespace lumetra
