/*
 * Gives the commands their common error reporting, number parsing and handling of output files.
 * Usage and Fails print a problem and return the exit code for the command to pass on. RunOutputs
 * treats the clip and the optional JSON and CSV files as one unit: after Create succeeds, Finish
 * completes them, or Fail keeps or discards them.
 */
#include "tools/host_command.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace nzhost {

const wchar_t kUsage[] =
    L"usage:\n"
    L"  nzhost compare A.avi B.avi -o diff.avi [--sync 0|1|2|N] [--frames N] [--png frame.png [--at N]]\n"
    L"                 [--json FILE] [--csv FILE] [--keep-partial] [--dll Duoscope.dll]\n"
    L"  nzhost convert IN.avi -o out.avi --to yuy2|yuyv|i420|iyuv|yv12|nv12 [--colour 601|709|601-full|709-full]\n"
    L"                 [--no-invert] [--keep-partial] [--dll Chromafold.dll]\n"
    L"  nzhost info FILE.dll\n"
    L"  nzhost make-clips DIR [--frames N] [--size WxH] [--format rgb24|i420]\n";

int Usage(const std::wstring& problem)
{
    Err(L"nzhost: " + problem + L"\n" + kUsage);
    return kExitUsage;
}

int Fails(const Failure& failure)
{
    std::wstring line = L"nzhost: error: " + failure.what;
    if (failure.HasCode())
        line += L": " + DescribeHresult(failure.hr);
    Err(line + L"\n");
    return kExitFailure;
}

// Accepts a whole decimal number of at least minimum; *value is written only on success.
bool ParseInt(const std::wstring& text, long minimum, long* value)
{
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    const long v = wcstol(text.c_str(), &end, 10);
    // *end is not zero if text is left over, as in 12a, or if there were no digits at all.
    if (errno || !end || *end || v < minimum)
        return false;
    *value = v;
    return true;
}

bool RunOutputs::Create(const std::wstring& clip, const std::wstring& json, const std::wstring& csv, Failure* failure)
{
    HRESULT hr = this->clip.Create(clip.c_str());
    if (FAILED(hr)) {
        *failure = {L"cannot create " + clip, hr};
        return false;
    }
    m_clipPath = clip;
    // An empty path means the file was not asked for. If either file fails, what was created
    // before it is discarded too.
    for (auto [file, path] : {std::pair{&this->json, &json}, std::pair{&this->csv, &csv}}) {
        if (path->empty())
            continue;
        if (FAILED(hr = file->Create(*path))) {
            *failure = {L"cannot create " + *path, hr};
            this->clip.Discard();
            this->json.Discard();
            return false;
        }
    }
    return true;
}

bool RunOutputs::Finish(Failure* failure)
{
    HRESULT hr = clip.Finish();
    if (FAILED(hr)) {
        *failure = {L"cannot finish " + m_clipPath, hr};
        return false;
    }
    if (FAILED(hr = json.Close()) || FAILED(hr = csv.Close())) {
        *failure = {L"cannot write the figures file", hr};
        return false;
    }
    return true;
}

// The partial clip is kept only if writing had started. The exit code is that of a failure either
// way.
int RunOutputs::Fail(const Failure& failure, bool keepPartial)
{
    if (keepPartial && clip.Started()) {
        const HRESULT hr = clip.Finish();
        json.Close();
        csv.Close();
        if (SUCCEEDED(hr))
            Err(Format(L"nzhost: kept %ls: a valid AVI of the %lu frames written before the failure\n", m_clipPath.c_str(),
                       static_cast<unsigned long>(clip.Frames())));
        else
            Err(L"nzhost: cannot finish " + m_clipPath + L": " + DescribeHresult(hr) + L"\n");
    } else {
        clip.Discard();
        json.Discard();
        csv.Discard();
    }
    return Fails(failure);
}

// startTicks must come from GetTickCount64. The shift by 20 turns bytes into megabytes.
std::wstring RunCost(ULONGLONG startTicks, const HostWork& work)
{
    std::wstring text = Format(L"took %.2f s, peak memory %llu MB", double(GetTickCount64() - startTicks) / 1000.0,
                               static_cast<unsigned long long>(PeakWorkingSet() >> 20));
    if (work.frames > 0) {
        // Turns total seconds into milliseconds a frame: 1.5 s of reading over 300 frames is 5.00
        // ms.
        const double ms = 1000.0 / work.frames;
        text += Format(L"; a frame: reading %.2f ms, writing %.2f ms", work.reading * ms, work.writing * ms);
        if (work.figures > 0)
            text += Format(L", figures %.2f ms", work.figures * ms);
    }
    return text;
}

}  // namespace nzhost
