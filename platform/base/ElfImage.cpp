/*
 * Examines an open shared object by reading it, without mapping or running it, and reports the
 * first thing found that would mislead the dynamic loader; an empty result means no step objected.
 * The steps run in a fixed order because they share state: the program headers yield the loadable
 * segments, through which later steps turn virtual addresses into file offsets. The dynamic
 * section then supplies the addresses of the string, symbol, version and relocation tables.
 * Checking the relocations also records what they store in the initialiser arrays, which the
 * following step needs. The section table, if it can be read, serves last as a second opinion on
 * the same addresses.
 */
#include "base/ElfImage.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace vt::host {

namespace {

// Bounds the buffer ProgramHeaders allocates before anything else is known: 512 headers of 56
// bytes are 28672 bytes.
constexpr size_t kMaxProgramHeaders = 512;
// Used to compare a segment's address and file offset modulo a page, since a mapping can only
// place whole pages.
constexpr uint64_t kPageSize = 4096;
// Far beyond any module, small enough that sums of these never overflow.
constexpr uint64_t kMaxImageEnd = uint64_t{1} << 40;
// 64 MiB; a thread-local block is allocated for threads, so a damaged size here would be costly
// rather than merely wrong.
constexpr uint64_t kMaxTlsSize = uint64_t{1} << 26;
// About 16.7 million. It limits the first hashed symbol, the System V chain count and the length
// of the one GNU chain that is read, which is then at most 64 MiB.
constexpr uint64_t kMaxSymbols = uint64_t{1} << 24;
// Version records follow their "next" offsets; a damaged file may chain
// many tiny steps, so their number is bounded as well.
constexpr size_t kMaxVersionRecords = 1u << 16;

#if defined(__x86_64__)
// There is no branch for other processors: without kMachine and kRelocKinds the build stops, and a
// port has to supply both.
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#endif

// How the dynamic loader treats one relocation type.
enum class RelocUse { Relative, Indirect, Symbolic, Tls };
// A width of 0 means the relocation writes nothing, so its r_offset is not checked.
struct RelocKind {
    uint32_t type;
    uint32_t width;  // bytes written at r_offset
    RelocUse use;
};

#if defined(__x86_64__)
// RelocationTable refuses a type that is not listed here, so a new type needs its exact width and
// use. The width decides how many bytes must be writable: a TLS descriptor fills two words, hence
// 16.
constexpr RelocKind kRelocKinds[] = {
    {R_X86_64_NONE, 0, RelocUse::Symbolic},      {R_X86_64_64, 8, RelocUse::Symbolic},
    {R_X86_64_PC32, 4, RelocUse::Symbolic},      {R_X86_64_GLOB_DAT, 8, RelocUse::Symbolic},
    {R_X86_64_JUMP_SLOT, 8, RelocUse::Symbolic}, {R_X86_64_RELATIVE, 8, RelocUse::Relative},
    {R_X86_64_DTPMOD64, 8, RelocUse::Tls},       {R_X86_64_DTPOFF64, 8, RelocUse::Tls},
    {R_X86_64_TPOFF64, 8, RelocUse::Tls},        {R_X86_64_TLSDESC, 16, RelocUse::Tls},
    {R_X86_64_IRELATIVE, 8, RelocUse::Indirect}, {R_X86_64_SIZE32, 4, RelocUse::Symbolic},
    {R_X86_64_SIZE64, 8, RelocUse::Symbolic},
};
#elif defined(__aarch64__)
// The same rules as for x86-64: an unlisted type is refused, and the descriptor entry covers 16
// bytes.
constexpr RelocKind kRelocKinds[] = {
    {R_AARCH64_NONE, 0, RelocUse::Symbolic},     {R_AARCH64_ABS64, 8, RelocUse::Symbolic},
    {R_AARCH64_GLOB_DAT, 8, RelocUse::Symbolic}, {R_AARCH64_JUMP_SLOT, 8, RelocUse::Symbolic},
    {R_AARCH64_RELATIVE, 8, RelocUse::Relative}, {R_AARCH64_TLS_DTPMOD, 8, RelocUse::Tls},
    {R_AARCH64_TLS_DTPREL, 8, RelocUse::Tls},    {R_AARCH64_TLS_TPREL, 8, RelocUse::Tls},
    {R_AARCH64_TLSDESC, 16, RelocUse::Tls},      {R_AARCH64_IRELATIVE, 8, RelocUse::Indirect},
};
#endif

// The dynamic tags the dynamic loader of this system knows. A damaged tag
// becomes an unknown one, which the loader would pass over, dropping what
// the entry said (a table's size, say), so an unknown tag is refused.
bool IsKnownTag(int64_t tag) {
    // Tags are signed, so one whose top bit was flipped is negative and falls outside these
    // ranges. Of the processor-specific tags the first eight from DT_LOPROC are accepted.
    return (tag >= DT_NULL && tag <= DT_RELRENT) || (tag >= DT_GNU_PRELINKED && tag <= DT_SYMINENT) ||
           (tag >= DT_GNU_HASH && tag <= DT_SYMINFO) || tag == DT_VERSYM ||
           (tag >= DT_RELACOUNT && tag <= DT_VERNEEDNUM) || tag == DT_AUXILIARY || tag == DT_FILTER ||
           (tag >= DT_LOPROC && tag < DT_LOPROC + 8);
}

// Tags that may appear more than once; any other tag twice means one of
// the two was something else before the file was damaged.
bool MayRepeat(int64_t tag) {
    return tag == DT_NEEDED || tag == DT_FILTER || tag == DT_AUXILIARY;
}

// Returns null for a type missing from the table; callers must test for that before using the
// kind.
const RelocKind* KindOf(uint32_t type) {
    for (const RelocKind& kind : kRelocKinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

bool IsPowerOfTwo(uint64_t v) {
    // v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero would pass
    // that test too, so it is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

// The values of the dynamic section that the check uses; 0 = absent.
struct Dynamic {
    std::vector<uint64_t> strings;  // string table offsets (needed names, soname, paths)
    // Table positions here and below are virtual addresses as linked, before the loader adds its
    // load address; the sizes are in bytes.
    uint64_t strtab = 0, strsz = 0, symtab = 0, syment = 0, hash = 0, gnuHash = 0;
    uint64_t rela = 0, relasz = 0, relaent = 0, jmprel = 0, pltrelsz = 0, pltrel = 0;
    // rel is kept just so that ReadDynamic can refuse a file that has such a table.
    uint64_t relr = 0, relrsz = 0, relrent = 0, rel = 0;
    uint64_t init = 0, fini = 0, initArray = 0, initArraySz = 0, finiArray = 0, finiArraySz = 0;
    uint64_t preinitArray = 0, preinitArraySz = 0;
    // relacount is a number of entries, not of bytes, and applies to the rela table alone.
    uint64_t versym = 0, verneed = 0, verdef = 0, pltgot = 0, relacount = 0;
    // Set by either DT_TEXTREL or the flag in DT_FLAGS; it allows relocations to write into
    // segments that are not marked writable.
    bool textrel = false;
};

// Holds the state of one check. Run is meant to be called once per object: loads_, needed_ and
// slots_ grow as the steps run and nothing clears them.
class Checker {
public:
    // The descriptor is borrowed and not closed here. The size must be that of the file, as the
    // bounds of every read are measured against it.
    Checker(int fd, uint64_t size) : fd_(fd), size_(size) {}

    std::string Run() {
        // Evaluation stops at the first step that fails, so reason_ describes that one. Moving a
        // step breaks its inputs: Symbols relies on the string table size, Versions on the symbol
        // count, and Initialisers on the slots that Relocations records.
        if (!Header() || !ProgramHeaders() || !ReadDynamic() || !Strings() || !SymbolCount() || !Symbols() ||
            !Versions() || !Relocations() || !Initialisers() || !Sections()) {
            return reason_;
        }
        return {};
    }

private:
    // Returns false so that a step can store its reason and give up in one statement.
    bool Fail(const char* reason) {
        reason_ = reason;
        return false;
    }

    bool Read(uint64_t offset, void* out, uint64_t length) const {
        // Comparing with size_ - offset avoids a sum that could wrap. In a file of 1000 bytes,
        // offset 100 with length 2^64 - 50 would add up to 50 and look fine; here the length
        // exceeds 900 and is refused.
        if (offset > size_ || length > size_ - offset) {
            return false;
        }
        auto* p = static_cast<unsigned char*>(out);
        while (length > 0) {
            // pread leaves the descriptor's file position alone and may deliver fewer bytes than
            // asked, so the loop goes on until the length is used up.
            const ssize_t n = pread(fd_, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;  // also a file that shrank meanwhile
            }
            p += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
        }
        return true;
    }

    // The loadable segment whose memory holds [vaddr, vaddr + length).
    const Elf64_Phdr* SegmentOf(uint64_t vaddr, uint64_t length) const {
        for (const Elf64_Phdr& load : loads_) {
            // The length is compared first so that p_memsz - length cannot wrap. For a segment at
            // 0x1000 of 0x500 bytes, 8 bytes at 0x14f8 fit and at 0x14f9 do not. Length 0 also
            // accepts 0x1500, the address just past the end, which Symbols relies on.
            if (vaddr >= load.p_vaddr && length <= load.p_memsz &&
                vaddr - load.p_vaddr <= load.p_memsz - length) {
                return &load;
            }
        }
        return nullptr;
    }

    // The file offset of [vaddr, vaddr + length) when the range lies in the
    // part of one loadable segment that comes from the file.
    std::optional<uint64_t> FileOffsetOf(uint64_t vaddr, uint64_t length) const {
        // Measures against p_filesz, not p_memsz, so zero-filled memory behind the file part gives
        // nullopt. With p_vaddr 0x3000 and p_offset 0x2000, address 0x3010 becomes offset 0x2010.
        // ProgramHeaders has already placed each file part inside the file.
        for (const Elf64_Phdr& load : loads_) {
            if (vaddr >= load.p_vaddr && length <= load.p_filesz &&
                vaddr - load.p_vaddr <= load.p_filesz - length) {
                return load.p_offset + (vaddr - load.p_vaddr);
            }
        }
        return std::nullopt;
    }

    bool InFile(uint64_t vaddr, uint64_t length) const { return FileOffsetOf(vaddr, length).has_value(); }

    bool IsCode(uint64_t vaddr) const {
        // Asks for one byte rather than none, so the address just past the end of an executable
        // segment does not count as code.
        const Elf64_Phdr* segment = SegmentOf(vaddr, 1);
        return segment != nullptr && (segment->p_flags & PF_X) != 0;
    }

    // count objects of T at vaddr, read from the file.
    template <class T>
    bool ReadArray(uint64_t vaddr, uint64_t count, std::vector<T>& out) const {
        // Dividing keeps count * sizeof(T) from overflowing and limits the allocation to the
        // file's size. Without it, 2^61 objects of 8 bytes would multiply to 0 and pass the range
        // check. A count of 0 succeeds with an empty vector if the address lies in a segment's
        // file part.
        if (count > size_ / sizeof(T)) {
            return false;
        }
        const auto offset = FileOffsetOf(vaddr, count * sizeof(T));
        if (!offset) {
            return false;
        }
        out.resize(count);
        return Read(*offset, out.data(), count * sizeof(T));
    }

    // T may be an array type, as with the hash table heads; sizeof(T) then covers the whole array.
    template <class T>
    bool ReadOne(uint64_t vaddr, T& out) const {
        const auto offset = FileOffsetOf(vaddr, sizeof(T));
        return offset && Read(*offset, &out, sizeof(T));
    }

    bool Header() {
        if (!Read(0, &header_, sizeof header_) || std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0) {
            return Fail("no ELF header");
        }
        // The structures are read straight into memory without swapping bytes, which works just
        // for this class and byte order. ET_DYN rules out executables linked to a fixed address.
        if (header_.e_ident[EI_CLASS] != ELFCLASS64 || header_.e_ident[EI_DATA] != ELFDATA2LSB ||
            header_.e_ident[EI_VERSION] != EV_CURRENT || header_.e_version != EV_CURRENT ||
            header_.e_type != ET_DYN || header_.e_machine != kMachine) {
            return Fail("not a shared object of this machine");
        }
        // Entry sizes must equal the structures, because the headers are read as one array of
        // Elf64_Phdr.
        if (header_.e_ehsize != sizeof(Elf64_Ehdr) || header_.e_phentsize != sizeof(Elf64_Phdr) ||
            header_.e_phnum == 0 || header_.e_phnum > kMaxProgramHeaders) {
            return Fail("bad header sizes");
        }
        return true;
    }

    // Goes over the headers twice. The other segments are looked up through loads_, and a PT_PHDR,
    // for one, usually stands before the loadable segments in the table, so loads_ must be
    // complete first.
    bool ProgramHeaders() {
        std::vector<Elf64_Phdr> headers(header_.e_phnum);
        if (!Read(header_.e_phoff, headers.data(), headers.size() * sizeof(Elf64_Phdr))) {
            return Fail("program headers past the end of the file");
        }
        for (const Elf64_Phdr& ph : headers) {
            if (ph.p_type != PT_LOAD) {
                continue;
            }
            // The offset is compared before it is subtracted from the file size. Memory may exceed
            // the file part, the rest being zero-filled, but not the reverse.
            if (ph.p_filesz > ph.p_memsz || ph.p_offset > size_ || ph.p_filesz > size_ - ph.p_offset) {
                return Fail("a loadable segment lies past the end of the file");
            }
            // The end must stay below 2^40. The unsigned difference of address and offset may
            // wrap, yet the remainder stays right because 2^64 is a multiple of 4096: 0x1000 -
            // 0x2000 still gives 0. An alignment of 0 or 1 means none is asked for.
            if (ph.p_vaddr >= kMaxImageEnd || ph.p_memsz >= kMaxImageEnd - ph.p_vaddr ||
                (ph.p_vaddr - ph.p_offset) % kPageSize != 0 ||
                (ph.p_align > 1 && !IsPowerOfTwo(ph.p_align))) {
                return Fail("a loadable segment with a bad address or alignment");
            }
            // The dynamic loader maps them in this order; one may not reach
            // into the next.
            if (!loads_.empty() && ph.p_vaddr < loads_.back().p_vaddr + loads_.back().p_memsz) {
                return Fail("loadable segments overlap or are out of order");
            }
            loads_.push_back(ph);
        }
        if (loads_.empty()) {
            return Fail("no loadable segment");
        }
        // The segments are in ascending order without overlap, so the last one ends highest.
        imageEnd_ = loads_.back().p_vaddr + loads_.back().p_memsz;
        for (const Elf64_Phdr& ph : headers) {
            if (!SegmentHeader(ph)) {
                return false;
            }
        }
        if (!hasDynamic_) {
            return Fail("no dynamic segment");
        }
        return true;
    }

    // The segments other than PT_LOAD that the dynamic loader (or the
    // unwinder, through dl_iterate_phdr) reads from memory.
    bool SegmentHeader(const Elf64_Phdr& ph) {
        switch (ph.p_type) {
            case PT_DYNAMIC:
                // A second dynamic segment is refused as well, since it would be unclear which one
                // counts. The segment needs room for at least one entry.
                if (hasDynamic_ || ph.p_filesz < sizeof(Elf64_Dyn) || !InFile(ph.p_vaddr, ph.p_filesz)) {
                    return Fail("the dynamic segment lies outside the loaded file");
                }
                hasDynamic_ = true;
                dynamic_ = ph;
                return true;
            case PT_TLS:
                // The file part holds the initial values and the rest of the block starts as
                // zeros, so the file part alone has to be found in the file. An empty one needs no
                // valid address.
                if (ph.p_filesz > ph.p_memsz || ph.p_memsz > kMaxTlsSize ||
                    (ph.p_align > 1 && !IsPowerOfTwo(ph.p_align)) ||
                    (ph.p_filesz > 0 && !InFile(ph.p_vaddr, ph.p_filesz))) {
                    return Fail("a bad thread-local segment");
                }
                // RelocationTable needs this to judge thread-local relocations that name no
                // symbol.
                hasTls_ = true;
                return true;
            case PT_NOTE:
            case PT_GNU_PROPERTY:
                return Notes(ph);
            case PT_PHDR:
                // The address must lead back to the very offset the ELF header gives. An address
                // outside the file part yields nullopt, which compares unequal to any offset and
                // so fails too.
                if (ph.p_memsz < header_.e_phnum * sizeof(Elf64_Phdr) ||
                    FileOffsetOf(ph.p_vaddr, header_.e_phnum * sizeof(Elf64_Phdr)) != header_.e_phoff) {
                    return Fail("the program header segment does not hold the program headers");
                }
                return true;
            case PT_GNU_RELRO:
                // Looks at memory size, as this range is protected after relocation and need not
                // come from the file.
                if (SegmentOf(ph.p_vaddr, ph.p_memsz) == nullptr) {
                    return Fail("the read-only-after-relocation segment lies outside the image");
                }
                return true;
            case PT_GNU_EH_FRAME:
                if (!InFile(ph.p_vaddr, ph.p_filesz)) {
                    return Fail("the unwind table lies outside the loaded file");
                }
                return true;
            default:
                return true;
        }
    }

    bool Notes(const Elf64_Phdr& ph) {
        std::vector<unsigned char> bytes;
        // Takes the larger of the two sizes, so a note segment that claims more memory than file
        // bytes must still be backed by the file throughout.
        if (!ReadArray(ph.p_vaddr, std::max(ph.p_filesz, ph.p_memsz), bytes)) {
            return Fail("a note segment lies outside the loaded file");
        }
        const uint64_t align = ph.p_align == 8 ? 8 : 4;
        uint64_t at = 0;
        // The position never passes the end, because each advance is checked first, so the
        // subtraction cannot wrap. A remainder shorter than a note header is ignored.
        while (bytes.size() - at >= sizeof(Elf64_Nhdr)) {
            Elf64_Nhdr note{};
            std::memcpy(&note, bytes.data() + at, sizeof note);
            at += sizeof note;
            const uint64_t name = (uint64_t{note.n_namesz} + align - 1) / align * align;
            const uint64_t desc = (uint64_t{note.n_descsz} + align - 1) / align * align;
            if (name > bytes.size() - at || desc > bytes.size() - at - name) {
                return Fail("a note runs past its segment");
            }
            at += name + desc;
        }
        return true;
    }

    // Records one entry of the dynamic section.
    void Take(int64_t tag, uint64_t value) {
        struct Field {
            int64_t tag;
            uint64_t Dynamic::*field;
        };
        // Pairs a tag with the member that receives its value. A tag added here should also get a
        // range or size check in a later step, as Take stores the value untested.
        static constexpr Field kFields[] = {
            {DT_STRTAB, &Dynamic::strtab},
            {DT_STRSZ, &Dynamic::strsz},
            {DT_SYMTAB, &Dynamic::symtab},
            {DT_SYMENT, &Dynamic::syment},
            {DT_HASH, &Dynamic::hash},
            {DT_GNU_HASH, &Dynamic::gnuHash},
            {DT_RELA, &Dynamic::rela},
            {DT_RELASZ, &Dynamic::relasz},
            {DT_RELAENT, &Dynamic::relaent},
            {DT_REL, &Dynamic::rel},
            {DT_JMPREL, &Dynamic::jmprel},
            {DT_PLTRELSZ, &Dynamic::pltrelsz},
            {DT_PLTREL, &Dynamic::pltrel},
            {DT_RELR, &Dynamic::relr},
            {DT_RELRSZ, &Dynamic::relrsz},
            {DT_RELRENT, &Dynamic::relrent},
            {DT_INIT, &Dynamic::init},
            {DT_FINI, &Dynamic::fini},
            {DT_INIT_ARRAY, &Dynamic::initArray},
            {DT_INIT_ARRAYSZ, &Dynamic::initArraySz},
            {DT_FINI_ARRAY, &Dynamic::finiArray},
            {DT_FINI_ARRAYSZ, &Dynamic::finiArraySz},
            {DT_PREINIT_ARRAY, &Dynamic::preinitArray},
            {DT_PREINIT_ARRAYSZ, &Dynamic::preinitArraySz},
            {DT_VERSYM, &Dynamic::versym},
            {DT_VERNEED, &Dynamic::verneed},
            {DT_VERDEF, &Dynamic::verdef},
            {DT_PLTGOT, &Dynamic::pltgot},
            {DT_RELACOUNT, &Dynamic::relacount},
        };
        switch (tag) {
            case DT_NEEDED:
                // Kept twice: in strings for the bounds check in Strings, and in needed_ for
                // matching the version records against the needed files.
                needed_.push_back(value);
                dyn_.strings.push_back(value);
                return;
            case DT_SONAME:
            case DT_RPATH:
            case DT_RUNPATH:
            case DT_AUXILIARY:
            case DT_FILTER:
            case DT_AUDIT:
            case DT_DEPAUDIT:
                dyn_.strings.push_back(value);
                return;
            case DT_TEXTREL:
                dyn_.textrel = true;
                return;
            case DT_FLAGS:
                // Combined with the earlier value so that flags without DF_TEXTREL do not undo a
                // DT_TEXTREL entry read before.
                dyn_.textrel = dyn_.textrel || (value & DF_TEXTREL) != 0;
                return;
            default:
                for (const Field& f : kFields) {
                    if (f.tag == tag) {
                        dyn_.*f.field = value;
                    }
                }
        }
    }

    // Collects the entries first and judges them afterwards, since the tags may come in any order
    // and a table can precede its size.
    bool ReadDynamic() {
        std::vector<Elf64_Dyn> entries;
        if (!ReadArray(dynamic_.p_vaddr, dynamic_.p_filesz / sizeof(Elf64_Dyn), entries)) {
            return Fail("the dynamic segment lies outside the loaded file");
        }
        bool ended = false;
        // Holds at most one entry per accepted tag, so searching it linearly stays cheap.
        std::vector<int64_t> seen;
        for (const Elf64_Dyn& entry : entries) {
            if (!IsKnownTag(entry.d_tag)) {
                return Fail("an unknown dynamic tag");
            }
            if (entry.d_tag != DT_NULL && !MayRepeat(entry.d_tag)) {
                if (std::find(seen.begin(), seen.end(), entry.d_tag) != seen.end()) {
                    return Fail("a dynamic tag given twice");
                }
                seen.push_back(entry.d_tag);
            }
            // Whatever follows the first DT_NULL is padding and is not looked at, even if its tags
            // are unknown.
            if (entry.d_tag == DT_NULL) {
                ended = true;
                break;
            }
            Take(entry.d_tag, entry.d_un.d_val);
        }
        if (!ended) {
            return Fail("the dynamic section has no end");
        }
        const Dynamic& d = dyn_;
        if (d.strtab == 0 || d.symtab == 0 || (d.hash == 0 && d.gnuHash == 0)) {
            return Fail("no string, symbol or hash table");
        }
        // A table without its size (or a size without its table) would be
        // skipped by the dynamic loader, leaving its relocations undone.
        if ((d.rela == 0) != (d.relasz == 0) || (d.jmprel == 0) != (d.pltrelsz == 0) ||
            (d.relr == 0) != (d.relrsz == 0) || (d.initArray == 0) != (d.initArraySz == 0) ||
            (d.finiArray == 0) != (d.finiArraySz == 0) || (d.preinitArray == 0) != (d.preinitArraySz == 0)) {
            return Fail("a table without its size");
        }
        // The symbol entry size may be missing, but a relocation table must state its own. Tables
        // are later read as arrays of these structures, so another size would misplace each entry
        // after the first. Both supported processors use relocations with explicit addends, hence
        // no DT_REL.
        if ((d.syment != 0 && d.syment != sizeof(Elf64_Sym)) ||
            (d.rela != 0 && d.relaent != sizeof(Elf64_Rela)) ||
            (d.relr != 0 && d.relrent != sizeof(Elf64_Relr)) || (d.jmprel != 0 && d.pltrel != DT_RELA) ||
            d.rel != 0) {
            return Fail("relocation or symbol entries of a foreign size");
        }
        if (d.pltgot != 0) {
            // The first three words, 24 bytes, are reserved, and the loader stores its own
            // pointers among them for lazy binding, so they must be writable.
            const Elf64_Phdr* got = SegmentOf(d.pltgot, 3 * sizeof(uint64_t));
            if (got == nullptr || (got->p_flags & PF_W) == 0) {
                return Fail("the procedure linkage table lies outside the writable image");
            }
        }
        return true;
    }

    // Every string anyone reads ends inside the string table: its last byte
    // is a zero, and every offset lies before it.
    bool Strings() {
        // An empty table is refused here, before back() is called on it below.
        if (dyn_.strsz == 0 || !InFile(dyn_.strtab, dyn_.strsz)) {
            return Fail("the string table lies outside the loaded file");
        }
        if (!ReadArray(dyn_.strtab, dyn_.strsz, strtab_) || strtab_.back() != 0) {
            return Fail("the string table does not end with a zero");
        }
        for (uint64_t offset : dyn_.strings) {
            if (offset >= dyn_.strsz) {
                return Fail("a name lies outside the string table");
            }
        }
        return true;
    }

    // Meaningful once Strings has passed: the final zero then guarantees that a string starting at
    // an accepted offset ends inside the table.
    bool IsString(uint64_t offset) const { return offset < dyn_.strsz; }

    // The dynamic section gives no size for the symbol table, so the count comes from the hash
    // tables. With both kinds present they must agree; otherwise the one present decides.
    // Relocations and versions are bounded by this count.
    bool SymbolCount() {
        uint64_t count = 0;
        if (dyn_.gnuHash != 0 && !GnuHashCount(count)) {
            return false;
        }
        if (dyn_.hash != 0) {
            uint64_t chains = 0;
            if (!HashCount(chains)) {
                return false;
            }
            if (dyn_.gnuHash != 0 && chains != count) {
                return Fail("the two hash tables disagree");
            }
            count = chains;
        }
        symbolCount_ = count;
        if (!ReadArray(dyn_.symtab, symbolCount_, symbols_)) {
            return Fail("the symbol table lies outside the loaded file");
        }
        return true;
    }

    // The symbol count a GNU hash table implies, its buckets and chains all
    // inside the file and every chain ending.
    bool GnuHashCount(uint64_t& count) {
        uint32_t head[4] = {};  // buckets, first hashed symbol, bloom words, bloom shift
        if (!ReadOne(dyn_.gnuHash, head)) {
            return Fail("the hash table lies outside the loaded file");
        }
        const uint64_t buckets = head[0], symOffset = head[1], bloomWords = head[2];
        // A lookup takes the hash modulo the bucket count, masks with the number of bloom words
        // minus one, and shifts by the bloom shift. So the first must not be 0, the second must be
        // a power of two, and the third must stay below 64.
        if (buckets == 0 || !IsPowerOfTwo(bloomWords) || head[3] >= 64 || symOffset > kMaxSymbols) {
            return Fail("a bad hash table");
        }
        const uint64_t bucketsAt = dyn_.gnuHash + sizeof head + bloomWords * sizeof(uint64_t);
        std::vector<uint32_t> bucket;
        // The bloom words are not read; comparing their number with the file size rejects absurd
        // values, and the bucket array behind them must still lie in the file.
        if (bloomWords > size_ || !ReadArray(bucketsAt, buckets, bucket)) {
            return Fail("the hash table lies outside the loaded file");
        }
        const uint64_t chainsAt = bucketsAt + buckets * sizeof(uint32_t);
        uint64_t highest = 0;
        for (uint32_t first : bucket) {
            // Zero marks an empty bucket. Any other value is a symbol index, and one below
            // symOffset would make the chain position, first - symOffset, negative.
            if (first != 0 && first < symOffset) {
                return Fail("a bad hash table");
            }
            highest = std::max<uint64_t>(highest, first);
        }
        // Symbols before symOffset are not hashed, so they are the whole count when all buckets
        // are empty.
        count = symOffset;
        if (highest == 0) {
            return true;
        }
        // Every chain ends at or before the end of the one that starts
        // last, so that one bounds them all. It is read in one piece, up to
        // the end of the segment's file part at the most.
        const uint64_t lastChain = chainsAt + (highest - symOffset) * sizeof(uint32_t);
        // SegmentOf goes by memory size, so the file part is tested separately; the chain could
        // otherwise begin in the zero-filled tail, and the subtraction for room would wrap.
        const Elf64_Phdr* segment = SegmentOf(lastChain, sizeof(uint32_t));
        if (segment == nullptr || lastChain - segment->p_vaddr >= segment->p_filesz) {
            return Fail("a hash chain runs out of the loaded file");
        }
        const uint64_t room = (segment->p_filesz - (lastChain - segment->p_vaddr)) / sizeof(uint32_t);
        std::vector<uint32_t> chain;
        if (!ReadArray(lastChain, std::min(room, kMaxSymbols), chain)) {
            return Fail("a hash chain runs out of the loaded file");
        }
        for (size_t i = 0; i < chain.size(); ++i) {
            // The lowest bit of a chain word marks the end of that chain. With the last chain
            // starting at symbol 9 and the bit set in its third word, i is 2 and the symbols run
            // up to 11, so the count is 9 + 2 + 1 = 12.
            if ((chain[i] & 1) != 0) {
                count = highest + i + 1;
                return true;
            }
        }
        return Fail("a hash chain runs out of the loaded file");
    }

    // The symbol count of a System V hash table, whose chains must end
    // without a cycle.
    bool HashCount(uint64_t& count) {
        // The two words are the numbers of buckets and chains. There is one chain entry per
        // symbol, so the second is the symbol count.
        uint32_t head[2] = {};
        if (!ReadOne(dyn_.hash, head) || head[0] == 0 || head[1] > kMaxSymbols) {
            return Fail("a bad hash table");
        }
        std::vector<uint32_t> table;
        // Buckets and chains are read as one array: the successor of symbol i is at index head[0]
        // + i.
        if (!ReadArray(dyn_.hash + sizeof head, uint64_t{head[0]} + head[1], table)) {
            return Fail("the hash table lies outside the loaded file");
        }
        const uint32_t chains = head[1];
        std::vector<bool> seen(chains, false);
        for (uint32_t b = 0; b < head[0]; ++b) {
            // The body checks i before the loop step uses it as an index. seen is shared by all
            // buckets, so a symbol reached twice is refused whether by a cycle or by two chains
            // that merge, and the walk takes at most one step per symbol.
            for (uint32_t i = table[b]; i != STN_UNDEF; i = table[head[0] + i]) {
                if (i >= chains || seen[i]) {
                    return Fail("a bad hash chain");
                }
                seen[i] = true;
            }
        }
        count = chains;
        return true;
    }

    bool Symbols() {
        // Entry 0 is the reserved null symbol and has nothing to check.
        for (size_t i = 1; i < symbols_.size(); ++i) {
            const Elf64_Sym& sym = symbols_[i];
            if (!IsString(sym.st_name)) {
                return Fail("a symbol name lies outside the string table");
            }
            const unsigned type = ELF64_ST_TYPE(sym.st_info);
            // These values are not addresses in this image: an undefined symbol has none here, an
            // absolute one is not relocated, and a thread-local one is an offset in its block.
            // Their names have been checked by now.
            if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS || type == STT_TLS) {
                continue;
            }
            // Length 0 lets a symbol sit exactly at the end of a segment, as markers for the end
            // of data do.
            if (SegmentOf(sym.st_value, 0) == nullptr && sym.st_value != imageEnd_) {
                return Fail("a symbol lies outside the image");
            }
            // An indirect function's resolver runs while the object loads.
            if ((type == STT_FUNC || type == STT_GNU_IFUNC) && !IsCode(sym.st_value)) {
                return Fail("a function lies outside the code");
            }
        }
        return true;
    }

    // The version tables: every record inside the file, every name inside
    // the string table, and every symbol's version index one the tables
    // define (the dynamic loader indexes an array of that size with it).
    bool Versions() {
        // Indexes 0 (local) and 1 (global) are reserved and valid without a record, so the highest
        // starts at 1.
        uint64_t highest = 1;
        if (dyn_.verneed != 0 && !Needed(highest)) {
            return false;
        }
        if (dyn_.verdef != 0 && !Defined(highest)) {
            return false;
        }
        if (dyn_.versym == 0) {
            return true;
        }
        if (dyn_.verneed == 0 && dyn_.verdef == 0) {
            return Fail("symbol versions without version tables");
        }
        std::vector<Elf64_Half> versions;
        if (!ReadArray(dyn_.versym, symbolCount_, versions)) {
            return Fail("the symbol versions lie outside the loaded file");
        }
        for (Elf64_Half v : versions) {
            // The top bit only marks the symbol as hidden and is masked off: 0x8003 means version
            // 3.
            if ((v & 0x7fff) > highest) {
                return Fail("a symbol names a version that is not defined");
            }
        }
        return true;
    }

    // The dynamic loader follows the "next" offsets to the end of each
    // chain (the counts are not used), and looks each needed file up among
    // the objects this one needs.
    bool Needed(uint64_t& highest) {
        uint64_t at = dyn_.verneed;
        // Counts outer and inner records together, so the limit covers the whole walk. The offsets
        // are unsigned 32-bit values, so positions only move forward and, with at most 65536
        // steps, cannot wrap around 64 bits.
        size_t records = 0;
        for (;;) {
            Elf64_Verneed need{};
            if (++records > kMaxVersionRecords || !ReadOne(at, need) || need.vn_version != VER_NEED_CURRENT ||
                !IsNeededName(need.vn_file)) {
                return Fail("a bad version need record");
            }
            // vn_aux counts from the outer record, while vna_next counts from the current inner
            // one. A vn_aux that leads out of the file is caught when the entry is read.
            for (uint64_t auxAt = at + need.vn_aux;;) {
                Elf64_Vernaux entry{};
                if (++records > kMaxVersionRecords || !ReadOne(auxAt, entry) || !IsString(entry.vna_name)) {
                    return Fail("a bad version need record");
                }
                highest = std::max<uint64_t>(highest, entry.vna_other & 0x7fff);
                if (entry.vna_next == 0) {
                    break;
                }
                auxAt += entry.vna_next;
            }
            if (need.vn_next == 0) {
                return true;
            }
            at += need.vn_next;
        }
    }

    // Reads just the first auxiliary record of each definition: that one carries the version's own
    // name, while later ones name its parents. Like Needed, it raises highest for the test of the
    // symbol versions.
    bool Defined(uint64_t& highest) {
        uint64_t at = dyn_.verdef;
        for (size_t records = 1;; ++records) {
            Elf64_Verdef def{};
            Elf64_Verdaux aux{};
            if (records > kMaxVersionRecords || !ReadOne(at, def) || def.vd_version != VER_DEF_CURRENT ||
                !ReadOne(at + def.vd_aux, aux) || !IsString(aux.vda_name)) {
                return Fail("a bad version definition record");
            }
            highest = std::max<uint64_t>(highest, def.vd_ndx & 0x7fff);
            if (def.vd_next == 0) {
                return true;
            }
            at += def.vd_next;
        }
    }

    // The view is measured up to the next zero byte, so the offset must have passed IsString
    // first.
    std::string_view StringAt(uint64_t offset) const { return std::string_view(strtab_.data() + offset); }

    bool IsNeededName(uint64_t offset) const {
        if (!IsString(offset)) {
            return false;
        }
        // Compares the text rather than the offsets, as the same name may be stored at two places
        // in the table. The needed_ offsets were checked in Strings.
        return std::any_of(needed_.begin(), needed_.end(),
                           [&](uint64_t n) { return StringAt(n) == StringAt(offset); });
    }

    bool Relocations() {
        // The count of leading relative entries belongs to the first table; the linkage table gets
        // 0. Both fill slots_ in passing.
        if (!RelocationTable(dyn_.rela, dyn_.relasz, dyn_.relacount) ||
            !RelocationTable(dyn_.jmprel, dyn_.pltrelsz, 0)) {
            return false;
        }
        return RelativeTable();
    }

    // The full width must lie in the memory of one segment, and zero-filled memory is allowed.
    // textrel lifts the demand for a writable segment, not the one for a mapped address.
    bool IsWritable(uint64_t vaddr, uint64_t width) const {
        const Elf64_Phdr* segment = SegmentOf(vaddr, width);
        return segment != nullptr && (dyn_.textrel || (segment->p_flags & PF_W) != 0);
    }

    // relative: how many entries at the start the dynamic loader applies as
    // relative relocations without looking at their type.
    bool RelocationTable(uint64_t at, uint64_t bytes, uint64_t relative) {
        // ReadDynamic has made sure that address and size are both given or both absent, so this
        // skips an absent table and not a half-described one.
        if (at == 0 || bytes == 0) {
            return true;
        }
        std::vector<Elf64_Rela> table;
        if (bytes % sizeof(Elf64_Rela) != 0 || !ReadArray(at, bytes / sizeof(Elf64_Rela), table)) {
            return Fail("a relocation table lies outside the loaded file");
        }
        if (relative > table.size()) {
            return Fail("more relative relocations than relocations");
        }
        for (size_t i = 0; i < table.size(); ++i) {
            const Elf64_Rela& r = table[i];
            const RelocKind* kind = KindOf(ELF64_R_TYPE(r.r_info));
            // Stands before the general test for unknown types, so a null kind must be handled
            // here as well.
            if (i < relative && (kind == nullptr || kind->use != RelocUse::Relative)) {
                return Fail("a relocation counted as relative is not");
            }
            const uint64_t symbol = ELF64_R_SYM(r.r_info);
            if (kind == nullptr) {
                return Fail("a relocation of an unknown type");
            }
            if (kind->width != 0 && !IsWritable(r.r_offset, kind->width)) {
                return Fail("a relocation writes outside the writable image");
            }
            // Symbol 0 means no symbol and stays allowed even when the count is 0, hence the
            // minimum of 1.
            if (symbol >= std::max<uint64_t>(symbolCount_, 1)) {
                return Fail("a relocation names a symbol past the symbol table");
            }
            const auto addend = static_cast<uint64_t>(r.r_addend);
            switch (kind->use) {
                case RelocUse::Relative:
                    // For a relative relocation the addend is the target address before loading. A
                    // negative one turns into a huge unsigned value and is refused; the image's
                    // end itself is allowed, as pointers just past the data are common.
                    if (addend > imageEnd_) {
                        return Fail("a relocation points outside the image");
                    }
                    break;
                case RelocUse::Indirect:
                    // The addend is the address of a resolver that the loader calls, so it must be
                    // executable and not merely inside the image.
                    if (!IsCode(addend)) {
                        return Fail("an indirect function outside the code");
                    }
                    break;
                case RelocUse::Tls:
                    // Without a symbol the relocation refers to this object's own thread-local
                    // block, which must then exist. A named symbol may belong to another object.
                    if (symbol == 0 && !hasTls_) {
                        return Fail("a thread-local relocation without thread-local data");
                    }
                    break;
                case RelocUse::Symbolic:
                    break;
            }
            // Tells the initialiser check what this relocation leaves at its target: the addend
            // itself for a relative one, otherwise the symbol's value plus addend, or nothing
            // known when the symbol is defined elsewhere.
            NoteArraySlot(r.r_offset, kind->use == RelocUse::Relative ? std::optional<uint64_t>(addend)
                                                                      : SymbolValue(symbol, addend));
        }
        return true;
    }

    // What a symbolic relocation stores when the symbol is defined here;
    // nullopt when another object defines it.
    std::optional<uint64_t> SymbolValue(uint64_t symbol, uint64_t addend) const {
        if (symbol == 0 || symbol >= symbols_.size() || symbols_[symbol].st_shndx == SHN_UNDEF) {
            return std::nullopt;
        }
        return symbols_[symbol].st_value + addend;
    }

    // A compact table of relative relocations: an even entry is an address,
    // an odd entry a bitmap of the 63 words after the last address.
    bool RelativeTable() {
        if (dyn_.relr == 0 || dyn_.relrsz == 0) {
            return true;
        }
        std::vector<Elf64_Relr> table;
        if (dyn_.relrsz % sizeof(Elf64_Relr) != 0 ||
            !ReadArray(dyn_.relr, dyn_.relrsz / sizeof(Elf64_Relr), table)) {
            return Fail("a relocation table lies outside the loaded file");
        }
        uint64_t base = 0;
        bool haveBase = false;
        for (Elf64_Relr entry : table) {
            if ((entry & 1) == 0) {
                if (!IsWritable(entry, 8)) {
                    return Fail("a relocation writes outside the writable image");
                }
                AddRelrSlot(entry);
                base = entry + 8;
                haveBase = true;
                continue;
            }
            // A bitmap counts from the last address, so one at the start of the table has nothing
            // to refer to.
            if (!haveBase) {
                return Fail("a relocation bitmap without an address");
            }
            // Bit 0 only marks the entry as a bitmap; bit n stands for word n - 1 after base.
            // After address 0x3de0 the base is 0x3de8, so entry 0xb, with bits 1 and 3 set,
            // relocates 0x3de8 and 0x3df8.
            for (unsigned bit = 1; bit < 64; ++bit) {
                if (((entry >> bit) & 1) != 0) {
                    const uint64_t slot = base + (bit - 1) * 8;
                    if (!IsWritable(slot, 8)) {
                        return Fail("a relocation writes outside the writable image");
                    }
                    AddRelrSlot(slot);
                }
            }
            // Advances past all 63 words whether their bits were set or not, so a following bitmap
            // continues where this one ended: 0x3de8 becomes 0x3fe0.
            base += 63 * 8;
        }
        return true;
    }

    // An absent array has address 0 and matches nothing; the address just past an array's end is
    // not part of it.
    bool InArrays(uint64_t vaddr) const {
        const auto in = [vaddr](uint64_t at, uint64_t bytes) {
            return at != 0 && vaddr >= at && vaddr - at < bytes;
        };
        return in(dyn_.initArray, dyn_.initArraySz) || in(dyn_.finiArray, dyn_.finiArraySz) ||
               in(dyn_.preinitArray, dyn_.preinitArraySz);
    }

    // Keeps only the targets inside the three arrays, so slots_ stays small even if the relocation
    // tables are long.
    void NoteArraySlot(uint64_t vaddr, std::optional<uint64_t> value) {
        if (InArrays(vaddr)) {
            slots_.push_back({vaddr, value.value_or(kExternal)});
        }
    }

    // Compact relocations carry no addend; the target address is the word already stored at the
    // slot, so it is read from the file. Where that fails 0 is recorded, and Initialisers
    // separately demands that the arrays lie in the file part.
    void AddRelrSlot(uint64_t vaddr) {
        if (!InArrays(vaddr)) {
            return;
        }
        uint64_t value = 0;
        slots_.push_back({vaddr, ReadOne(vaddr, value) ? value : 0});
    }

    // The initialiser and finaliser arrays are called entry by entry; each
    // entry is set by a relocation and points into the code.
    bool Initialisers() {
        if ((dyn_.init != 0 && !IsCode(dyn_.init)) || (dyn_.fini != 0 && !IsCode(dyn_.fini))) {
            return Fail("an initialiser lies outside the code");
        }
        const struct {
            uint64_t at, bytes;
        } arrays[] = {{dyn_.initArray, dyn_.initArraySz},
                      {dyn_.finiArray, dyn_.finiArraySz},
                      {dyn_.preinitArray, dyn_.preinitArraySz}};
        for (const auto& array : arrays) {
            if (array.at == 0 || array.bytes == 0) {
                continue;
            }
            // Entries are 8-byte pointers, so a size that is not a multiple of 8 would leave a
            // partial one at the end.
            if (array.bytes % 8 != 0 || !InFile(array.at, array.bytes)) {
                return Fail("an initialiser array lies outside the loaded file");
            }
            for (uint64_t slot = array.at; slot < array.at + array.bytes; slot += 8) {
                // Searching from the back picks the value recorded last if several relocations hit
                // the same slot.
                const auto found = std::find_if(slots_.rbegin(), slots_.rend(),
                                                [slot](const ArraySlot& s) { return s.vaddr == slot; });
                // An entry without a relocation would keep its address from link time and be
                // called there, so it is refused. One that another object supplies cannot be
                // judged here and passes.
                if (found == slots_.rend() || (found->value != kExternal && !IsCode(found->value))) {
                    return Fail("an initialiser array entry points outside the code");
                }
            }
        }
        return true;
    }

    // The section table, when the file has one, describes every table of
    // the dynamic section a second time. The dynamic loader never reads it,
    // but a value of the dynamic section that was damaged into another
    // plausible one (an initialiser moved to elsewhere in the code, a
    // relocation table cut short) no longer matches its section.
    bool Sections() {
        // A file stripped of its section table is accepted, since loading does not depend on it.
        // The entry size must match because the table is read as an array.
        if (header_.e_shoff == 0 || header_.e_shnum == 0 || header_.e_shentsize != sizeof(Elf64_Shdr)) {
            return true;
        }
        sections_.resize(header_.e_shnum);
        if (!Read(header_.e_shoff, sections_.data(), sections_.size() * sizeof(Elf64_Shdr))) {
            return true;  // cut off with the rest past the loaded part
        }
        // What the section table should confirm: a section of this type starting at this address
        // with this size.
        struct Expect {
            uint64_t at, bytes;
            uint32_t type;
        };
        const uint64_t anySize = ~uint64_t{0};
        // anySize stands where the dynamic section states no size to compare. The symbol and
        // version sizes follow from the hash tables' count, at 24 and 2 bytes a symbol: 100
        // symbols need sections of 2400 and 200 bytes.
        const Expect expected[] = {
            {dynamic_.p_vaddr, anySize, SHT_DYNAMIC},
            {dyn_.strtab, dyn_.strsz, SHT_STRTAB},
            {dyn_.symtab, symbolCount_ * sizeof(Elf64_Sym), SHT_DYNSYM},
            {dyn_.gnuHash, anySize, SHT_GNU_HASH},
            {dyn_.hash, anySize, SHT_HASH},
            {dyn_.versym, symbolCount_ * sizeof(Elf64_Half), SHT_GNU_versym},
            {dyn_.verneed, anySize, SHT_GNU_verneed},
            {dyn_.verdef, anySize, SHT_GNU_verdef},
            {dyn_.init, anySize, SHT_PROGBITS},
            {dyn_.fini, anySize, SHT_PROGBITS},
            {dyn_.initArray, dyn_.initArraySz, SHT_INIT_ARRAY},
            {dyn_.finiArray, dyn_.finiArraySz, SHT_FINI_ARRAY},
            {dyn_.preinitArray, dyn_.preinitArraySz, SHT_PREINIT_ARRAY},
        };
        for (const Expect& e : expected) {
            if (e.at != 0 && !SectionStartsAt(e.at, e.type, e.bytes)) {
                return Fail("the dynamic section disagrees with the section table");
            }
        }
        // A relocation table may span several relocation sections.
        const uint64_t tables[][2] = {
            {dyn_.rela, dyn_.relasz}, {dyn_.jmprel, dyn_.pltrelsz}, {dyn_.relr, dyn_.relrsz}};
        // Only the start of the first section and the end of the last are compared, and the type
        // is left open. A table cut short by one 24-byte entry then ends where no section does.
        for (const auto& table : tables) {
            if (table[0] != 0 &&
                (!SectionStartsAt(table[0], 0, anySize) || !SectionEndsAt(table[0] + table[1]))) {
                return Fail("the dynamic section disagrees with the section table");
            }
        }
        return true;
    }

    // type 0: any type; bytes ~0: any size.
    bool SectionStartsAt(uint64_t vaddr, uint32_t type, uint64_t bytes) const {
        // Sections that are not loaded usually have address 0 and would be mistaken for real ones,
        // so only allocated sections count.
        return std::any_of(sections_.begin(), sections_.end(), [&](const Elf64_Shdr& sh) {
            return (sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_addr == vaddr &&
                   (type == 0 || sh.sh_type == type) && (bytes == ~uint64_t{0} || sh.sh_size == bytes);
        });
    }

    bool SectionEndsAt(uint64_t vaddr) const {
        return std::any_of(sections_.begin(), sections_.end(), [&](const Elf64_Shdr& sh) {
            // Sections without file contents are left out, because a relocation table has to be
            // read from the file and so cannot end with one.
            return (sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_type != SHT_NOBITS &&
                   sh.sh_addr + sh.sh_size == vaddr;
        });
    }

    // The address of one array entry and the address, before loading, that a relocation puts
    // there.
    struct ArraySlot {
        uint64_t vaddr, value;
    };
    // Marks a slot filled from another object. It cannot be mistaken for an address in the image,
    // which ends below 2^40.
    static constexpr uint64_t kExternal = ~uint64_t{0};

    int fd_;
    uint64_t size_;
    std::string reason_;
    Elf64_Ehdr header_{};
    // In ascending order and without overlap, as ProgramHeaders refuses other layouts; address
    // lookups in the other steps go through it.
    std::vector<Elf64_Phdr> loads_;
    uint64_t imageEnd_ = 0;
    Elf64_Phdr dynamic_{};
    bool hasDynamic_ = false;
    bool hasTls_ = false;
    Dynamic dyn_;
    // Includes the null symbol at index 0, so valid indexes run from 0 to symbolCount_ - 1.
    uint64_t symbolCount_ = 0;
    std::vector<Elf64_Sym> symbols_;
    std::vector<ArraySlot> slots_;
    // Holds the whole table; the views StringAt returns point into it, so it must not change while
    // one is in use.
    std::vector<char> strtab_;
    std::vector<Elf64_Shdr> sections_;
    std::vector<uint64_t> needed_;  // string offsets of the DT_NEEDED names
};

}  // namespace

// Returns an empty string if the file passes, otherwise a short reason. The descriptor must be
// readable and allow pread; it stays open, with its position unchanged, for the caller to use.
std::string CheckElfImage(int fd, uint64_t fileSize) {
    return Checker(fd, fileSize).Run();
}

}  // namespace vt::host
