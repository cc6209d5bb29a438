// A scratch directory for one fuzzer process: made on first use under
// /dev/shm (or /tmp), set as the platform root (VT_ROOT) so platform calls
// never touch the user's own root, and removed when the process exits.
// Targets that must hand their input to a reader of files write it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::fuzz {

// The directory's host path, without a trailing slash.
const std::string& ScratchDir();

// Writes size bytes to ScratchDir()/name, replacing the file; returns its
// path. Aborts when the file cannot be written, so a full disk is never
// mistaken for a finding.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace vt::fuzz
