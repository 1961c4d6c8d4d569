// The pages' dialog templates and title strings as they lie in the module's resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "page_test_util.h"

namespace pagetest {
namespace {

// One dialog item, either parsed from a template or written out as an expectation. The last three
// members have zero defaults so that the rows of kPages can leave them out; the test compares the
// parsed values of these three with zero directly.
struct Control {
    uint32_t id;
    uint16_t classAtom;
    std::wstring text;
    uint32_t style;
    int16_t x, y, cx, cy;
    uint32_t exStyle = 0;
    uint32_t helpId = 0;
    uint16_t extraBytes = 0;
};

struct Dialog {
    uint16_t dlgVer = 0, signature = 0;
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu, windowClass, title; // "#n" for an ordinal
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 0;
    std::wstring font;
    std::vector<Control> controls;
};

// Reads a DLGTEMPLATEEX; false when the bytes run out or the template is not extended.
class TemplateReader {
public:
    TemplateReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Each successful Get moves m_pos on, so the order of the conditions below is the byte layout
    // itself; swapping two of them would misread everything after. On false the dialog may be
    // partly filled.
    bool Read(Dialog* d)
    {
        uint16_t count = 0;
        if (!Get(&d->dlgVer) || !Get(&d->signature) || d->signature != 0xFFFF || !Get(&d->helpId) ||
            !Get(&d->exStyle) || !Get(&d->style) || !Get(&count) || !Get(&d->x) || !Get(&d->y) || !Get(&d->cx) ||
            !Get(&d->cy) || !NameOrOrdinal(&d->menu) || !NameOrOrdinal(&d->windowClass) || !String(&d->title))
            return false;
        // The font block exists only when the style announces it. Reading it without that would
        // eat the bytes of the first control.
        if (d->style & (DS_SETFONT | DS_SHELLFONT)) {
            if (!Get(&d->pointSize) || !Get(&d->weight) || !Get(&d->italic) || !Get(&d->charset) || !String(&d->font))
                return false;
        }
        for (uint16_t i = 0; i < count; ++i) {
            Control c = {};
            std::wstring cls;
            // Items start on a four-byte boundary counted from the template's start: position 61
            // moves up to 64, while 64 stays.
            m_pos = (m_pos + 3) & ~size_t(3);
            if (!Get(&c.helpId) || !Get(&c.exStyle) || !Get(&c.style) || !Get(&c.x) || !Get(&c.y) || !Get(&c.cx) ||
                !Get(&c.cy) || !Get(&c.id) || !NameOrOrdinal(&cls) || !NameOrOrdinal(&c.text) || !Get(&c.extraBytes))
                return false;
            // NameOrOrdinal gives an ordinal as "#" and decimal digits, so a button's class
            // arrives as "#128" and becomes atom 0x0080 below. An empty class or one without "#"
            // ends the read.
            if (cls.size() < 2 || cls[0] != L'#')
                return false; // the pages use predefined classes only
            c.classAtom = static_cast<uint16_t>(std::stoi(cls.substr(1)));
            m_pos += c.extraBytes;
            d->controls.push_back(c);
        }
        // Skipping the last control's extra bytes can carry m_pos past the end without any further
        // Get noticing it.
        return m_pos <= m_size;
    }

private:
    template <class T> bool Get(T* value)
    {
        // The bounds test comes before the copy, and a failed read leaves m_pos and the target
        // alone. The copy uses memcpy because a 32-bit field may follow 16-bit ones at an address
        // not aligned for its type.
        if (m_pos + sizeof(T) > m_size)
            return false;
        std::memcpy(value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool String(std::wstring* out)
    {
        out->clear();
        // The terminating zero is consumed but not stored, which leaves m_pos at the field after
        // the string.
        for (uint16_t ch; Get(&ch) && ch != 0;)
            out->push_back(static_cast<wchar_t>(ch));
        return m_pos <= m_size;
    }
    // The first 16-bit word decides the form: 0 means no value, 0xFFFF means that an ordinal
    // follows, and any other word is already the first character of a string. The words 0xFFFF,
    // 0x0080 therefore give "#128".
    bool NameOrOrdinal(std::wstring* out)
    {
        uint16_t first = 0;
        if (!Get(&first))
            return false;
        if (first == 0) {
            out->clear();
            return true;
        }
        if (first == 0xFFFF) {
            uint16_t ordinal = 0;
            if (!Get(&ordinal))
                return false;
            *out = L"#" + std::to_wstring(ordinal);
            return true;
        }
        // Steps back over the word just read, since String must see it as its first character.
        m_pos -= 2;
        return String(out);
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool LoadDialog(HMODULE module, int id, Dialog* dialog)
{
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!info)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // The resource memory belongs to the module and is not freed here; Read copies what it needs
    // into the dialog.
    return data && TemplateReader(static_cast<const uint8_t*>(data), SizeofResource(module, info)).Read(dialog);
}

std::wstring LoadTitle(HMODULE module, int id)
{
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource's own text instead of
    // copying it. That text need not end in a zero, so the returned length must bound the copy.
    int length = LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

const uint16_t kButtonAtom = 0x0080;
const uint16_t kStaticAtom = 0x0082;
const uint16_t kComboBoxAtom = 0x0085;

// kind is a function and not a reference because kPages is built at program start. Calling it
// there would load the DLL before any test runs.
struct PageResources {
    const PageKind& (*kind)();
    int dialogId;
    int titleId;
    const wchar_t* title;
    uint32_t style;
    int16_t cx, cy;
    std::vector<Control> controls;
};

// The two pages use the ids 101 and 102 the other way round. Both styles are the same value,
// 0x40080048, once as a number and once as flags. Controls stand in template order because the
// test compares them by index.
const PageResources kPages[] = {
    {ComparePage, 101, 102, L"Nerio Video Compare Filter Properties", 0x40080048, 179, 105,
     {{0xFFFFFFFF, kButtonAtom, L"Synchronisation:", 0x50000007, 10, 8, 82, 63},
      {1004, kButtonAtom, L"Input 1", 0x50020009, 20, 21, 39, 10},
      {1005, kButtonAtom, L"Input 2", 0x50000009, 20, 35, 39, 10},
      {1006, kButtonAtom, L"Both / Mixed", 0x50000009, 20, 50, 57, 10}}},
    {ConverterPage, 102, 101, L"Nerio RGB to YUV converter Filter Properties",
     WS_CHILD | WS_SYSMENU | DS_SETFONT | DS_FIXEDSYS, 186, 93,
     {{1001, kButtonAtom, L"Invert image", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 17, 36, 57, 10},
      {1003, kStaticAtom, L"Colour:", WS_CHILD | WS_VISIBLE | SS_LEFT, 17, 56, 28, 8},
      {1002, kComboBoxAtom, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 48, 54, 124, 80}}},
};

TEST(PageResources, DialogTemplatesAndTitles)
{
    for (const PageResources& expected : kPages) {
        const PageKind& kind = expected.kind();
        SCOPED_TRACE(kind.name);
        HMODULE module = kind.dll->Module();
        ASSERT_NE(nullptr, module);
        EXPECT_EQ(expected.title, LoadTitle(module, expected.titleId));

        Dialog d;
        // A failed read leaves fields unset, so the comparisons below would only add noise.
        ASSERT_TRUE(LoadDialog(module, expected.dialogId, &d));
        EXPECT_EQ(1, d.dlgVer);
        EXPECT_EQ(0xFFFF, d.signature);
        EXPECT_EQ(0u, d.helpId);
        EXPECT_EQ(0u, d.exStyle);
        EXPECT_EQ(expected.style, d.style);
        EXPECT_EQ(0, d.x);
        EXPECT_EQ(0, d.y);
        EXPECT_EQ(expected.cx, d.cx);
        EXPECT_EQ(expected.cy, d.cy);
        EXPECT_EQ(L"", d.menu);
        EXPECT_EQ(L"", d.windowClass);
        EXPECT_EQ(L"", d.title);
        EXPECT_EQ(8, d.pointSize);
        EXPECT_EQ(400, d.weight);
        EXPECT_EQ(0, d.italic);
        EXPECT_EQ(DEFAULT_CHARSET, d.charset);
        EXPECT_EQ(L"MS Shell Dlg", d.font);

        // This must stop the test on a mismatch, as the loop indexes both lists with the same i.
        ASSERT_EQ(expected.controls.size(), d.controls.size());
        for (size_t i = 0; i < d.controls.size(); ++i) {
            const Control& e = expected.controls[i];
            const Control& c = d.controls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(e.id, c.id);
            EXPECT_EQ(e.classAtom, c.classAtom);
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.style, c.style);
            EXPECT_EQ(e.x, c.x);
            EXPECT_EQ(e.y, c.y);
            EXPECT_EQ(e.cx, c.cx);
            EXPECT_EQ(e.cy, c.cy);
            EXPECT_EQ(0u, c.exStyle);
            EXPECT_EQ(0u, c.helpId);
            EXPECT_EQ(0, c.extraBytes);
        }
    }
}

} // namespace
} // namespace pagetest
