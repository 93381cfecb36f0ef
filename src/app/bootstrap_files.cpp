// bootstrap_files.cpp: the downloads of start-up, made before the settings are open: the
// certificates are checked against the system store plus LUMETRA_CA_BUNDLE.
#include "app/bootstrap_files.h"

#include <cstdlib>

#include "config/deployment.h"
#include "platform/atomic_file.h"
#include "platform/http_transport.h"
#include "updateserver/server_address.h"

namespace lumetra {
namespace {

struct BootstrapFile {
  const char* name;
  const char* failure_line;
};

constexpr BootstrapFile kBootstrapFiles[] = {
    {"Quelmar.ini", "Erro ao baixar o arquivo de configurações"},
    {"libeay32.dll", "Erro ao baixar o arquivo libeay32.dll"},
    {"ssleay32.dll", "Erro ao baixar o arquivo ssleay32.dll"},
};

// The downloader's time-out, used for the connection and for a transfer that stalls.
constexpr std::chrono::milliseconds kDownloadTimeout{90000};

// Start-up fetches only a file that is missing, so only a whole one may ever appear under its
// name.
bool is_missing(const std::filesystem::path& file) {
  std::error_code ignored;
  return !std::filesystem::exists(file, ignored);
}

}  // namespace

std::string distribution_site() {
  const char* variable = std::getenv(kDistributionSiteVariable);
  std::string site = variable != nullptr && *variable != '\0'
                         ? std::string(variable)
                         : std::string(kDefaultDistributionSite);
  if (site.back() != '/') site += '/';
  return site;
}

void FetchBootstrapFiles(Progress& progress, const std::filesystem::path& program_folder) {
  HttpSettings settings;
  settings.connect_timeout = kDownloadTimeout;
  settings.stall_timeout = kDownloadTimeout;
  settings.deadline = kDownloadTimeout;
  settings.min_rate = 16 * 1024;
  settings.extra_ca_file = update_server_ca_file();
  HttpTransport transport;
  for (const BootstrapFile& file : kBootstrapFiles) {
    const std::filesystem::path target = program_folder / file.name;
    if (!is_missing(target)) continue;
    const std::string url = distribution_site() + "desktop/" + file.name;
    const Result<std::string> fetched = transport.get(url, settings);
    Status written = fetched.ok() ? replace_file(target, fetched.value()) : fetched.failure();
    if (written.ok()) continue;
    // The reason goes to the update log only; the screen keeps the file's own line.
    progress.WriteUpdateLog(url + ": " + written.failure().message);
    progress.SetStatus(file.failure_line);
  }
}

std::vector<std::string> missing_bootstrap_files(const std::filesystem::path& program_folder) {
  std::vector<std::string> missing;
  for (const BootstrapFile& file : kBootstrapFiles)
    if (is_missing(program_folder / file.name)) missing.emplace_back(file.name);
  return missing;
}

}  // namespace lumetra
