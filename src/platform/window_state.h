// The window-state store's file: per window label, the size, position and
// maximised state a window had when it last closed, as one JSON object:
// {"main":{"height":900,"maximized":false,"width":1440,"x":0,"y":0}}.
// Sizes and positions are physical pixels. Used by the shells on the main
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace velumora::platform {

struct SavedWindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
};

// The saved state of `label`; absent when the file or the entry is missing
// or malformed.
std::optional<SavedWindowState> read_window_state(const std::filesystem::path& file, std::string_view label);

// Stores `state` for `label`, keeping the entries of other windows; only
// the parts `flags` name (WindowStateFlags) are written. The file is
// replaced through a temporary sibling.
Result<void> save_window_state(const std::filesystem::path& file, std::string_view label,
                               const SavedWindowState& state, unsigned flags);

}  // namespace velumora::platform
