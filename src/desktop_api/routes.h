// What a desktop route handler receives, and the handlers the dispatcher
// knows. Each handler parses its input, calls one module function and maps
// the result to a reply.
#pragma once

#include <string>

#include "http/api.h"

namespace velumora::desktop_api {

struct ApiState;

struct RouteCall {
  ApiState& api;
  http::ApiRequest& request;
  // Query parameters "id" and "rel", decoded; empty when missing.
  std::string id;
  std::string rel;
};

using RouteHandler = http::ApiReply (*)(RouteCall& call);

// settings
http::ApiReply get_settings_route(RouteCall& call);
http::ApiReply post_settings_route(RouteCall& call);
// small routes
http::ApiReply info_route(RouteCall& call);
http::ApiReply open_route(RouteCall& call);
http::ApiReply busy_route(RouteCall& call);
http::ApiReply quit_route(RouteCall& call);
http::ApiReply machine_route(RouteCall& call);
http::ApiReply fonts_route(RouteCall& call);
// folder routes
http::ApiReply folders_pick_route(RouteCall& call);
http::ApiReply folders_status_route(RouteCall& call);
http::ApiReply folders_list_route(RouteCall& call);
http::ApiReply folders_mkdir_route(RouteCall& call);
http::ApiReply folders_remove_route(RouteCall& call);
http::ApiReply folders_forget_route(RouteCall& call);
http::ApiReply folders_reveal_route(RouteCall& call);
http::ApiReply folders_write_route(RouteCall& call);
// photo routes ("photos/{op}")
http::ApiReply photos_put_route(RouteCall& call);
http::ApiReply photos_summary_route(RouteCall& call);
http::ApiReply photos_info_route(RouteCall& call);
http::ApiReply photos_open_route(RouteCall& call);
http::ApiReply photos_reveal_route(RouteCall& call);
http::ApiReply photos_rekey_route(RouteCall& call);
http::ApiReply photos_status_route(RouteCall& call);
http::ApiReply photos_forget_route(RouteCall& call);
http::ApiReply photos_prefetch_route(RouteCall& call);
http::ApiReply photos_relink_route(RouteCall& call);
http::ApiReply photos_register_route(RouteCall& call);
http::ApiReply photos_apps_route(RouteCall& call);
http::ApiReply photos_apps_add_route(RouteCall& call);  // the application picker
http::ApiReply photos_apps_remove_route(RouteCall& call);
http::ApiReply photos_open_with_route(RouteCall& call);
// update routes
http::ApiReply update_status_route(RouteCall& call);
http::ApiReply update_check_route(RouteCall& call);
http::ApiReply update_start_route(RouteCall& call);
http::ApiReply update_apply_route(RouteCall& call);
// install routes
http::ApiReply install_mode_route(RouteCall& call);
http::ApiReply install_run_route(RouteCall& call);
http::ApiReply install_uninstall_route(RouteCall& call);
http::ApiReply install_quit_route(RouteCall& call);

}  // namespace velumora::desktop_api
