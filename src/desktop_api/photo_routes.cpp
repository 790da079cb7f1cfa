// The photo routes ("/__desktop/photos/{op}"): each reads its input, calls
// one function of the photo library and maps the result to a reply. The
// JSON operations share one body rule: at most 4 MiB, one JSON value.
#include "desktop_api/api_state.h"
#include "desktop_api/error_replies.h"
#include "desktop_api/request_body.h"
#include "desktop_api/routes.h"
#include "desktop_api/settings.h"
#include "files/file_error.h"
#include "files/folder_files.h"
#include "files/folder_paths.h"
#include "base/text.h"
#include "http/body_reader.h"
#include "http/helpers.h"
#include "photos/apps.h"
#include "photos/ids.h"
#include "photos/library.h"
#include "photos/lookup.h"
#include "photos/prefetch.h"
#include "photos/registration.h"
#include "photos/record.h"
#include "photos/rekey.h"
#include "photos/relink.h"
#include "photos/status.h"
#include "photos/upload.h"

namespace velumora::desktop_api {
namespace {

using photos::PhotoError;

// Largest JSON body of the photo operations: 4 MiB.
constexpr uint64_t kPhotoBodyLimit = 4194304;
// Values one body may hold: a register list of kMaxRegisterItems items with
// their members, or an id list, with room to spare. An array longer than
// its operation's list limit is refused as it is parsed.
constexpr size_t kPhotoBodyValues = 65536;

// The query of a photos/put chunk: "id", "ext", "off" (missing or empty:
// 0; else an optional "+" and decimal digits within 64 bits), "name" and
// "last". kBadRequest for a missing or invalid id, extension or offset.
Result<photos::UploadChunk, PhotoError> parse_upload_query(std::string_view query) {
  photos::UploadChunk chunk;
  auto id = http::query_param(query, "id");
  if (!id || !photos::is_photo_id(*id)) return PhotoError::kBadRequest;
  chunk.id = std::move(*id);
  const auto ext = http::query_param(query, "ext");
  const auto extension = ext ? photos::photo_extension(*ext) : std::nullopt;
  if (!extension) return PhotoError::kBadRequest;
  chunk.extension = *extension;
  if (const auto off = http::query_param(query, "off"); off && !off->empty()) {
    const auto value = parse_decimal_u64(*off);
    if (!value) return PhotoError::kBadRequest;
    chunk.off = *value;
  }
  chunk.name = photos::cut_name(http::query_param(query, "name").value_or(""));
  chunk.last = http::query_param(query, "last") == "1";
  return chunk;
}

http::ApiReply json_or_error(const Result<Json, PhotoError>& result) {
  if (!result) return photo_error_reply(result.error());
  return http::ApiReply{200, *result};
}

http::ApiReply ok_or_error(const Result<void, PhotoError>& result) {
  if (!result) return photo_error_reply(result.error());
  return http::ok_reply();
}

// One JSON value of any type, whose arrays hold at most `list_limit`
// elements. A declared or actual body over 4 MiB is kTooLarge, whether or
// not a length was declared, and so is an array past the limit, found while
// parsing; a failed read or text that is not JSON is kBadRequest. A body
// over the small size takes its bytes from the memory budget first (kBusy
// when it cannot).
Result<Json, PhotoError> read_photo_body(RouteCall& call, size_t list_limit = photos::kMaxIdList) {
  auto body = http::read_held_body(call.request.body, call.request.declared_length, kPhotoBodyLimit, *call.api.memory);
  if (!body) {
    switch (body.error().error) {
      case BodyError::kTooLarge: return PhotoError::kTooLarge;
      case BodyError::kBusy: return PhotoError::kBusy;
      default: return PhotoError::kBadRequest;
    }
  }
  JsonRefusal refusal = JsonRefusal::kInvalid;
  auto value = parse_json_within(body->bytes, JsonSizeLimits{list_limit, kPhotoBodyValues}, refusal);
  if (!value) return refusal == JsonRefusal::kTooLarge ? PhotoError::kTooLarge : PhotoError::kBadRequest;
  return std::move(*value);
}

// The photo id in member `key` of the body.
Result<std::string, PhotoError> read_photo_id(RouteCall& call, std::string_view key) {
  auto body = read_photo_body(call);
  if (!body) return body.error();
  auto id = photos::photo_id_member(*body, key);
  if (!id) return PhotoError::kBadRequest;
  return std::move(*id);
}

Result<std::vector<std::string>, PhotoError> read_ids(RouteCall& call) {
  auto body = read_photo_body(call);
  if (!body) return body.error();
  return photos::parse_ids(*body);
}

// The string member `key` of an object body; none otherwise.
std::optional<std::string> string_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::filesystem::path current_library_folder(ApiState& api) {
  return photos::library_folder(api.photos.data_dir, api.folders, setting_string(api.settings, "storage.libraryFolder"));
}

}  // namespace

http::ApiReply photos_put_route(RouteCall& call) {
  auto chunk = parse_upload_query(call.request.query);
  if (!chunk) return photo_error_reply(chunk.error());
  http::RequestBody body(call.request.body, call.request.declared_length);
  auto size = photos::upload_chunk(call.api.photos.index, call.api.part_files, current_library_folder(call.api), *chunk,
                                   body);
  if (!size) return photo_error_reply(size.error());
  return http::ApiReply{200, Json{{"ok", true}, {"size", *size}}};
}

http::ApiReply photos_summary_route(RouteCall& call) {
  return http::ApiReply{200, photos::library_summary(call.api.photos.index, current_library_folder(call.api))};
}

http::ApiReply photos_info_route(RouteCall& call) {
  auto id = read_photo_id(call, "id");
  if (!id) return photo_error_reply(id.error());
  return json_or_error(photos::record_info(call.api.photos.index, *id));
}

http::ApiReply photos_open_route(RouteCall& call) {
  auto id = read_photo_id(call, "id");
  if (!id) return photo_error_reply(id.error());
  auto opened = photos::open_record(call.api.photos.index, *id);
  if (!opened) return photo_error_reply(opened.error());
  return ok_or_error(photos::open_with_default_app(*call.api.opener, *opened));
}

http::ApiReply photos_reveal_route(RouteCall& call) {
  auto id = read_photo_id(call, "id");
  if (!id) return photo_error_reply(id.error());
  auto opened = photos::open_record(call.api.photos.index, *id);
  if (!opened) return photo_error_reply(opened.error());
  if (!files::reveal_path(*call.api.file_manager, opened->path)) return photo_error_reply(PhotoError::kIo);
  return http::ok_reply();
}

http::ApiReply photos_rekey_route(RouteCall& call) {
  auto body = read_photo_body(call);
  if (!body) return photo_error_reply(body.error());
  const auto from = photos::photo_id_member(*body, "from");
  const auto to = photos::photo_id_member(*body, "to");
  if (!from || !to) return photo_error_reply(PhotoError::kBadRequest);
  auto size = photos::rekey_record(call.api.photos, *from, *to);
  if (!size) return photo_error_reply(size.error());
  return http::ApiReply{200, Json{{"ok", true}, {"size", *size}}};
}

http::ApiReply photos_status_route(RouteCall& call) {
  auto ids = read_ids(call);
  if (!ids) return photo_error_reply(ids.error());
  return http::ApiReply{200, photos::record_status(call.api.photos.index, *ids)};
}

http::ApiReply photos_forget_route(RouteCall& call) {
  auto ids = read_ids(call);
  if (!ids) return photo_error_reply(ids.error());
  return ok_or_error(photos::forget_records(call.api.photos, current_library_folder(call.api), *ids));
}

// More than 20,000 ids is refused while the body is parsed.
http::ApiReply photos_prefetch_route(RouteCall& call) {
  auto ids = read_ids(call);
  if (!ids) return photo_error_reply(ids.error());
  const uint64_t queued = photos::enqueue_prefetch(call.api.photos, *ids);
  return http::ApiReply{200, Json{{"ok", true}, {"queued", queued}}};
}

http::ApiReply photos_relink_route(RouteCall& call) {
  auto body = read_photo_body(call);
  if (!body) return photo_error_reply(body.error());
  auto ids = photos::parse_ids(*body);
  if (!ids) return photo_error_reply(ids.error());
  const auto folder_id = string_member(*body, "folder");
  if (!folder_id) return photo_error_reply(PhotoError::kBadRequest);
  auto folder = files::resolve_folder_path(call.api.folders, *folder_id, "");
  if (!folder) return error_reply_for_code(folder.error());
  return json_or_error(photos::relink_records(call.api.photos, *folder, *ids));
}

http::ApiReply photos_register_route(RouteCall& call) {
  auto body = read_photo_body(call, photos::kMaxRegisterItems);
  if (!body) return photo_error_reply(body.error());
  auto items = photos::parse_register_items(*body);
  if (!items) return photo_error_reply(items.error());
  const auto mode = photos::storage_mode(setting_string(call.api.settings, "storage.originals"));
  auto outcomes = photos::register_records(call.api.photos, call.api.part_files, current_library_folder(call.api),
                                           mode, *items);
  if (!outcomes) return photo_error_reply(outcomes.error());
  return http::ApiReply{200, Json{{"results", photos::register_results_json(*outcomes)}}};
}

http::ApiReply photos_apps_route(RouteCall& call) { return http::ApiReply{200, photos::list_apps(call.api.photos.apps)}; }

http::ApiReply photos_apps_add_route(RouteCall& call) {
  // A bad body is no error here: the picker opens with the default prompt.
  const auto body = read_json_body(call.request);
  const std::string prompt = dialog_title(body ? string_member(*body, "title") : std::nullopt);
  const auto picked = call.api.pick_app(prompt);
  if (!picked) return http::ApiReply{200, Json{{"cancelled", true}}};
  auto entry = photos::add_app(call.api.photos.apps, *picked);
  if (!entry) return photo_error_reply(entry.error());
  return http::ApiReply{200, Json{{"app", Json{{"id", entry->id}, {"name", entry->name}}}}};
}

http::ApiReply photos_apps_remove_route(RouteCall& call) {
  auto body = read_photo_body(call);
  if (!body) return photo_error_reply(body.error());
  return ok_or_error(photos::remove_app(call.api.photos.apps, string_member(*body, "appId")));
}

http::ApiReply photos_open_with_route(RouteCall& call) {
  auto body = read_photo_body(call);
  if (!body) return photo_error_reply(body.error());
  const auto id = photos::photo_id_member(*body, "id");
  if (!id) return photo_error_reply(PhotoError::kBadRequest);
  return ok_or_error(photos::open_with_app(call.api.photos.index, call.api.photos.apps, *call.api.launcher, *id,
                                           string_member(*body, "appId")));
}

}  // namespace velumora::desktop_api
