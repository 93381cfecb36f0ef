// self_update.h: Lumetra replacing itself when the update server publishes a newer Lumetra.
// The check at start-up learns the published version and package (manifest, else the older
// version endpoint), downloads the package, makes "lumetra.new" beside the running program,
// checks its version and leaves the swap to the script "copia.sh", which runs once the
// program has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "platform/json_reader.h"

namespace lumetra {

// What the swap script does once the executable is replaced.
enum class SwapRestart { kStartProgram, kNothing };  // headless: the swap starts nothing

// How long "lumetra.new --version" may take to answer before the update is cancelled.
inline constexpr std::chrono::seconds kVersionAnswerLimit{20};

class SelfUpdate {
 public:
  // program_file: the running executable; its folder is the program folder. progress must
  // outlive this object. The check talks to the global UpdateServer, which must exist.
  SelfUpdate(Progress& progress, std::filesystem::path program_file, SwapRestart restart);

  // The whole check at start-up. True when the swap script was started and the program must
  // end (also when writing or starting the script failed: "lumetra.new" is then ready for
  // the next start). A check that ends otherwise leaves no "lumetra.new" behind, nor, once the
  // downloaded executable was rejected, the extraction folder "lumetra-update".
  bool CheckAtualizacao();
  // The text for the version label (cxlVersao): GetAppVersion, set by CheckAtualizacao.
  const std::string& cxlVersao() const { return cxlVersao_; }
  // The version that replaces the running program once CheckAtualizacao returned true.
  const std::string& new_version() const { return new_version_; }

  // The manifest of the channel "stable": its version ("version", else "versao") and, of the
  // artifact named "lumetra.zip" (the first one, which ends the search) or else the last one
  // named "lumetra.exe", "path", "extract", "size" (0 when absent or not a whole number) and
  // "sha256". True when a version and a path were found; the outputs keep what was read.
  bool ReadSelfUpdateManifest(std::string& AVersion, std::string& APath, std::string& AExtract,
                              std::int64_t& ASize, std::string& ASha256);
  // The published Lumetra as the check learns it: the manifest's, else the older version
  // endpoint's version (with its fixed path, and no size or digest). False, with the
  // server's message, when neither answers.
  bool ReadPublishedLumetra(std::string& AVersion, std::string& APath, std::string& AExtract,
                            std::int64_t& ASize, std::string& ASha256);
  // Turns the downloaded package into "lumetra.new": a ".zip" APath is extracted into
  // "lumetra-update" and its executable (AExtract, else "lumetra.exe"; searched in subfolders
  // when not at the top) copied out; anything else is the executable itself. "lumetra.new"
  // gets the running program's permissions. True when it exists afterwards; a failure prints
  // its own line.
  bool SaveSelfUpdatePackage(const std::string& AContent, const std::string& APath,
                             const std::string& AExtract);
  // Depth-first search of AFolder in listing order for a file named AFileName (letter case
  // ignored); a hit in a subfolder listed first wins. True with APath set when found.
  static bool FindFileRecursive(const std::filesystem::path& AFolder, const std::string& AFileName,
                                std::filesystem::path& APath);
  // Writes "copia.sh" into the program folder for this process and program. False (with an
  // update-log line) when it cannot be written.
  bool WriteSwapScript();
  // The running executable's file version "major.minor.release.build"; empty without one.
  std::string GetAppVersion();
  // A file's version; empty when the file does not exist, has no version or cannot be read
  // (the last with an update-log line).
  std::string GetFileVersionText(const std::filesystem::path& AFile);
  // A member's text: a string as it is, a number or literal as its JSON text; empty when the
  // member is absent or AObject is no object.
  static std::string JsonText(const JsonValue& AObject, std::string_view AName);
  // A member's text as a 64-bit whole number; 0 when absent or not one.
  static std::int64_t JsonInt64(const JsonValue& AObject, std::string_view AName);

 private:
  bool check();
  // True when new_file is a program for this machine that answers --version with AVersion;
  // otherwise says why (screen and update log) and returns false.
  bool runs_here(const std::filesystem::path& new_file, const std::string& AVersion);
  std::filesystem::path in_program_folder(const char* name) const;
  void make_executable(const std::filesystem::path& file) const;

  Progress& progress_;
  std::filesystem::path program_file_;
  std::filesystem::path program_folder_;  // with a trailing separator
  SwapRestart restart_;
  std::string cxlVersao_;
  std::string new_version_;
  bool saving_ = false;  // the check got as far as writing "lumetra.new"
  bool saved_ = false;   // "lumetra.new" was made, and the package's extraction with it
};

// A program that has just replaced itself ends asking to be run again, and its swap script puts
// "lumetra.new" in place only moments after it ended; a caller quick to run the command again
// starts the old executable. This waits, at most limit, for a swap pending beside
// program_file: "copia.sh" written within the last minute (an older one never ran) and
// "lumetra.new" still there. True when that swap has since put the new program in place, which
// the caller then starts instead of going on; false at once when no swap is pending.
bool WaitForPendingSwap(const std::filesystem::path& program_file, std::chrono::milliseconds limit);

// The text of the swap script for `executable` run by process `pid`: it waits while that
// process still runs that executable, renames "lumetra.new" of the executable's folder over
// it, deletes itself and, with kStartProgram, starts "lumetra" from that folder. Should the
// rename fail it starts nothing, so a program that cannot be replaced is not started over
// and over.
std::string swap_script_text(const std::filesystem::path& executable, long pid,
                             SwapRestart restart);

}  // namespace lumetra
