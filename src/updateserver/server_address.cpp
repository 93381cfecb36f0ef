// server_address.cpp: PROVISIONAL until the configuration lands.
#include "updateserver/server_address.h"

#include <cstdlib>

namespace lumetra {

std::string update_server_base() {
  const char* base = std::getenv("LUMETRA_PROVISIONAL_BASE");
  return base != nullptr ? base : "https://atualizacao.tarvion.example/api/V1/";
}

std::filesystem::path update_server_ca_file() {
  const char* file = std::getenv("LUMETRA_CA_BUNDLE");
  return file != nullptr ? file : "";
}

}  // namespace lumetra
