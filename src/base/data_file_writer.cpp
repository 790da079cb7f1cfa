/*
 * Supplies the process-wide DataFileWriter that touches the disk: replace hands everything to
 * write_file_atomic, and remove unlinks without flushing.
 */
#include "base/data_file_writer.h"

#include <unistd.h>

#include <cerrno>

namespace velumora {
namespace {

class SystemDataFileWriter final : public DataFileWriter {
 public:
  Result<void> replace(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                       const std::filesystem::path& temporary, Durability durability) override {
    return write_file_atomic(file, pieces, temporary, durability);
  }

  Result<void> remove(const std::filesystem::path& file) override {
    // ENOENT counts as success, so deleting a file that is already gone answers nothing; any other
    // errno becomes a file_error naming the delete.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return file_error("delete", file, errno);
    return {};
  }
};

}  // namespace

DataFileWriter& system_data_file_writer() {
  static SystemDataFileWriter writer;
  return writer;
}

}  // namespace velumora
