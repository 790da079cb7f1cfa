// The export writer's sample storage is the shared SampleBuffer.
#pragma once

#include "base/sample_buffer.h"

namespace velumora::exporting {

using velumora::SampleBuffer;

}  // namespace velumora::exporting
