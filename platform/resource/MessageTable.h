// Platform-internal: reads one message from an RT_MESSAGETABLE resource:
// a count of blocks, each (lowest id, highest id, offset of its first entry),
// and per id an entry of (length, flags, text), where flags 1 marks UTF-16
// text and 0 ANSI text. Bounds-checked; a malformed table finds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/WinTypes.h"

namespace vt::rsrc {

// The text of message id in code page 1252, up to its first zero character.
std::optional<std::string> FindMessage(std::span<const uint8_t> table, DWORD id);

}  // namespace vt::rsrc
