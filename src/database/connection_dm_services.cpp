// connection_dm_services.cpp: the database services that TConnectionDM offers the Quelmar
// programs: query texts, stored statements and reports, table metadata, change logs, single
// field updates and the registry values.
#include <filesystem>

#include "common/error.h"
#include "common/scramble.h"
#include "common/text.h"
#include "config/installation_format.h"
#include "database/connection_dm.h"
#include "database/sql_parameters.h"

namespace lumetra {
namespace {

// Reads the three parts of a stored statement by its code; read_sqldef binds :codigosqldef, and
// both GetSQL overloads put the parts together.
constexpr std::string_view kSQLSqlDef =
    "select comandosql,\n"
    "       filtrosql,\n"
    "       ordemsql\n"
    "from sqldef\n"
    "WHERE codigosqldef = :codigosqldef";
// Rows whose report is null are left out, so a match always carries report content; GetReport
// reads comandosql, filtrosql, ordemsql and report from this view.
constexpr std::string_view kSQLReport =
    "select * from vreports\n"
    "where report is not null AND nomereportdef = :nomereportdef and codigoreportdef = "
    ":codigoreportdef";
// Shared by InsertLog for field changes and InsertLogAcesso for logins; both bind all eleven
// parameters.
constexpr std::string_view kSQLInsertLog =
    "INSERT INTO tbl_log (tabela, chave, chavesec, campo, valorantigo, valornovo, operacao, "
    "codigoformdef, nomeformdef, usuario, usuarionome)\n"
    "VALUES (:tabela, :chave, :chavesec, :campo, :valorantigo, :valornovo, :operacao, "
    ":codigoformdef, :nomeformdef, :usuario, :usuarionome)";
// Holds the row's text in dados where tbl_log has a field with its old and new values.
constexpr std::string_view kSQLInsertLogExclusao =
    "INSERT INTO tbl_logexclusao (tabela, chave, chavesec, dados, operacao, codigoformdef, "
    "nomeformdef, usuario, usuarionome)\n"
    "VALUES (:tabela, :chave, :chavesec, :dados, :operacao, :codigoformdef, :nomeformdef, "
    ":usuario, :usuarionome)";

// What the server gives when its date cannot be read (day 1898 counted from 30 December 1899).
constexpr std::chrono::year_month_day kDataServidorIndisponivel{
    std::chrono::year(1905), std::chrono::March, std::chrono::day(12)};
// Day 0 of that count: the date of a check never made.
constexpr std::chrono::year_month_day kDataZero{std::chrono::year(1899), std::chrono::December,
                                                std::chrono::day(30)};

// A row of sqldef.
struct StoredStatement {
  std::string comando;
  std::string filtro;
  std::string ordem;
};

// The company and branch codes in place of their markers, for codes greater than 0.
std::string with_codes(std::string text, int AEmpresa, int AEstab) {
  // The code is padded with spaces so it stays a separate token: "empresa = :empresa" with
  // AEmpresa 3 becomes "empresa =  3 ". A code of 0 or less leaves the marker in the text.
  if (AEmpresa > 0)
    text = replace_ignore_case(text, ":empresa", " " + std::to_string(AEmpresa) + " ");
  if (AEstab > 0) text = replace_ignore_case(text, ":estab", " " + std::to_string(AEstab) + " ");
  return text;
}

// Reads the first row only; rows.at(0) throws on an empty result, so callers check rows.empty()
// first.
std::string value_at(const QueryResult& result, std::string_view column) {
  return result.rows.at(0)[column_of(result, column)];
}

// One value per row, in row order; an empty result gives an empty list.
TextList column_values(const QueryResult& result, std::string_view column) {
  const std::size_t index = column_of(result, column);
  TextList values;
  for (const std::vector<std::string>& row : result.rows) values.push_back(row[index]);
  return values;
}

// A missing row gives nullopt, which is kept apart from a row whose comandosql is empty; callers
// test that case themselves.
std::optional<StoredStatement> read_sqldef(DbConnection& control, int ANumber) {
  const QueryResult rows = query_or_raise(
      control, bind_parameters(control, kSQLSqlDef, {{"codigosqldef", std::int64_t{ANumber}}}));
  if (rows.rows.empty()) return std::nullopt;
  return StoredStatement{value_at(rows, "comandosql"), value_at(rows, "filtrosql"),
                         value_at(rows, "ordemsql")};
}

}  // namespace

// The select is always rebuilt. The delete, insert and modify statements are built from the key
// columns in AIndexes, and the refresh statement from the auto-increment columns.
void TConnectionDM::CreateSQL(TQuerySQL& AQuery, TextList& AFields, const TextList& AIndexes,
                              const TextList& AAutoInc, const TextList& AOrdem,
                              std::string_view AWhere) {
  const std::string& table = AQuery.Name;
  AQuery.SQL = TSQLDefs::Get_Select(table, AFields, AIndexes, AOrdem, AWhere, "");
  // Without an update object or key columns, any statements the update object already holds stay
  // as they are.
  if (!AQuery.UpdateObject || AIndexes.empty()) return;
  TUpdateSQL& update = *AQuery.UpdateObject;
  update.DeleteSQL = TSQLDefs::GetUpdateSQL_Delete(table, AIndexes);
  update.InsertSQL = TSQLDefs::GetUpdateSQL_Insert(table, AFields, AIndexes);
  update.ModifySQL = TSQLDefs::GetUpdateSQL_Modify(table, AFields, AIndexes);
  update.RefreshSQL = TSQLDefs::GetUpdateSQL_Refresh(table, AAutoInc);
}

// Returns comando, filtro, an optional extra condition, then ordem, with both codes put in. For
// example, an empty stored filter and AFiltro "ativo = 1" give comando, "", "WHERE ativo = 1",
// ordem. An unknown code shows an error and gives an empty list; an empty command gives an empty
// list without a message.
TextList TConnectionDM::GetSQL(int ANumber, std::string_view AFiltro, int AEmpresa, int AFilial) {
  const std::optional<StoredStatement> stored = read_sqldef(ZConnectionControle, ANumber);
  if (!stored) {
    host_.reporter.show_message(DialogKind::kError,
                                "Consulta: [" + std::to_string(ANumber) + "] Não localizada.", "");
    return {};
  }
  if (stored->comando.empty()) return {};
  TextList lines{with_codes(stored->comando, AEmpresa, AFilial),
                 with_codes(stored->filtro, AEmpresa, AFilial)};
  // A non-empty stored filter is continued with " AND ", so the extra condition joins the stored
  // WHERE clause.
  if (!AFiltro.empty())
    lines.push_back((stored->filtro.empty() ? "WHERE " : " AND ") + std::string(AFiltro));
  lines.push_back(stored->ordem);
  return lines;
}

// The out parameters are cleared first, so they are empty on the early return. AComandoSQL and
// AOrdem stay raw, and AFiltro gets only the company code (AEstab is passed as 0, so :estab
// stays). The returned list gets both codes. An unknown code shows no message here.
TextList TConnectionDM::GetSQL(int ANumber, std::string& AComandoSQL, std::string& AFiltro,
                               std::string& AOrdem, int AEmpresa, int AEstab) {
  AComandoSQL.clear();
  AFiltro.clear();
  AOrdem.clear();
  const std::optional<StoredStatement> stored = read_sqldef(ZConnectionControle, ANumber);
  if (!stored) return {};
  AComandoSQL = stored->comando;
  AFiltro = with_codes(stored->filtro, AEmpresa, 0);
  AOrdem = stored->ordem;
  // The out parameters are already filled when the command is empty, even though the list comes
  // back empty.
  if (stored->comando.empty()) return {};
  return {with_codes(stored->comando, AEmpresa, AEstab),
          with_codes(stored->filtro, AEmpresa, AEstab), stored->ordem};
}

// Unlike GetSQL, the out parameters are left untouched when this returns false. An empty name or
// an index of 0 or less returns false before any query runs.
bool TConnectionDM::GetReport(std::string_view AName, int AIndex, std::string& AMemoryStream,
                              std::string& AComando, std::string& AWhere, std::string& AOrdem) {
  if (AName.empty() || AIndex <= 0) return false;
  const QueryResult rows = query_or_raise(
      ZConnectionControle, bind_parameters(ZConnectionControle, kSQLReport,
                                           {{"nomereportdef", std::string(AName)},
                                            {"codigoreportdef", std::int64_t{AIndex}}}));
  if (rows.rows.empty()) return false;
  AComando = value_at(rows, "comandosql");
  AWhere = value_at(rows, "filtrosql");
  AOrdem = value_at(rows, "ordemsql");
  AMemoryStream = value_at(rows, "report");
  return true;
}

// The database name comes from AConnection's settings, but the statement runs on ZConnection.
// TableName goes into the text unquoted. The result is the "field" column, one entry per table
// column.
TextList TConnectionDM::GetTableFields(const DbConnection* AConnection,
                                       std::string_view TableName) {
  if (AConnection == nullptr || TableName.empty()) return {};
  const std::string table =
      quote_identifier(AConnection->settings().database) + "." + std::string(TableName);
  return column_values(query_or_raise(ZConnection, "SHOW FIELDS FROM " + table), "field");
}

// A failed query gives an empty list here, where GetTableFields goes through query_or_raise. SHOW
// INDEX gives one row per column of each index, so a composite primary key yields several names,
// and without APrimary a column that sits in several indexes is listed more than once.
TextList TConnectionDM::GetTableIndexes(const DbConnection* AConnection, std::string_view TableName,
                                        bool APrimary) {
  if (AConnection == nullptr || TableName.empty()) return {};
  std::string sql = "SHOW INDEX FROM " + quote_identifier(AConnection->settings().database) + "." +
                    std::string(TableName);
  if (APrimary) sql += "\nWHERE key_name = 'PRIMARY'";
  Result<QueryResult> rows = ZConnection.query(sql);
  if (!rows.ok()) return {};
  return column_values(rows.value(), "column_name");
}

// The user code and name come from FUsuarioCodigo and FUsuarioNome; a failed insert returns false.
bool TConnectionDM::InsertLog(std::string_view ATable, std::int64_t AChave, std::int64_t AChaveSec,
                              std::string_view ACampo, const Variant& AOldValue,
                              const Variant& ANewValue, int ATipoOperacao, int ACodigoFormDef,
                              std::string_view ANomeFormDef) {
  return ZConnection
      .execute(bind_parameters(ZConnection, kSQLInsertLog,
                               {{"tabela", std::string(ATable)},
                                {"chave", AChave},
                                {"chavesec", AChaveSec},
                                {"campo", std::string(ACampo)},
                                {"valorantigo", AOldValue},
                                {"valornovo", ANewValue},
                                {"operacao", std::int64_t{ATipoOperacao}},
                                {"codigoformdef", std::int64_t{ACodigoFormDef}},
                                {"nomeformdef", std::string(ANomeFormDef)},
                                {"usuario", std::int64_t{FUsuarioCodigo}},
                                {"usuarionome", FUsuarioNome}}))
      .ok();
}

// Logins go into tbl_log with tabela "login" and operacao 2. The user is the one passed in, not
// FUsuarioCodigo, and the field, values and form name are bound as empty Variants.
bool TConnectionDM::InsertLogAcesso(int AUsuarioId, std::string_view AUsuarioNome) {
  return ZConnection
      .execute(bind_parameters(ZConnection, kSQLInsertLog,
                               {{"tabela", std::string("login")},
                                {"chave", std::int64_t{0}},
                                {"chavesec", std::int64_t{0}},
                                {"campo", std::monostate()},
                                {"valorantigo", std::monostate()},
                                {"valornovo", std::monostate()},
                                {"operacao", std::int64_t{2}},
                                {"codigoformdef", std::int64_t{0}},
                                {"nomeformdef", std::monostate()},
                                {"usuario", std::int64_t{AUsuarioId}},
                                {"usuarionome", std::string(AUsuarioNome)}}))
      .ok();
}

// Returns true whenever execute_or_raise returns.
bool TConnectionDM::InsertLogExclusao(std::string_view ATable, std::int64_t AChave,
                                      std::int64_t AChaveSec, std::string_view ADados,
                                      int ATipoOperacao, int ACodigoFormDef,
                                      std::string_view ANomeFormDef) {
  execute_or_raise(ZConnection, bind_parameters(ZConnection, kSQLInsertLogExclusao,
                                                {{"tabela", std::string(ATable)},
                                                 {"chave", AChave},
                                                 {"chavesec", AChaveSec},
                                                 {"dados", std::string(ADados)},
                                                 {"operacao", std::int64_t{ATipoOperacao}},
                                                 {"codigoformdef", std::int64_t{ACodigoFormDef}},
                                                 {"nomeformdef", std::string(ANomeFormDef)},
                                                 {"usuario", std::int64_t{FUsuarioCodigo}},
                                                 {"usuarionome", FUsuarioNome}}));
  return true;
}

bool TConnectionDM::UpdateTable(std::string_view ATable, std::string_view ACampo,
                                std::int64_t AChave, std::int64_t AChaveSec, const Variant& AValue,
                                const Variant& AOldValue) {
  // The table and field names are spliced into the text and only the value is bound. The row is
  // found by codigo = AChave; AChaveSec is used only for the log.
  std::string sql = "UPDATE " + std::string(ATable) + " SET " + std::string(ACampo) + " = :value";
  // For tbl_pessoa the current user is also written to usuarioatu.
  if (to_lower_ascii(ATable) == "tbl_pessoa")
    sql += "\n, usuarioatu = " + std::to_string(FUsuarioCodigo);
  sql += "\nWHERE codigo = " + std::to_string(AChave);
  const std::string* text = std::get_if<std::string>(&AValue);
  // An empty string becomes an empty Variant, so blank text is bound as that empty Variant and not
  // as ''.
  const Variant value = text && text->empty() ? Variant() : AValue;
  execute_or_raise(ZConnection, bind_parameters(ZConnection, sql, {{"value", value}}));
  // The connect flags do not include CLIENT_FOUND_ROWS, so MySQL counts only rows that changed. A
  // missing codigo, or writing the value the row already has, returns false and logs nothing.
  if (ZConnection.affected_rows() == 0) return false;
  // The texts are compared and the original AValue is logged, not the emptied one, with operacao
  // 1, form code 0 and an empty form name.
  if (variant_text(AOldValue) != variant_text(AValue))
    InsertLog(ATable, AChave, AChaveSec, ACampo, AOldValue, AValue, 1, 0, "");
  return true;
}

// The trailing empty part leaves a closing separator: basedir "/usr/" gives "/usr/bin/", and an
// empty basedir gives "bin/".
std::string TConnectionDM::GetMysqlBinPath() {
  const QueryResult rows = query_or_raise(ZConnection, "select @@basedir");
  const std::string basedir = rows.rows.empty() ? std::string() : rows.rows[0].at(0);
  return (std::filesystem::path(basedir) / "bin" / "").string();
}

// The codigo of the first row, or an empty string when tbl_registro has no rows.
std::string TConnectionDM::GetRegistry() {
  const QueryResult rows = query_or_raise(ZConnection, "SELECT codigo FROM tbl_registro");
  return rows.rows.empty() ? std::string() : value_at(rows, "codigo");
}

// A failed query, a missing row or an unreadable date all give kDataServidorIndisponivel instead
// of raising.
std::chrono::year_month_day TConnectionDM::GetServerDate() {
  Result<QueryResult> rows = ZConnection.query("SELECT CURRENT_DATE");
  if (!rows.ok() || rows.value().rows.empty()) return kDataServidorIndisponivel;
  return parse_sql_date(rows.value().rows[0].at(0)).value_or(kDataServidorIndisponivel);
}

// col11 holds the encoded short date of the last check. It is read before being overwritten with
// the host's local date, and the update has no WHERE, so every row is written. A null or
// unreadable value counts as kDataZero, which makes the result true. The result is true when the
// server date is later than the stored day, false on the same day, and false when the server date
// falls back to kDataServidorIndisponivel while a later date is stored.
bool TConnectionDM::GetCheckNCM() {
  const QueryResult registro = query_or_raise(ZConnection, "SELECT * FROM tbl_registro LIMIT 1");
  std::chrono::year_month_day checked = kDataZero;
  if (const int column = registro.column_index("col11"); column >= 0 && !registro.rows.empty()) {
    const auto index = static_cast<std::size_t>(column);
    if (!registro.nulls[0][index])
      checked = parse_short_date(DecodeText(registro.rows[0][index])).value_or(kDataZero);
    execute_or_raise(
        ZConnection,
        bind_parameters(ZConnection, "UPDATE tbl_registro SET col11 = :col11",
                        {{"col11", EncodeText(format_short_date(host_.local_date()))}}));
  }
  return std::chrono::sys_days(GetServerDate()) > std::chrono::sys_days(checked);
}

// ASQL must contain :codigo. No row, no column or an SQL null gives nullopt; otherwise the result
// is the text of the first column of the first row.
std::optional<std::string> TConnectionDM::query_first_field(std::string_view ASQL, int ACodigo) {
  const QueryResult rows = query_or_raise(
      ZConnection, bind_parameters(ZConnection, ASQL, {{"codigo", std::int64_t{ACodigo}}}));
  if (rows.rows.empty() || rows.rows[0].empty() || rows.nulls[0][0]) return std::nullopt;
  return rows.rows[0][0];
}

}  // namespace lumetra
