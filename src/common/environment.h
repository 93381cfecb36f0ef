// environment.h: the tuning values that tests and benches hand the program through its
// environment (pauses, limits), read as whole numbers.
#pragma once

namespace lumetra {

// The environment variable name as a decimal whole number of at least least; fallback when it
// is unset, not such a number, or smaller.
int whole_number_from_environment(const char* name, int fallback, int least);

}  // namespace lumetra
