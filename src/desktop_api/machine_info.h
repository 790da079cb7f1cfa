// Facts about the machine that the web application sizes its work by.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "platform/machine.h"

namespace velumora::desktop_api {

// What the page is told of the program it runs in, in the init script and
// in the info route: {"arch": "x86_64", "platform": "macos", "version":
// the build's version}. The web application takes the product's desktop
// edition for this pair, so it stays fixed whatever the build runs on.
Json desktop_edition();

// Memory in GiB rounded to one decimal, halves away from zero; absent when
// unknown or 0.
std::optional<double> memory_gib(std::optional<uint64_t> memory_bytes);

// {"cores": online processors (1 when unknown), "gpu": null, "memoryGb": GiB or null}
Json machine_info(const platform::Machine& machine);

}  // namespace velumora::desktop_api
