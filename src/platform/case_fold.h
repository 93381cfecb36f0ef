// case_fold.h: the case-insensitive name comparison of settings files and the settings store
// (section, key and value names), folding ASCII and Latin-1 letters as Windows does for them.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// The name with A-Z and the Latin-1 capitals (U+00C0..U+00DE except U+00D7) in lower case;
// every other byte unchanged.
std::string fold_case(std::string_view name);
bool same_name(std::string_view a, std::string_view b);

}  // namespace lumetra
