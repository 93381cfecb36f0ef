// version_count.h: how many database versions a run is about to apply, so that each one can be
// announced as "n de m".
#pragma once

#include <string>

#include "updateserver/api_quelmar.h"

namespace lumetra {

// The versions from `first` up to and including `available`, following the server's next
// version after each; 0 when there is none or the server's answers cannot be followed.
int count_versions_to_run(TApiQuelmar& server, std::string first, const std::string& available);

}  // namespace lumetra
