// desktop_shortcut.cpp: the launcher file and where it goes. Values are written with the
// escapes that desktop launcher files use, so any path survives: backslash escapes for every
// value, and for Exec also the quoting of an argument and "%%" for a percent sign.
#include "files/desktop_shortcut.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"

namespace lumetra {
namespace {

std::filesystem::path from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/Desktop" or an
// absolute path in quotes.
std::filesystem::path from_user_dirs(const std::filesystem::path& home) {
  std::filesystem::path config = from_environment("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  std::ifstream file(config / "user-dirs.dirs");
  const std::string key = "XDG_DESKTOP_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0 && !home.empty()) return home.string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

std::string string_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One quoted argument of Exec, before the string escapes.
std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path desktop_folder() {
  if (std::filesystem::path own = from_environment("LUMETRA_DESKTOP_DIR"); !own.empty()) return own;
  if (std::filesystem::path xdg = from_environment("XDG_DESKTOP_DIR"); !xdg.empty()) return xdg;
  const std::filesystem::path home = from_environment("HOME");
  if (std::filesystem::path listed = from_user_dirs(home); !listed.empty()) return listed;
  return home.empty() ? home : home / "Desktop";
}

bool CreateShortcut(const std::string& name, const std::filesystem::path& target) {
  const std::filesystem::path folder = desktop_folder();
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
  const std::filesystem::path file = folder / (name + ".desktop");
  if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found)
    return !error;

  const std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + string_escaped(name) +
      "\nComment=" + string_escaped(name) +
      "\nExec=" + string_escaped(exec_argument(target.string())) +
      "\nPath=" + string_escaped((target.parent_path() / "").string()) + "\nTerminal=false\n";
  if (!replace_file(file, text).ok()) return false;
  // Desktops run only launchers that their owner marked as executable.
  std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, error);
  return true;
}

}  // namespace lumetra
