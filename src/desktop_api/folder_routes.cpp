/*
 * HTTP handlers for the user-folder routes. Each one takes the RouteCall and hands the registry in
 * call.api.folders, together with the call's id and relative path, to a files:: function. It then
 * turns that function's error code into a reply with error_reply_for_code or file_error_reply. The
 * picker route is the only one that reads a JSON body, and the write route the only one that reads
 * query parameters and streams the request body.
 */
#include "desktop_api/api_state.h"
#include "desktop_api/error_replies.h"
#include "desktop_api/request_body.h"
#include "desktop_api/routes.h"
#include "files/chunked_write.h"
#include "files/folder_files.h"
#include "files/folder_paths.h"
#include "files/folder_registry.h"
#include "http/body_reader.h"
#include "http/helpers.h"

namespace velumora::desktop_api {
namespace {

// The "title" member when the body is an object that has it as a string.
std::optional<std::string> title_of(const std::optional<Json>& body) {
  // A missing body, a body that is not JSON or a body that is not an object all give no title, so
  // dialog_title falls back to its default prompt.
  if (!body || !body->is_object()) return std::nullopt;
  const auto it = body->find("title");
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

http::ApiReply folders_pick_route(RouteCall& call) {
  // A bad body is no error here: the picker opens with the default prompt.
  const std::string prompt = dialog_title(title_of(read_json_body(call.request)));
  // The last folder picked is the picker's starting folder.
  const auto start = files::last_picked_folder(call.api.folders);
  const auto picked = call.api.pick_folder(prompt, start);
  // Closing the picker is not an error: it answers 200 with {"cancelled": true}.
  if (!picked) return http::ApiReply{200, Json{{"cancelled", true}}};
  return http::ApiReply{200, files::register_picked_folder(call.api.folders, *picked, *call.api.random, *call.api.clock)};
}

http::ApiReply folders_status_route(RouteCall& call) {
  auto status = files::folder_status(call.api.folders, call.id);
  // The error code from the lookup decides the status and reason of the reply.
  if (!status) return error_reply_for_code(status.error());
  return http::ApiReply{200, std::move(*status)};
}

http::ApiReply folders_list_route(RouteCall& call) {
  auto names = files::list_folder_files(call.api.folders, call.id, call.rel);
  if (!names) return error_reply_for_code(names.error());
  // The names are wrapped in an object under "files".
  return http::ApiReply{200, Json{{"files", string_list_json(*names)}}};
}

http::ApiReply folders_mkdir_route(RouteCall& call) {
  return file_error_reply(files::make_folder_dir(call.api.folders, call.id, call.rel));
}

http::ApiReply folders_remove_route(RouteCall& call) {
  return file_error_reply(files::remove_folder_file(call.api.folders, call.id, call.rel));
}

http::ApiReply folders_forget_route(RouteCall& call) {
  // No result of the removal is read, so this route always answers ok.
  files::forget_folder(call.api.folders, call.id);
  return http::ok_reply();
}

http::ApiReply folders_reveal_route(RouteCall& call) {
  auto path = files::resolve_folder_path(call.api.folders, call.id, call.rel);
  if (!path) return error_reply_for_code(path.error());
  // The path resolves, but the file manager could not show it; that is reported as 500 "io".
  if (!files::reveal_path(*call.api.file_manager, *path)) return http::error_reply(500, "io");
  return http::ok_reply();
}

http::ApiReply folders_write_route(RouteCall& call) {
  // A missing or empty "off" means offset 0; any text that parse_u64 rejects answers 400
  // "bad_request".
  const auto off_text = http::query_param(call.request.query, "off").value_or("");
  std::optional<uint64_t> off = uint64_t{0};
  if (!off_text.empty()) off = files::parse_u64(off_text);
  if (!off) return http::error_reply(400, "bad_request");
  // Only the exact value "1" marks the last chunk; "true" or "yes" do not.
  const bool last = http::query_param(call.request.query, "last") == "1";
  http::RequestBody body(call.request.body, call.request.declared_length);
  return write_chunk_reply(
      files::write_folder_chunk(call.api.folders, call.api.part_files, call.id, call.rel, *off, last, body));
}

}  // namespace velumora::desktop_api
