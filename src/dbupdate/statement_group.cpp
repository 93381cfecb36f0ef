// statement_group.cpp: StatementGroup.
#include "dbupdate/statement_group.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "database/script_processor.h"
#include "database/sql_script.h"

namespace lumetra {
namespace {

// A group's call stays far below the server's smallest packet limit, and its transaction short.
constexpr std::size_t kMaxMembers = 200;
constexpr std::size_t kMaxBytes = 256 * 1024;
constexpr std::string_view kGroupMark = "lumetra_group_mark";
constexpr std::array<std::string_view, 4> kRowVerbs = {"insert", "update", "delete", "replace"};

// True when sql is one statement that changes rows and gives the server's one answer: its verb
// is one of those, and no ";" but a last one could start a second statement.
bool changes_rows_alone(std::string_view sql) {
  const std::string text = Trim(sql);
  const std::size_t semicolon = text.find(';');
  if (semicolon != std::string::npos && semicolon + 1 != text.size()) return false;
  const std::string_view verb = statement_verb(text);
  return std::any_of(kRowVerbs.begin(), kRowVerbs.end(),
                     [&](std::string_view row_verb) { return equals_ignore_case(verb, row_verb); });
}

}  // namespace

bool StatementGroup::add(int item, std::string label, std::string_view command) {
  if (members_.size() >= kMaxMembers || bytes_ + command.size() > kMaxBytes) return false;
  std::vector<ScriptStatement> statements = split_script_statements(command);
  if (statements.size() != 1 || statements[0].own_delimiter) return false;
  std::string& sql = statements[0].sql;
  if (!changes_rows_alone(sql)) return false;
  const std::optional<std::string_view> separator = statement_separator(sql);
  if (!separator) return false;
  UpdateJournal::Script script(journal_, part_, item);
  // A statement on a table without transactions is noted before it runs, alone.
  if (script.recorded(0, sql) || !script.intent(connection_, 0, sql).empty()) return false;
  std::string row = script.claim_row(connection_, 0, sql);
  if (row.empty()) return false;
  bytes_ += sql.size() + row.size();
  rows_.push_back(std::move(row));
  members_.push_back({item, std::move(label), std::move(sql), *separator});
  return true;
}

Status StatementGroup::send(const std::string& sql) {
  Status done = connection_.execute(sql);
  if (!done.ok()) throw_if_lost(done.failure());
  return done;
}

bool StatementGroup::still_open() {
  Result<QueryResult> rows = connection_.query(
      journal_.count_group(connection_, part_, members_.front().item, members_.back().item));
  if (!rows.ok()) throw_if_lost(rows.failure());
  return rows.ok() && !rows.value().rows.empty() &&
         rows.value().rows[0][0] == std::to_string(members_.size());
}

StatementGroup::Outcome StatementGroup::run(std::optional<Refusal>& refusal) {
  refusal.reset();
  std::string batch = "START TRANSACTION;\n" + UpdateJournal::claim_rows(rows_) + ";\nSELECT 0 AS ";
  batch.append(kGroupMark).append(";\n");
  for (const Member& member : members_) batch.append(member.sql).append(member.separator);
  batch.append("COMMIT");
  int after_mark = -1;
  const Status done = connection_.execute(batch, kGroupMark, after_mark);
  if (done.ok()) return Outcome::kDone;
  throw_if_lost(done.failure());
  const auto ran = static_cast<std::size_t>(std::max(after_mark, 0));
  // Refused before its statements (a row taken), at the commit, or with the whole transaction
  // undone: nothing of the group stays.
  if (after_mark < 0 || ran >= members_.size() || !still_open()) {
    (void)send("ROLLBACK");
    return Outcome::kNotRun;
  }
  std::string keep = "COMMIT";
  if (ran + 1 < members_.size())
    keep =
        journal_.release_group(connection_, part_, members_[ran + 1].item, members_.back().item) +
        ";\nCOMMIT";
  if (const Status kept = send(keep); !kept.ok()) {
    (void)send("ROLLBACK");
    return Outcome::kNotRun;
  }
  refusal = Refusal{members_[ran], done.failure()};
  return Outcome::kRefused;
}

}  // namespace lumetra
