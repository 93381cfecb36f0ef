// sql_script.cpp: the one-pass splitter behind split_sql_script.
#include "database/sql_script.h"

#include <cctype>
#include <cstddef>

#include "common/text.h"

namespace lumetra {
namespace {

bool is_space(char c) { return static_cast<unsigned char>(c) <= 32; }

class Splitter {
 public:
  explicit Splitter(std::string_view script) : script_(script) {}

  std::vector<std::string> run() {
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
    if (c == '\'' || c == '"' || c == '`') return mark_code(i, skip_quoted(i));
    if (c == '#') return skip_line(i);
    if (c == '-' && script_.substr(i).starts_with("--") &&
        (i + 2 == script_.size() || is_space(script_[i + 2])))
      return skip_line(i);
    if (c == '/' && script_.substr(i).starts_with("/*")) {
      const std::size_t end = script_.find("*/", i + 2);
      const std::size_t next = end == std::string_view::npos ? script_.size() : end + 2;
      // "/*!...*/" and "/*M!...*/" are statements the server runs, not comments.
      const std::string_view head = script_.substr(i + 2, 2);
      if (head.starts_with("!") || head == "M!") return mark_code(i, next);
      return next;
    }
    if (!is_space(c)) mark_code(i, i + 1);
    return i + 1;
  }

  std::size_t skip_quoted(std::size_t i) const {
    const char quote = script_[i];
    // Backslash escapes a character inside strings, not inside `identifiers`.
    const bool escapes = quote != '`';
    for (std::size_t k = i + 1; k < script_.size(); ++k) {
      if (escapes && script_[k] == '\\') {
        ++k;
      } else if (script_[k] == quote) {
        return k + 1;
      }
    }
    return script_.size();
  }

  std::size_t skip_line(std::size_t i) const {
    const std::size_t end = script_.find('\n', i);
    return end == std::string_view::npos ? script_.size() : end + 1;
  }

  std::size_t mark_code(std::size_t at, std::size_t next) {
    if (code_start_ == std::string_view::npos) code_start_ = at;
    return next;
  }

  void finish(std::size_t start, std::size_t end) {
    const std::size_t code = code_start_;
    code_start_ = std::string_view::npos;
    if (code == std::string_view::npos || code >= end) return;
    if (set_term(script_.substr(code, end - code))) return;
    statements_.push_back(Trim(script_.substr(start, end - start)));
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
  std::vector<std::string> statements_;
};

}  // namespace

std::vector<std::string> split_sql_script(std::string_view script) {
  return Splitter(script).run();
}

}  // namespace lumetra
