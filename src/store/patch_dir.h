// The files of a set as the operator lays them out: every entry of one folder.
#pragma once

#include <string>

#include "store/database.h"
#include "upgrade/patch_set.h"

namespace kelpd::store {

// Each entry must be a regular file; one over the patch size bound is read only as far as
// needed for the check to refuse it.
Result<upgrade::PatchSet> read_patch_dir(const std::string& dir);

}  // namespace kelpd::store
