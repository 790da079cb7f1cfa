// JSON bodies of the desktop routes: the one parser and the field readers
// the routes use on what it gives, the export job's format included; and
// the parser under size limits, which must agree with it within them.
#include "fuzz_support.h"
#include "base/json.h"
#include "desktop_api/request_body.h"
#include "desktop_api/settings.h"
#include "export/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora;
  const auto text = fuzz::as_text(data, size);
  const auto value = parse_json(text);
  JsonRefusal refusal = JsonRefusal::kInvalid;
  const auto limited = parse_json_within(text, JsonSizeLimits{4, 16}, refusal);
  if (limited && limited != value) __builtin_trap();
  if (!limited && refusal == JsonRefusal::kInvalid && value) __builtin_trap();
  if (!value) return 0;
  (void)json_text(*value);
  for (std::string_view key : {"exporting", "value", "enabled", ""}) (void)desktop_api::json_bool_field(key, *value);
  (void)desktop_api::json_url_field(*value);
  (void)desktop_api::json_exporting_field(*value);
  if (value->is_object() && value->contains("title") && (*value)["title"].is_string()) {
    (void)desktop_api::dialog_title((*value)["title"].get<std::string>());
  }
  (void)desktop_api::setting_value(*value, "language");
  if (const auto format = exporting::parse_export_format(*value)) (void)exporting::sample_bits(*format);
  return 0;
}
