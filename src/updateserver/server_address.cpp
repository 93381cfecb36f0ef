// server_address.cpp: the base address and CA file from the configuration facade. Before the
// settings file is open (or when it is missing) the deployment defaults apply.
#include "updateserver/server_address.h"

#include <cstdlib>

#include "config/custom_config.h"
#include "config/deployment.h"

namespace lumetra {

std::string update_server_base() {
  if (Config) return Config->Sistema().GetServerRegistro();
  return std::string(kDefaultServerRegistro);
}

std::filesystem::path update_server_ca_file() {
  if (Config) return Config->Sistema().GetCABundle();
  const char* file = std::getenv(kCABundleVariable);
  return file != nullptr ? file : "";
}

}  // namespace lumetra
