// The gate's header checks: host, origin, fetch site, launch target and the
// Cookie header. Input: lines "target", "host", "origin", "site", "cookie";
// a line starting with "-" is a header that is absent.
#include "fuzz_support.h"
#include "lib/gate.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velumora::lib::GateFields;
  const auto lines = fuzz::lines_of(fuzz::as_text(data, size));
  auto field = [&](size_t i) -> std::optional<std::string_view> {
    if (i >= lines.size() || lines[i].starts_with('-')) return std::nullopt;
    return lines[i];
  };
  GateFields fields;
  fields.target = lines[0];
  fields.host = field(1);
  fields.origin = field(2);
  fields.fetch_site = field(3);
  fields.cookie = field(4);
  const std::string token(48, 'a');
  const auto decision = velumora::lib::decide_gate(fields, token, 4242);
  if (decision == velumora::lib::GateDecision::kLaunch && fields.target != "/__k/" + token) abort();
  return 0;
}
