// ini_file.cpp: parsing the settings file into lines, finding sections and keys, and writing
// the lines back with only the touched ones changed.
#include "platform/ini_file.h"

#include <algorithm>
#include <optional>

#include "common/code_page.h"
#include "common/error.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/case_fold.h"

namespace lumetra {
namespace {

enum class LineKind { kOther, kSection, kKey };

struct Line {
  std::string text;  // as in the file, without its line end
  std::string end;   // "\r\n", "\n" or "" (last line without one)
  LineKind kind = LineKind::kOther;
  std::string name;   // section or key name, blanks removed
  std::string value;  // key value, blanks removed
};

}  // namespace

struct IniDocument {
  std::string byte_order_mark;
  std::vector<Line> lines;            // as UTF-8 text
  std::string new_line_end = "\r\n";  // what added lines end with: the file's own style
  bool ansi = false;                  // the file is in Windows-1252 and is written back in it
};

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void classify(Line& line) {
  const std::string_view text = trim_blanks(line.text);
  if (text.empty() || text.front() == ';') return;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    line.kind = LineKind::kSection;
    line.name =
        trim_blanks(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
    return;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return;
  line.kind = LineKind::kKey;
  line.name = trim_blanks(text.substr(0, equals));
  line.value = trim_blanks(text.substr(equals + 1));
}

IniDocument parse(std::string_view content) {
  IniDocument document;
  if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    document.byte_order_mark = kByteOrderMark;
    content.remove_prefix(kByteOrderMark.size());
  }
  bool end_style_known = false;
  while (!content.empty()) {
    Line line;
    const std::size_t newline = content.find('\n');
    std::string_view text = content.substr(0, newline);
    if (newline != std::string_view::npos) {
      const bool crlf = !text.empty() && text.back() == '\r';
      if (crlf) text.remove_suffix(1);
      line.end = crlf ? "\r\n" : "\n";
      if (!end_style_known) document.new_line_end = line.end;
      end_style_known = true;
      content.remove_prefix(newline + 1);
    } else {
      content = {};
    }
    line.text = text;
    classify(line);
    document.lines.push_back(std::move(line));
  }
  return document;
}

// A file that is not UTF-8 was written by a Windows program in its code page (Windows-1252
// here); its lines are read as that and kept in it, so that both programs can share the file.
// A byte order mark declares UTF-8 whatever follows.
IniDocument parse_file(std::string_view bytes) {
  const bool ansi =
      bytes.substr(0, kByteOrderMark.size()) != kByteOrderMark && !is_valid_utf8(bytes);
  IniDocument document = parse(ansi ? ansi_to_utf8(bytes) : std::string(bytes));
  document.ansi = ansi;
  return document;
}

// The file's bytes, in the encoding it was read in.
std::string render(const IniDocument& document) {
  std::string out = document.byte_order_mark;
  for (const Line& line : document.lines) out += line.text + line.end;
  // Every line came from the code page or was checked against it before it was added.
  return document.ansi ? utf8_to_ansi(out).value() : out;
}

// The file's lines; an empty document when the file is missing or unreadable.
IniDocument load(const std::filesystem::path& path) {
  Result<std::optional<std::string>> content = read_file_if_exists(path);
  if (!content.ok() || !content.value()) return IniDocument();
  return parse_file(*content.value());
}

// Index of the first header of the section, or lines.size().
std::size_t find_section(const IniDocument& document, std::string_view section) {
  const std::string wanted = fold_case(trim_blanks(section));
  for (std::size_t i = 0; i < document.lines.size(); ++i) {
    const Line& line = document.lines[i];
    if (line.kind == LineKind::kSection && fold_case(line.name) == wanted) return i;
  }
  return document.lines.size();
}

// Index of the line after the section that starts at header.
std::size_t section_end(const IniDocument& document, std::size_t header) {
  std::size_t i = header + 1;
  while (i < document.lines.size() && document.lines[i].kind != LineKind::kSection) ++i;
  return i;
}

const Line* find_key(const IniDocument& document, std::string_view section, std::string_view key) {
  const std::size_t header = find_section(document, section);
  if (header == document.lines.size()) return nullptr;
  const std::string wanted = fold_case(trim_blanks(key));
  const std::size_t end = section_end(document, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Line& line = document.lines[i];
    if (line.kind == LineKind::kKey && fold_case(line.name) == wanted) return &line;
  }
  return nullptr;
}

// Windows hands back the text between one pair of matching enclosing quotes.
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The value's first kMaxIniValueLength UTF-16 code units, cut between whole characters; bytes
// that are not UTF-8 count as one unit each and are kept as they are.
std::string cut_to_limit(std::string_view value) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < value.size()) {
    const auto lead = static_cast<unsigned char>(value[end]);
    std::size_t length = 1;
    std::size_t width = 1;
    if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4, width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
    }
    if (units + width > kMaxIniValueLength) break;
    units += width;
    end = std::min(end + length, value.size());
  }
  return std::string(value.substr(0, end));
}

bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why the name or value cannot go into the file, or nothing when it can.
std::optional<std::string> refusal(std::string_view section, std::string_view key,
                                   std::string_view value) {
  const std::string_view s = trim_blanks(section);
  const std::string_view k = trim_blanks(key);
  if (s.empty() || has_line_break(s) || s.find(']') != s.npos)
    return "invalid section name '" + std::string(section) + "'";
  if (k.empty() || has_line_break(k) || k.find('=') != k.npos || k.front() == '[' ||
      k.front() == ';')
    return "invalid key name '" + std::string(key) + "'";
  if (has_line_break(value)) return "invalid value for key '" + std::string(key) + "'";
  return std::nullopt;
}

Line make_line(std::string text, const IniDocument& document) {
  Line line;
  line.text = std::move(text);
  line.end = document.new_line_end;
  classify(line);
  return line;
}

// A last line without a line end gets one before lines are added after it.
void end_last_line(IniDocument& document) {
  if (!document.lines.empty() && document.lines.back().end.empty())
    document.lines.back().end = document.new_line_end;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

void IniFile::hold_contents() { held_ = std::make_shared<const IniDocument>(load(path_)); }

std::shared_ptr<const IniDocument> IniFile::contents() const {
  return held_ ? held_ : std::make_shared<const IniDocument>(load(path_));
}

std::string IniFile::read_string(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
  const std::shared_ptr<const IniDocument> document = contents();
  const Line* line = find_key(*document, section, key);
  if (line == nullptr) return std::string(default_value);
  return cut_to_limit(unquote(line->value));
}

void IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  if (const std::optional<std::string> problem = refusal(section, key, value))
    throw Error("Unable to write to " + path_.string() + ": " + *problem);
  held_.reset();
  Result<std::optional<std::string>> content = read_file_if_exists(path_);
  if (!content.ok()) throw Error("Unable to write to " + path_.string());
  IniDocument document = content.value() ? parse_file(*content.value()) : IniDocument();
  if (document.ansi) {
    for (const std::string_view text : {section, key, value})
      if (!utf8_to_ansi(text))
        throw Error("Unable to write to " + path_.string() + ": '" + std::string(text) +
                    "' has characters that the file's code page (Windows-1252) lacks");
  }

  const std::string trimmed_value(trim_blanks(value));
  const std::size_t header = find_section(document, section);
  if (header == document.lines.size()) {
    end_last_line(document);
    document.lines.push_back(make_line("[" + std::string(trim_blanks(section)) + "]", document));
    document.lines.push_back(
        make_line(std::string(trim_blanks(key)) + "=" + trimmed_value, document));
  } else {
    const std::string wanted = fold_case(trim_blanks(key));
    const std::size_t end = section_end(document, header);
    std::size_t insert_at = header + 1;
    bool replaced = false;
    for (std::size_t i = header + 1; i < end && !replaced; ++i) {
      Line& line = document.lines[i];
      if (line.kind != LineKind::kKey) continue;
      if (fold_case(line.name) == wanted) {
        line.text = line.name + "=" + trimmed_value;
        classify(line);
        replaced = true;
      }
      insert_at = i + 1;
    }
    if (!replaced) {
      if (insert_at == document.lines.size()) end_last_line(document);
      const auto at = document.lines.begin() + static_cast<std::ptrdiff_t>(insert_at);
      document.lines.insert(
          at, make_line(std::string(trim_blanks(key)) + "=" + trimmed_value, document));
    }
  }
  if (!replace_file(path_, render(document)).ok())
    throw Error("Unable to write to " + path_.string());
}

std::vector<std::string> IniFile::read_sections() const {
  std::vector<std::string> names;
  std::vector<std::string> folded;
  const std::shared_ptr<const IniDocument> document = contents();
  for (const Line& line : document->lines) {
    if (line.kind != LineKind::kSection || line.name.empty()) continue;
    std::string key = fold_case(line.name);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    names.push_back(line.name);
  }
  return names;
}

bool IniFile::value_exists(std::string_view section, std::string_view key) const {
  return find_key(*contents(), section, key) != nullptr;
}

void IniFile::erase_section(std::string_view section) {
  held_.reset();
  Result<std::optional<std::string>> content = read_file_if_exists(path_);
  if (!content.ok()) throw Error("Unable to write to " + path_.string());
  if (!content.value()) return;
  IniDocument document = parse_file(*content.value());
  bool erased = false;
  for (std::size_t header = find_section(document, section); header < document.lines.size();
       header = find_section(document, section)) {
    const auto first = document.lines.begin() + static_cast<std::ptrdiff_t>(header);
    const auto last =
        document.lines.begin() + static_cast<std::ptrdiff_t>(section_end(document, header));
    document.lines.erase(first, last);
    erased = true;
  }
  if (erased && !replace_file(path_, render(document)).ok())
    throw Error("Unable to write to " + path_.string());
}

}  // namespace lumetra
