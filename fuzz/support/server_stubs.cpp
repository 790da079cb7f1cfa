// The transport's few functions that the code behind it names but the fuzz
// targets never call: the targets are built without Beast. Reaching one is
// a fault of the target.
#include <cstdlib>

#include "server/http_server.h"

namespace velumora::server {

Result<size_t> BodyReader::read(std::span<char>) { std::abort(); }
void BodyReader::set_limit(uint64_t) { std::abort(); }
bool BodyReader::finished() const { std::abort(); }

}  // namespace velumora::server
