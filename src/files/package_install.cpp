// package_install.cpp: one sequence for the five package stages, told apart by their names,
// paths and texts. The package is streamed to a file beside the local ZIP, so a stage holds
// no more of it in memory than one received block, whatever its size.
#include "files/package_install.h"

#include <cstdint>
#include <exception>
#include <system_error>

#include "common/error_text.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "files/desktop_shortcut.h"
#include "files/package_fetch.h"
#include "files/zip_read.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {

struct PackageKind {
  const char* remote;  // the path on the server; program packages below "versao/<version>/"
  const char* zip_name;
  const char* target;  // below the program folder; empty for the program folder itself
  const char* download_step;
  const char* log_line;  // written to the update log only, after the download step begins
  const char* save_step;
  const char* install_step;
  const char* validate_step;  // program packages only, with the rest below
  const char* executable;
  const char* shortcut;
  bool lumetra_shortcut = false;  // also the "Tarvion Lumetra" launcher, when the updater is there
};

namespace {

constexpr PackageKind kPrograma = {"Quelmar.zip",
                                   "Quelmar.zip",
                                   "",
                                   "Baixando programa Quelmar...",
                                   "Baixando o programa Quelmar...",
                                   "Salvando programa Quelmar...",
                                   "Instalando programa Quelmar...",
                                   "Validando programa Quelmar...",
                                   "Quelmar.exe",
                                   "Tarvion Quelmar",
                                   true};
constexpr PackageKind kPDV = {"Vendrix.zip",
                              "Vendrix.zip",
                              "",
                              "Baixando programa Frente de Loja...",
                              "Baixando o Vendrix...",
                              "Salvando programa Frente de Loja...",
                              "Instalando programa Frente de Loja...",
                              "Validando programa Frente de Loja...",
                              "Vendrix.exe",
                              "Tarvion PDV"};
constexpr PackageKind kSchemasNFe = {"schemas/nfe.zip",
                                     "nfe.zip",
                                     "nfe/schemas",
                                     "Baixando schemas da NFe...",
                                     "Baixando arquivos NFe...",
                                     "Salvando schemas da NFe...",
                                     "Instalando schemas da NFe...",
                                     nullptr,
                                     nullptr,
                                     nullptr};
constexpr PackageKind kSchemasNFSe = {"schemas/nfse.zip",
                                      "nfse.zip",
                                      "nfse/schemas",
                                      "Baixando schemas da NFSe...",
                                      "Baixando arquivos NFSe...",
                                      "Salvando schemas da NFSe...",
                                      "Instalando schemas da NFSe...",
                                      nullptr,
                                      nullptr,
                                      nullptr};
constexpr PackageKind kLogoNFSe = {"schemas/logo.zip",
                                   "logo.zip",
                                   "nfse/logo",
                                   "Baixando logos da NFSe...",
                                   "Baixando arquivos de Logo da NFSe...",
                                   "Salvando logos da NFSe...",
                                   "Instalando logos da NFSe...",
                                   nullptr,
                                   nullptr,
                                   nullptr};

// The updater's own executable here, which the launcher starts.
constexpr const char* kLumetraExe = "lumetra";
constexpr const char* kLumetraShortcut = "Tarvion Lumetra";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A package goes in whole or not at all: whatever ends its extraction before FinishWrites (a
// failed entry, a stop, an error) removes the files that wait beside their targets.
class WritesDiscarded {
 public:
  explicit WritesDiscarded(TZipRead& zip) : zip_(zip) {}
  ~WritesDiscarded() { zip_.DiscardWrites(); }
  WritesDiscarded(const WritesDiscarded&) = delete;
  WritesDiscarded& operator=(const WritesDiscarded&) = delete;

 private:
  TZipRead& zip_;
};

std::string remote_path(const PackageKind& package, const std::string& version) {
  if (package.executable == nullptr) return package.remote;
  return "versao/" + version + "/" + package.remote;
}

// Where the stage puts what it downloads, before it is saved as the package's ZIP.
std::filesystem::path download_file(const std::filesystem::path& program_folder,
                                    const PackageKind& package) {
  std::filesystem::path file = program_folder / package.zip_name;
  file += ".download";
  return file;
}

const PackageKind& package_kind(PackageStage stage) {
  constexpr const PackageKind* kStages[] = {&kPrograma, &kPDV, &kSchemasNFe, &kSchemasNFSe,
                                            &kLogoNFSe};
  return *kStages[static_cast<std::size_t>(stage)];
}

}  // namespace

PackageTarget package_target(PackageStage stage, const std::string& AVersao,
                             const std::filesystem::path& program_folder) {
  const PackageKind& package = package_kind(stage);
  return {package.zip_name, remote_path(package, AVersao), program_folder / package.target};
}

FetchSurvey survey_package(Progress& progress, PackageStage stage, const std::string& AVersao,
                           const std::filesystem::path& program_folder) {
  const PackageKind& package = package_kind(stage);
  return PackageFetch(progress, remote_path(package, AVersao),
                      download_file(program_folder, package), program_folder / package.target)
      .survey();
}

PackageInstaller::PackageInstaller(Progress& progress, std::filesystem::path program_folder)
    : progress_(progress), program_folder_(std::move(program_folder)) {}

bool PackageInstaller::AtualizaPrograma(const std::string&, const std::string& AVersao) {
  const std::optional<std::string> version = package_version(AVersao);
  return version && install(kPrograma, *version);
}

bool PackageInstaller::AtualizaPDV(const std::string& AVersao) {
  const std::optional<std::string> version = package_version(AVersao);
  return version && install(kPDV, *version);
}

std::optional<std::string> PackageInstaller::package_version(const std::string& AVersao) {
  if (!Trim(AVersao).empty()) return AVersao;
  // Without the server's answer there is no version whose package could be asked for.
  const ServerReply<std::string> newest = UpdateServer->maxVersao();
  if (newest.ok()) return newest.value();
  progress_.SetStatus(newest.failure());
  return std::nullopt;
}

bool PackageInstaller::AtualizaSchemasNFe() { return install(kSchemasNFe, ""); }

bool PackageInstaller::AtualizaSchemasNFSe() { return install(kSchemasNFSe, ""); }

bool PackageInstaller::AtualizaLogoNFSe() { return install(kLogoNFSe, ""); }

bool PackageInstaller::install(const PackageKind& package, const std::string& version) {
  const bool program = package.executable != nullptr;
  const std::string remote = remote_path(package, version);
  const std::filesystem::path zip = program_folder_ / package.zip_name;
  const std::filesystem::path destination = program_folder_ / package.target;
  const std::filesystem::path received = download_file(program_folder_, package);
  std::error_code error;

  progress_.BeginEtapa(package.download_step);
  progress_.WriteUpdateLog(package.log_line);
  const Fetched fetched = PackageFetch(progress_, remote, received, destination).run();
  if (fetched == Fetched::kFailed) {
    progress_.SetStatus(UpdateServer->LastMessage());
    // The client's text for a 404 speaks of the connection; the server answered, and said
    // it has no such package.
    if (UpdateServer->LastCode() == 404)
      progress_.SetStatus("Pacote não publicado no servidor de atualização: " + remote);
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(received, error);
  if (fetched != Fetched::kUnchanged && (error || size == 0)) {
    std::filesystem::remove(received, error);
    progress_.SetStatus("Arquivo não baixado: " + quoted(package.zip_name));
    return false;
  }
  progress_.EndEtapa();

  progress_.BeginEtapa(package.save_step);
  if (fetched == Fetched::kUnchanged) {
    // Nothing to save: only a ZIP that a failed run left goes.
    std::filesystem::remove(zip, error);
  } else {
    // Replaces a ZIP left by a failed run, so what is extracted is only ever this download.
    std::filesystem::rename(received, zip, error);
    if (error) {
      std::filesystem::remove(received, error);
      progress_.SetStatus("Falha ao salvar o arquivo " + quoted(package.zip_name));
      return false;
    }
  }
  progress_.EndEtapa();

  progress_.BeginEtapa(package.install_step);
  bool result = true;
  if (fetched == Fetched::kUnchanged) {
    progress_.SetPercentParcial(0);
    progress_.SetPercentParcial(100);
  } else {
    // Every entry of an archive of changes differs from its file, whatever its time says.
    result = extract(zip, destination, fetched == Fetched::kChanges);
  }
  if (result) progress_.EndEtapa();
  if (!program) return result;

  if (result) {
    progress_.BeginEtapa(package.validate_step);
    result = std::filesystem::exists(program_folder_ / package.executable, error);
    if (result) progress_.EndEtapa();
  }
  if (result && !CreateShortcut(package.shortcut, program_folder_ / package.executable))
    progress_.WriteUpdateLog(std::string("Atalho não criado: ") + package.shortcut);
  if (result && package.lumetra_shortcut &&
      std::filesystem::exists(program_folder_ / kLumetraExe, error) &&
      !CreateShortcut(kLumetraShortcut, program_folder_ / kLumetraExe))
    progress_.WriteUpdateLog(std::string("Atalho não criado: ") + kLumetraShortcut);
  return result;
}

bool PackageInstaller::ExtractPackage(const std::filesystem::path& zip_file,
                                      const std::filesystem::path& destination) {
  return extract(zip_file, destination, false);
}

bool PackageInstaller::extract(const std::filesystem::path& zip_file,
                               const std::filesystem::path& destination, bool rewrite) {
  progress_.SetPercentParcial(0);
  const std::string archive = zip_file.filename().string();
  const auto failed = [&](const std::string& why) {
    progress_.SetStatus("Falha ao extrair " + quoted(archive) + ": " + why);
  };
  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (!std::filesystem::is_directory(destination)) {
    failed("não foi possível criar a pasta " + destination.string() + ": " +
           (error ? error_cause(error) : "há um arquivo com esse nome"));
    return false;
  }
  // A package with nothing in it is a valid archive the reader finds none in.
  if (is_empty_zip_archive(zip_file)) {
    std::filesystem::remove(zip_file, error);
    return true;
  }
  try {
    bool extracted = true;
    {
      TZipRead zip(&progress_.reporter(), zip_file, 0, 0, true);
      if (!zip.ok()) {
        failed(zip.last_error());
        return false;
      }
      const WritesDiscarded unless_finished(zip);
      const int count = zip.Count();
      for (int i = 0; i < count; ++i) {
        // Nothing is in place before FinishWrites, so stopping here leaves the old files.
        stop_point("durante a extração de " + archive + ", sem alterar os arquivos instalados");
        // Every entry is tried, so the operator reads of every one that fails.
        const TZipRead::WhenInPlace when_in_place =
            rewrite ? TZipRead::WhenInPlace::kRewrite : TZipRead::WhenInPlace::kSkip;
        if (!zip.UnZipFile(i, destination, true, when_in_place)) {
          failed(zip.last_error());
          extracted = false;
        }
        progress_.SetPercentParcial((i + 1) * 100 / count);
      }
      if (!extracted) return false;
      // The entries reach their places only here, all of them on the disk first.
      if (const Status in_place = zip.FinishWrites(); !in_place.ok()) {
        failed(in_place.failure().message);
        extracted = false;
      }
    }
    if (!extracted) return false;
    std::filesystem::remove(zip_file, error);
    return true;
  } catch (const std::exception&) {
    const std::string lines[] = {
        " ", " ", "ARQUIVO ABERTO. NÃO FOI POSSÍVEL ATUALIZAR:", " ", archive, " ", " "};
    for (const std::string& line : lines) progress_.SetStatus(line);
    return false;
  }
}

}  // namespace lumetra
