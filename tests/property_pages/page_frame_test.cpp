// Each page in the system's property frame, as an application opens it for a filter: the frame
// shows the filter's value, a screenshot of it is saved, OK closes it, and everything is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "page_test_util.h"

namespace pagetest {
namespace {

struct FrameCase {
    const PageKind& (*kind)();
    const char* parameter;
    const char* value;
    int controlId;   // shown checked for that value
    const wchar_t* caption;
    const wchar_t* screenshot;
};

const FrameCase kFrames[] = {
    {ComparePage, "synchronisation", "2", 1006, L"Nerio Zemo Video Compare", L"duoscope-properties"},
    {ConverterPage, "invert", "1", 1001, L"Nerio Zemo RGB to YUV Converter", L"chromafold-properties"},
};

struct FindControl {
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK FindInChildren(HWND hwnd, LPARAM param)
{
    auto* find = reinterpret_cast<FindControl*>(param);
    if (GetDlgCtrlID(hwnd) == find->id && IsWindowVisible(hwnd)) {
        find->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindInTopLevel(HWND hwnd, LPARAM param)
{
    if (IsWindowVisible(hwnd))
        EnumChildWindows(hwnd, FindInChildren, param);
    return reinterpret_cast<FindControl*>(param)->found == nullptr;
}

// Watches the frame from a second thread: waits for the page's control, reads its state, takes
// the screenshot and presses OK. Cancels and closes the frame when it does not go away.
struct FrameWatcher {
    DWORD frameThread;
    int controlId;
    std::atomic<bool> frameReturned{false};
    bool pageSeen = false;
    LRESULT checked = -1;
    bool closedByWatchdog = false;
    Picture picture;

    void Run()
    {
        FindControl find{controlId};
        for (int i = 0; i < 150 && !frameReturned && !find.found; ++i) {
            EnumThreadWindows(frameThread, FindInTopLevel, reinterpret_cast<LPARAM>(&find));
            if (!find.found)
                Sleep(100);
        }
        if (!find.found)
            return;
        pageSeen = true;
        HWND frame = GetAncestor(find.found, GA_ROOT);
        Sleep(500); // let the frame paint
        checked = SendMessageW(find.found, BM_GETCHECK, 0, 0);
        RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(300);
        picture = CaptureWindow(frame);
        PostMessageW(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        for (int i = 0; i < 100 && !frameReturned; ++i)
            Sleep(100);
        if (!frameReturned) {
            closedByWatchdog = true;
            PostMessageW(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            for (int i = 0; i < 50 && !frameReturned; ++i)
                Sleep(100);
            if (!frameReturned)
                PostMessageW(frame, WM_CLOSE, 0, 0);
        }
    }
};

TEST(PropertyFrame, ShowsEachPageForItsFilterAndLetsEverythingGo)
{
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    for (const FrameCase& c : kFrames) {
        const PageKind& kind = c.kind();
        SCOPED_TRACE(kind.name);
        IUnknown* filter = kind.dll->Create(kind.filterClsid);
        ASSERT_NE(nullptr, filter);
        ISettingsInterface* settings = nullptr;
        ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings)));
        EXPECT_EQ(S_OK, settings->SetParameter(c.parameter, c.value));
        settings->Release();

        // The pages the filter names, as an application asks for them.
        ISpecifyPropertyPages* specify = nullptr;
        ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)));
        CAUUID pages = {};
        ASSERT_EQ(S_OK, specify->GetPages(&pages));
        specify->Release();
        ASSERT_EQ(1u, pages.cElems);
        EXPECT_TRUE(IsEqualCLSID(kind.pageClsid, pages.pElems[0]));

        // The DLL is not registered: the frame finds the page's class object in this process.
        IClassFactory* factory = kind.dll->ClassObject(kind.pageClsid);
        ASSERT_NE(nullptr, factory);
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, CoRegisterClassObject(kind.pageClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));

        FrameWatcher watcher;
        watcher.frameThread = GetCurrentThreadId();
        watcher.controlId = c.controlId;
        std::thread thread([&watcher] { watcher.Run(); });
        HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, c.caption, 1, &filter, pages.cElems, pages.pElems,
                                            LOCALE_USER_DEFAULT, 0, nullptr);
        watcher.frameReturned = true;
        thread.join();
        CoTaskMemFree(pages.pElems);
        EXPECT_EQ(S_OK, hr);
        EXPECT_TRUE(watcher.pageSeen) << "the frame did not show the page (is DISPLAY set?)";
        EXPECT_FALSE(watcher.closedByWatchdog);
        EXPECT_EQ(BST_CHECKED, watcher.checked);

        if (watcher.pageSeen) {
            const std::wstring file = std::wstring(c.screenshot) + (sizeof(void*) == 8 ? L"-x64.png" : L"-x86.png");
            EXPECT_GE(watcher.picture.width, 200);
            EXPECT_GE(watcher.picture.height, 150);
            EXPECT_GE(watcher.picture.DistinctColours(), 3); // more than a blank rectangle
            EXPECT_EQ(S_OK, SavePng(watcher.picture, file));
        }

        EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
        factory->Release();
        PumpMessages();
        // The frame released the page, and the page its reference to the filter.
        EXPECT_EQ(1u, RefCount(filter));
        EXPECT_EQ(0u, filter->Release());
        EXPECT_EQ(S_OK, kind.dll->CanUnloadNow());
    }
    CoUninitialize();
}

} // namespace
} // namespace pagetest
