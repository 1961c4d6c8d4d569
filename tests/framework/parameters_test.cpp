/*
 * Checks decimal parsing and the two parameter kinds, int and bool, that are bound to a variable
 * of the caller. A parameter writes through the pointer it was given, so the tests set and read
 * that variable directly and compare it with what the text, VARIANT and stream routes do. The text
 * setter also records the replaced value for Revert, while the VARIANT setter leaves that record
 * alone. Refused input leaves the variable as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>

#include "com_fixtures.h"
#include "framework/parameters.h"

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct DecimalCase {
    const char* text;
    std::int32_t value;
};

// Parsing skips leading white space, takes at most one sign, then reads digits up to the first
// other character; without digits the result is 0. So "- 1" gives 0 because a space follows the
// sign, and "1 2" gives 1. Values beyond the range clamp to kMax or kMin, and it is the value that
// counts, not the length: 28 zeros and a 1 are still 1.
const DecimalCase kDecimalCases[] = {
    {"", 0},
    {"abc", 0},
    {"12abc", 12},
    {"0", 0},
    {"007", 7},
    {"-5", -5},
    {"+5", 5},
    {" \t\n\v\f\r-42", -42},
    {"- 1", 0},
    {"+-1", 0},
    {"1 2", 1},
    {"2147483647", kMax},
    {"2147483648", kMax},
    {"99999999999", kMax},
    {"-2147483648", kMin},
    {"-2147483649", kMin},
    {"-99999999999999999999999999", kMin},
    {"00000000000000000000000000001", 1},
};

TEST(ParseDecimal, NarrowAndWideFollowTheAtoiRuleAndSaturate)
{
    for (const DecimalCase& c : kDecimalCases) {
        EXPECT_EQ(c.value, nz::ParseDecimal(c.text)) << '"' << c.text << '"';
        // Copying char by char is a valid widening because the table holds ASCII only; it lets
        // both overloads run on the same rows.
        const std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(c.value, nz::ParseDecimal(wide.c_str())) << '"' << c.text << "\" (wide)";
    }
    // The casts pick the overload, since a bare nullptr would be ambiguous. Null text counts as 0
    // here, whereas SetValueString refuses it.
    EXPECT_EQ(0, nz::ParseDecimal(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0, nz::ParseDecimal(static_cast<const wchar_t*>(nullptr)));
}

TEST(ParameterInt, ConstructionWritesTheDefaultAndSetsNames)
{
    // Starting at 99 shows that the constructor itself stores the default, 3, in the variable.
    int value = 99;
    ParameterInt p("synchronisation", "synchronisation", &value, 3);
    EXPECT_EQ(3, value);
    EXPECT_EQ(3, p.Previous());
    EXPECT_EQ("synchronisation", p.Name());
    ASSERT_NE(nullptr, p.PropertyName());
    EXPECT_STREQ(L"synchronisation", p.PropertyName());
    // The size equals the number of bytes the parameter takes in a stream: four for an int, one
    // for a bool.
    EXPECT_EQ(4, p.GetValueSize());
    EXPECT_EQ(1, p.GetValueType());

    bool flag = false;
    ParameterBool b("invert", "", &flag, true);
    EXPECT_TRUE(flag);
    // An empty property name is reported as a null pointer, not as an empty string.
    EXPECT_EQ(nullptr, b.PropertyName());
    EXPECT_EQ(1, b.GetValueSize());
    EXPECT_EQ(3, b.GetValueType());
}

TEST(ParameterInt, TextRoundTripAndPrevious)
{
    int value = 0;
    ParameterInt p("n", "n", &value, 0);
    struct {
        const char* text;
        int value;
        const char* back;
    } cases[] = {{"12abc", 12, "12"}, {"abc", 0, "0"}, {"", 0, "0"}, {"99999999999", kMax, "2147483647"},
                 {"-2147483648", kMin, "-2147483648"}, {"  -17", -17, "-17"}, {"+8", 8, "8"}};
    for (const auto& c : cases) {
        // Each row starts from the value the row before it left, and that value must become
        // Previous: after "12abc" the variable is 12, so "abc" sets 0 and records 12.
        const int before = value;
        EXPECT_TRUE(p.SetValueString(c.text)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(before, p.Previous()) << c.text;
        EXPECT_EQ(c.back, p.GetValueString()) << c.text;
    }
    // The variable is changed behind the parameter's back. Null text must leave both this 5 and
    // the recorded -17, which is the value that "+8" replaced.
    value = 5;
    EXPECT_FALSE(p.SetValueString(nullptr));
    EXPECT_EQ(5, value);
    EXPECT_EQ(-17, p.Previous());
}

TEST(ParameterBool, TextRules)
{
    bool value = false;
    ParameterBool p("invert", "orientation", &value, false);
    // Only the exact text "true" is special; other text is parsed as a decimal and is true when
    // nonzero. "True" and "true " hold no leading digits, give 0 and so mean false, while "1x"
    // gives 1. Each start is the opposite of the result, so a setter that wrote nothing would
    // show.
    struct {
        const char* text;
        bool start;
        bool result;
    } cases[] = {{"true", false, true},  {"false", true, false}, {"True", true, false}, {"TRUE", true, false},
                 {"yes", true, false},   {"true ", true, false}, {"2", false, true},     {"-1", false, true},
                 {" 1", false, true},    {"0", true, false},     {"", true, false},      {"1x", false, true}};
    for (const auto& c : cases) {
        value = c.start;
        EXPECT_TRUE(p.SetValueString(c.text)) << c.text;
        EXPECT_EQ(c.result, value) << '"' << c.text << '"';
        EXPECT_EQ(c.start, p.Previous()) << c.text;
        EXPECT_EQ(c.result ? "1" : "0", p.GetValueString()) << c.text;
    }
    value = true;
    EXPECT_FALSE(p.SetValueString(nullptr));
    EXPECT_TRUE(value);
}

// A ranged parameter refuses an outside value on every road in, and keeps its value and previous.
TEST(ParameterInt, RangeIsKeptByEverySetter)
{
    int value = 0;
    // The last two arguments are the inclusive limits: 0 and 4 are accepted below, -1 and 5
    // refused.
    ParameterInt p("colour", "colour", &value, 0, 0, 4);
    ASSERT_TRUE(p.SetValueString("2"));
    for (const char* text : {"5", "-1", "2147483647", "99"}) {
        EXPECT_FALSE(p.SetValueString(text)) << text;
        EXPECT_EQ(2, value) << text;
        // Setting "2" recorded the 0 before it. A refused text must not move that record, or
        // Revert would go to the wrong value.
        EXPECT_EQ(0, p.Previous()) << text;
    }
    EXPECT_TRUE(p.SetValueString("4"));
    // Ending on 0 gives the VARIANT loop below its expected unchanged value.
    EXPECT_TRUE(p.SetValueString("0"));

    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    for (LONG outside : {5L, -1L}) {
        v.lVal = outside;
        EXPECT_FALSE(p.SetVariant(&v)) << outside;
        EXPECT_EQ(0, value);
    }
    v.lVal = 3;
    EXPECT_TRUE(p.SetVariant(&v));
    EXPECT_EQ(3, value);

    // The stream holds two images, 7 and 1. The refused 7 is still consumed, so the second load
    // starts at the fifth byte and reads 1.
    IStream* stream = fwtest::StreamFrom({0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_TRUE(FAILED(p.LoadFromStream(stream)));
    EXPECT_EQ(3, value);
    EXPECT_EQ(S_OK, p.LoadFromStream(stream));
    EXPECT_EQ(1, value);
    stream->Release();
}

TEST(ParameterInt, RevertIsOneStepAndResetGoesToDefault)
{
    int value = 0;
    ParameterInt p("n", "n", &value, 4);
    p.SetValueString("1");
    p.SetValueString("2");
    p.Revert();
    EXPECT_EQ(1, value);
    // Revert copies Previous into the variable but leaves Previous as it is, so a second call
    // changes nothing. Here the default 4 is followed by "1" (Previous 4) and "2" (Previous 1),
    // and both reverts give 1.
    p.Revert();
    EXPECT_EQ(1, value);
    p.ResetToDefault();
    EXPECT_EQ(4, value);
    EXPECT_EQ(1, p.Previous()); // only SetValueString moves it

    bool flag = false;
    ParameterBool b("b", "b", &flag, true);
    b.Revert(); // previous starts at the default
    EXPECT_TRUE(flag);
    b.SetValueString("false");
    b.SetValueString("true");
    b.Revert();
    EXPECT_FALSE(flag);
    b.ResetToDefault();
    EXPECT_TRUE(flag);
}

// VARIANT conversion table -------------------------------------------------------------------

struct VariantCase {
    const char* label;
    VARIANT (*make)();
    bool accepted;
    std::int32_t asInt;
    bool asBool;
};

template <VARTYPE vt> VARIANT Empty()
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

VARIANT I2(SHORT x) { VARIANT v = Empty<VT_I2>(); v.iVal = x; return v; }
VARIANT Ui8(ULONGLONG x) { VARIANT v = Empty<VT_UI8>(); v.ullVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Empty<VT_R8>(); v.dblVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Empty<VT_R4>(); v.fltVal = x; return v; }

// Target of the VT_I4|VT_BYREF row. The reference is refused, and the table test checks at its end
// that this still holds 5.
LONG g_longTarget = 5;
// The leading space and the trailing letter show that VARIANT text follows the same parsing rule
// as plain text.
const wchar_t kWideText[] = L" 42x";
const char kNarrowText[] = "-3";

// Wide integers keep their low 32 bits, so 2^32+5 becomes 5, and unsigned values keep their bits,
// so 0xFFFFFFFF becomes -1. Floating values drop the fraction; NaN and values that do not fit
// become kMin. The bool result tests the source value, not the converted int: 2^32 and 0.4 both
// give int 0 but true. VARIANT_TRUE is -1 and stays -1 as an int. Null text, pointer-sized zeros
// and types combined with BYREF, ARRAY or VECTOR are refused.
const VariantCase kVariantCases[] = {
    {"I2 -1", [] { return I2(-1); }, true, -1, true},
    {"I2 0", [] { return I2(0); }, true, 0, false},
    {"BOOL true", [] { VARIANT v = Empty<VT_BOOL>(); v.boolVal = VARIANT_TRUE; return v; }, true, -1, true},
    {"BOOL false", [] { VARIANT v = Empty<VT_BOOL>(); v.boolVal = VARIANT_FALSE; return v; }, true, 0, false},
    {"UI2 65535", [] { VARIANT v = Empty<VT_UI2>(); v.uiVal = 0xFFFF; return v; }, true, 65535, true},
    {"I4 -5", [] { VARIANT v = Empty<VT_I4>(); v.lVal = -5; return v; }, true, -5, true},
    {"UI4 max", [] { VARIANT v = Empty<VT_UI4>(); v.ulVal = 0xFFFFFFFFu; return v; }, true, -1, true},
    {"INT 9", [] { VARIANT v = Empty<VT_INT>(); v.intVal = 9; return v; }, true, 9, true},
    {"UINT 0x80000000", [] { VARIANT v = Empty<VT_UINT>(); v.uintVal = 0x80000000u; return v; }, true, kMin, true},
    {"I8 2^32", [] { VARIANT v = Empty<VT_I8>(); v.llVal = 0x100000000LL; return v; }, true, 0, true},
    {"I8 -2", [] { VARIANT v = Empty<VT_I8>(); v.llVal = -2; return v; }, true, -2, true},
    {"UI8 2^32+5", [] { return Ui8(0x100000005ULL); }, true, 5, true},
    {"UI8 0", [] { return Ui8(0); }, true, 0, false},
    {"R4 2.9", [] { return R4(2.9f); }, true, 2, true},
    {"R4 -2.9", [] { return R4(-2.9f); }, true, -2, true},
    {"R8 0.4", [] { return R8(0.4); }, true, 0, true},
    {"R8 -0.0", [] { return R8(-0.0); }, true, 0, false},
    {"R8 NaN", [] { return R8(std::nan("")); }, true, kMin, true},
    {"R8 3e9", [] { return R8(3e9); }, true, kMin, true},
    {"R8 -3e9", [] { return R8(-3e9); }, true, kMin, true},
    {"R8 +inf", [] { return R8(HUGE_VAL); }, true, kMin, true},
    {"R8 2147483647.9", [] { return R8(2147483647.9); }, true, kMax, true},
    {"R8 2147483648", [] { return R8(2147483648.0); }, true, kMin, true},
    {"R8 -2147483648.9", [] { return R8(-2147483648.9); }, true, kMin, true},
    {"R8 -2147483647.9", [] { return R8(-2147483647.9); }, true, -2147483647, true},
    {"I1 -1", [] { VARIANT v = Empty<VT_I1>(); v.cVal = static_cast<CHAR>(0xFF); return v; }, true, -1, true},
    {"UI1 255", [] { VARIANT v = Empty<VT_UI1>(); v.bVal = 255; return v; }, true, 255, true},
    {"BSTR 42x", [] { VARIANT v = Empty<VT_BSTR>(); v.bstrVal = SysAllocString(kWideText); return v; }, true, 42, true},
    {"BSTR 0", [] { VARIANT v = Empty<VT_BSTR>(); v.bstrVal = SysAllocString(L"0"); return v; }, true, 0, false},
    {"BSTR null", [] { return Empty<VT_BSTR>(); }, false, 0, false},
    {"LPWSTR 42x", [] { VARIANT v = Empty<VT_LPWSTR>(); v.byref = const_cast<wchar_t*>(kWideText); return v; }, true, 42, true},
    {"LPWSTR null", [] { return Empty<VT_LPWSTR>(); }, false, 0, false},
    {"LPSTR -3", [] { VARIANT v = Empty<VT_LPSTR>(); v.byref = const_cast<char*>(kNarrowText); return v; }, true, -3, true},
    {"LPSTR null", [] { return Empty<VT_LPSTR>(); }, false, 0, false},
    {"INT_PTR 7", [] { VARIANT v = Empty<VT_INT_PTR>(); v.ullVal = 7; return v; }, true, 7, true},
    {"INT_PTR 0", [] { return Empty<VT_INT_PTR>(); }, false, 0, false},
    {"UINT_PTR 0", [] { return Empty<VT_UINT_PTR>(); }, false, 0, false},
    {"UINT_PTR -1", [] { VARIANT v = Empty<VT_UINT_PTR>(); v.ullVal = sizeof(void*) == 8 ? ~0ULL : 0xFFFFFFFFULL; return v; }, true, -1, true},
    {"EMPTY", [] { return Empty<VT_EMPTY>(); }, false, 0, false},
    {"NULL", [] { return Empty<VT_NULL>(); }, false, 0, false},
    {"CY", [] { VARIANT v = Empty<VT_CY>(); v.cyVal.int64 = 10000; return v; }, false, 0, false},
    {"DATE", [] { VARIANT v = Empty<VT_DATE>(); v.date = 1.0; return v; }, false, 0, false},
    {"DISPATCH", [] { return Empty<VT_DISPATCH>(); }, false, 0, false},
    {"UNKNOWN", [] { return Empty<VT_UNKNOWN>(); }, false, 0, false},
    {"ERROR", [] { VARIANT v = Empty<VT_ERROR>(); v.scode = 1; return v; }, false, 0, false},
    {"VARIANT", [] { return Empty<VT_VARIANT>(); }, false, 0, false},
    {"DECIMAL", [] { VARIANT v; VariantInit(&v); v.decVal.Lo32 = 1; v.vt = VT_DECIMAL; return v; }, false, 0, false},
    {"I4|BYREF", [] { VARIANT v = Empty<VT_I4 | VT_BYREF>(); v.plVal = &g_longTarget; return v; }, false, 0, false},
    {"BSTR|BYREF", [] { VARIANT v = Empty<VT_BSTR | VT_BYREF>(); return v; }, false, 0, false},
    {"I4|ARRAY", [] { return Empty<VT_I4 | VT_ARRAY>(); }, false, 0, false},
    {"I4|VECTOR", [] { return Empty<VT_I4 | VT_VECTOR>(); }, false, 0, false},
    {"BOOL|VECTOR", [] { return Empty<VT_BOOL | VT_VECTOR>(); }, false, 0, false},
};

// Only the BSTR rows own memory. The LPWSTR and LPSTR rows point at static arrays, which must not
// be freed.
void Dispose(VARIANT* v)
{
    if (v->vt == VT_BSTR)
        VariantClear(v);
}

TEST(ParameterVariant, SetVariantTableForBothKinds)
{
    int number = 0;
    bool flag = false;
    ParameterInt pi("n", "n", &number, 0);
    ParameterBool pb("b", "b", &flag, false);
    // These two calls leave 0 and false as the recorded previous values, while the variables hold
    // 11 and true. The loop can then tell that SetVariant never updates the record.
    pi.SetValueString("11"); // previous 0
    pb.SetValueString("1");  // previous false

    for (const VariantCase& c : kVariantCases) {
        // Two opposite starts are needed, because with one of them a refused row could write the
        // start value again and go unnoticed.
        for (const bool start : {false, true}) {
            number = start ? 1234 : -1234;
            flag = start;
            VARIANT v = c.make();
            // A bytewise copy that shares any BSTR with `v`, so it must not be cleared as well.
            // The comparison shows a changed type tag or a replaced pointer.
            const VARIANT copy = v;
            EXPECT_EQ(c.accepted, pi.SetVariant(&v)) << c.label;
            EXPECT_EQ(c.accepted, pb.SetVariant(&v)) << c.label;
            EXPECT_EQ(0, std::memcmp(&copy, &v, sizeof(v))) << c.label << ": input changed";
            if (c.accepted) {
                EXPECT_EQ(c.asInt, number) << c.label;
                EXPECT_EQ(c.asBool, flag) << c.label;
            } else {
                EXPECT_EQ(start ? 1234 : -1234, number) << c.label;
                EXPECT_EQ(start, flag) << c.label;
            }
            EXPECT_EQ(0, pi.Previous()) << c.label;
            EXPECT_FALSE(pb.Previous()) << c.label;
            Dispose(&v);
        }
    }
    EXPECT_EQ(5, g_longTarget);
    EXPECT_FALSE(pi.SetVariant(nullptr));
}

TEST(ParameterVariant, GetVariantTypesAndCrossKindRoundTrip)
{
    int number = 0;
    bool flag = false;
    ParameterInt pi("n", "n", &number, -7);
    ParameterBool pb("b", "b", &flag, true);

    VARIANT v;
    VariantInit(&v);
    pi.GetVariant(&v);
    EXPECT_EQ(VT_INT, v.vt);
    EXPECT_EQ(-7, v.intVal);

    VariantInit(&v);
    pb.GetVariant(&v);
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);
    // A bool's VARIANT fed to an int parameter gives -1, the numeric value of VARIANT_TRUE, and
    // not 1.
    ASSERT_TRUE(pi.SetVariant(&v));
    EXPECT_EQ(-1, number);

    // GetVariant reads the bound variable when called, so a direct assignment is visible in the
    // next result.
    flag = false;
    VariantInit(&v);
    pb.GetVariant(&v);
    EXPECT_EQ(VARIANT_FALSE, v.boolVal);
}

// Stream images --------------------------------------------------------------------------------

TEST(ParameterStream, SaveWritesTheRawImage)
{
    // An int is stored as its four bytes, lowest first: 0x12345678 becomes 78 56 34 12, and -2 in
    // two's complement becomes FE FF FF FF. No name, type or length goes with it.
    struct {
        int value;
        std::vector<BYTE> image;
    } cases[] = {{2, {0x02, 0x00, 0x00, 0x00}}, {-2, {0xFE, 0xFF, 0xFF, 0xFF}}, {0x12345678, {0x78, 0x56, 0x34, 0x12}}};
    for (const auto& c : cases) {
        int number = 0;
        ParameterInt p("n", "n", &number, c.value);
        IStream* stream = fwtest::StreamFrom({});
        ASSERT_EQ(S_OK, p.SaveToStream(stream));
        EXPECT_EQ(c.image, fwtest::StreamBytes(stream));
        stream->Release();
    }
    for (const bool value : {true, false}) {
        // The variable starts as the opposite of the default, so the saved byte proves that the
        // constructor's write is what gets stored.
        bool flag = !value;
        ParameterBool p("b", "b", &flag, value);
        IStream* stream = fwtest::StreamFrom({});
        ASSERT_EQ(S_OK, p.SaveToStream(stream));
        EXPECT_EQ(std::vector<BYTE>{BYTE(value ? 1 : 0)}, fwtest::StreamBytes(stream));
        stream->Release();
    }
}

TEST(ParameterStream, LoadReadsTheRawImageAndNormalisesBool)
{
    int number = 0;
    ParameterInt pi("n", "n", &number, 0);
    // Four bytes for the int, then one for the bool. Both parameters read from the same stream
    // position in turn, so the order of the two loads matters.
    IStream* stream = fwtest::StreamFrom({0xFE, 0xFF, 0xFF, 0xFF, 0x02});
    ASSERT_EQ(S_OK, pi.LoadFromStream(stream));
    EXPECT_EQ(-2, number);
    bool flag = false;
    ParameterBool pb("b", "b", &flag, false);
    ASSERT_EQ(S_OK, pb.LoadFromStream(stream));
    EXPECT_TRUE(flag);
    stream->Release();

    // The bool was loaded from the byte 0x02 but must be saved as 1, so an image written back is
    // in normal form.
    IStream* out = fwtest::StreamFrom({});
    pb.SaveToStream(out);
    EXPECT_EQ(std::vector<BYTE>{1}, fwtest::StreamBytes(out));
    out->Release();
}

// A read that ends early or fails keeps the value, whatever the stream answers.
TEST(ParameterStream, ShortOrFailedReadKeepsTheValue)
{
    // The streams offer fewer bytes than the int's four. The rows that answer S_OK are the reason
    // the byte count has to be checked as well as the result code: three bytes with S_OK must
    // still fail.
    struct {
        const char* label;
        size_t available;
        HRESULT shortResult;
        HRESULT error;
        HRESULT expected; // 0: any failure
    } cases[] = {
        {"short S_FALSE", 3, S_FALSE, S_OK, 0},
        {"short S_OK", 3, S_OK, S_OK, 0},
        {"empty S_FALSE", 0, S_FALSE, S_OK, 0},
        {"empty S_OK", 0, S_OK, S_OK, 0},
        {"error", 0, S_OK, STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        fwtest::LimitedStream stream;
        stream.data = {0x11, 0x22, 0x33, 0x44};
        stream.readLimit = c.available;
        stream.shortReadResult = c.shortResult;
        stream.readError = c.error;
        int number = 0;
        ParameterInt pi("n", "n", &number, 9);
        const HRESULT hr = pi.LoadFromStream(&stream);
        EXPECT_TRUE(FAILED(hr)) << c.label;
        if (c.expected) {
            EXPECT_EQ(c.expected, hr) << c.label;
        }
        EXPECT_EQ(9, number) << c.label;

        // One byte is all a bool needs, so a stream that offers three would satisfy it; only the
        // rows with nothing to read apply here.
        if (c.available == 0) {
            stream.position = 0;
            bool flag = false;
            ParameterBool pb("b", "b", &flag, false);
            const HRESULT hb = pb.LoadFromStream(&stream);
            EXPECT_TRUE(FAILED(hb)) << c.label;
            if (c.expected) {
                EXPECT_EQ(c.expected, hb) << c.label;
            }
            EXPECT_FALSE(flag) << c.label;
        }
        // The stream lives on the stack, so a load that kept a reference would later point at a
        // dead object.
        EXPECT_EQ(1, stream.refs);
    }
}

TEST(ParameterStream, WriteFailureIsPassedOn)
{
    fwtest::LimitedStream stream;
    // Three bytes is one too few for the int; the limit of 0 further down does the same for the
    // one-byte bool.
    stream.writeLimit = 3;
    stream.writeError = STG_E_MEDIUMFULL;
    int number = 0;
    ParameterInt pi("n", "n", &number, 1);
    EXPECT_EQ(STG_E_MEDIUMFULL, pi.SaveToStream(&stream));
    stream.writeLimit = 0;
    bool flag = false;
    ParameterBool pb("b", "b", &flag, true);
    EXPECT_EQ(STG_E_MEDIUMFULL, pb.SaveToStream(&stream));
}

} // namespace
