// nzhost make-clips: two clips of one moving gradient, written frame by frame; the second has a
// 12x12 square 24 levels brighter (darker near white) in frames 10 to 19. RGB24 clips are bottom-up
// with the gradient in every channel; I420 clips change only the luma of the square.
#include "tools/host_command.h"

#include "framework/media_subtypes.h"
#include "tools/host_outputs.h"

#include <cwctype>

namespace nzhost {
namespace {

constexpr LONG kSide = 12;
constexpr long kFirstChanged = 10, kLastChanged = 19;

// The change is 24 levels for any value and never wraps: 231 becomes 255, 232 becomes 208.
BYTE Brighter(BYTE v) { return BYTE(v < 232 ? v + 24 : v - 24); }

// Frame k of clip A, or of clip B with the square at (sx, sy) from the top left.
void MakeFrame(const nz::avi::PictureFormat& f, long k, bool square, LONG sx, LONG sy, std::vector<BYTE>* frame)
{
    const LONG w = f.width, h = f.height;
    BYTE* p = frame->data();
    const bool inTime = square && k >= kFirstChanged && k <= kLastChanged;
    // x and y count from the top left in both formats; the RGB branch flips rows only when it
    // addresses memory.
    auto inSquare = [&](LONG x, LONG y) { return inTime && x >= sx && x < sx + kSide && y >= sy && y < sy + kSide; };
    if (f.rgb) {
        // DIB rows are padded to a multiple of 4 bytes: 18 pixels take 56 bytes, not 54. The
        // padding is not written here and keeps the zeros the caller's buffer began with.
        const std::size_t stride = nz::avi::DibStride(w, 24);
        for (LONG y = 0; y < h; ++y) {
            BYTE* row = p + std::size_t(h - 1 - y) * stride;  // bottom-up
            for (LONG x = 0; x < w; ++x) {
                BYTE* px = row + 3 * x;
                // The cast wraps at 256, so the gradient starts again from 0: x = 250 in frame 3
                // gives 259, stored as 3. The terms in k move the pattern from frame to frame.
                px[0] = BYTE(x + 3 * k);
                px[1] = BYTE(2 * y + 2 * k);
                px[2] = BYTE(x + y + 5 * k);
                // Channels are changed one by one, so in the same pixel one may rise by 24 while
                // another falls by 24.
                if (inSquare(x, y))
                    for (int c = 0; c < 3; ++c)
                        px[c] = Brighter(px[c]);
            }
        }
        return;
    }
    const LONG cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const BYTE v = BYTE(x + y + 5 * k);
            p[std::size_t(y) * w + x] = inSquare(x, y) ? Brighter(v) : v;
        }
    // The planes follow each other without row padding. At 160x120, U starts at byte 19200 and V
    // at 24000, and the frame ends at 28800.
    BYTE* u = p + std::size_t(w) * h;
    BYTE* v = u + std::size_t(cw) * ch;
    for (LONG y = 0; y < ch; ++y)
        for (LONG x = 0; x < cw; ++x) {
            u[std::size_t(y) * cw + x] = BYTE(2 * x + 3 * k);
            v[std::size_t(y) * cw + x] = BYTE(4 * y + 2 * k);
        }
}

}  // namespace

// Arguments are checked before anything is created on disk. Then come the folders, both temporary
// files, the frames, Finish on both writers and last Commit; a return before Commit skips the
// renaming.
int MakeClips(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {L"--frames", L"--size", L"--format"}, {});
    if (args.positional.size() != 1)
        return Usage(L"make-clips takes one folder");
    const long count = args.Number(L"--frames", 30, 1);
    if (count > 100000)
        return Usage(L"--frames is at most 100000 here");
    LONG w = 160, h = 120;
    if (args.Has(L"--size")) {
        const std::wstring size = args.Value(L"--size");
        const size_t x = size.find_first_of(L"xX");
        long pw = 0, ph = 0;
        // The tests run left to right, so pw and ph are compared only once both have been parsed.
        // Even sizes give the I420 chroma planes exactly half the width and height.
        if (x == std::wstring::npos || !ParseInt(size.substr(0, x), 16, &pw) || !ParseInt(size.substr(x + 1), 16, &ph) ||
            pw > 8192 || ph > 8192 || pw % 2 || ph % 2)
            return Usage(L"--size needs WIDTHxHEIGHT, even numbers from 16 to 8192, not \"" + size + L"\"");
        w = LONG(pw);
        h = LONG(ph);
    }
    std::wstring name = args.Has(L"--format") ? args.Value(L"--format") : L"rgb24";
    // Lower case for the comparison, so RGB24 is accepted too; the error message quotes the user's
    // own spelling.
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    if (name != L"rgb24" && name != L"i420")
        return Usage(L"--format takes rgb24 or i420, not \"" + args.Value(L"--format") + L"\"");
    nz::avi::AviVideoFormat format;
    format.width = w;
    format.height = h;
    format.bitCount = 24;
    format.compression = name == L"i420" ? nz::Fourcc("I420") : BI_RGB;
    // In units of 100 ns: 40 ms a frame, the 25 frames per second named in the closing message.
    format.frameDuration = 400000;
    nz::avi::PictureFormat picture;
    DWORD scale = 0, rate = 0;
    if (FAILED(nz::avi::DescribeTestFormat(format, &picture, &scale, &rate)))
        return Usage(L"no such clip format");

    const std::wstring dir = args.positional[0];
    // The folder and any missing folders above it.
    for (std::size_t at = dir.find_first_of(L"/\\", 1);; at = dir.find_first_of(L"/\\", at + 1)) {
        // For out/clips this is "out", then the whole path, as substr up to npos takes everything.
        // The search starts at 1, so a leading slash makes no empty part.
        const std::wstring part = dir.substr(0, at);
        // A drive such as C: is skipped. A failure on a parent folder is passed over, since it may
        // exist and merely refuse creation; the full path decides, and there an existing folder is
        // fine.
        if (!part.empty() && part.back() != L':' && !CreateDirectoryW(part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS && at == std::wstring::npos)
            return Fails({L"cannot create the folder " + dir, HRESULT_FROM_WIN32(GetLastError())});
        // Must come before the loop's step: npos + 1 is 0, and the walk would start over.
        if (at == std::wstring::npos)
            break;
    }
    // The separator the user gave; else '/', which Windows takes too.
    const wchar_t* separator = dir.find(L'\\') != std::wstring::npos ? L"\\" : L"/";
    const bool ends = !dir.empty() && (dir.back() == L'/' || dir.back() == L'\\');
    const std::wstring folder = ends ? dir : dir + separator;
    const std::wstring paths[2] = {folder + L"clip-a.avi", folder + L"clip-b.avi"};
    // Keeps the whole square inside small pictures: (100, 30) at 160x120, (4, 4) at 16x16. The
    // minimum size of 16 keeps both differences positive.
    const LONG sx = std::min<LONG>(100, w - kSide), sy = std::min<LONG>(30, h - kSide);
    // Written under temporary names, renamed over the clips only once both are whole.
    OutputFiles files;
    Failure failure;
    nz::avi::AviWriter writers[2];
    for (int i = 0; i < 2; ++i) {
        std::wstring temporary;
        if (!files.Add(paths[i], &temporary, &failure))
            return Fails(failure);
        HRESULT hr = writers[i].Create(temporary.c_str());
        if (SUCCEEDED(hr))
            hr = writers[i].Start(picture, scale, rate);
        if (FAILED(hr))
            return Fails({L"cannot write " + paths[i], hr});
    }
    // One buffer serves both clips: MakeFrame sets every pixel anew, so no square is left over
    // from the frame before.
    std::vector<BYTE> frame(picture.frameBytes);
    for (long k = 0; k < count; ++k) {
        for (int i = 0; i < 2; ++i) {
            MakeFrame(picture, k, i == 1, sx, sy, &frame);
            const HRESULT hr = writers[i].WriteFrame(frame.data(), DWORD(frame.size()));
            if (FAILED(hr))
                return Fails({L"cannot write " + paths[i], hr});
        }
        // Asked once for each pair of frames, when both clips are equally long.
        if (Interrupted())
            return Fails({L"interrupted", E_ABORT});
    }
    // Both must finish before Commit, or a clip could be renamed into place while the other is
    // incomplete.
    for (int i = 0; i < 2; ++i)
        if (const HRESULT hr = writers[i].Finish(); FAILED(hr))
            return Fails({L"cannot write " + paths[i], hr});
    if (!files.Commit(&failure))
        return Fails(failure);
    Out(Format(L"wrote %ls and %ls: %ld frames of %ldx%ld %ls at 25 frames per second\n", paths[0].c_str(),
               paths[1].c_str(), count, w, h, name == L"i420" ? L"I420" : L"RGB24"));
    // Frames count from 0, so with 10 or fewer the clips are identical and the line is left out.
    // With 15 frames it names 10 to 14.
    if (count > kFirstChanged)
        Out(Format(L"they differ in frames %ld to %ld: a %ldx%ld square at (%ld, %ld) is 24 levels brighter in clip-b\n",
                   kFirstChanged, std::min(kLastChanged, count - 1), kSide, kSide, sx, sy));
    return kExitOk;
}

}  // namespace nzhost
