// update_journal.h: UpdateJournal, the record of which statements of a version's scripts already
// ran, kept in the table lumetra_journal of the data database, so that a version interrupted on
// the way (the program killed, the server gone) resumes where it stopped instead of running
// statements that insert rows a second time. Only the database stage reads it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/progress.h"
#include "database/script_processor.h"
#include "database/server_connections.h"

namespace lumetra {

class UpdateJournal {
 public:
  // The three parts of a version, as their rows name them.
  static constexpr const char* kInicial = "inicial";
  static constexpr const char* kTabelas = "tabelas";
  static constexpr const char* kFinal = "final";

  // The journal of version AVersao. progress must outlive this object.
  UpdateJournal(Progress& progress, std::string AVersao)
      : progress_(progress), versao_(std::move(AVersao)) {}

  // On the profile's data database: creates the table when missing and reads this version's
  // rows. False, with lines saying why, when the database cannot be reached, the rows cannot be
  // read, or a statement on a table without transactions may have run without its record: the
  // version must not run then. A table that cannot be created is reported, and the version then
  // runs without a journal, as it would before there was one.
  bool open(ServerConnections& connections, const std::string& AConexao);
  // Rows this version recorded in earlier runs.
  std::size_t recorded_count() const { return recorded_.size(); }
  // Marks the version complete: its statement rows give way to one completion row, together.
  // False, with a line, when that could not be written; the next run then resumes the version,
  // which finds every statement done.
  bool complete(const std::string& AConexao);

  // The versions that have rows and no completion row: ones that runs left before their end,
  // to be resumed before any other. Empty when there is none (or no table). False, with a
  // line, when the journal cannot be read.
  static bool unfinished_versions(Progress& progress, const std::string& AConexao,
                                  std::vector<std::string>& versions);
  // For a report, on a connection to the data database: the unfinished version that sorts
  // first and how many of its statements are recorded as done (a statement only noted as about
  // to run is not); an empty version when there is none (or no table).
  static Result<std::pair<std::string, long long>> first_unfinished(DbConnection& data);
  // Removes every row, when no further version runs; nothing when there is no table.
  static void clear_all(const std::string& AConexao);

  // For statements that run in a group (see StatementGroup): the insert of the rows that
  // claims (see Script::claim_row), and the SQL that counts or removes the rows of items first
  // to last of a part, each one statement (seq 1).
  static std::string claim_rows(const std::vector<std::string>& rows);
  std::string count_group(const DbConnection& connection, const char* part, int first,
                          int last) const;
  std::string release_group(const DbConnection& connection, const char* part, int first,
                            int last) const;

  // One script of the version: the initial or final script (item 0) or the command at position
  // item (from 1) of the command list. A statement counts as recorded when its part, item,
  // number and text match a row.
  class Script : public StatementJournal {
   public:
    Script(UpdateJournal& journal, const char* part, int item)
        : journal_(journal), part_(part), item_(item) {}
    bool recorded(int index, std::string_view sql) const override;
    std::string record(const DbConnection& connection, int index,
                       std::string_view sql) const override;
    std::string claim(const DbConnection& connection, int index,
                      std::string_view sql) const override;
    // The row that claim inserts, in parentheses; empty when claim is.
    std::string claim_row(const DbConnection& connection, int index, std::string_view sql) const;
    void record_failed(const Failure& failure) override;
    std::string intent(DbConnection& connection, int index, std::string_view sql) override;

   private:
    // The statement's row of the journal, in parentheses, for the columns versao to sha256.
    std::string row(const DbConnection& connection, int index, std::string_view sql) const;

    UpdateJournal& journal_;
    const char* part_;
    int item_;
  };

 private:
  using Row = std::tuple<std::string, int, int, std::string>;  // part, item, seq, digest

  // True when sql may change rows of one of the data database's tables without transactions:
  // it names one and does not commit by itself. The list of those tables is read again after a
  // statement that may have created or converted one.
  bool needs_intent(DbConnection& connection, std::string_view sql);
  void report_unsure(const std::vector<std::string>& row);
  // The condition on the rows of items first to last of a part, " WHERE" included.
  std::string group_rows(const DbConnection& connection, const char* part, int first,
                         int last) const;

  Progress& progress_;
  std::string versao_;
  bool usable_ = false;
  bool failure_reported_ = false;
  std::set<Row> recorded_;
  std::vector<std::string> non_transactional_;  // table names, in lower case
  bool tables_stale_ = true;
};

// Which part of a version a script runner call journals; a null journal journals nothing.
struct JournalPart {
  UpdateJournal* journal = nullptr;
  const char* part = nullptr;
};

}  // namespace lumetra
