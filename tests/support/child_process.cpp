#include "tests/support/child_process.h"

#include <algorithm>

namespace nz::test {
namespace {

std::wstring Quote(const std::wstring& arg)
{
    std::wstring q = L"\"";
    for (wchar_t c : arg)
        q += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    return q + L"\"";
}

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[16384];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

}  // namespace

ChildRun RunChild(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                  DWORD limitMs)
{
    ChildRun run;
    // Files of their own each run: Wine's service processes, when a run starts them, inherit its
    // handles and keep its files open.
    static LONG serial = 0;
    const std::wstring name = dir + L"\\child-" + std::to_wstring(InterlockedIncrement(&serial));
    const std::wstring outPath = name + L"-out.txt", errPath = name + L"-err.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    std::wstring command = Quote(program);
    for (const std::wstring& a : args)
        command += L" " + Quote(a);
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, began, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&began);
    // Wine now and then fails a process start with ERROR_INTERNAL_ERROR; a second try starts it.
    for (int attempt = 0; attempt < 3 && !run.started; ++attempt) {
        run.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!run.started)
            Sleep(200);
    }
    if (run.started) {
        run.finished = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
        if (!run.finished) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        QueryPerformanceCounter(&ended);
        run.seconds = double(ended.QuadPart - began.QuadPart) / double(frequency.QuadPart);
        GetExitCodeProcess(process.hProcess, &run.exit);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
}

}  // namespace nz::test
