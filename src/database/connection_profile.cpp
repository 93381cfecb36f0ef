// connection_profile.cpp: TEMPORARY until the configuration is merged.
#include "database/connection_profile.h"

namespace lumetra {

ConnectionProfile read_connection_profile(std::string_view) { return ConnectionProfile(); }
std::string read_path_backup() { return std::string(); }

}  // namespace lumetra
