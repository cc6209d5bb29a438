/*
 * Checks how VARIANT values are converted, copied and cleared. Small builders make the inputs, a
 * table drives VariantChangeType through successful and failing coercions, and two further tests
 * cover in-place conversion, references and the ownership of strings. Each test frees the strings
 * it creates, as the builders hand them over to it.
 */
#include <gtest/gtest.h>
#include <ole2.h>

#include <string>

namespace {

VARIANT I4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT Bool(bool v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    // Automation's true has all bits set, which is why the table expects -1 when it becomes a
    // number.
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
VARIANT R8(double v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}
VARIANT Str(const char16_t* s) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    // Allocates, so the variant must be cleared or converted in place to free the string.
    r.bstrVal = SysAllocString(s);
    return r;
}

TEST(Variant, ChangeTypeTable) {
    struct Case {
        const char* name;
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        LONG asLong;           // VT_I4, VT_I2, VT_BOOL results
        const char16_t* text;  // VT_BSTR results
    };
    // Spaces around a number are ignored, but empty text is not zero. Reals round to the nearest
    // integer and ties go to the even one, so 2.5 gives 2 and -3.7 gives -4. Out-of-range values
    // fail instead of wrapping: 40000 exceeds the VT_I2 limit of 32767, while -32768 just fits.
    Case kCases[] = {
        {"i4 to bool", I4(5), VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {"zero to bool", I4(0), VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {"bool to i4", Bool(true), VT_I4, S_OK, -1, nullptr},
        {"text to i4", Str(u" 42 "), VT_I4, S_OK, 42, nullptr},
        {"text True to bool", Str(u"True"), VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {"not a number", Str(u"4x2"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"empty text", Str(u""), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"i4 overflows i2", I4(40000), VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {"i4 fits i2", I4(-32768), VT_I2, S_OK, -32768, nullptr},
        {"real rounds half to even", R8(2.5), VT_I4, S_OK, 2, nullptr},
        {"real rounds", R8(-3.7), VT_I4, S_OK, -4, nullptr},
        {"real overflows i4", R8(3e9), VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {"i4 to text", I4(-17), VT_BSTR, S_OK, 0, u"-17"},
        {"bool to text", Bool(true), VT_BSTR, S_OK, 0, u"-1"},
        {"real to text", R8(0.5), VT_BSTR, S_OK, 0, u"0.5"},
    };
    for (Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VARIANT out;
        // The destination must hold a valid variant, because a conversion releases its old content
        // before storing the new value.
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr);
        if (c.hr == S_OK) {
            ASSERT_EQ(out.vt, c.to);
            switch (c.to) {
                case VT_I4:
                    EXPECT_EQ(out.lVal, c.asLong);
                    break;
                case VT_I2:
                    EXPECT_EQ(out.iVal, c.asLong);
                    break;
                case VT_BOOL:
                    EXPECT_EQ(out.boolVal, c.asLong);
                    break;
                case VT_BSTR:
                    EXPECT_EQ(std::u16string(out.bstrVal), c.text);
                    break;
                default:
                    FAIL();
            }
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << "a failed coercion leaves the destination alone";
        }
        VariantClear(&out);
        VariantClear(&c.src);
    }
}

TEST(Variant, ChangeTypeInPlaceAndThroughReference) {
    VARIANT v = Str(u"123");
    // Source and destination are the same variant, so the text has to be read before it is freed.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    BSTR text = SysAllocString(u"7");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    VARIANT out;
    VariantInit(&out);
    // The source is read through the reference, and text itself stays unchanged.
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 7);
    VariantClear(&ref);
    EXPECT_NE(text, nullptr) << "clearing a by-reference variant frees nothing";
    SysFreeString(text);
    // ref was just cleared, so the refusal comes from the target type: VT_BYREF is not something a
    // value can be converted to.
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyDuplicatesStrings) {
    VARIANT a = Str(u"abc");
    VARIANT b = I4(1);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    ASSERT_EQ(b.vt, VT_BSTR);
    // Different pointers show that the copy has its own string, so clearing a below must leave b
    // readable.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(std::u16string(b.bstrVal), u"abc");
    VariantClear(&a);
    EXPECT_EQ(std::u16string(b.bstrVal), u"abc");
    VariantClear(&b);
    EXPECT_EQ(b.vt, VT_EMPTY);
}

}  // namespace
