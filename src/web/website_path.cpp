#include "web/assets.h"

namespace velumora::web {

namespace {
// Paths of the vendor's public website; the navigation policy opens them
// there, the local server answers them with 404.
constexpr std::string_view kWebsiteRoots[] = {"/en", "/blog", "/huong-dan", "/phien-ban", "/chinh-sach", "/mua-goi"};
}  // namespace

bool is_website_path(std::string_view path) {
  for (std::string_view root : kWebsiteRoots) {
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/')) return true;
  }
  return false;
}

}  // namespace velumora::web
