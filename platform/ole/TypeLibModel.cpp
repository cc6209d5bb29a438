// The binary codec of type libraries.
#include "ole/TypeLibModel.h"

#include <cctype>
#include <cstring>
#include <set>

#include "ole/OleInternal.h"

namespace vt::ole::tlb {

namespace {

// Compares byte by byte after a length check. The casts to unsigned char are needed because
// std::tolower is undefined for negative values other than EOF.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---- binary codec ----

const char kMagic[8] = {'V', 'T', 'T', 'L', 'B', 0, 1, 0};

// Appends fields to a growing byte buffer, low byte first whatever the host's byte order. Each
// method has a counterpart in Reader, and the two must change together.
class Writer {
public:
    void U8(std::uint8_t v) { out.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    // Built from two U16 calls, low half first: 0x12345678 is stored as 78 56 34 12.
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // A 32-bit byte count followed by the characters without a terminator, so an empty string
    // takes 4 bytes.
    void Str(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Guid(const GUID& g) {
        U32(g.Data1);
        U16(g.Data2);
        U16(g.Data3);
        for (BYTE b : g.Data4)
            U8(b);
    }
    std::vector<std::uint8_t> out;
};

// Reads what Writer wrote, with a sticky error flag. A read past the end clears ok_ and yields
// zero or an empty value, so Decode can read several fields in a row and test Ok() afterwards.
// Once cleared, ok_ is not set again.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool Ok() const { return ok_; }
    std::size_t Left() const { return in_.size() - pos_; }
    std::uint8_t U8() {
        if (pos_ >= in_.size()) {
            ok_ = false;
            return 0;
        }
        return in_[pos_++];
    }
    std::uint16_t U16() {
        // The low byte is read in its own statement because the order of two U8 calls within one
        // expression is not fixed.
        std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    std::string Str() {
        std::uint32_t n = U32();
        // The length is compared with the remaining bytes before the string is built, so a damaged
        // length cannot cause a huge allocation or a read past the buffer.
        if (!ok_ || n > Left()) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    GUID Guid() {
        GUID g{};
        g.Data1 = U32();
        g.Data2 = U16();
        g.Data3 = U16();
        for (BYTE& b : g.Data4)
            b = U8();
        return g;
    }
    // A count of elements that each take at least minSize bytes.
    std::uint32_t Count(std::size_t minSize) {
        // Rejects impossible counts before a loop starts. With 30 bytes left and a minimum of 16,
        // a count of 2 would need 32 bytes and fails.
        std::uint32_t n = U32();
        if (!ok_ || static_cast<std::size_t>(n) * minSize > Left()) {
            ok_ = false;
            return 0;
        }
        return n;
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

// Linear search; when names repeat, the lowest index wins.
int FindType(const Library& lib, std::string_view name) {
    for (std::size_t i = 0; i < lib.types.size(); ++i)
        if (EqualsNoCase(lib.types[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// Writes the fields in exactly the order in which Decode reads them; nothing in the data names a
// field, so any change here needs the same change there. List sizes precede their elements.
std::vector<std::uint8_t> Encode(const Library& lib) {
    Writer w;
    for (char c : kMagic)
        w.U8(static_cast<std::uint8_t>(c));
    w.Guid(lib.guid);
    w.Str(lib.name);
    w.Str(lib.helpString);
    w.Str(lib.helpFile);
    w.U16(lib.major);
    w.U16(lib.minor);
    w.U32(lib.lcid);
    w.U16(lib.flags);
    w.U32(static_cast<std::uint32_t>(lib.types.size()));
    for (const TypeDef& t : lib.types) {
        w.U8(static_cast<std::uint8_t>(t.kind));
        w.Guid(t.guid);
        w.Str(t.name);
        w.Str(t.helpString);
        w.U16(t.flags);
        w.U16(t.major);
        w.U16(t.minor);
        w.U32(static_cast<std::uint32_t>(t.vars.size()));
        for (const Var& v : t.vars) {
            w.U32(static_cast<std::uint32_t>(v.id));
            w.Str(v.name);
            w.Str(v.helpString);
            w.U16(v.vt);
            w.U16(v.flags);
        }
        w.U32(static_cast<std::uint32_t>(t.funcs.size()));
        for (const Func& f : t.funcs) {
            w.U32(static_cast<std::uint32_t>(f.id));
            w.Str(f.name);
            w.Str(f.helpString);
            w.U16(f.result);
            w.U16(static_cast<std::uint16_t>(f.invkind));
            w.U16(f.flags);
            w.U32(static_cast<std::uint32_t>(f.params.size()));
            for (const Param& p : f.params) {
                w.Str(p.name);
                w.U16(p.vt);
                w.U16(p.flags);
            }
        }
        w.U32(static_cast<std::uint32_t>(t.impls.size()));
        // Only the name and flags are stored. The index is left out because Decode works it out
        // again from the name.
        for (const ImplRef& r : t.impls) {
            w.Str(r.name);
            w.U32(static_cast<std::uint32_t>(r.flags));
        }
    }
    return std::move(w.out);
}

std::optional<Library> Decode(std::span<const std::uint8_t> bytes, Error* error) {
    // Decode errors have no source line, so the line is 0. The caller may pass a null error.
    auto fail = [&](const char* message) -> std::optional<Library> {
        if (error != nullptr)
            *error = {0, message};
        return std::nullopt;
    };
    // The first six bytes identify the format. The byte at index 6 is tested separately so that a
    // different format version gets its own message.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, 6) != 0)
        return fail("not a type library (bad magic)");
    if (bytes[6] != kMagic[6])
        return fail("unsupported type library format version");
    Reader r(bytes.subspan(sizeof kMagic));
    Library lib;
    lib.guid = r.Guid();
    lib.name = r.Str();
    lib.helpString = r.Str();
    lib.helpFile = r.Str();
    lib.major = r.U16();
    lib.minor = r.U16();
    lib.lcid = r.U32();
    lib.flags = r.U16();
    // The argument is a lower bound on one encoded type. An empty one takes 43 bytes: 1 for the
    // kind, 16 for the GUID, 8 for two string lengths, 6 for three words and 12 for three counts.
    std::uint32_t ntypes = r.Count(40);
    for (std::uint32_t i = 0; r.Ok() && i < ntypes; ++i) {
        TypeDef t;
        std::uint8_t kind = r.U8();
        // Only dispinterfaces and coclasses exist in this format, so the cast below cannot produce
        // another kind.
        if (kind != TKIND_DISPATCH && kind != TKIND_COCLASS)
            return fail("unknown type kind in type library");
        t.kind = static_cast<TYPEKIND>(kind);
        t.guid = r.Guid();
        t.name = r.Str();
        t.helpString = r.Str();
        t.flags = r.U16();
        t.major = r.U16();
        t.minor = r.U16();
        // A variable with empty strings takes 16 bytes: the id, two string lengths and two words.
        std::uint32_t nvars = r.Count(16);
        for (std::uint32_t k = 0; r.Ok() && k < nvars; ++k) {
            Var v;
            v.id = static_cast<DISPID>(r.U32());
            v.name = r.Str();
            v.helpString = r.Str();
            v.vt = r.U16();
            v.flags = r.U16();
            t.vars.push_back(std::move(v));
        }
        // The smallest function is 22 bytes: the id, two string lengths, three words and the
        // parameter count.
        std::uint32_t nfuncs = r.Count(22);
        for (std::uint32_t k = 0; r.Ok() && k < nfuncs; ++k) {
            Func f;
            f.id = static_cast<DISPID>(r.U32());
            f.name = r.Str();
            f.helpString = r.Str();
            f.result = r.U16();
            f.invkind = static_cast<INVOKEKIND>(r.U16());
            f.flags = r.U16();
            // A nameless parameter takes 8 bytes: a string length and two words.
            std::uint32_t nparams = r.Count(8);
            for (std::uint32_t p = 0; r.Ok() && p < nparams; ++p) {
                Param prm;
                prm.name = r.Str();
                prm.vt = r.U16();
                prm.flags = r.U16();
                f.params.push_back(std::move(prm));
            }
            t.funcs.push_back(std::move(f));
        }
        // Also 8 bytes at least: the length of the name and the 32-bit flags.
        std::uint32_t nimpls = r.Count(8);
        for (std::uint32_t k = 0; r.Ok() && k < nimpls; ++k) {
            ImplRef ref;
            ref.name = r.Str();
            ref.flags = static_cast<int>(r.U32());
            t.impls.push_back(std::move(ref));
        }
        lib.types.push_back(std::move(t));
    }
    // Checked before anything is returned, because failed reads left zeros and empty strings in
    // the model.
    if (!r.Ok())
        return fail("truncated type library");
    if (r.Left() != 0)
        return fail("trailing bytes after the type library");
    // References are resolved only after all types are read, so a coclass may name an interface
    // that comes later in the data. On success every index is valid for lib.types, and TypeInfo
    // uses it as a type reference.
    for (TypeDef& t : lib.types)
        for (ImplRef& ref : t.impls) {
            ref.index = FindType(lib, ref.name);
            if (ref.index < 0)
                return fail("type library refers to a missing interface");
        }
    return lib;
}

}  // namespace vt::ole::tlb
