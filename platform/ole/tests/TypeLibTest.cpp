/*
 * Follows a type library from source text to the COM interfaces that serve it. Compile turns the
 * text into a tlb::Library or fills an Error with line and message, Encode and Decode convert the
 * library to and from bytes, and LoadTypeLib opens the stored form as ITypeLib and ITypeInfo.
 * Separate tests cover each stage, and one runs the command-line compiler and loads what it wrote.
 * The tests need the source tree, the built control module and the host tool at the paths compiled
 * in.
 */
#include <gtest/gtest.h>
#include <ole2.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "OdlCompiler.h"
#include "TestCtlIds.h"
#include "ole/OleInternal.h"
#include "ole/TypeLibModel.h"

namespace tlb = vt::ole::tlb;
using vt::ole::ComPtr;

namespace {

// Reads in binary mode, so bytes arrive unchanged. A file that cannot be opened yields an empty
// string, which then shows up as a compile error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Small library shared by the binary and the command-line tests. It holds what they check: a
// two-part version, an optional parameter and a coclass marked noncreatable.
const char kMinimal[] = R"(
[ uuid(11111111-2222-3333-4444-555555555555), version(2.3) ]
library Lib {
  [ uuid(11111111-2222-3333-4444-555555555556) ]
  dispinterface _DThing {
    properties:
      [id(1)] long Count;
    methods:
      [id(2)] void Go(BSTR* pbstrText, [optional] VARIANT vOpt);
  };
  [ uuid(11111111-2222-3333-4444-555555555557), noncreatable ]
  coclass Thing { [default] dispinterface _DThing; };
};
)";

TEST(TypeLibCompiler, CompilesTheTestControlDescription) {
    tlb::Error error;
    std::optional<tlb::Library> lib =
        tlb::Compile(ReadFile(VT_SOURCE_DIR "/platform/ole/tests/testctl/TestCtl.odl"), &error);
    // Stops here on failure, because the lines below dereference the optional; the compiler's own
    // message is printed.
    ASSERT_TRUE(lib) << error.line << ": " << error.message;
    EXPECT_EQ(lib->name, "VTTESTLib");
    EXPECT_TRUE(lib->guid == LIBID_VTTESTLib);
    EXPECT_EQ(lib->lcid, 0x409u);
    EXPECT_EQ(lib->helpFile, "vttest.hlp");
    // Types keep their source order, which the indexes below rely on: 0 is the main dispinterface,
    // 1 the event interface and 2 the coclass.
    ASSERT_EQ(lib->types.size(), 3u);
    const tlb::TypeDef& disp = lib->types[0];
    EXPECT_EQ(disp.flags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
    ASSERT_EQ(disp.vars.size(), 4u);
    EXPECT_EQ(disp.vars[1].flags, VARFLAG_FREADONLY);
    ASSERT_EQ(disp.funcs.size(), 4u);
    // The model stores a pointer parameter as one value with VT_BYREF set. ITypeInfo shows the
    // same parameter as VT_PTR leading to VT_BSTR, as the module test below checks.
    EXPECT_EQ(disp.funcs[0].params[1].vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(disp.funcs[0].params[2].vt, VT_BYREF | VT_I4);
    EXPECT_EQ(disp.funcs[3].id, DISPID_ABOUTBOX);
    const tlb::TypeDef& coclass = lib->types[2];
    // Being creatable is the default for a coclass; noncreatable in kMinimal takes that flag away.
    EXPECT_EQ(coclass.flags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    ASSERT_EQ(coclass.impls.size(), 2u);
    EXPECT_EQ(coclass.impls[1].flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    // The index refers to lib->types, so the default source interface is types[1].
    EXPECT_EQ(coclass.impls[1].index, 1);
}

TEST(TypeLibCompiler, ReportsErrorsWithTheirLine) {
    struct Case {
        const char* name;
        const char* source;
        // 1-based line expected in the error; 0 means the line is not checked.
        int line;
        // Only has to occur somewhere in the message, so the rest of the wording may change.
        const char* message;
    };
    const Case kCases[] = {
        {"no uuid", "library L {\n};", 1, "has no uuid"},
        {"bad uuid", "[uuid(1234)]\nlibrary L {};", 2, "malformed uuid"},
        {"unknown type",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "[id(1)] strange F(); }; };",
         3, "unknown type 'strange'"},
        {"duplicate id",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "[id(1)] void F();\n[id(1)] void G(); }; };",
         4, "duplicate id 1"},
        {"missing id",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "void F(); }; };",
         3, "has no id"},
        {"unknown interface",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555557)] coclass C { [default] dispinterface Nope; }; };",
         0, "unknown dispinterface Nope"},
        {"unterminated string",
         "[uuid(11111111-2222-3333-4444-555555555555), helpstring(\"open\n)] library L {};", 1,
         "unterminated string"},
        {"unclosed library", "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n", 2,
         "is not closed"},
        {"no library", "// nothing\n", 2, "no library"},
        {"malformed number",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "[id(12ab)] void F(); }; };",
         3, "malformed number"},
        {"number too large",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "[id(99999999999)] void F(); }; };",
         3, "number too large"},
        {"minus without a number",
         "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
         "[uuid(11111111-2222-3333-4444-555555555556)] dispinterface D { methods:\n"
         "[id(-x)] void F(); }; };",
         3, "expected a number after '-'"},
        {"unterminated comment", "[uuid(11111111-2222-3333-4444-555555555555)] library L {};\n/* open\n", 2,
         "unterminated comment"},
        {"stray character", "[uuid(11111111-2222-3333-4444-555555555555)] library L {\n};\n?", 3,
         "unexpected character '?'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        tlb::Error error;
        // Each source must yield no library at all, not a partial one.
        EXPECT_FALSE(tlb::Compile(c.source, &error));
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        if (c.line != 0) {
            EXPECT_EQ(error.line, c.line);
        }
    }
}

TEST(TypeLibCompiler, ReadsAttributeValues) {
    struct Case {
        const char* name;
        // Source text placed between the parentheses of id(...), so each spelling goes through the
        // compiler's own number and name reading.
        const char* id;
        DISPID expected;
    };
    const Case kCases[] = {
        {"decimal", "7", 7},
        {"negative", "-7", -7},
        {"hexadecimal", "0x10", 16},
        {"named", "DISPID_ABOUTBOX", DISPID_ABOUTBOX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same source also tries spaces inside uuid( ), a line break between attributes, and a
        // help string with UTF-8 bytes and escaped quotes.
        std::string source = std::string(
                                 "[ uuid( 11111111-2222-3333-4444-555555555555 ) ] library L {\n"
                                 "[uuid(11111111-2222-3333-4444-555555555556),\n"
                                 " helpstring(\"Gr\xC3\xBC\xC3\x9F \\\"x\\\"\")]\n"
                                 "dispinterface D { methods: [id(") +
                             c.id + ")] void F(); }; };";
        tlb::Error error;
        std::optional<tlb::Library> lib = tlb::Compile(source, &error);
        ASSERT_TRUE(lib) << error.line << ": " << error.message;
        ASSERT_EQ(lib->types.size(), 1u);
        // The UTF-8 bytes come through unchanged, while each \" in the source becomes a plain
        // quote.
        EXPECT_EQ(lib->types[0].helpString, "Gr\xC3\xBC\xC3\x9F \"x\"");
        ASSERT_EQ(lib->types[0].funcs.size(), 1u);
        EXPECT_EQ(lib->types[0].funcs[0].id, c.expected);
    }
}

TEST(TypeLibBinary, RoundTripsAndRefusesEveryTruncation) {
    tlb::Error error;
    std::optional<tlb::Library> lib = tlb::Compile(kMinimal, &error);
    ASSERT_TRUE(lib) << error.message;
    std::vector<std::uint8_t> bytes = tlb::Encode(*lib);
    std::optional<tlb::Library> back = tlb::Decode(bytes, &error);
    ASSERT_TRUE(back) << error.message;
    // version(2.3) is two separate numbers, major 2 and minor 3, not a decimal fraction.
    EXPECT_EQ(back->major, 2);
    EXPECT_EQ(back->minor, 3);
    // The second parameter of Go, vOpt, carries the optional flag and no other.
    EXPECT_EQ(back->types[0].funcs[0].params[1].flags, PARAMFLAG_FOPT);
    EXPECT_EQ(back->types[1].flags, 0) << "noncreatable";
    // Encoding the decoded library again must give identical bytes, which also covers stored
    // fields that have no check of their own here.
    EXPECT_EQ(tlb::Encode(*back), bytes);
    // Tries every prefix from 0 bytes up to one byte short of the whole. Each must be refused, so
    // Decode has to check the remaining length wherever it reads.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(tlb::Decode(std::span(bytes.data(), n), &error));
    }
    // One extra byte must be refused too, so Decode accepts only input that it uses up completely.
    bytes.push_back(0);
    EXPECT_FALSE(tlb::Decode(bytes, &error));
}

// Opens the type library through the path of the built control module and looks up the main
// dispatch interface, so the tests see what a COM client would.
class TypeLibOfModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string path = vt::ole::AnsiToUtf16(VT_TEST_BIN_DIR "/" TESTCTL_FILE);
        ASSERT_EQ(LoadTypeLib(path.c_str(), lib_.Receive()), S_OK);
        ASSERT_EQ(lib_->GetTypeInfoOfGuid(DIID_DTestCtl, disp_.Receive()), S_OK);
    }
    ComPtr<ITypeLib> lib_;
    ComPtr<ITypeInfo> disp_;
};

TEST_F(TypeLibOfModule, AnswersNamesKindsAndParameterTypes) {
    // The first name is the member and the others are its parameters. The answer is the member's
    // id followed by zero-based parameter positions in the order asked: plOut gives 2 and
    // pbstrText gives 1. The lower-case "call" shows that case is ignored.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"call"), const_cast<LPOLESTR>(u"plOut"),
                        const_cast<LPOLESTR>(u"pbstrText")};
    MEMBERID ids[3];
    ASSERT_EQ(disp_->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], dispidCall);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 1);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nope")};
    EXPECT_EQ(disp_->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(disp_->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->cVars, 4);
    EXPECT_EQ(attr->cFuncs, 4);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
    // The attributes belong to the type info and go back through ReleaseTypeAttr; the function and
    // variable descriptions below have release calls of their own.
    disp_->ReleaseTypeAttr(attr);

    FUNCDESC* func = nullptr;
    // Takes a position, not a dispatch id; the check of memid ties the two together.
    ASSERT_EQ(disp_->GetFuncDesc(0, &func), S_OK);
    EXPECT_EQ(func->memid, dispidCall);
    EXPECT_EQ(func->invkind, INVOKE_FUNC);
    EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_BOOL);
    ASSERT_EQ(func->cParams, 3);
    EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_I4);
    // A BSTR* parameter is described in two steps: the outer type is VT_PTR, and lptdesc leads to
    // VT_BSTR.
    EXPECT_EQ(func->lprgelemdescParam[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(func->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_BSTR);
    disp_->ReleaseFuncDesc(func);

    VARDESC* var = nullptr;
    ASSERT_EQ(disp_->GetVarDesc(1, &var), S_OK);
    EXPECT_EQ(var->memid, dispidReply);
    EXPECT_EQ(var->varkind, VAR_DISPATCH);
    EXPECT_EQ(var->wVarFlags, VARFLAG_FREADONLY);
    disp_->ReleaseVarDesc(var);

    // One slot for the member and one for each of its three parameters. The names come back in
    // declaration order, and the caller frees each of them.
    BSTR names2[4] = {};
    UINT count = 0;
    ASSERT_EQ(disp_->GetNames(dispidCall, names2, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::u16string(names2[0]), u"Call");
    EXPECT_EQ(std::u16string(names2[3]), u"plOut");
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names2[i]);
}

TEST_F(TypeLibOfModule, CoclassNamesItsDefaultSourceAndHelpStrings) {
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(CLSID_TestCtl, coclass.Receive()), S_OK);
    INT flags = 0;
    // Implementation 1 is the event interface. The index gives a reference, the reference gives a
    // type info, and its GUID proves that the link leads to the right interface.
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, events.Receive()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(attr->guid == DIID_DTestCtlEvents);
    events->ReleaseTypeAttr(attr);

    BSTR name = nullptr;
    BSTR doc = nullptr;
    // Index -1 asks for the library itself and not for one of its types. Outputs that are not
    // wanted are passed as null.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"VTTESTLib");
    EXPECT_EQ(std::u16string(doc), u"vttest ActiveX Control module");
    SysFreeString(name);
    SysFreeString(doc);
    // MEMBERID_NIL asks for the text of the interface and not of a member.
    ASSERT_EQ(disp_->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(doc), u"Dispatch interface for the test control");
    SysFreeString(doc);
}

TEST(TypeLibCompilerTool, ExitsWithTheDocumentedStatus) {
    // The process id keeps parallel test runs apart; mkdir fails if the directory already exists.
    const std::string dir = ::testing::TempDir() + "/vttlb-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the tool reads them.
        std::ofstream(dir + "/good.odl") << kMinimal;
        std::ofstream(dir + "/bad.odl")
            << "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n[oops oops]\n";
    }
    struct Case {
        std::string args;
        int status;
        const char* output;
    };
    // Exit status 0 means success, 1 a source that cannot be opened or compiled, and 2 a wrong
    // command line. The empty output of the first case matches anything, because an empty string
    // is found in every string.
    const Case kCases[] = {
        {"-o " + dir + "/good.tlb " + dir + "/good.odl", 0, ""},
        {"-o " + dir + "/bad.tlb " + dir + "/bad.odl", 1, "bad.odl:3: "},
        {"-o " + dir + "/none.tlb " + dir + "/missing.odl", 1, "cannot open"},
        {dir + "/good.odl", 2, "usage"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        // popen captures standard output only, so 2>&1 is needed to see the error messages as
        // well.
        FILE* pipe = popen((VT_BUILD_DIR "/hosttools/vttlb " + c.args + " 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr)
            output += buf;
        int status = pclose(pipe);
        // pclose returns a wait status, not the exit code. A tool that did not exit normally
        // counts as -1, which no case expects.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
    ComPtr<ITypeLib> lib;
    std::u16string path = vt::ole::AnsiToUtf16(dir + "/good.tlb");
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.Receive()), S_OK);
    // kMinimal describes two types, the dispinterface and the coclass.
    EXPECT_EQ(lib->GetTypeInfoCount(), 2u);
    std::ifstream bad(dir + "/bad.tlb");
    EXPECT_FALSE(bad.good()) << "a failed compile writes no output";
    std::filesystem::remove_all(dir);
}

TEST(TypeLibLoad, DamagedOrMissingFilesFailCleanly) {
    const std::string path = ::testing::TempDir() + "/damaged-" + std::to_string(getpid()) + ".tlb";
    {
        std::ofstream out(path, std::ios::binary);
        // The literal contains zero bytes, so its length must come from sizeof; the 1 taken off is
        // the terminator.
        const char data[] = "VTTLB\0\1\0garbage";
        out.write(data, sizeof data - 1);
    }
    ComPtr<ITypeLib> lib;
    std::u16string wide = vt::ole::AnsiToUtf16(path);
    // A file that exists but cannot be decoded and a file that is absent must give different
    // codes, and the first leaves the pointer null.
    EXPECT_EQ(LoadTypeLib(wide.c_str(), lib.Receive()), TYPE_E_INVDATAREAD);
    EXPECT_FALSE(lib);
    std::u16string missing = vt::ole::AnsiToUtf16(::testing::TempDir() + "/missing.tlb");
    EXPECT_EQ(LoadTypeLib(missing.c_str(), lib.Receive()), TYPE_E_CANTLOADLIBRARY);
    std::remove(path.c_str());
}

}  // namespace
