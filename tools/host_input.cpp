/*
 * Opens an AVI file and checks it in stages: the container, the picture format, the frame rate,
 * then every index entry against the format's frame size. Later stages use what earlier ones
 * filled in, so their order matters, and the first failure ends the check with a message in
 * *failure. Reader warnings and truncation only go to stderr.
 */
#include "tools/host_input.h"

namespace nzhost {

std::wstring InputClip::Describe() const
{
    return Format(L"%ldx%ld ", format.width, format.height) + format.name;
}

bool OpenInput(const std::wstring& path, InputClip* clip, Failure* failure)
{
    clip->path = path;
    HRESULT hr = clip->reader.Open(path.c_str());
    if (FAILED(hr)) {
        if (hr == VFW_E_INVALID_FILE_FORMAT)
            *failure = {L"cannot read " + path + L" as an AVI file: " + clip->reader.Problem(), hr};
        else if (hr == VFW_E_UNSUPPORTED_STREAM)
            *failure = {L"unsupported format in " + path + L": " + clip->reader.Problem(), hr};
        else
            *failure = {L"cannot open " + path, hr};
        return false;
    }
    const nz::avi::AviReader& r = clip->reader;
    for (const std::wstring& warning : r.Warnings())
        Err(Format(L"nzhost: warning: %ls: %ls\n", path.c_str(), warning.c_str()));
    std::wstring problem;
    hr = nz::avi::DescribeStoredVideo(r.Format(), r.FormatExtra().data(), r.FormatExtra().size(), &clip->format, &problem);
    if (FAILED(hr)) {
        // The ffmpeg hint hangs on the word "compressed" in the problem text, so rewording that
        // text can drop the hint.
        const bool compressed = problem.find(L"compressed") != std::wstring::npos;
        *failure = {L"unsupported format in " + path + L": " + problem + L"; nzhost takes uncompressed AVI" +
                        (compressed ? L" (re-encode it, for example with ffmpeg -i IN.avi -c:v rawvideo OUT.avi)" : L""),
                    hr};
        return false;
    }
    // A zero in either value leaves no usable rate, and Fps() divides by Scale.
    if (!r.Scale() || !r.Rate()) {
        *failure = {Format(L"%ls gives no frame rate (its stream header says %lu / %lu)", path.c_str(),
                           static_cast<unsigned long>(r.Rate()), static_cast<unsigned long>(r.Scale())),
                    VFW_E_INVALID_FILE_FORMAT};
        return false;
    }
    long pictures = 0;
    for (std::size_t k = 0; k < r.FrameCount(); ++k) {
        // Size 0 marks a dropped frame, which is allowed but is no picture. With frameBytes 57600,
        // the sizes 57600, 0, 57600 pass and count two pictures, while 57599 is refused.
        const DWORD size = r.Frame(k).size;
        if (size && size != clip->format.frameBytes) {
            *failure = {Format(L"frame %zu of %ls holds %lu bytes, but a %ls frame has %zu", k, path.c_str(),
                               static_cast<unsigned long>(size), clip->Describe().c_str(), clip->format.frameBytes),
                        VFW_E_INVALID_FILE_FORMAT};
            return false;
        }
        pictures += size != 0;
    }
    // This also catches an empty index, for which the loop never runs.
    if (pictures == 0) {
        *failure = {path + L" holds no video frames (its index has no picture)", VFW_E_INVALID_FILE_FORMAT};
        return false;
    }
    // Truncation is no failure, since the frames present have passed the checks above. With 90
    // entries and 100 in the header, the first message gives both numbers.
    if (r.Truncated()) {
        if (r.FrameCount() < r.HeaderFrames())
            Err(Format(L"nzhost: warning: %ls is truncated: it holds %zu of the %lu frames its header gives\n",
                       path.c_str(), r.FrameCount(), static_cast<unsigned long>(r.HeaderFrames())));
        else
            Err(Format(L"nzhost: warning: %ls is truncated: it ends before its RIFF sizes say; its %zu frames are whole\n",
                       path.c_str(), r.FrameCount()));
    }
    return true;
}

}  // namespace nzhost
