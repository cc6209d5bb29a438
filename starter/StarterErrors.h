// The starter control's own error numbers. Each number is also the id of its
// text in the module's string table (Vtstarter.rc), so the text of a failure
// is CString::LoadString(number).
#pragma once

#define VTSTARTER_E_READ_BOOT_FILE 304    // "Failed to read boot file"
#define VTSTARTER_E_BOOT_FILE_FORMAT 305  // "Invalid boot file format"
#define VTSTARTER_E_MISSING_SECTION 306   // "Boot file lists a file without a section"
#define VTSTARTER_E_READ_FILE 308         // "Failed to read boot dll"
#define VTSTARTER_E_SIZE_MISMATCH 309     // "Download file size does not match inf file."
#define VTSTARTER_E_VERSION_MISMATCH 310  // "Download version does not match inf file."
#define VTSTARTER_E_STORE 311             // "Failed to store downloaded file", then the system's text
#define VTSTARTER_E_FILE_NAME 312         // "Invalid file name in boot file"
#define VTSTARTER_E_CHECKSUM 313          // "Download does not match its checksum"
#define VTSTARTER_E_HTTP_STATUS 314       // "Server did not return the file", then the status line
#define VTSTARTER_E_LAUNCH 315            // "Failed to open the file to launch"
#define VTSTARTER_E_BOOT_SIGNATURE 316    // "Boot file signature does not match"
// "Boot file release not accepted", then why: a signed boot file's release
// is lower than the highest taken for its URL, or the machine's memory of
// the releases cannot be read or written.
#define VTSTARTER_E_BOOT_RELEASE 317
#define VTSTARTER_E_BOOT_EXPIRED 318    // "Boot file has expired", then its EXPIRES value
#define VTSTARTER_E_SHA256_VALUE 321    // "Invalid SHA256 in boot file", then the entry's name
#define VTSTARTER_E_BOOT_FILE_SIZE 319  // "Boot file is larger than allowed", then the bound
#define VTSTARTER_E_SIGNATURE_SIZE 320  // "Boot file signature is larger than allowed", then the bound
// "Failed to register file", then the entry's name: in a whole-release run,
// after the previous release's files were put back.
#define VTSTARTER_E_REGISTER 322
// "No earlier release to roll back to", then which release the directory
// holds.
#define VTSTARTER_E_NO_PREVIOUS_RELEASE 323
// "Failed to roll back", then why (the directory is busy, a previous copy
// is missing, the release record cannot be read or written).
#define VTSTARTER_E_ROLLBACK 324
