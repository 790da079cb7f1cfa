/*
 * Gives the claim that never fails: its check answers success every time, whoever else runs.
 */
#include "base/folder_claim.h"

namespace velumora {
namespace {

class UncontestedClaim final : public FolderClaim {
 public:
  Result<void, ClaimLost> check() override { return {}; }
};

}  // namespace

std::shared_ptr<FolderClaim> uncontested_folder_claim() { return std::make_shared<UncontestedClaim>(); }

}  // namespace velumora
