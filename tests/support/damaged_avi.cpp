#include "tests/support/damaged_avi.h"

#include "avi/riff.h"
#include "tests/support/avi_playback.h"

#include <cstring>
#include <string>

namespace nz::test {
namespace {

using nz::avi::Put32;
using nz::avi::Put64;
using nz::avi::U32;
using nz::avi::U64;

std::size_t Find(const std::vector<BYTE>& b, const char* fourcc)
{
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], fourcc, 4) == 0)
            return i;
    return std::string::npos;
}

// The super index's entries: (offset of a standard index chunk, its bytes, its frames) from here.
std::size_t SuperIndexEntries(const std::vector<BYTE>& b, DWORD* count)
{
    const std::size_t indx = Find(b, "indx");
    if (indx == std::string::npos || indx + 8 + 24 > b.size())
        return std::string::npos;
    *count = U32(&b[indx + 8 + 4]);
    return indx + 8 + 24;
}

}  // namespace

std::vector<BYTE> WrittenClip(const nz::avi::AviVideoFormat& format, const std::vector<std::vector<BYTE>>& frames,
                              ULONGLONG partLimit)
{
    nz::avi::PictureFormat picture;
    DWORD scale = 0, rate = 0;
    if (FAILED(nz::avi::DescribeTestFormat(format, &picture, &scale, &rate)))
        return {};
    TempAviFiles files;
    const std::wstring path = files.Make(L"nz_damaged_");
    nz::avi::AviWriter writer(partLimit);
    HRESULT hr = writer.Create(path.c_str());
    if (SUCCEEDED(hr))
        hr = writer.Start(picture, scale, rate);
    for (std::size_t k = 0; k < frames.size() && SUCCEEDED(hr); ++k)
        hr = writer.WriteFrame(frames[k].data(), DWORD(frames[k].size()));
    if (FAILED(writer.Finish()) || FAILED(hr))
        return {};
    return ReadFileBytes(path);
}

bool SetHeaderChunkSize(std::vector<BYTE>* clip, const char* id, DWORD size)
{
    std::size_t at = Find(*clip, id);
    if (at == std::string::npos)
        return false;
    if (std::strcmp(id, "strl") == 0)
        at -= 8;  // the LIST chunk's own id and size come first
    Put32(&(*clip)[at + 4], size);
    return true;
}

bool SetStandardIndexEntry(std::vector<BYTE>* clip, std::size_t k, ULONGLONG offset, DWORD size)
{
    std::vector<BYTE>& b = *clip;
    DWORD parts = 0;
    const std::size_t entries = SuperIndexEntries(b, &parts);
    if (entries == std::string::npos)
        return false;
    for (DWORD p = 0; p < parts; ++p) {
        const std::size_t ix = std::size_t(U64(&b[entries + 16 * p]));
        const std::size_t header = ix + 8;
        const DWORD count = U32(&b[header + 4]);
        if (k < count) {
            const ULONGLONG base = U64(&b[header + 12]);
            Put32(&b[header + 24 + 8 * k], DWORD(offset - base));
            Put32(&b[header + 24 + 8 * k + 4], size);
            return true;
        }
        k -= count;
    }
    return false;
}

bool SetSuperIndexEntry(std::vector<BYTE>* clip, std::size_t k, ULONGLONG offset)
{
    DWORD parts = 0;
    const std::size_t entries = SuperIndexEntries(*clip, &parts);
    if (entries == std::string::npos || k >= parts)
        return false;
    Put64(&(*clip)[entries + 16 * k], offset);
    return true;
}

bool SetIdx1Entry(std::vector<BYTE>* clip, std::size_t k, DWORD offset, DWORD size)
{
    const std::size_t idx1 = Find(*clip, "idx1");
    if (idx1 == std::string::npos || idx1 + 8 + 16 * (k + 1) > clip->size())
        return false;
    Put32(&(*clip)[idx1 + 8 + 16 * k + 8], offset);
    Put32(&(*clip)[idx1 + 8 + 16 * k + 12], size);
    return true;
}

}  // namespace nz::test
