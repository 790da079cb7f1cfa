#include "lib/start_notices.h"

#include "desktop_api/settings.h"

namespace velumora::lib {

platform::StartNotices start_notices_for(const std::optional<std::string>& language) {
  if (language == "en") {
    return {"Velumora could not start",
            "Velumora is already running for this data folder; its window was asked to show itself."};
  }
  return {"Velumora không khởi động được",
          "Velumora đang chạy với thư mục dữ liệu này; cửa sổ của nó đã được yêu cầu hiện lên."};
}

platform::StartNotices start_notices(App& app) {
  auto data_dir = app.shell().data_dir();
  if (!data_dir) return start_notices_for(std::nullopt);
  return start_notices_for(desktop_api::read_language_setting(*data_dir));
}

}  // namespace velumora::lib
