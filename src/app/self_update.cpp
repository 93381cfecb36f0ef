// self_update.cpp: the self-update check, step by step, and the swap script. Everything the
// server sends is taken as untrusted: a version that does not parse, a reply of the wrong
// kind or an executable name with a path in it cancels the check with a line, never the
// start-up.
#include "app/self_update.h"

#include <unistd.h>

#include <charconv>
#include <exception>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "common/text.h"
#include "common/version.h"
#include "files/zip_extract.h"
#include "platform/atomic_file.h"
#include "platform/file_version.h"
#include "platform/native_executable.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/trusted_program.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Every name but kLegacyPath is joined to the program folder, by in_program_folder or by
// swap_script_text. kNewFile, kExtractFolder and kSwapScript are also what the swap script deletes
// or renames and what WaitForPendingSwap looks for, so all of them must keep the same names.
constexpr const char* kNewFile = "lumetra.new";
constexpr const char* kZipFile = "lumetra.zip";
constexpr const char* kExtractFolder = "lumetra-update";
constexpr const char* kSwapScript = "copia.sh";
constexpr const char* kDefaultExecutable = "lumetra.exe";
// The server-side download path, used only when the manifest gives way to the legacy version
// endpoint.
constexpr const char* kLegacyPath = "lumetra/lumetra.exe";

// A text in single quotes for sh, which takes everything in them literally but a quote.
std::string sh_quoted(const std::string& text) {
  // Each quote inside closes the quoted run, adds an escaped quote and opens a new run: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// When there is no newline, find gives npos and substr keeps the whole text: "1.2\nx" gives "1.2",
// and "1.2" stays "1.2".
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The executable name must name a file directly in the extraction folder.
bool plain_file_name(const std::string& name) {
  // "bin/lumetra" and "..\\x" are rejected here, so SaveSelfUpdatePackage gives up on them instead
  // of searching subfolders for them.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string swap_script_text(const fs::path& executable, long pid, SwapRestart restart) {
  const fs::path folder = executable.parent_path();
  std::error_code error;
  // /proc shows a running program's file by its resolved path.
  fs::path resolved = fs::weakly_canonical(executable, error);
  // When canonicalisation fails, the loop compares against the path as given.
  if (error) resolved = executable;
  const std::string exe = sh_quoted(executable.string());
  const std::string script = sh_quoted((folder / kSwapScript).string());
  // Once the process has ended, readlink fails silently and yields an empty string. A reused pid
  // running some other program yields a different path. Either way the comparison below turns
  // false.
  const std::string running = "\"$(readlink /proc/" + std::to_string(pid) + "/exe 2>/dev/null)\"";
  std::string text =
      "#!/bin/sh\n"
      "# Written by Lumetra: puts lumetra.new in the place of the program once it has ended.\n";
  // Polls every 0.2 seconds for as long as the process still runs the old program's file.
  text += "while [ " + running + " = " + sh_quoted(resolved.string()) + " ]; do sleep 0.2; done\n";
  // On a failed mv the script removes only itself and exits before the restart line, so
  // "lumetra.new" and the extraction folder stay where they are.
  text += "mv -f " + sh_quoted((folder / kNewFile).string()) + " " + exe + " || { rm -f " + script +
          "; exit 1; }\n";
  // The extraction folder goes only after a successful rename.
  text += "rm -rf " + sh_quoted((folder / kExtractFolder).string()) + "\n";
  text += "rm -f " + script + "\n";
  if (restart == SwapRestart::kStartProgram)
    text += "cd " + sh_quoted(folder.string()) + " && exec ./lumetra\n";
  return text;
}

// last_write_time fails when the script is missing, which returns false at once. The script's age
// is measured on the file clock, while the wait limit uses steady_clock.
bool WaitForPendingSwap(const fs::path& program_file, std::chrono::milliseconds limit) {
  const fs::path folder = program_file.parent_path();
  const fs::path script = folder / kSwapScript;
  const fs::path new_file = folder / kNewFile;
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(script, error);
  if (error || !fs::exists(new_file, error)) return false;
  if (fs::file_time_type::clock::now() - written > std::chrono::minutes(1)) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  // An error from exists counts as "not there" and ends the wait; the final check then decides the
  // result.
  while (fs::exists(script, error) && fs::exists(new_file, error)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The script removes itself also when the rename failed; then the new program is still there.
  return !fs::exists(new_file, error);
}

// Appending "" adds a trailing separator: for "/opt/app/lumetra", program_folder_ becomes
// "/opt/app/".
SelfUpdate::SelfUpdate(Progress& progress, fs::path program_file, SwapRestart restart)
    : progress_(progress),
      program_file_(std::move(program_file)),
      program_folder_(program_file_.parent_path() / ""),
      restart_(restart) {}

fs::path SelfUpdate::in_program_folder(const char* name) const { return program_folder_ / name; }

// The flags are reset so that each call reports only on its own check. An exception from check
// becomes one status line and a false result, never a failed start-up.
bool SelfUpdate::CheckAtualizacao() {
  cxlVersao_ = GetAppVersion();
  saving_ = false;
  saved_ = false;
  bool must_end = false;
  try {
    must_end = check();
  } catch (const std::exception& e) {
    // The cause is a library's own text (an unreadable version, a reply of the wrong shape): it
    // follows a line that says in our words what was being done.
    progress_.SetStatus(
        std::string(
            "Autoatualização cancelada: falha ao verificar a versão publicada do Lumetra (") +
        e.what() + ")");
  }
  std::error_code error;
  // When must_end is true, "lumetra.new" (and with a zip, the extraction folder) must remain for
  // the swap script. Cleanup therefore runs only on the other outcomes, and removal errors are
  // ignored.
  if (!must_end && saving_) fs::remove(in_program_folder(kNewFile), error);
  // A rejected executable is not kept anywhere: the next check extracts its package anew.
  if (!must_end && saved_) fs::remove_all(in_program_folder(kExtractFolder), error);
  return must_end;
}

// After a failed manifest read, the outputs are overwritten with the legacy values. On legacy
// failure AVersion is empty, but APath still holds kLegacyPath.
bool SelfUpdate::ReadPublishedLumetra(std::string& AVersion, std::string& APath,
                                      std::string& AExtract, std::int64_t& ASize,
                                      std::string& ASha256) {
  if (ReadSelfUpdateManifest(AVersion, APath, AExtract, ASize, ASha256)) return true;
  progress_.WriteUpdateLog("Manifesto do lumetra indisponível. Usando atualização legada.");
  const ServerReply<std::string> legacy = UpdateServer->VersaoLumetra();
  AVersion = legacy.ok() ? legacy.value() : std::string();
  APath = kLegacyPath;
  AExtract.clear();
  // The legacy endpoint announces no size or digest; none read from the manifest applies.
  ASize = 0;
  ASha256.clear();
  if (legacy.ok()) return true;
  // The server's own last message is preferred; the reply's failure text is used only when that
  // message is empty.
  progress_.SetStatus(UpdateServer->LastMessage().empty() ? legacy.failure()
                                                          : UpdateServer->LastMessage());
  return false;
}

bool SelfUpdate::check() {
  std::string AVersion, APath, AExtract, ASha256;
  std::int64_t ASize = 0;
  if (!ReadPublishedLumetra(AVersion, APath, AExtract, ASize, ASha256)) return false;
  const std::string local = cxlVersao_;
  // Nothing is downloaded unless the published version is newer than the running one.
  if (!IsVersionNewer(local, AVersion)) return false;

  progress_.SetStatus("Baixando nova versão do programa lumetra...");
  // A package larger than announced is cut off at once: it cannot pass the size check.
  ServerReply<std::string> reply = UpdateServer->Download(APath, ASize > 0 ? ASize + 1 : 0);
  if (!reply.ok()) {
    progress_.SetStatus("Falha ao baixar o lumetra.exe");
    progress_.SetStatus(reply.failure());
    return false;
  }
  std::string content = std::move(reply).value();
  // A size of zero or below skips the size check.
  if (ASize > 0 && static_cast<std::uint64_t>(ASize) != content.size()) {
    progress_.SetStatus("Arquivo do lumetra baixado com tamanho inválido");
    progress_.WriteUpdateLog("Tamanho esperado=" + std::to_string(ASize) +
                             " baixado=" + std::to_string(content.size()));
    return false;
  }
  // Both digests are trimmed and compared ignoring letter case, so an upper-case hex digest
  // matches; a blank digest skips the check.
  if (!Trim(ASha256).empty()) {
    const std::string digest = sha256_hex(content);
    if (!equals_ignore_case(Trim(ASha256), digest)) {
      progress_.SetStatus("Arquivo do lumetra baixado com SHA-256 inválido");
      progress_.WriteUpdateLog("SHA-256 esperado=" + Trim(ASha256) + " baixado=" + digest);
      return false;
    }
  }

  progress_.SetStatus("Salvando arquivo baixado...");
  // Set before saving so that a partly written "lumetra.new" is removed by CheckAtualizacao when
  // saving fails.
  saving_ = true;
  const bool saved = SaveSelfUpdatePackage(content, APath, AExtract);
  content = std::string();  // the package is not needed beyond this point
  if (!saved) return false;
  // From here on, a cancelled check also removes the extraction folder.
  saved_ = true;

  const fs::path new_file = in_program_folder(kNewFile);
  const std::string file_version = GetFileVersionText(new_file);
  if (file_version.empty()) {
    progress_.SetStatus("Falha ao validar a versão do lumetra baixado");
    progress_.WriteUpdateLog("Autoatualização cancelada: lumetra.new sem versão válida.");
    return false;
  }
  progress_.WriteUpdateLog("Lumetra baixado: versão local=" + local + "; versão informada=" +
                           AVersion + "; versão do arquivo=" + file_version + "; arquivo=" + APath);
  // Judged by the downloaded file's own version, not by what the server announced.
  if (!IsVersionNewer(local, file_version)) {
    progress_.SetStatus("Lumetra baixado não é mais recente que a versão atual");
    progress_.WriteUpdateLog(
        "Autoatualização cancelada: arquivo baixado não avança a versão instalada.");
    return false;
  }
  if (!AVersion.empty() && IsVersionNewer(file_version, AVersion)) {
    progress_.SetStatus("Lumetra publicado não confere com a versão informada pela API");
    progress_.WriteUpdateLog("Autoatualização cancelada: API informou " + AVersion +
                             ", mas o arquivo baixado é " + file_version + ".");
    return false;
  }

  if (!runs_here(new_file, AVersion)) return false;

  // Set before the script is written, so it is filled whenever check returns true.
  new_version_ = file_version;
  // A script that cannot be written or started still returns true: "lumetra.new" stays for the
  // next start.
  if (WriteSwapScript()) {
    // The shell runs the script as it reads it: a script someone else could change is theirs.
    const fs::path script = in_program_folder(kSwapScript);
    // A failure here returns false, so CheckAtualizacao also removes "lumetra.new" and the
    // extraction folder.
    if (const Status trusted = check_trusted_program(script); !trusted.ok()) {
      progress_.SetStatus(trusted.failure().message);
      std::error_code error;
      fs::remove(script, error);
      return false;
    }
    const Status started = start_detached({"/bin/sh", script.string()});
    if (!started.ok())
      progress_.WriteUpdateLog("Falha ao iniciar " + std::string(kSwapScript) + ": " +
                               started.failure().message);
  }
  return true;
}

bool SelfUpdate::runs_here(const fs::path& new_file, const std::string& AVersion) {
  if (const Status native = check_native_executable(new_file); !native.ok()) {
    progress_.SetStatus("Lumetra baixado não é um programa para este computador");
    progress_.WriteUpdateLog("Autoatualização cancelada: " + native.failure().message + ".");
    return false;
  }
  if (const Status trusted = check_trusted_program(new_file); !trusted.ok()) {
    progress_.SetStatus(trusted.failure().message);
    return false;
  }
  // The new program must start here and know itself; otherwise every later start would fail.
  ProcessOptions options;
  options.keep_output = true;
  // The run goes on only while this predicate holds, that is until kVersionAnswerLimit after it
  // started.
  const auto until = std::chrono::steady_clock::now() + kVersionAnswerLimit;
  options.while_running = [until] { return std::chrono::steady_clock::now() < until; };
  const Result<ProcessExit> run = run_process({new_file.string(), "--version"}, options);
  const std::string answer = run.ok() ? Trim(run.value().output) : std::string();
  if (run.ok() && run.value().exit_status == 0 && answer == Trim(AVersion)) return true;
  progress_.SetStatus("Lumetra baixado não confirma a versão publicada");
  // Only the first line of the answer, made printable, goes into the log.
  const std::string why = run.ok()
                              ? "respondeu \"" + printable_utf8(first_line(answer)) +
                                    "\" com o código " + std::to_string(run.value().exit_status)
                              : run.failure().message;
  progress_.WriteUpdateLog("Autoatualização cancelada: lumetra.new --version " + why +
                           "; esperado " + Trim(AVersion) + ".");
  return false;
}

bool SelfUpdate::ReadSelfUpdateManifest(std::string& AVersion, std::string& APath,
                                        std::string& AExtract, std::int64_t& ASize,
                                        std::string& ASha256) {
  // Cleared first, so a failed reply leaves every output empty or zero.
  AVersion.clear();
  APath.clear();
  AExtract.clear();
  ASize = 0;
  ASha256.clear();
  const ServerReply<JsonValue> reply = UpdateServer->ManifestoLumetra("stable");
  // No manifest: the caller falls back to the legacy version endpoint.
  if (!reply.ok()) return false;
  const JsonValue& manifest = reply.value();

  AVersion = JsonText(manifest, "version");
  if (Trim(AVersion).empty()) AVersion = JsonText(manifest, "versao");
  // A zip match stops the loop, while an exe match lets later entries overwrite it. With [exe A,
  // exe B, zip C] the result is C; with [exe A, exe B] it is B. Entries that are not objects are
  // skipped.
  for (const JsonValue& artifact : manifest.find("artifacts").elements()) {
    if (!artifact.is_object()) continue;
    const std::string name = JsonText(artifact, "name");
    const bool zip = equals_ignore_case(name, kZipFile);
    if (!zip && !equals_ignore_case(name, kDefaultExecutable)) continue;
    APath = JsonText(artifact, "path");
    AExtract = JsonText(artifact, "extract");
    ASize = JsonInt64(artifact, "size");
    ASha256 = JsonText(artifact, "sha256");
    if (zip) break;
  }
  // True only when both values are non-blank. The outputs keep whatever was read, even on false.
  return !Trim(AVersion).empty() && !Trim(APath).empty();
}

bool SelfUpdate::SaveSelfUpdatePackage(const std::string& AContent, const std::string& APath,
                                       const std::string& AExtract) {
  std::string executable = Trim(AExtract);
  if (executable.empty()) executable = kDefaultExecutable;
  const fs::path new_file = in_program_folder(kNewFile);
  std::error_code error;

  // Only the extension decides: "pkg/Lumetra.ZIP" is extracted, while "lumetra.exe" or a path with
  // no dot is written as the executable itself.
  const std::size_t dot = APath.rfind('.');
  if (dot == std::string::npos ||
      !equals_ignore_case(std::string_view(APath).substr(dot), ".zip")) {
    if (const Status written = replace_file(new_file, AContent); !written.ok()) {
      progress_.SetStatus("Falha ao preparar o novo lumetra");
      progress_.WriteUpdateLog(written.failure().message);
      return false;
    }
    make_executable(new_file);
    return fs::exists(new_file, error);
  }

  const fs::path folder = in_program_folder(kExtractFolder);
  const fs::path zip_file = in_program_folder(kZipFile);
  // Stale copies are removed before anything new is written, so a failure below cannot leave an
  // old "lumetra.new" that passes for the new one.
  fs::remove(zip_file, error);
  fs::remove(new_file, error);
  // Computed before extraction, but a name that is not plain only fails at the check below, after
  // the archive has been unpacked.
  const bool plain = plain_file_name(executable);
  // Emptied first: an executable left from an earlier package could be found instead.
  fs::remove_all(folder, error);

  // Extraction is skipped when the zip could not be written; either failure shares the one
  // message.
  Status unpacked = replace_file(zip_file, AContent);
  if (unpacked.ok()) unpacked = extract_whole_archive(zip_file, folder);
  if (!unpacked.ok()) {
    progress_.SetStatus("Falha ao descompactar o lumetra");
    progress_.WriteUpdateLog(unpacked.failure().message);
    return false;
  }
  fs::path candidate = folder / executable;
  // The search runs only when the name is not at the top. When it finds nothing, candidate is left
  // unchanged and fails the next check again.
  if (plain && !fs::is_regular_file(candidate, error))
    FindFileRecursive(folder, executable, candidate);
  if (!plain || !fs::is_regular_file(candidate, error)) {
    progress_.SetStatus("Arquivo lumetra.exe não encontrado no pacote baixado");
    return false;
  }
  // Flushed: once the swap has run, this is the only copy of the program.
  if (!copy_file_flushed(candidate, new_file, FileAccess::kShared).ok()) {
    progress_.SetStatus("Falha ao preparar o novo lumetra");
    return false;
  }
  make_executable(new_file);
  // The zip goes on success, but the extraction folder is left for the swap script to delete.
  fs::remove(zip_file, error);
  return fs::exists(new_file, error);
}

// Copies the running program's mode, so a program at 0750 gives "lumetra.new" 0750. When that mode
// cannot be read, 0755 is used.
void SelfUpdate::make_executable(const fs::path& file) const {
  std::error_code error;
  fs::perms mode = fs::status(program_file_, error).permissions();
  if (error || mode == fs::perms::unknown)
    mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(file, mode, error);
}

bool SelfUpdate::FindFileRecursive(const fs::path& AFolder, const std::string& AFileName,
                                   fs::path& APath) {
  std::error_code error;
  // One error code serves the listing and the entry checks, so any failure ends the listing of
  // that folder without a report.
  for (fs::directory_iterator entry(AFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Links are not followed, so a link to a folder above cannot make the search loop.
    if (entry->is_symlink(error)) continue;
    if (entry->is_directory(error)) {
      if (FindFileRecursive(entry->path(), AFileName, APath)) return true;
    } else if (equals_ignore_case(entry->path().filename().string(), AFileName)) {
      APath = entry->path();
      return true;
    }
  }
  return false;
}

bool SelfUpdate::WriteSwapScript() {
  const fs::path script = in_program_folder(kSwapScript);
  // The script is written with private access and carries this process's pid, which its wait loop
  // watches.
  const Status written = replace_file(script, swap_script_text(program_file_, getpid(), restart_),
                                      FileAccess::kPrivate);
  if (!written.ok()) {
    progress_.WriteUpdateLog("Falha ao gravar " + std::string(kSwapScript) + ": " +
                             written.failure().message);
    return false;
  }
  return true;
}

std::string SelfUpdate::GetAppVersion() {
  const Result<std::optional<FileVersion>> version = read_file_version(program_file_);
  // Unlike GetFileVersionText, a read failure here writes no log line.
  if (!version.ok() || !version.value()) return "";
  return version.value()->text();
}

std::string SelfUpdate::GetFileVersionText(const fs::path& AFile) {
  std::error_code error;
  if (!fs::exists(AFile, error)) return "";
  const Result<std::optional<FileVersion>> version = read_file_version(AFile);
  if (!version.ok()) {
    progress_.WriteUpdateLog("Falha ao ler versão do lumetra baixado: " +
                             version.failure().message);
    return "";
  }
  return version.value() ? version.value()->text() : "";
}

std::string SelfUpdate::JsonText(const JsonValue& AObject, std::string_view AName) {
  if (!AObject.is_object()) return "";
  // Returns an empty string when AObject is not an object.
  return AObject.find(AName).text();
}

std::int64_t SelfUpdate::JsonInt64(const JsonValue& AObject, std::string_view AName) {
  const std::string text = JsonText(AObject, AName);
  std::int64_t number = 0;
  // The whole text must be consumed: "123" gives 123, "-5" gives -5, while "12a", "1e3", " 5", ""
  // and out-of-range values all give 0.
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failed != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

}  // namespace lumetra
