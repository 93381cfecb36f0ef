// registry_store.cpp: parsing and writing the store file.
//
// The file looks like a REGEDIT export:
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\SOFTWARE\Tarvion\Quelmar\Conexao]
//   "ConexaoSelecionada"="Loja"
//   "Contador"=dword:0000002a
//   "Dados"=hex:01,ff
// Texts escape "\" and the double quote with a backslash, and line breaks as \n and \r.
#include "platform/registry_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error_text.h"
#include "platform/atomic_file.h"
#include "platform/case_fold.h"

namespace lumetra {
namespace {

// The first line that is not blank or a comment must equal this text exactly, once blanks are
// trimmed and a UTF-8 byte order mark is dropped. save writes it first.
constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";
// Every key line must begin with this root, matched without regard to case. Keys in memory hold
// only the path below it, so the root itself is the empty path.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// Values keep the order they were read or added in. If the file repeats a name, lookups and writes
// act on the first one.
struct Key {
  std::string path;  // names joined by "\", as first written
  std::vector<std::pair<std::string, RegValue>> values;
};

// Carriage returns count as blanks, so a file saved with CRLF line ends parses like one with LF.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_line_break(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain three-character literal would end the
  // view at the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The key path with empty names dropped ("\A\\B\" is "A\B"); no value when a name holds a
// line break.
std::optional<std::string> normalize_key(std::string_view key) {
  // A name holding CR, LF or NUL could not be written back on one line, so the whole path is
  // refused before splitting.
  if (has_line_break(key)) return std::nullopt;
  std::string path;
  while (!key.empty()) {
    const std::size_t slash = key.find('\\');
    const std::string_view name = key.substr(0, slash);
    if (!name.empty()) {
      if (!path.empty()) path += '\\';
      path += name;
    }
    // When no backslash is left, the last name has just been taken and the loop ends. In "A\\B"
    // the empty name between the two backslashes is skipped.
    key = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
  }
  return path;
}

// This is a linear search over case-folded paths, so "a\b" finds a key stored as "A\B". The stored
// spelling stays the one first written.
Key* find_key(std::vector<Key>& keys, std::string_view path) {
  const std::string wanted = fold_case(path);
  for (Key& key : keys)
    if (fold_case(key.path) == wanted) return &key;
  return nullptr;
}

// Adds the key and the keys above it that are missing; returns the key.
Key& ensure_key(std::vector<Key>& keys, const std::string& path) {
  // For "A\B\C" this visits "A" then "A\B" and adds each one that is missing, so parents come
  // before the key in keys and save writes them first.
  for (std::size_t slash = path.find('\\'); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (find_key(keys, parent) == nullptr) keys.push_back({parent, {}});
  }
  if (Key* key = find_key(keys, path)) return *key;
  // The returned reference is valid only until the next push_back into the same vector.
  keys.push_back({path, {}});
  return keys.back();
}

// Only backslash, double quote, LF and CR are escaped, which keeps every text on one line; unquote
// undoes exactly these four escapes.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text at the start of rest and removes it from rest.
std::optional<std::string> unquote(std::string_view& rest) {
  // On any failure rest is left as it was; it is shortened only once the closing quote is found.
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character leaves no escape to read, so the text is refused.
    if (++i == rest.size()) return std::nullopt;
    switch (rest[i]) {
      case '\\':
      case '"':
        text += rest[i];
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  // Reaching the end without a closing quote means the text was cut short.
  return std::nullopt;
}

std::string hex_bytes(std::string_view data) {
  std::string out;
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Four chars hold two digits and the terminating NUL. The cast to unsigned makes 0xff print as
    // "ff" instead of a sign-extended number.
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
    out += (i == 0 ? "" : ",") + std::string(byte);
  }
  return out;
}

// A dword whose data is not four bytes long falls through to the "hex(4):" form, so no bytes are
// lost when the file is rewritten.
std::string render_data(const RegValue& value) {
  if (value.type == kRegSz) return quote(value.data);
  char prefix[32];
  if (value.type == kRegDword && value.data.size() == 4) {
    std::uint32_t number = 0;
    // The bytes are read from last to first as little-endian: 2a,00,00,00 gives 0x2a, written as
    // dword:0000002a.
    for (int i = 3; i >= 0; --i)
      number = number << 8 | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
    std::snprintf(prefix, sizeof prefix, "dword:%08x", number);
    return prefix;
  }
  if (value.type == kRegBinary) return "hex:" + hex_bytes(value.data);
  std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
  return prefix + hex_bytes(value.data);
}

std::optional<std::uint32_t> parse_hex_number(std::string_view text, std::size_t max_digits) {
  // max_digits bounds the value, with 2 digits for a byte and 8 for 32 bits, so the shifts below
  // cannot overflow.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    number = number << 4 | static_cast<std::uint32_t>(digit);
  }
  return number;
}

std::optional<std::string> parse_hex_list(std::string_view list) {
  std::string bytes;
  list = trim_blanks(list);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Each item may have blanks around it and holds one or two hex digits: "01, ff" gives the
    // bytes 0x01 and 0xff.
    const auto byte = parse_hex_number(trim_blanks(list.substr(0, comma)), 2);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return bytes;
}

std::optional<RegValue> parse_data(std::string_view data) {
  data = trim_blanks(data);
  if (!data.empty() && data.front() == '"') {
    std::optional<std::string> text = unquote(data);
    // Anything other than blanks after the closing quote makes the value invalid.
    if (!text || !trim_blanks(data).empty()) return std::nullopt;
    return RegValue{kRegSz, std::move(*text)};
  }
  if (data.substr(0, 6) == "dword:") {
    const auto number = parse_hex_number(data.substr(6), 8);
    if (!number) return std::nullopt;
    std::string bytes;
    // The number is stored as four little-endian bytes, the form render_data reads back.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((*number >> (8 * i)) & 0xFF);
    return RegValue{kRegDword, bytes};
  }
  std::uint32_t type = kRegBinary;
  if (data.substr(0, 4) == "hex(") {
    const std::size_t close = data.find("):");
    // The type between "hex(" and "):" is hexadecimal. "hex(2):" gives type 2, and "hex(3):" gives
    // the same type as "hex:".
    const auto number = parse_hex_number(data.substr(4, close - 4), 8);
    if (close == std::string_view::npos || !number) return std::nullopt;
    type = *number;
    data.remove_prefix(close + 2);
  } else if (data.substr(0, 4) == "hex:") {
    data.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  std::optional<std::string> bytes = parse_hex_list(data);
  if (!bytes) return std::nullopt;
  return RegValue{type, std::move(*bytes)};
}

// One logical line each: a line ending in "\" goes on in the next one (long hex lists).
std::vector<std::pair<int, std::string>> logical_lines(std::string_view content) {
  // Each entry pairs the number of its first physical line with the joined text, so damage
  // messages point at the line where a continued value begins.
  std::vector<std::pair<int, std::string>> lines;
  int number = 0;
  bool continued = false;
  while (!content.empty()) {
    const std::size_t newline = content.find('\n');
    const std::string_view line = trim_blanks(content.substr(0, newline));
    content = newline == std::string_view::npos ? std::string_view() : content.substr(newline + 1);
    ++number;
    // Lines are trimmed before joining, so "01,\" followed by "  02" becomes "01,02".
    if (continued) {
      lines.back().second += line;
    } else {
      lines.emplace_back(number, std::string(line));
    }
    continued = !line.empty() && line.back() == '\\';
    if (continued) lines.back().second.pop_back();
  }
  return lines;
}

}  // namespace

// Defined here so that the Key type stays out of the header. keys is in file order, with parents
// before their children when the file or ensure_key put them so.
struct RegistryStore::Contents {
  std::vector<Key> keys;
};

namespace {

// The code of a file that was read but is not a store; read errors carry their errno.
constexpr int kDamagedContent = -1;

// The kDamagedContent code is how load_for_change tells damaged content from read errors, which
// carry an errno.
Failure damage(const std::filesystem::path& file, int line, const std::string& what) {
  return Failure{kDamagedContent, file.string() + " linha " + std::to_string(line) + ": " + what};
}

}  // namespace

RegistryStore::RegistryStore(std::filesystem::path file,
                             std::function<void(const std::string&)> on_damage)
    : file_(std::move(file)), on_damage_(std::move(on_damage)) {}

// A HOME that is set but empty counts as unset. With no password entry either, the root folder is
// used.
std::filesystem::path RegistryStore::default_path() {
  std::filesystem::path base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && std::filesystem::path(config_home).is_absolute()) {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      const passwd* entry = ::getpwuid(::getuid());
      home = entry != nullptr ? entry->pw_dir : "/";
    }
    base = std::filesystem::path(home) / ".config";
  }
  return base / "Tarvion" / "Quelmar" / "registry.reg";
}

Result<RegistryStore::Contents> RegistryStore::load() const {
  Result<std::optional<std::string>> read = read_file_if_exists(file_);
  if (!read.ok()) return read.failure();
  Contents contents;
  // A missing file is an empty store, not a failure.
  if (!read.value()) return contents;
  std::string_view text = *read.value();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool header_seen = false;
  Key* current = nullptr;
  for (const auto& [number, line] : logical_lines(text)) {
    // Blank lines and lines starting with ';' are skipped everywhere, before the header too.
    if (line.empty() || line.front() == ';') continue;
    if (!header_seen) {
      if (line != kFileHeader) return damage(file_, number, "não é um arquivo de configurações");
      header_seen = true;
    } else if (line.front() == '[') {
      // The last ']' is used, and under_root requires it to end the line, so
      // "[HKEY_CURRENT_USER\A]x" is damage.
      const std::size_t close = line.rfind(']');
      const std::string_view path =
          std::string_view(line).substr(1, close == std::string::npos ? 0 : close - 1);
      // "[HKEY_CURRENT_USER\A\B]" leaves "\A\B", which normalize_key turns into "A\B".
      // "[HKEY_CURRENT_USERX]" fails because the root must be followed by a backslash or by
      // nothing.
      const bool under_root = close == line.size() - 1 &&
                              same_name(path.substr(0, kRoot.size()), kRoot) &&
                              (path.size() == kRoot.size() || path[kRoot.size()] == '\\');
      // A name with a CR or NUL in it is no key this store could have written.
      const std::optional<std::string> key =
          under_root ? normalize_key(path.substr(kRoot.size())) : std::nullopt;
      if (!key) return damage(file_, number, "linha de chave inválida");
      // A key repeated in the file gathers all its values into the one Key that find_key returns.
      current = &ensure_key(contents.keys, *key);
    } else {
      std::string_view rest = line;
      std::optional<std::string> name;
      // "@" is the key's default value, stored under the empty name and written back as "@".
      if (rest.front() == '@') {
        name = "";
        rest.remove_prefix(1);
      } else {
        name = unquote(rest);
      }
      rest = trim_blanks(rest);
      // A value line before any key line has no key to go in, so it is damage.
      if (current == nullptr || !name || rest.empty() || rest.front() != '=')
        return damage(file_, number, "linha de valor inválida");
      std::optional<RegValue> value = parse_data(rest.substr(1));
      if (!value) return damage(file_, number, "dado de valor inválido");
      current->values.emplace_back(std::move(*name), std::move(*value));
    }
  }
  return contents;
}

// The failure goes to on_damage_ only on the first failed load after a clean one, so repeated
// reads of a broken file report it once.
RegistryStore::Contents RegistryStore::load_quietly() const {
  Result<Contents> loaded = load();
  if (loaded.ok()) {
    damage_reported_ = false;
    return std::move(loaded).value();
  }
  if (!damage_reported_ && on_damage_) on_damage_(loaded.failure().message);
  damage_reported_ = true;
  return Contents();
}

Result<RegistryStore::Contents> RegistryStore::load_for_change() {
  // Code 0 is not kDamagedContent, so this refusal is never taken for damage.
  if (read_only_) return Failure{0, file_.string() + " está aberto somente para leitura"};
  Result<Contents> loaded = load();
  if (loaded.ok()) return loaded;
  // A file that could not be read may still be whole: it is left alone and the change fails.
  if (loaded.failure().code != kDamagedContent) return loaded.failure();
  // Damaged content: keep it for whoever wants to look, and start a new store.
  (void)load_quietly();
  // The new empty store is not written here; it reaches the disk only when the caller saves.
  std::filesystem::path aside = file_;
  aside += ".damaged";
  std::error_code error;
  std::filesystem::rename(file_, aside, error);
  // If the damaged file cannot be moved aside, the change fails, so the damaged content is never
  // overwritten.
  if (error) return file_failure("não foi possível pôr de lado", file_, error.value());
  return Contents();
}

Status RegistryStore::save(const Contents& contents) {
  std::error_code error;
  // An error here is not returned; replace_file reports it if the file then cannot be written.
  std::filesystem::create_directories(file_.parent_path(), error);
  std::string text = std::string(kFileHeader) + "\n";
  for (const Key& key : contents.keys) {
    // The empty path is written as the bare root, "[HKEY_CURRENT_USER]".
    text += "\n[" + std::string(kRoot) + (key.path.empty() ? "" : "\\") + key.path + "]\n";
    for (const auto& [name, value] : key.values)
      text += (name.empty() ? "@" : quote(name)) + "=" + render_data(value) + "\n";
  }
  // The registry keeps a user's values from the other users of the computer; so does the file,
  // which holds the ERP login and its merely scrambled password.
  return replace_file(file_, text, FileAccess::kPrivate);
}

bool RegistryStore::key_exists(std::string_view key) const {
  const std::optional<std::string> path = normalize_key(key);
  if (!path) return false;
  // The empty path names the root, which exists even when the file is missing or damaged.
  if (path->empty()) return true;
  // The file is read again on each call, so changes written through another store on the same file
  // are seen.
  Contents contents = load_quietly();
  return find_key(contents.keys, *path) != nullptr;
}

std::optional<RegValue> RegistryStore::read_value(std::string_view key,
                                                  std::string_view name) const {
  const std::optional<std::string> path = normalize_key(key);
  if (!path) return std::nullopt;
  Contents contents = load_quietly();
  const Key* found = find_key(contents.keys, *path);
  if (found == nullptr) return std::nullopt;
  for (const auto& [value_name, value] : found->values)
    if (same_name(value_name, name)) return value;
  return std::nullopt;
}

Status RegistryStore::create_key(std::string_view key) {
  const std::optional<std::string> path = normalize_key(key);
  // The root itself cannot be created or given values.
  if (!path || path->empty())
    return Failure{0, "nome de chave inválido '" + std::string(key) + "'"};
  Result<Contents> contents = load_for_change();
  if (!contents.ok()) return contents.failure();
  // When the key already exists, success is returned without rewriting the file.
  if (find_key(contents.value().keys, *path) != nullptr) return Status();
  ensure_key(contents.value().keys, *path);
  return save(contents.value());
}

Status RegistryStore::write_value(std::string_view key, std::string_view name,
                                  const RegValue& value) {
  const std::optional<std::string> path = normalize_key(key);
  if (!path || path->empty())
    return Failure{0, "nome de chave inválido '" + std::string(key) + "'"};
  Result<Contents> contents = load_for_change();
  if (!contents.ok()) return contents.failure();
  Key& target = ensure_key(contents.value().keys, *path);
  for (auto& [value_name, stored] : target.values) {
    if (same_name(value_name, name)) {
      // The first value with that name is replaced in place, keeping its stored spelling and its
      // position.
      stored = value;
      return save(contents.value());
    }
  }
  // A new value keeps the caller's spelling of the name and goes after the existing values.
  target.values.emplace_back(std::string(name), value);
  return save(contents.value());
}

}  // namespace lumetra
