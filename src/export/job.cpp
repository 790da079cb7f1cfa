/*
 * Gives the owning types their release rules and the job's state checks: OwnedFile deletes its
 * path on destruction or when assigned over, BudgetCharge returns its bytes, and WaitingBudget
 * reserves bytes with a compare-and-swap loop. The checks and mark_gone read and write state the
 * caller guards with the job's lock; cleanup_job releases file, path and chunks and also runs from
 * the destructor.
 */
#include "export/job.h"

#include <unistd.h>

namespace velumora::exporting {

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    // Assigning over a held file deletes that file first, as dropping it would.
    if (!path_.empty()) remove_quietly(path_);
    path_ = std::move(other.path_);
    // Clearing the source's path keeps its destructor from deleting the file now held here.
    other.path_.clear();
  }
  return *this;
}

OwnedFile::~OwnedFile() {
  if (!path_.empty()) remove_quietly(path_);
}

bool WaitingBudget::try_take(uint64_t bytes) {
  uint64_t current = used.load(std::memory_order_relaxed);
  do {
    // Written as current > limit - bytes so nothing overflows: with limit 100 and current 60, 50
    // bytes are refused and 40 taken. A failed exchange reloads current and the test runs again.
    if (bytes > limit || current > limit - bytes) return false;
  } while (!used.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
  return true;
}

// Relaxed ordering: the counter orders no other memory.
void WaitingBudget::give_back(uint64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->give_back(bytes_);
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

BudgetCharge::~BudgetCharge() {
  if (budget_) budget_->give_back(bytes_);
}

ExportJob::~ExportJob() {
  // The last reference: no other thread can hold the lock.
  cleanup_job(*this);
}

void mark_gone(ExportJob& job) {
  job.gone = true;
  job.ended.store(true);
}

bool is_seq_taken(const ExportJob& job, uint64_t seq) {
  // A seq below next_seq is already in the file.
  return seq < job.next_seq || job.chunks.contains(seq) || job.arriving.contains(seq);
}

Result<void, ExportError> check_writable(const ExportJob& job) {
  if (job.gone) return ExportError::kGone;
  if (job.stored_error) return *job.stored_error;
  if (job.done) return ExportError::kState;
  return {};
}

Result<void, ExportError> check_finished(const ExportJob& job) {
  if (job.gone) return ExportError::kGone;
  if (!job.done) return ExportError::kState;
  if (!job.temp_path) return ExportError::kGone;
  return {};
}

void cleanup_job(ExportJob& job) {
  if (job.fd != -1) {
    job.files->close(job.fd);
    job.fd = -1;
  }
  if (job.temp_path) {
    remove_quietly(*job.temp_path);
    job.temp_path.reset();
  }
  // Dropping a File chunk deletes its file.
  while (!job.chunks.empty()) job.chunks.erase(job.chunks.begin());
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace velumora::exporting
