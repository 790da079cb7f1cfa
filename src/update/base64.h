// The update checker's own base64 decoder, for the verifying key built into
// the program and the signatures of manifest entries. Stricter than most
// decoders in one way (bits left over at the end must be zero) and looser
// in another ("=" padding is neither required nor counted). Pure; never
// throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velumora::update {

// Standard alphabet (RFC 4648 §4). White space around the text is removed,
// then every "=" at its end; what is left must be alphabet characters only.
// Bits are taken six per character and emitted eight at a time; the bits
// left over must all be zero. None for anything else.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace velumora::update
