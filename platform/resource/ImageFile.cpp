/*
 * Extracts the raw resource section from an ELF or PE file without loading it. ReadResourceSection
 * opens the file, confirms it is a regular one and uses its first bytes to choose readElf or
 * readPe. Both fetch headers and tables through FileReader, which refuses ranges outside the file,
 * and check sizes before relying on them. Success returns 0 and fills the output with the bytes,
 * their base address and the directory's offset within them; a failure returns a Win32 error code
 * and leaves the output unchanged.
 */
#include "resource/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "base/UniqueFd.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

namespace vt::rsrc {

namespace {

// These limits bound what a header can make the reader allocate. The section table's size is a
// product of two 16-bit fields and could otherwise approach 4 GiB.
constexpr size_t kMaxSectionTable = 4u << 20;
constexpr size_t kMaxNameTable = 1u << 20;
// A section of this type occupies no bytes in the file, so its offset and size must not be used
// for reading.
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;

// A file read with pread, every range checked against the file's size.
class FileReader {
public:
    // Borrows the descriptor without closing it, so the descriptor must outlive the reader.
    FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* out, size_t length) const {
        // Comparing with the remaining size avoids adding offset and length, which could wrap. In
        // a 100-byte file, offset 90 with length 20 fails because only 10 bytes remain.
        if (offset > size_ || length > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(out);
        // pread may deliver less than asked, so the loop goes on until the range is complete. An
        // error or an early end, as when the file shrank after its size was taken, fails the whole
        // read.
        while (length > 0) {
            ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    std::optional<std::vector<uint8_t>> readVector(uint64_t offset, size_t length) const {
        // Memory is allocated before the range is checked, so callers must bound length first.
        std::vector<uint8_t> v(length);
        if (!read(offset, v.data(), length))
            return std::nullopt;
        return v;
    }

private:
    int fd_;
    uint64_t size_;
};

// Assembles the value byte by byte, which works at any alignment and on any host byte order: the
// bytes 0B 01 give 0x10B.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

DWORD readElf(const FileReader& file, ResourceSection& out) {
    uint8_t header[64];
    // 52 bytes are a complete 32-bit header and already include the class byte, which decides
    // whether the 64-byte form has to be read.
    if (!file.read(0, header, 52))
        return ERROR_BAD_EXE_FORMAT;
    bool is64 = header[4] == 2;
    // Byte 4 is the class, 1 for 32-bit and 2 for 64-bit; byte 5 must be 1, little-endian, since
    // the le helpers decode nothing else.
    if ((header[4] != 1 && !is64) || header[5] != 1)
        return ERROR_BAD_EXE_FORMAT;
    if (is64 && !file.read(0, header, 64))
        return ERROR_BAD_EXE_FORMAT;
    uint64_t shoff = is64 ? le64(header + 0x28) : le32(header + 0x20);
    uint16_t shentsize = le16(header + (is64 ? 0x3A : 0x2E));
    uint16_t shnum = le16(header + (is64 ? 0x3C : 0x30));
    uint16_t shstrndx = le16(header + (is64 ? 0x3E : 0x32));
    size_t minEntry = is64 ? 64 : 40;
    if (shoff == 0 || shnum == 0)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    // Entries may be larger than the standard size but not smaller, or the field reads below would
    // leave the entry. The index check keeps section(shstrndx) inside the table.
    if (shentsize < minEntry || shstrndx >= shnum)
        return ERROR_BAD_EXE_FORMAT;
    size_t tableBytes = static_cast<size_t>(shentsize) * shnum;
    if (tableBytes > kMaxSectionTable)
        return ERROR_BAD_EXE_FORMAT;
    auto table = file.readVector(shoff, tableBytes);
    if (!table)
        return ERROR_BAD_EXE_FORMAT;

    struct Section {
        uint32_t name, type;
        uint64_t offset, size;
    };
    // Steps by the file's own entry size and widens 32-bit fields, so the code below needs no case
    // for the class.
    auto section = [&](size_t i) {
        const uint8_t* s = table->data() + i * shentsize;
        if (is64)
            return Section{le32(s), le32(s + 4), le64(s + 0x18), le64(s + 0x20)};
        return Section{le32(s), le32(s + 4), le32(s + 0x10), le32(s + 0x14)};
    };
    Section names = section(shstrndx);
    if (names.type == kShtNobits || names.size > kMaxNameTable)
        return ERROR_BAD_EXE_FORMAT;
    auto nameBytes = file.readVector(names.offset, static_cast<size_t>(names.size));
    if (!nameBytes)
        return ERROR_BAD_EXE_FORMAT;
    static constexpr char kName[] = ".rsrc";
    for (size_t i = 0; i < shnum; ++i) {
        Section s = section(i);
        // The name offset comes from the file, so six bytes, ".rsrc" plus its zero, must remain
        // before comparing. Including the zero keeps a name like ".rsrc2" from matching.
        if (s.name >= nameBytes->size() || nameBytes->size() - s.name < sizeof kName)
            continue;
        if (std::memcmp(nameBytes->data() + s.name, kName, sizeof kName) != 0)
            continue;
        if (s.type == kShtNobits || s.size == 0)
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        if (s.size > kMaxSectionBytes)
            return ERROR_BAD_EXE_FORMAT;
        auto bytes = file.readVector(s.offset, static_cast<size_t>(s.size));
        if (!bytes)
            return ERROR_BAD_EXE_FORMAT;
        out.bytes = std::move(*bytes);
        // The directory begins at the section's first byte, and addresses in it count from there,
        // so both values are zero.
        out.baseRva = 0;
        out.directoryOffset = 0;
        return 0;
    }
    return ERROR_RESOURCE_DATA_NOT_FOUND;
}

DWORD readPe(const FileReader& file, ResourceSection& out) {
    uint8_t dos[64];
    if (!file.read(0, dos, sizeof dos))
        return ERROR_BAD_EXE_FORMAT;
    uint32_t peOffset = le32(dos + 0x3C);
    uint8_t coff[24];
    if (!file.read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
        return ERROR_BAD_EXE_FORMAT;
    // The 24 bytes are a 4-byte signature and the 20-byte COFF header, hence the 4 in both
    // offsets.
    uint16_t sectionCount = le16(coff + 4 + 2);
    uint16_t optionalSize = le16(coff + 4 + 16);
    // Computed in 64 bits, so a peOffset near the 32-bit maximum can't wrap to a small offset.
    uint64_t optionalAt = uint64_t{peOffset} + 24;
    uint8_t magicBytes[2];
    if (!file.read(optionalAt, magicBytes, 2))
        return ERROR_BAD_EXE_FORMAT;
    uint16_t magic = le16(magicBytes);
    // Offset of the data directory count in the optional header; the 64-bit form has wider fields
    // ahead of it. An unknown magic gives 0 and is rejected.
    size_t countAt = magic == kPe32Magic ? 92 : magic == kPe32PlusMagic ? 108 : 0;
    if (countAt == 0 || optionalSize < countAt + 4)
        return ERROR_BAD_EXE_FORMAT;
    uint8_t countBytes[4];
    if (!file.read(optionalAt + countAt, countBytes, 4))
        return ERROR_BAD_EXE_FORMAT;
    uint32_t dirCount = le32(countBytes);
    // Skips the 4-byte count and two 8-byte entries: 92 + 4 + 16 = 112 for PE32, 128 for PE32+. A
    // header too short for this entry counts as having no resources, not as damaged.
    size_t entryAt = countAt + 4 + 8 * kResourceDirectoryIndex;
    if (dirCount <= kResourceDirectoryIndex || optionalSize < entryAt + 8)
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    uint8_t dirEntry[8];
    if (!file.read(optionalAt + entryAt, dirEntry, 8))
        return ERROR_BAD_EXE_FORMAT;
    uint32_t rva = le32(dirEntry);
    if (rva == 0 || le32(dirEntry + 4) == 0)
        return ERROR_RESOURCE_DATA_NOT_FOUND;

    // Section headers start after the optional header's declared size, not after its standard
    // size. A 16-bit count of 40-byte entries stays below 3 MiB, so no separate limit is needed.
    auto sections = file.readVector(optionalAt + optionalSize, size_t{40} * sectionCount);
    if (!sections)
        return ERROR_BAD_EXE_FORMAT;
    for (size_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = sections->data() + 40 * i;
        uint32_t virtualSize = le32(s + 8), virtualAddress = le32(s + 12);
        uint32_t rawSize = le32(s + 16), rawOffset = le32(s + 20);
        uint64_t span = std::max(virtualSize, rawSize);
        // Finds the section whose address range holds the directory. With virtualAddress 0x3000
        // and span 0x1000, rva 0x3010 matches and yields directory offset 0x10. Testing the lower
        // bound first keeps the subtraction from wrapping.
        if (rva < virtualAddress || rva - virtualAddress >= span)
            continue;
        if (span > kMaxSectionBytes)
            return ERROR_BAD_EXE_FORMAT;
        // The loaded section is its raw data followed by zeros up to its
        // virtual size; the directory may lie in either part.
        uint32_t fromFile = virtualSize != 0 ? std::min(rawSize, virtualSize) : rawSize;
        auto bytes = file.readVector(rawOffset, fromFile);
        if (!bytes)
            return ERROR_BAD_EXE_FORMAT;
        // With raw size 0x1000 and virtual size 0x2000, 0x1000 bytes are read and the rest is
        // zero. With the sizes swapped, again 0x1000 bytes are read, and the raw bytes beyond the
        // virtual size are replaced by zeros.
        bytes->resize(static_cast<size_t>(span), 0);
        out.bytes = std::move(*bytes);
        out.baseRva = virtualAddress;
        out.directoryOffset = rva - virtualAddress;
        return 0;
    }
    // The header names a resource directory but no section contains it, so the file is malformed,
    // not merely without resources.
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

DWORD ReadResourceSection(const std::string& hostPath, ResourceSection& out) {
    // Opened without waiting, so a FIFO cannot block the caller; the open
    // file then says whether it is a regular file.
    UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return Win32ErrorForPath(errno, hostPath);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Win32ErrorFromErrno(errno);
    // A directory can be opened read-only, so it has to be told apart here.
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT;
    FileReader file(fd.get(), static_cast<uint64_t>(st.st_size));
    uint8_t magic[4];
    if (!file.read(0, magic, sizeof magic))
        return ERROR_BAD_EXE_FORMAT;
    // The literal is split because E is a hex digit and would otherwise become part of the \x7f
    // escape.
    if (std::memcmp(magic,
                    "\x7f"
                    "ELF",
                    4) == 0)
        return readElf(file, out);
    if (magic[0] == 'M' && magic[1] == 'Z')
        return readPe(file, out);
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace vt::rsrc
