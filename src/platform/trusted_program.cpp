// trusted_program.cpp: the path is walked one name at a time as the system resolves it, so that
// every folder a name is looked up in, link targets included, is judged, and the judgement is of
// what will really be opened.
#include "platform/trusted_program.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/error_text.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel allows, so a loop of links ends

struct Problem {
  std::string text;
  bool examined = true;  // false: the path could not be looked at, text says why
};

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group entry{};
  group* found = nullptr;
  char buffer[1024];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return std::string(found->gr_name);
  return "gid " + std::to_string(gid);
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool trusted_owner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// What lets someone else change the entry at path, which is no link; nothing when it is safe.
// A folder above what is judged may be writable by all when its sticky bit is set.
std::optional<Problem> entry_problem(const fs::path& path, const struct stat& info, bool above) {
  const bool folder = S_ISDIR(info.st_mode);
  const std::string entry = (folder ? "a pasta " : "o arquivo ") + path.string();
  if (!trusted_owner(info.st_uid)) return Problem{entry + " pertence a " + user_name(info.st_uid)};
  if (above && folder && (info.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((info.st_mode & S_IWOTH) != 0)
    return Problem{entry + " pode ser gravad" + (folder ? "a" : "o") +
                   " por qualquer usuário (modo " + mode_text(info.st_mode) + ")"};
  if ((info.st_mode & S_IWGRP) != 0)
    return Problem{entry + " pode ser gravad" + (folder ? "a" : "o") + " pelo grupo " +
                   group_name(info.st_gid) + " (modo " + mode_text(info.st_mode) + ")"};
  return std::nullopt;
}

std::optional<Problem> judge(const fs::path& path, bool above) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return Problem{path.string() + ": " + error_cause(errno), false};
  return entry_problem(path, info, above);
}

// Pushes the names of relative onto pending so that the first is taken next.
void push_names(std::vector<std::string>& pending, const fs::path& relative) {
  std::vector<std::string> names;
  for (const fs::path& name : relative)
    if (!name.empty() && name != "." && name != "/") names.push_back(name.string());
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::optional<Problem> problem_in(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return Problem{path.string() + ": " + error_cause(error), false};
  std::vector<std::string> pending;
  push_names(pending, absolute.relative_path());
  fs::path current = "/";  // always a real folder, reached without links, judged
  if (auto problem = judge(current, true)) return problem;
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == "..") {
      current = current.parent_path();  // judged on the way down
      continue;
    }
    const fs::path next = current / name;
    struct stat info {};
    if (lstat(next.c_str(), &info) != 0)
      return Problem{next.string() + ": " + error_cause(errno), false};
    if (S_ISLNK(info.st_mode)) {
      // The link's folder is current, judged already; its target is walked from there. In a
      // folder with the sticky bit the link's owner may still replace it.
      if (!trusted_owner(info.st_uid))
        return Problem{"o link " + next.string() + " pertence a " + user_name(info.st_uid)};
      const fs::path target = fs::read_symlink(next, error);
      if (error) return Problem{next.string() + ": " + error_cause(error), false};
      if (++links > kMaxLinks) return Problem{next.string() + ": " + error_cause(ELOOP), false};
      if (target.is_absolute()) current = "/";
      push_names(pending, target);
      continue;
    }
    if (auto problem = entry_problem(next, info, true)) return problem;
    current = next;
  }
  return judge(current, false);
}

}  // namespace

Status check_trusted_program(const fs::path& file) {
  const std::optional<Problem> problem = problem_in(file);
  if (!problem) return {};
  if (!problem->examined)
    return Failure{EACCES, "Programa recusado: " + file.string() + " não pôde ser examinado (" +
                               problem->text + ")"};
  return Failure{EACCES, "Programa recusado: " + file.string() +
                             " pode ser alterado por outro usuário (" + problem->text + ")"};
}

Status check_trusted_folder(const fs::path& folder) {
  const std::optional<Problem> problem = problem_in(folder);
  if (!problem) return {};
  if (!problem->examined)
    return Failure{EACCES, folder.string() + " não pôde ser examinada (" + problem->text + ")"};
  return Failure{EACCES,
                 folder.string() + " pode ser alterada por outro usuário (" + problem->text + ")"};
}

}  // namespace lumetra
