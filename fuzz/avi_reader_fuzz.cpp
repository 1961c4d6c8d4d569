// libFuzzer entry point for the AVI reader: any bytes as a file. Whatever it opens must hold
// frames that lie inside the file and read back whole, at times that never go back.
#include "avi/avi_format.h"
#include "avi/avi_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nz::avi::AviReader reader;
    if (FAILED(reader.Open(std::make_unique<nz::avi::MemoryBytes>(data, size)))) {
        if (reader.Problem().empty())
            __builtin_trap();
        return 0;
    }
    nz::avi::PictureFormat format;
    std::wstring problem;
    nz::avi::DescribeStoredVideo(reader.Format(), reader.FormatExtra().data(), reader.FormatExtra().size(), &format,
                                 &problem);
    if (reader.Warnings().size() > nz::avi::AviReader::kMaxWarnings + 1)
        __builtin_trap();
    std::vector<BYTE> frame;
    LONGLONG time = 0;
    for (std::size_t k = 0; k < reader.FrameCount(); ++k) {
        const nz::avi::FrameEntry& e = reader.Frame(k);
        if (e.size && (e.offset > size || e.size > size - e.offset))
            __builtin_trap();
        frame.resize(e.size);
        if (reader.ReadFrame(k, frame.data(), frame.size()) != S_OK)
            __builtin_trap();
        const LONGLONG start = reader.FrameTime(k);
        if (start < time)
            __builtin_trap();
        time = start;
    }
    if (reader.FrameDuration() < 0)
        __builtin_trap();
    return 0;
}
