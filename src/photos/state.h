// The photo library's state. Empty until the library is loaded at start-up.
#pragma once

namespace velumora::photos {

struct PhotoState {};

}  // namespace velumora::photos
