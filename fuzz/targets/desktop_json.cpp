// JSON bodies of the desktop routes: the one parser and the field readers
// the routes use on what it gives, the export job's format included.
#include "fuzz_support.h"
#include "base/json.h"
#include "desktop_api/request_body.h"
#include "desktop_api/settings.h"
#include "export/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora;
  const auto value = parse_json(fuzz::as_text(data, size));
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
