// essential_files.cpp: the essential-files check and the component registration. The
// registration folder is the program folder, so the components are registered where they
// are and never copied.
#include "files/essential_files.h"

#include <sys/utsname.h>

#include <exception>
#include <string_view>
#include <system_error>

#include "common/error.h"
#include "common/stop_request.h"
#include "platform/atomic_file.h"
#include "platform/json_reader.h"
#include "platform/run_hidden.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

// The TLS libraries the running program has loaded; start-up fetches them.
bool never_downloaded(const std::string& name) {
  return name == "libeay32.dll" || name == "ssleay32.dll";
}

// A name from the server must stay inside the program folder.
bool inside_folder(const std::filesystem::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const std::filesystem::path& part : name)
    if (part == "..") return false;
  return true;
}

// The size the list gives a file that is missing, which is only shown; 0 when it gives none
// that reads as a whole number.
std::int64_t listed_size(const JsonValue& element) {
  try {
    return element.get("file_size").as_int64();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

EssentialFiles::EssentialFiles(Progress& progress, std::filesystem::path program_folder)
    : progress_(progress), program_folder_(std::move(program_folder)) {}

std::optional<std::vector<NeededFile>> EssentialFiles::NeededFiles() {
  const ServerReply<JsonValue> reply = UpdateServer->List(IsWindows64Bit() ? "64" : "32");
  if (!reply.ok()) {
    progress_.SetStatus(reply.failure());
    return std::nullopt;
  }
  const JsonValue& list = reply.value();
  std::vector<NeededFile> needed_files;
  for (const JsonValue& element : list.elements()) {
    const std::string name = element.get("name").as_string();
    const std::filesystem::path local = program_folder_ / name;
    std::error_code error;
    bool needed = !std::filesystem::exists(local, error);
    std::int64_t size = 0;
    if (needed) {
      size = listed_size(element);
    } else {
      size = element.get("file_size").as_int64();
      const std::uintmax_t local_size = std::filesystem::file_size(local, error);
      needed = error || static_cast<std::int64_t>(local_size) != size;
    }
    if (never_downloaded(name) || !needed) continue;
    needed_files.push_back(
        {name, element.find("path").present() ? element.get("path").as_string() : std::string(),
         size});
  }
  return needed_files;
}

bool EssentialFiles::CheckEssentialFiles(bool ARegisterComponents) {
  const std::optional<std::vector<NeededFile>> needed = NeededFiles();
  if (!needed) return false;
  bool result = true;
  for (const NeededFile& file : *needed) {
    stop_point("antes do download do arquivo " + file.name);
    try {
      progress_.SetStatus("Download do arquivo: " + file.name);
      if (!inside_folder(file.name)) throw Error("Nome de arquivo inválido: " + file.name);
      if (file.path.empty()) throw Error("Value 'path' not found");
      const ServerReply<std::string> content = UpdateServer->Download(file.path);
      if (!content.ok()) {
        progress_.SetStatus(content.failure());
        return false;
      }
      // The list says how large the file is: a reply of another size (an empty body from a
      // proxy, a cut transfer) would leave the file missing or wrong and be fetched again
      // at every run.
      if (file.size > 0 && static_cast<std::int64_t>(content.value().size()) != file.size)
        throw Error("Arquivo " + file.name + " baixado com tamanho inválido: esperado " +
                    std::to_string(file.size) + " bytes, recebido " +
                    std::to_string(content.value().size()));
      if (!content.value().empty()) {
        if (const Status saved = replace_file(program_folder_ / file.name, content.value());
            !saved.ok())
          throw Error(saved.failure().message);
      }
    } catch (const std::exception& e) {
      progress_.SetStatus("Erro no download dos arquivos essenciais");
      progress_.SetStatus(e.what());
      result = false;
    }
  }
  if (ARegisterComponents) RegistrarCapicom();
  return result;
}

bool EssentialFiles::RegistrarCapicom() {
  std::error_code error;
  if (std::filesystem::exists(program_folder_ / "capicom.dll", error))
    register_component("capicom.dll");
  if (!std::filesystem::exists(program_folder_ / "msxml5.dll", error)) return true;
  register_component("msxml5.dll");
  return true;
}

void EssentialFiles::register_component(const char* name) {
  const std::string file = (program_folder_ / name).string();
  try {
    // RunHidden tells only whether regsvr32 could be started; it runs silently, so the
    // operator is told of each component as it is done.
    if (RunHidden({"regsvr32", file, "/s"})) {
      progress_.WriteUpdateLog("DLL Registrada: " + file);
      progress_.SetStatus(std::string("Componente registrado: ") + name);
    }
  } catch (const std::exception&) {
    progress_.SetStatus(std::string("Erro ao registrar a DLL ") + name);
  }
}

bool IsWindows64Bit() {
  utsname system{};
  if (uname(&system) != 0) return false;
  const std::string_view machine(system.machine);
  return machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
}

}  // namespace lumetra
