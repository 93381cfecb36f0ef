// package_install.h: the stages that replace the Quelmar and Vendrix programs, the NFe and
// NFSe schema folders and the NFSe logos with the packages published on the update server:
// download (streamed to a file; only the entries that changed when the server allows it),
// save as the local ZIP, extract into the target folder,
// check the executable, put a launcher on the desktop. Each reports through Progress and
// returns true on success.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/progress.h"
#include "files/package_fetch.h"

namespace lumetra {

struct PackageKind;  // the names, paths and texts of one stage

// The five package stages, in the order the run takes them.
enum class PackageStage { kPrograma, kPDV, kSchemasNFe, kSchemasNFSe, kLogoNFSe };

// Where a stage takes its package from and puts it.
struct PackageTarget {
  std::string zip_name;          // the package's name
  std::string remote;            // the file name on the server
  std::filesystem::path folder;  // the folder it is extracted into
};

// The package of that stage for version AVersao (program packages only) in program_folder.
PackageTarget package_target(PackageStage stage, const std::string& AVersao,
                             const std::filesystem::path& program_folder);

// What that stage's download would fetch, asked of the server as the stage asks it, with
// nothing written.
FetchSurvey survey_package(Progress& progress, PackageStage stage, const std::string& AVersao,
                           const std::filesystem::path& program_folder);

class PackageInstaller {
 public:
  // progress must outlive this object; program_folder is FPathSistema (trailing separator).
  // The stages download through the global UpdateServer, which must exist.
  PackageInstaller(Progress& progress, std::filesystem::path program_folder);

  // The Quelmar program of version AVersao (the newest published one when blank), into the
  // program folder; then the "Tarvion Quelmar" and, when "Lumetra.exe" is there, the
  // "Tarvion Lumetra" launchers. AConexao is accepted and not used. Four steps.
  bool AtualizaPrograma(const std::string& AConexao, const std::string& AVersao);
  // The Vendrix point-of-sale program, with the "Tarvion PDV" launcher. Four steps.
  bool AtualizaPDV(const std::string& AVersao);
  // The schema and logo packages, into "nfe/schemas", "nfse/schemas" and "nfse/logo" of the
  // program folder. Three steps each.
  bool AtualizaSchemasNFe();
  bool AtualizaSchemasNFSe();
  bool AtualizaLogoNFSe();

  // Extracts every entry of zip_file into destination (created when missing), moving the
  // partial bar entry by entry, then deletes zip_file. False, with a line naming the archive
  // or each entry that failed, when the file is no readable archive or an entry could not be
  // put in place; zip_file then stays. Every entry is checked and written beside its target
  // before the first takes its place: when one fails, no target is replaced. Only a target
  // that cannot be replaced at the very end leaves the entries before it in place.
  bool ExtractPackage(const std::filesystem::path& zip_file,
                      const std::filesystem::path& destination);

 private:
  bool install(const PackageKind& package, const std::string& version);
  // AVersao, or the newest published version when it is blank; none (with its line shown)
  // when the server could not say.
  std::optional<std::string> package_version(const std::string& AVersao);
  // ExtractPackage; with `rewrite` every entry is written, also one whose file has its time
  // and size already.
  bool extract(const std::filesystem::path& zip_file, const std::filesystem::path& destination,
               bool rewrite);

  Progress& progress_;
  std::filesystem::path program_folder_;
};

}  // namespace lumetra
