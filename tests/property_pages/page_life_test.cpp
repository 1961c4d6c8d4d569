// The pages in a window of the test's own: connecting to a filter, showing its values, the dirty
// state, applying, and the references they take and give back.
#include <gtest/gtest.h>

#include <string>

#include "page_test_util.h"

namespace pagetest {
namespace {

// Runs the property pages in a parent window owned by the test and checks what they read, show and
// write. Connect creates a page and hands it the site and then the object, Activate opens its
// dialog, the tests read or click controls by id, Apply writes the values back, and Close
// deactivates and releases. The fixture holds one page at a time in m_page, so opening another
// closes the one before. Real filters show the round trip through a DLL, while fakes force
// failures and record writes; reference counts are compared once the page is gone.
const int kSyncButtons[] = {1004, 1005, 1006}; // "Input 1", "Input 2", "Both / Mixed"
const int kInvertBox = 1001;
const int kColourList = 1002;

// Failures come back as marker texts, which no expected value equals, so the caller's comparison
// fails and shows the reason.
std::string ReadParameter(IUnknown* filter, const char* name)
{
    ISettingsInterface* settings = nullptr;
    if (FAILED(filter->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings))))
        return "<no settings>";
    // One byte more than the 256 passed to GetParameter and zeroed, so the text stays terminated
    // even if all 256 are filled.
    char text[257] = {};
    int length = 0;
    HRESULT hr = settings->GetParameter(name, 256, text, &length);
    settings->Release();
    return SUCCEEDED(hr) ? std::string(text) : "<failed>";
}

// A failed assertion leaves this helper but not the calling test, which goes on.
void WriteParameter(IUnknown* filter, const char* name, const char* value)
{
    ISettingsInterface* settings = nullptr;
    ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings)));
    EXPECT_HRESULT_SUCCEEDED(settings->SetParameter(name, value));
    settings->Release();
}

// A page of one kind, connected to an object, active in a parent window of the test.
class PageFixture : public ::testing::Test {
protected:
    // The pages are windows driven from this thread, so it joins a single-threaded apartment.
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override
    {
        // The page is a COM object and has to be released before COM is shut down.
        Close();
        CoUninitialize();
    }

    // Creates the page, gives it the site and the object; the result is SetObjects'.
    HRESULT Connect(const PageKind& kind, IUnknown* object)
    {
        // Lets a test connect again without closing first; the old page gives up its references
        // here.
        Close();
        m_page = CreatePage(kind);
        if (!m_page)
            return E_FAIL;
        EXPECT_EQ(S_OK, m_page->SetPageSite(&m_site));
        return m_page->SetObjects(1, &object);
    }

    HRESULT Activate(RECT rect = {12, 16, 600, 440})
    {
        HRESULT hr = m_page->Activate(m_parent.Get(), &rect, FALSE);
        // Handles messages posted during activation, so the tests look at a settled dialog.
        PumpMessages();
        return hr;
    }

    // For pages expected to open normally. Tests that expect a refusal call Connect and Activate
    // themselves, because any result but S_OK fails here.
    void Open(const PageKind& kind, IUnknown* object)
    {
        ASSERT_EQ(S_OK, Connect(kind, object));
        ASSERT_EQ(S_OK, Activate());
        ASSERT_NE(nullptr, Dialog());
    }

    void Close()
    {
        if (!m_page)
            return;
        // A page that was never activated, or is already deactivated, answers a further Deactivate
        // with E_UNEXPECTED, so it is just released.
        if (Dialog()) {
            EXPECT_EQ(S_OK, m_page->Deactivate());
        }
        m_page->Release();
        // Makes a second Close do nothing, so TearDown can follow a test that has already closed
        // its page.
        m_page = nullptr;
        PumpMessages();
    }

    HWND Dialog() const { return m_parent.Page(); }
    LRESULT Checked(int id) const { return SendDlgItemMessageW(Dialog(), id, BM_GETCHECK, 0, 0); }
    LRESULT Selected(int id) const { return SendDlgItemMessageW(Dialog(), id, CB_GETCURSEL, 0, 0); }
    // Selects an item as the user does: the selection, then the list's notification.
    void Select(int id, int index) const
    {
        // CB_SETCURSEL does not raise CBN_SELCHANGE by itself, so the page would not hear of the
        // change without the second message.
        SendDlgItemMessageW(Dialog(), id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(Dialog(), id)));
    }
    // BM_CLICK makes the button notify its parent itself, so no WM_COMMAND is sent by hand.
    void Click(int id) const { SendMessageW(GetDlgItem(Dialog(), id), BM_CLICK, 0, 0); }
    // The index of the one checked radio button, -1 for none, -2 for more than one.
    int CheckedSyncButton() const
    {
        int found = -1;
        for (int i = 0; i < 3; ++i) {
            if (Checked(kSyncButtons[i]) == BST_CHECKED)
                found = found == -1 ? i : -2;
        }
        return found;
    }

    ParentWindow m_parent;
    CountingSite m_site;
    // Owns one reference, which Close gives back.
    IPropertyPage* m_page = nullptr;
};

using CompareProperties = PageFixture;
using ConverterProperties = PageFixture;
using PageBase = PageFixture;

TEST_F(CompareProperties, ShowsTheFilterValueAndAppliesTheCheckedButton)
{
    IUnknown* filter = ComparePage().dll->Create(ComparePage().filterClsid);
    ASSERT_NE(nullptr, filter);
    for (int value = 0; value < 3; ++value) {
        SCOPED_TRACE(value);
        WriteParameter(filter, "synchronisation", std::to_string(value).c_str());
        Open(ComparePage(), filter);
        // One reference is the test's, the other the page's.
        EXPECT_EQ(2u, RefCount(filter));
        EXPECT_EQ(value, CheckedSyncButton());

        // Dirty from its first message on, before any input.
        EXPECT_EQ(S_OK, m_page->IsPageDirty());
        EXPECT_GT(m_site.dirtyCalls, 0);

        // Moves to another button and wraps around, 0 to 1, 1 to 2 and 2 to 0, so each button is
        // both shown and applied once.
        const int next = (value + 1) % 3;
        Click(kSyncButtons[next]);
        EXPECT_EQ(next, CheckedSyncButton());
        EXPECT_EQ(S_OK, m_page->Apply());
        EXPECT_EQ(std::to_string(next), ReadParameter(filter, "synchronisation"));
        EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
        // WM_NULL changes nothing, yet as a message to the dialog it marks the page dirty again
        // after Apply cleared the state.
        SendMessageW(Dialog(), WM_NULL, 0, 0);
        EXPECT_EQ(S_OK, m_page->IsPageDirty());

        Close();
        EXPECT_EQ(1u, RefCount(filter));
    }
    filter->Release();
}

TEST_F(CompareProperties, OutOfRangeValueOpensWithNoButtonAndApplyKeepsIt)
{
    IUnknown* filter = ComparePage().dll->Create(ComparePage().filterClsid);
    ASSERT_NE(nullptr, filter);
    // The nearest values on either side of the valid range 0 to 2.
    for (const char* value : {"3", "-1"}) {
        SCOPED_TRACE(value);
        WriteParameter(filter, "synchronisation", value);
        Open(ComparePage(), filter);
        EXPECT_EQ(-1, CheckedSyncButton());
        // With no button checked there is nothing to write, but Apply still succeeds and clears
        // the dirty state.
        EXPECT_EQ(S_OK, m_page->Apply());
        EXPECT_EQ(value, ReadParameter(filter, "synchronisation"));
        EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
        Close();
    }
    filter->Release();
}

TEST_F(CompareProperties, ReadAndWriteFailures)
{
    // A refused read: the page opens with nothing checked and applies nothing.
    FakeSettings refusing;
    refusing.getResult = E_FAIL;
    Open(ComparePage(), &refusing);
    // Counted right after opening, so this is the single read made to fill the page.
    EXPECT_EQ(1, refusing.getCalls);
    EXPECT_EQ(-1, CheckedSyncButton());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_TRUE(refusing.writes.empty());

    // A refused write is ignored: the page still applies.
    FakeSettings readOnly;
    readOnly.values["synchronisation"] = "1";
    readOnly.setResult = E_FAIL;
    // Opening this page closes the previous one, which lets go of the first fake.
    Open(ComparePage(), &readOnly);
    EXPECT_EQ(1, CheckedSyncButton());
    EXPECT_EQ(S_OK, m_page->Apply());
    // The fake records the attempt even though it refuses it.
    EXPECT_EQ(std::vector<std::string>{"synchronisation=1"}, readOnly.writes);
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    // The fakes live on the stack and die before TearDown runs, so the page must release them
    // here.
    Close();
    EXPECT_EQ(1u, refusing.refs);
    EXPECT_EQ(1u, readOnly.refs);
}

TEST_F(ConverterProperties, MirrorsInvertAndWritesIt)
{
    IUnknown* filter = ConverterPage().dll->Create(ConverterPage().filterClsid);
    ASSERT_NE(nullptr, filter);
    Open(ConverterPage(), filter);
    EXPECT_EQ(2u, RefCount(filter));
    EXPECT_EQ(BST_CHECKED, Checked(kInvertBox)); // the default
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_GT(m_site.dirtyCalls, 0);

    EXPECT_EQ(S_OK, m_page->Apply()); // untouched, still written
    // The page writes the word "true"; the filter gives the value back as "1".
    EXPECT_EQ("1", ReadParameter(filter, "invert"));
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    Click(kInvertBox);
    EXPECT_EQ(BST_UNCHECKED, Checked(kInvertBox));
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ("0", ReadParameter(filter, "invert"));
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    // A new page is created, so the unchecked box comes from the filter and not from the old
    // dialog.
    Open(ConverterPage(), filter);
    EXPECT_EQ(BST_UNCHECKED, Checked(kInvertBox));
    EXPECT_EQ(0, Selected(kColourList)); // the default
    // The index is the value: item 4 is read back as "4".
    Select(kColourList, 4);
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ("4", ReadParameter(filter, "colour"));

    Open(ConverterPage(), filter);
    EXPECT_EQ(4, Selected(kColourList));
    Close();
    EXPECT_EQ(1u, RefCount(filter));
    filter->Release();
}

// The list shows "colour" when the filter has one and writes the selected value after "invert".
TEST_F(ConverterProperties, ColourListFollowsTheValue)
{
    // The list has five items, 0 to 4. A value outside them selects nothing and is not written; a
    // missing one also disables the list. The invert value is written in every case.
    const struct {
        const char* text; // nullptr: the filter has no "colour"
        LRESULT selected;
        bool enabled;
        std::vector<std::string> writes;
    } cases[] = {{"0", 0, true, {"invert=true", "colour=0"}},
                 {"3", 3, true, {"invert=true", "colour=3"}},
                 {"4", 4, true, {"invert=true", "colour=4"}},
                 {"5", CB_ERR, true, {"invert=true"}},
                 {"-1", CB_ERR, true, {"invert=true"}},
                 {nullptr, CB_ERR, false, {"invert=true"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "none");
        FakeSettings settings;
        settings.values["invert"] = "1";
        if (c.text)
            settings.values["colour"] = c.text;
        Open(ConverterPage(), &settings);
        EXPECT_EQ(5, SendDlgItemMessageW(Dialog(), kColourList, CB_GETCOUNT, 0, 0));
        EXPECT_EQ(c.selected, Selected(kColourList));
        EXPECT_EQ(c.enabled, IsWindowEnabled(GetDlgItem(Dialog(), kColourList)) != FALSE);
        EXPECT_EQ(S_OK, m_page->Apply());
        // Comparing the whole vector checks the order and number of writes as well as their text.
        EXPECT_EQ(c.writes, settings.writes);
        Close();
        EXPECT_EQ(1u, settings.refs);
    }

    // A refused colour fails the apply and keeps the page dirty.
    FakeSettings refusing;
    refusing.values = {{"invert", "0"}, {"colour", "1"}};
    refusing.refused = "colour";
    Open(ConverterPage(), &refusing);
    EXPECT_EQ(E_FAIL, m_page->Apply());
    // The invert value is written before the colour is refused, so a failed apply can leave the
    // first value changed.
    EXPECT_EQ((std::vector<std::string>{"invert=false", "colour=1"}), refusing.writes);
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    Close();
    EXPECT_EQ(1u, refusing.refs);
}

TEST_F(ConverterProperties, BoxFollowsTheTextAndApplyWritesTrueOrFalse)
{
    // In these cases a text beginning with "0", "f" or "F" clears the box, and other texts check
    // it. Apply then writes the box's state and not the original text, so "2" becomes "true" and
    // "00" becomes "false".
    const struct {
        const char* text;
        bool checked;
    } cases[] = {{"1", true}, {"0", false}, {"true", true}, {"false", false}, {"False", false}, {"f", false},
                 {"F", false}, {"00", false}, {"", true}, {"yes", true}, {"2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeSettings settings;
        settings.values["invert"] = c.text;
        Open(ConverterPage(), &settings);
        EXPECT_EQ(c.checked ? BST_CHECKED : BST_UNCHECKED, Checked(kInvertBox));
        EXPECT_EQ(S_OK, m_page->Apply());
        EXPECT_EQ(std::vector<std::string>{c.checked ? "invert=true" : "invert=false"}, settings.writes);
        Close();
        EXPECT_EQ(1u, settings.refs);
    }
}

TEST_F(ConverterProperties, ReadAndWriteFailures)
{
    FakeSettings settings;
    settings.getResult = E_FAIL;
    settings.setResult = E_FAIL;
    Open(ConverterPage(), &settings);
    EXPECT_EQ(BST_UNCHECKED, Checked(kInvertBox)); // as the template made it
    // Unlike the compare page, this one writes its box even when the read failed, and it reports
    // the refused write.
    EXPECT_EQ(E_FAIL, m_page->Apply());
    EXPECT_EQ(std::vector<std::string>{"invert=false"}, settings.writes);
    EXPECT_EQ(S_OK, m_page->IsPageDirty()); // a failed apply leaves the page dirty
    Close();
    EXPECT_EQ(1u, settings.refs);
}

TEST_F(PageBase, ObjectsWithoutSettings)
{
    for (const PageKind* kind : {&ComparePage(), &ConverterPage()}) {
        SCOPED_TRACE(kind->name);
        PlainObject plain;
        EXPECT_EQ(E_NOINTERFACE, Connect(*kind, &plain));
        // The refused object is not held: its count is still the test's own 1.
        EXPECT_EQ(1u, plain.refs);
        // The page still opens, shows nothing and applies nothing.
        EXPECT_EQ(S_OK, Activate());
        ASSERT_NE(nullptr, Dialog());
        EXPECT_EQ(0, Checked(kind == &ComparePage() ? kSyncButtons[0] : kInvertBox));
        // Without a settings interface there is nothing to apply to, so Apply is an error here,
        // unlike a page whose read merely failed.
        EXPECT_EQ(E_UNEXPECTED, m_page->Apply());
        Close();

        IUnknown* none = nullptr;
        // Created without Connect, because the next calls pass arguments that Connect cannot: a
        // null element and a null array.
        m_page = CreatePage(*kind);
        ASSERT_NE(nullptr, m_page);
        EXPECT_EQ(E_POINTER, m_page->SetObjects(1, &none));
        EXPECT_EQ(E_POINTER, m_page->SetObjects(1, nullptr));

        // Disconnecting gives back the one reference taken, once.
        FakeSettings settings;
        IUnknown* object = &settings;
        EXPECT_EQ(S_OK, m_page->SetObjects(1, &object));
        EXPECT_EQ(2u, settings.refs);
        EXPECT_EQ(S_OK, m_page->SetObjects(1, &object)); // a second filter replaces the first
        // The old reference is given back when the new one is taken; a leaked one would make this
        // 3.
        EXPECT_EQ(2u, settings.refs);
        EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
        EXPECT_EQ(1u, settings.refs);
        // A second release would bring the count to 0, so this shows that repeated disconnecting
        // is harmless.
        EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
        EXPECT_EQ(1u, settings.refs);
        // The page was never activated, so Close only releases it.
        Close();
    }
}

TEST_F(PageBase, WindowInfoAndPlacement)
{
    const struct {
        const PageKind* kind;
        const wchar_t* title;
        // In dialog units, which become pixels only through the dialog's font.
        RECT units;
    } cases[] = {{&ComparePage(), L"Nerio Video Compare Filter Properties", {0, 0, 179, 105}},
                 {&ConverterPage(), L"Nerio RGB to YUV converter Filter Properties", {0, 0, 186, 93}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind->name);
        FakeSettings settings;
        // Both pages' parameters are set, so one kind of fake serves either.
        settings.values["synchronisation"] = "0";
        settings.values["invert"] = "1";
        ASSERT_EQ(S_OK, Connect(*c.kind, &settings));
        EXPECT_EQ(2u, m_site.refs);

        PROPPAGEINFO info = {};
        // Asked before Activate: the page must know its size while it has no window yet.
        ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
        ASSERT_NE(nullptr, info.pszTitle);
        EXPECT_STREQ(c.title, info.pszTitle);
        // The title was allocated for the caller, who has to free it.
        CoTaskMemFree(info.pszTitle);
        EXPECT_EQ(E_POINTER, m_page->GetPageInfo(nullptr));

        // A larger rectangle than asked for: the dialog keeps its own size at the rectangle's corner.
        ASSERT_EQ(S_OK, Activate({12, 16, 600, 440}));
        HWND dialog = Dialog();
        ASSERT_NE(nullptr, dialog);
        // A page that is already open refuses a second activation.
        EXPECT_EQ(E_UNEXPECTED, m_page->Activate(m_parent.Get(), &c.units, FALSE));
        RECT pixels = c.units;
        // MapDialogRect needs the live dialog, so the size reported earlier can be checked only
        // now.
        MapDialogRect(dialog, &pixels);
        EXPECT_EQ(pixels.right, info.size.cx);
        EXPECT_EQ(pixels.bottom, info.size.cy);
        auto placement = [&] {
            RECT rc;
            GetWindowRect(dialog, &rc);
            // GetWindowRect gives screen coordinates; the two corners are converted to the
            // parent's, in which Activate and Move place the page.
            MapWindowPoints(nullptr, m_parent.Get(), reinterpret_cast<POINT*>(&rc), 2);
            return rc;
        };
        RECT rc = placement();
        EXPECT_EQ(12, rc.left);
        EXPECT_EQ(16, rc.top);
        EXPECT_EQ(info.size.cx, rc.right - rc.left);
        EXPECT_EQ(info.size.cy, rc.bottom - rc.top);
        // This rectangle is just 20 by 20, yet the page takes only its corner and keeps its size.
        const RECT moved = {30, 40, 50, 60};
        EXPECT_EQ(S_OK, m_page->Move(&moved));
        rc = placement();
        EXPECT_EQ(30, rc.left);
        EXPECT_EQ(40, rc.top);
        EXPECT_EQ(info.size.cx, rc.right - rc.left);

        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(S_OK, m_page->Show(SW_HIDE));
        EXPECT_FALSE(IsWindowVisible(dialog));
        EXPECT_EQ(S_OK, m_page->Show(SW_SHOW));
        EXPECT_TRUE(IsWindowVisible(dialog));

        // The frame's tab order walks into the page: it stays a control parent.
        EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
        // Tries to clear the style; the page has to put it back at once for the next check to
        // hold.
        SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) & ~WS_EX_CONTROLPARENT);
        EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);

        // Deactivating destroys the window, so calls that need one are refused from here on.
        EXPECT_EQ(S_OK, m_page->Deactivate());
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_EQ(E_UNEXPECTED, m_page->Deactivate());
        EXPECT_EQ(E_UNEXPECTED, m_page->Show(SW_SHOW));
        EXPECT_EQ(S_OK, m_page->SetPageSite(nullptr));
        EXPECT_EQ(1u, m_site.refs);
        // The settings are still connected, so the missing site alone is enough to refuse.
        EXPECT_EQ(E_UNEXPECTED, m_page->Apply()); // no site
        Close();
        EXPECT_EQ(1u, settings.refs);
    }
}

TEST_F(PageBase, PageReleasedWithoutDisconnectLetsTheFilterGo)
{
    for (const PageKind* kind : {&ComparePage(), &ConverterPage()}) {
        SCOPED_TRACE(kind->name);
        IUnknown* filter = kind->dll->Create(kind->filterClsid);
        ASSERT_NE(nullptr, filter);
        Open(*kind, filter);
        EXPECT_EQ(2u, RefCount(filter));
        // Deactivated and released as a frame does, with no SetObjects(0).
        Close();
        // Releasing the page gives back the site as well as the filter.
        EXPECT_EQ(1u, m_site.refs);
        EXPECT_EQ(1u, RefCount(filter));
        // The filter still lives, so its DLL must stay loaded. The last Release brings the answer
        // to S_OK, which also shows that the page left no object behind.
        EXPECT_EQ(S_FALSE, kind->dll->CanUnloadNow());
        EXPECT_EQ(0u, filter->Release());
        EXPECT_EQ(S_OK, kind->dll->CanUnloadNow());
    }
}

} // namespace
} // namespace pagetest
