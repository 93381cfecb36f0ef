// error_text.cpp: the Portuguese texts of the errno values an operator meets with files,
// folders and connections.
#include "common/error_text.h"

#include <cerrno>
#include <cstring>

namespace lumetra {

// Related errno values share one text, as EACCES and EPERM do. A code not listed keeps the
// system's own strerror text.
std::string error_cause(int code) {
  switch (code) {
    case ENOENT:
      return "arquivo ou pasta não encontrado";
    case EACCES:
    case EPERM:
      return "permissão negada";
    case ENOSPC:
      return "sem espaço no disco";
    case EDQUOT:
      return "cota de disco esgotada";
    case EROFS:
      return "disco somente leitura";
    case EEXIST:
      return "já existe";
    case ENOTDIR:
      return "parte do caminho não é uma pasta";
    case EISDIR:
      return "é uma pasta";
    case ENOTEMPTY:
      return "pasta não está vazia";
    case EBUSY:
    case ETXTBSY:
      return "arquivo em uso";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case EIO:
      return "erro de leitura ou gravação no disco";
    case ENAMETOOLONG:
      return "nome longo demais";
    case ECONNREFUSED:
      return "conexão recusada";
    case ETIMEDOUT:
      return "tempo esgotado";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "servidor inalcançável";
  }
  return std::strerror(code);
}

// Only the generic and system categories carry errno values that the table above can name. Codes
// of any other category keep that category's own message.
std::string error_cause(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return error_cause(error.value());
  return error.message();
}

// file_error_text("não foi possível abrir o arquivo", "a.txt", ENOENT) gives "não foi possível
// abrir o arquivo a.txt: arquivo ou pasta não encontrado".
std::string file_error_text(std::string_view action, const std::filesystem::path& path, int code) {
  return std::string(action) + " " + path.string() + ": " + error_cause(code);
}

// The errno value travels with the text, so callers can test the code as well as show the line.
Failure file_failure(std::string_view action, const std::filesystem::path& path, int code) {
  return Failure{code, file_error_text(action, path, code)};
}

}  // namespace lumetra
