// sql_script.cpp: the one-pass splitter behind split_sql_script, and the looks at a single
// statement's text that tell how it may share a call with others.
#include "database/sql_script.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "common/text.h"

namespace lumetra {
namespace {

bool is_space(char c) { return static_cast<unsigned char>(c) <= 32; }

// Index just past the quoted text that starts at i, or npos when it is not closed.
std::size_t quoted_end(std::string_view text, std::size_t i) {
  const char quote = text[i];
  // Backslash escapes a character inside strings, not inside `identifiers`.
  const bool escapes = quote != '`';
  for (std::size_t k = i + 1; k < text.size(); ++k) {
    if (escapes && text[k] == '\\') {
      ++k;
    } else if (text[k] == quote) {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

// Index just past the line comment that starts at i, its line end included.
std::size_t line_end(std::string_view text, std::size_t i) {
  const std::size_t end = text.find('\n', i);
  return end == std::string_view::npos ? text.size() : end + 1;
}

bool starts_line_comment(std::string_view text, std::size_t i) {
  if (text[i] == '#') return true;
  return text.substr(i).starts_with("--") && (i + 2 == text.size() || is_space(text[i + 2]));
}

// For "/*" at i: index just past its "*/", or npos when it is not closed.
std::size_t block_comment_end(std::string_view text, std::size_t i) {
  const std::size_t end = text.find("*/", i + 2);
  return end == std::string_view::npos ? end : end + 2;
}

// "/*!...*/" and "/*M!...*/" are code the server runs, not comments.
bool is_executable_comment(std::string_view text, std::size_t i) {
  const std::string_view head = text.substr(i + 2, 2);
  return head.starts_with("!") || head == "M!";
}

class Splitter {
 public:
  explicit Splitter(std::string_view script) : script_(script) {}

  std::vector<ScriptStatement> run() {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < script_.size()) {
      if (script_.substr(i).starts_with(delimiter_)) {
        const std::size_t end = i;
        i += delimiter_.size();  // before finish(), which may change the delimiter
        finish(start, end);
        start = i;
      } else {
        i = skip_token(i);
      }
    }
    finish(start, script_.size());
    return std::move(statements_);
  }

 private:
  // Index just past the token at i, noting where the statement's code begins.
  std::size_t skip_token(std::size_t i) {
    const char c = script_[i];
    if (c == '\'' || c == '"' || c == '`')
      return mark_code(i, std::min(quoted_end(script_, i), script_.size()));
    if (starts_line_comment(script_, i)) return line_end(script_, i);
    if (c == '/' && script_.substr(i).starts_with("/*")) {
      const std::size_t next = std::min(block_comment_end(script_, i), script_.size());
      if (is_executable_comment(script_, i)) return mark_code(i, next);
      return next;
    }
    if (!is_space(c)) mark_code(i, i + 1);
    return i + 1;
  }

  std::size_t mark_code(std::size_t at, std::size_t next) {
    if (code_start_ == std::string_view::npos) code_start_ = at;
    return next;
  }

  void finish(std::size_t start, std::size_t end) {
    const std::size_t code = code_start_;
    code_start_ = std::string_view::npos;
    if (code == std::string_view::npos || code >= end) return;
    const bool own_delimiter = delimiter_ != kScriptDelimiter;
    if (set_term(script_.substr(code, end - code))) return;
    statements_.push_back({Trim(script_.substr(start, end - start)), own_delimiter});
  }

  // Takes the new delimiter from a "SET TERM" statement; false for any other statement.
  bool set_term(std::string_view statement) {
    constexpr std::string_view kSetTerm = "SET TERM";
    if (statement.size() <= kSetTerm.size() ||
        !equals_ignore_case(statement.substr(0, kSetTerm.size()), kSetTerm) ||
        !is_space(statement[kSetTerm.size()]))
      return false;
    std::size_t first = kSetTerm.size();
    while (first < statement.size() && is_space(statement[first])) ++first;
    std::size_t last = first;
    while (last < statement.size() && !is_space(statement[last])) ++last;
    if (last > first) delimiter_ = std::string(statement.substr(first, last - first));
    return true;
  }

  std::string_view script_;
  std::string delimiter_{kScriptDelimiter};
  std::size_t code_start_ = std::string_view::npos;
  std::vector<ScriptStatement> statements_;
};

constexpr std::string_view kCommittingWords[] = {
    "CREATE", "ALTER",  "DROP",  "RENAME",  "TRUNCATE", "GRANT",  "REVOKE",
    "LOCK",   "UNLOCK", "FLUSH", "ANALYZE", "OPTIMIZE", "REPAIR", "BEGIN",
};

}  // namespace

std::vector<ScriptStatement> split_script_statements(std::string_view script) {
  return Splitter(script).run();
}

std::vector<std::string> split_sql_script(std::string_view script) {
  std::vector<std::string> texts;
  for (ScriptStatement& statement : split_script_statements(script))
    texts.push_back(std::move(statement.sql));
  return texts;
}

std::optional<std::string_view> statement_separator(std::string_view statement) {
  char last = 0;  // the last character of code
  for (std::size_t i = 0; i < statement.size();) {
    const char c = statement[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = quoted_end(statement, i);
      if (i == std::string_view::npos) return std::nullopt;
      last = c;
    } else if (starts_line_comment(statement, i)) {
      // The separator's line end closes a comment on the last line.
      i = line_end(statement, i);
    } else if (c == '/' && statement.substr(i).starts_with("/*")) {
      if (is_executable_comment(statement, i)) return std::nullopt;
      i = block_comment_end(statement, i);
      if (i == std::string_view::npos) return std::nullopt;
    } else {
      if (!is_space(c)) last = c;
      ++i;
    }
  }
  if (last == 0) return std::nullopt;
  return last == ';' ? "\n" : "\n;";
}

std::string_view statement_verb(std::string_view statement) {
  std::size_t i = 0;
  while (i < statement.size()) {
    if (is_space(statement[i])) {
      ++i;
    } else if (starts_line_comment(statement, i)) {
      i = line_end(statement, i);
    } else if (statement.substr(i).starts_with("/*") && !is_executable_comment(statement, i)) {
      i = block_comment_end(statement, i);
    } else {
      break;
    }
  }
  if (i >= statement.size()) return {};
  std::size_t end = i;
  while (end < statement.size() && std::isalpha(static_cast<unsigned char>(statement[end]))) ++end;
  return statement.substr(i, end - i);
}

bool commits_by_itself(std::string_view statement) {
  const std::string_view word = statement_verb(statement);
  for (const std::string_view committing : kCommittingWords)
    if (equals_ignore_case(word, committing)) return true;
  return false;
}

}  // namespace lumetra
