// DataFiles for a test's own folder, which no other program uses: every
// write is allowed but for the rules of the files themselves.
#pragma once

#include <memory>

#include "base/data_files.h"
#include "base/folder_claim.h"

namespace velumora::test {

inline std::shared_ptr<DataFiles> own_data_files() { return std::make_shared<DataFiles>(uncontested_folder_claim()); }

}  // namespace velumora::test
