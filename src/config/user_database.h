// user_database.h: UserDatabase, the query that the user settings need from the ERP database.
// The shared connection module implements it on its data connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

inline constexpr std::string_view kSQLBloqueiaCopiaGrid =
    "SELECT IFNULL(bloqueia_copia_grid, 0) AS bloqueia_copia_grid FROM tbl_usuario WHERE codigo "
    "= :codigo";
inline constexpr std::string_view kSQLExibeHistoricoVenda =
    "SELECT IFNULL(exibe_historico_venda, 0) AS exibe_historico_venda FROM tbl_usuario WHERE "
    "codigo = :codigo";

class UserDatabase {
 public:
  virtual ~UserDatabase() = default;
  // Runs ASQL on the data connection with the parameter :codigo bound to ACodigo and returns
  // the first field of the first row as text; no value when there is no row or the field is
  // NULL. Throws lumetra::Error with the server's message when the query fails.
  virtual std::optional<std::string> query_first_field(std::string_view ASQL, int ACodigo) = 0;
};

}  // namespace lumetra
