// main.cpp: lumetra-fetch, one published file fetched with the update-server client exactly as
// the program fetches it (Download into memory, or DownloadToFile streamed), for checking a
// server by hand and for the download benchmark. Reports its peak memory on standard error.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/custom_config.h"
#include "tools/common/stderr_reporter.h"
#include "updateserver/api_quelmar.h"

namespace {

// Printed with exit code 64 whenever the arguments cannot be read.
constexpr const char* kUsage =
    "Usage: lumetra-fetch [--stream] [--config FOLDER] FILE OUTPUT\n"
    "  FILE      the published file, as passed to Download (e.g. schemas/nfe.zip)\n"
    "  OUTPUT    where to write it\n"
    "  --stream  stream it into OUTPUT instead of holding it in memory first\n"
    "  --config  the folder of the Quelmar.ini naming the server (default: built-in address)\n";

// On Linux ru_maxrss is the peak resident size of this process in kilobytes; the result of
// getrusage is not checked.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  bool stream = false;
  std::string config_folder;
  std::string words[2];
  int count = 0;
  // Switches may come anywhere. A third plain word, an unknown word beginning with "--", or
  // "--config" as the last word sets count to -1, so the usage text is printed.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--stream") {
      stream = true;
    } else if (word == "--config" && i + 1 < argc) {
      config_folder = argv[++i];
    } else if (count < 2 && word.rfind("--", 0) != 0) {
      words[count++] = word;
    } else {
      count = -1;
      break;
    }
  }
  if (count != 2) {
    std::fputs(kUsage, stderr);
    // 64 is the sysexits code for a usage error.
    return 64;
  }
  lumetra::tools::StderrReporter reporter;
  // The folder gets a trailing slash before it is read; if reading the configuration fails, the
  // tool ends with 1 and its messages have gone to standard error.
  if (!config_folder.empty() && !lumetra::Init_Config(config_folder + "/", true, reporter))
    return 1;

  lumetra::TApiQuelmar api;
  bool saved = false;
  if (stream) {
    saved = api.DownloadToFile(words[0], words[1]);
  } else {
    // The whole file is held in memory before it is written, which is what the peak memory then
    // shows against --stream.
    const lumetra::ServerReply<std::string> content = api.Download(words[0]);
    if (content.ok()) {
      std::ofstream out(words[1], std::ios::binary | std::ios::trunc);
      out.write(content.value().data(), static_cast<std::streamsize>(content.value().size()));
      // saved is true only if the stream is still good after the write and the flush.
      saved = static_cast<bool>(out.flush());
    }
  }
  // The last status and the peak memory are printed whether or not the fetch succeeded.
  std::fprintf(stderr, "status %d\npeak_rss_kib %ld\n", api.LastCode(), peak_rss_kib());
  if (!saved) std::fprintf(stderr, "%s\n", api.LastMessage().c_str());
  return saved ? 0 : 1;
}
