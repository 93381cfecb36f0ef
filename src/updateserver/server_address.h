// server_address.h: where the update-server client sends its requests and which extra CA it
// trusts, both read afresh from the settings on every call, so a change made to Quelmar.ini
// by another program counts at the next request.
#pragma once

#include <filesystem>
#include <string>

namespace lumetra {

// The base address every endpoint path is appended to, without a separator.
std::string update_server_base();

// The extra trusted CA file: [Sistema] CABundle of Quelmar.ini, else the environment
// variable LUMETRA_CA_BUNDLE; empty for none.
std::filesystem::path update_server_ca_file();

}  // namespace lumetra
