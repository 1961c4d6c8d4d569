/*
 * Carries what the commands share: the help texts, usage and error lines with their exit codes,
 * whole-number parsing, and the life of a run's output files. A run adds its outputs to RunOutputs
 * first, each created under the temporary name m_files hands out, and then writes them. It ends in
 * one of two ways. Finish completes the clip, closes the figures files, looks for an interrupt and
 * commits the renames last, so an earlier error leaves the targets alone. Fail discards the files
 * or keeps a partial clip, and returns the exit code.
 */
#include "tools/host_command.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace nzhost {

// The extern declaration in the header gives this array external linkage; a const array at
// namespace scope would otherwise be private to its file. Usage prints it after the problem, and
// CommandHelp opens the general help with it, so an option added to a command belongs both here
// and in that command's own text.
const wchar_t kUsage[] =
    L"usage:\n"
    L"  nzhost compare A.avi B.avi [-o diff.avi] [--sync 0|1|N>=2|N<0] [--frames N] [--png frame.png [--at N]]\n"
    L"                 [--json FILE] [--csv FILE] [--overall-csv FILE] [--report FILE [--report-frames N]]\n"
    L"                 [--keep-partial] [--dll Duoscope.dll]\n"
    L"  nzhost convert IN.avi -o out.avi --to yuy2|yuyv|i420|iyuv|yv12|nv12 [--colour 601|709|601-full|709-full]\n"
    L"                 [--no-invert] [--report FILE] [--keep-partial] [--dll Chromafold.dll]\n"
    L"  nzhost info FILE.dll\n"
    L"  nzhost make-clips DIR [--frames N] [--size WxH] [--format rgb24|i420]\n"
    L"  nzhost --version | --help | COMMAND --help\n";

namespace {

// Ends every help text that CommandHelp builds. The numbers are typed by hand, so they have to be
// kept in step with kExitUsage and kExitFailure, which Usage and Fails return.
const wchar_t kExitCodes[] =
    L"Exit codes: 0 success; 1 usage (the problem and the usage on stderr); 2 failure (one line on stderr:\n"
    L"\"nzhost: error: WHAT: 0xHRESULT (NAME: text)\"). Warnings on stderr start with \"nzhost: warning:\".\n";

// Joined only to the compare and convert help. It describes what RunOutputs and its OutputFiles
// member do, so a change to the order of steps in Finish or Fail may have to be told here too.
const wchar_t kOutputs[] =
    L"Every output is checked before the graph runs (a regular file or none yet, not an input, in a folder\n"
    L"that takes a new file) and written under a temporary name beside it (.NAME.PID.tmp), renamed over the\n"
    L"target only when the whole run has succeeded: a failed or interrupted (Ctrl+C) run leaves every\n"
    L"existing file as it was.\n";

// With the formula below, bytes 100 and 90 give 138, while 200 and 10 give 318, which is clamped
// to 255. Deviations taken from the difference picture therefore stop at 127 upwards and 128
// downwards, however far apart the inputs are. For the PSNR columns, a mean squared error of 1
// gives 10 log10(65025), about 48.13 dB.
const wchar_t kCompareHelp[] =
    L"usage: nzhost compare A.avi B.avi [-o diff.avi] [options]\n"
    L"\n"
    L"Compares two uncompressed clips of one size and layout with Nerio Zemo Video Compare in the filter\n"
    L"graph: each difference picture is A minus B plus 128, byte by byte, clamped to 0..255 (equal pictures\n"
    L"give 128 everywhere). Prints a line of figures for each difference picture and two overall lines.\n"
    L"\n"
    L"  -o FILE             write the difference clip: the leading clip's layout, FourCC and frame rate, each\n"
    L"                      picture at its time (frames without one are dropped frames, so the clip lasts as\n"
    L"                      long as the leading clip; of two pictures for one frame time, as the mixed modes\n"
    L"                      make, the later is kept); without -o the figures are measured, no clip written\n"
    L"  --sync MODE         which frames are paired (the filter's \"synchronisation\"; default 0):\n"
    L"                        0     A leads: each frame of A against the frame of B shown at its start\n"
    L"                        1     B leads: each frame of B against the frame of A shown at its start\n"
    L"                        N>=2  mixed: the latest frame of each, at most one picture per frame of A\n"
    L"                        N<0   mixed, unlimited: a picture for every frame of either clip\n"
    L"                      Frames are paired by time, so clips of different frame rates compare correctly.\n"
    L"  --frames N          compare the leading clip's first N frames (A's in mixed modes)\n"
    L"  --png FILE          write one difference picture as a PNG, stretched so that the largest deviation\n"
    L"                      is at full contrast (out = 128 + (byte - 128) x gain; the gain is printed);\n"
    L"                      RGB clips give an RGB picture, YUV clips a grey luma picture\n"
    L"  --at N              the difference picture --png shows (default: the one that differs most)\n"
    L"  --json FILE         every picture's figures and the overall figures as JSON (an infinite PSNR is\n"
    L"                      the string \"inf\", a figure not measured null)\n"
    L"  --csv FILE          every picture's figures as CSV: a header line, then one row a picture\n"
    L"  --overall-csv FILE  the overall figures as CSV: a header line and one row\n"
    L"  --report FILE       write one self-contained HTML page (no script, nothing fetched): the inputs and\n"
    L"                      the run, the overall figures and a verdict, every picture's PSNR, SSIM and\n"
    L"                      mean |d-128| plotted against time (hover a point for its values), the worst\n"
    L"                      pictures beside their inputs, the histogram of |d-128|\n"
    L"  --report-frames N   the worst pictures (lowest PSNR of all samples) the report shows (default 5)\n"
    L"  --keep-partial      when the run fails, keep the frames written so far as a valid clip named\n"
    L"                      STEM.partial.EXT beside the -o file (which stays as it was), and the report of\n"
    L"                      the pictures compared so far as STEM.partial.EXT beside the --report file\n"
    L"  --dll FILE          create the filter from this DLL, not from its registration\n"
    L"  -h, --help          this text\n"
    L"\n"
    L"Mixed modes on files: both clips play on one timeline. Their frames reach the filter one at a time in\n"
    L"time order (A's first at equal times), and each frame of either clip makes a picture of the latest\n"
    L"frame of each; with N>=2 one is made only once A's frame duration has passed since the last one (by\n"
    L"the frames' own times). So a clip compared with itself differs wherever its frames change: the\n"
    L"picture A's frame k makes pairs it with frame k-1 of B. The frames behind each picture are printed\n"
    L"(A:B) and written (frame_a, frame_b), and a run gives the same pictures and figures every time.\n"
    L"\n"
    L"Columns (the table; the CSV and JSON use the names in brackets):\n"
    L"  frame (frame)                 number of the difference picture, from 0\n"
    L"  (time)                        its time in seconds: the start of the frame that made it\n"
    L"  mean|d-128| (mean_deviation)  mean |d - 128| over the picture's bytes\n"
    L"  max|d-128| (max_deviation)    largest |d - 128|; 0 for equal pictures\n"
    L"  PSNR R G B or Y U V (psnr_R, psnr_G, psnr_B or psnr_Y, psnr_U, psnr_V)\n"
    L"                                PSNR of each plane in dB, 10 log10(255^2 / MSE); inf for equal planes\n"
    L"  PSNR all (psnr_all)           PSNR of all samples together\n"
    L"  SSIM luma or Y (ssim_luma, ssim_Y)\n"
    L"                                SSIM of luma, 8x8 windows four pixels apart (BT.601 luma of RGB); 1 when equal\n"
    L"  frames A:B (frame_a, frame_b) the frames of A and B, by their number in the file, it was made of\n"
    L"                                (-1: that clip had sent no frame yet; the filter took a picture of zeros)\n"
    L"Overall (the two overall lines; JSON \"overall\"; --overall-csv): frames, differing (pictures with\n"
    L"max_deviation > 0), mean_deviation, max_deviation, the PSNR of the pictures' mean squared error of\n"
    L"each plane and of all samples, and the mean SSIM.\n"
    L"\n";

// In 4:2:0 one chroma row covers two picture rows, which is why the planar formats ask for an even
// height and the packed 4:2:2 ones do not.
const wchar_t kConvertHelp[] =
    L"usage: nzhost convert IN.avi -o out.avi --to FORMAT [options]\n"
    L"\n"
    L"Converts an RGB clip (RGB24, RGB32, RGB555, RGB565) to YUV with Nerio Zemo RGB to YUV Converter in the\n"
    L"filter graph. The output keeps the input's frame rate and timing (its dropped frames stay dropped).\n"
    L"\n"
    L"  -o FILE             the YUV clip to write\n"
    L"  --to FORMAT         yuy2 or yuyv (packed 4:2:2; both stored as 'YUY2'), i420, iyuv, yv12, nv12\n"
    L"                      (planar 4:2:0: needs an even height)\n"
    L"  --colour STANDARD   601 or 709 (limited range), 601-full or 709-full, instead of the converter's\n"
    L"                      own analog weights\n"
    L"  --no-invert         turn the converter's \"invert\" off: the picture comes out upside down\n"
    L"  --report FILE       write one self-contained HTML page: input and output, the colour standard used,\n"
    L"                      and the input and output pictures of the first, middle and last frame (the\n"
    L"                      output shown through that standard)\n"
    L"  --keep-partial      when the run fails, keep the frames written so far as a valid clip named\n"
    L"                      STEM.partial.EXT beside the -o file (which stays as it was), and the report\n"
    L"                      of the frames converted so far beside the --report file\n"
    L"  --dll FILE          create the filter from this DLL, not from its registration\n"
    L"  -h, --help          this text\n"
    L"\n";

// A Windows process can load code only from DLLs of its own bitness, hence the advice on the
// 32-bit and 64-bit hosts. The text ends with a blank line because kExitCodes follows it directly.
const wchar_t kInfoHelp[] =
    L"usage: nzhost info FILE.dll\n"
    L"\n"
    L"Lists the Nerio Zemo classes the DLL serves, whether and how they are registered, each filter's pins,\n"
    L"version and settings. A 32-bit DLL needs the 32-bit nzhost, a 64-bit DLL the 64-bit one.\n"
    L"\n"
    L"  -h, --help          this text\n"
    L"\n";

// The defaults and limits are plain text here, so a change to what the command accepts has to be
// repeated in them.
const wchar_t kMakeClipsHelp[] =
    L"usage: nzhost make-clips DIR [options]\n"
    L"\n"
    L"Writes DIR/clip-a.avi and DIR/clip-b.avi (the folder is made if need be): one moving gradient at 25\n"
    L"frames per second; clip-b has a 12x12 square 24 levels brighter in frames 10 to 19.\n"
    L"\n"
    L"  --frames N          frames of each clip (default 30, at most 100000)\n"
    L"  --size WxH          picture size, even numbers from 16 to 8192 (default 160x120)\n"
    L"  --format F          rgb24 (bottom-up, the default) or i420\n"
    L"  -h, --help          this text\n"
    L"\n";

}  // namespace

// Middle part of the general help: CommandHelp puts kUsage before it and kExitCodes after it. Like
// kUsage, it is visible to other files through the header's extern declaration.
const wchar_t kHelp[] =
    L"nzhost runs the Nerio Zemo filters on AVI files in the filter graph, between a source and a\n"
    L"renderer of its own that read and write the files.\n"
    L"\n"
    L"  compare   two clips into a difference clip, with PSNR, SSIM and deviation figures\n"
    L"  convert   an RGB clip into a YUV clip\n"
    L"  info      the classes, pins, version and settings a DLL serves\n"
    L"  make-clips  two test clips\n"
    L"  --version   nzhost's version and the filter DLLs it would load\n"
    L"\n"
    L"\"nzhost COMMAND --help\" says what each option does. Without --dll the filters are created from their\n"
    L"registrations. Paths are printed as given.\n"
    L"\n";

// Matches the name exactly, case included. The pointer returned belongs to a static string, so it
// stays valid after the call and the caller must not free it.
const wchar_t* CommandHelp(const std::wstring& command)
{
    // All five texts are joined on the first call, whichever command is asked for, and reused
    // afterwards. They must stay static: c_str() of a local string would dangle once the function
    // returned.
    static const std::wstring compare = std::wstring(kCompareHelp) + kOutputs + L"\n" + kExitCodes;
    static const std::wstring convert = std::wstring(kConvertHelp) + kOutputs + L"\n" + kExitCodes;
    static const std::wstring info = std::wstring(kInfoHelp) + kExitCodes;
    static const std::wstring clips = std::wstring(kMakeClipsHelp) + kExitCodes;
    static const std::wstring all = std::wstring(kUsage) + L"\n" + kHelp + kExitCodes;
    if (command == L"compare")
        return compare.c_str();
    if (command == L"convert")
        return convert.c_str();
    if (command == L"info")
        return info.c_str();
    if (command == L"make-clips")
        return clips.c_str();
    // An empty name stands for help without a command, which differs from an unknown name: that
    // one gets null, and the caller has to test for it before printing.
    if (command.empty())
        return all.c_str();
    return nullptr;
}

// The text is joined with + and not passed through Format, so a percent sign in a mistyped
// argument is printed as it stands.
int Usage(const std::wstring& problem)
{
    Err(L"nzhost: " + problem + L"\n" + kUsage);
    return kExitUsage;
}

int Fails(const Failure& failure)
{
    // A Failure may carry a code that is not an error, such as S_OK. E_FAIL takes its place, so
    // that an error line never describes success.
    Err(L"nzhost: error: " + failure.what + L": " + DescribeHresult(FAILED(failure.hr) ? failure.hr : E_FAIL) + L"\n");
    return kExitFailure;
}

// Accepts a decimal number that fills the text to its end: "12" gives 12, while "12x" and "1.5"
// are refused because wcstol stops before the end. Leading blanks and a sign pass, as wcstol
// allows them. *value is written only on success, so a caller's default survives a refusal.
bool ParseInt(const std::wstring& text, long minimum, long* value)
{
    // wcstol returns 0 for an empty text and leaves end at the terminator, so without this test ""
    // would pass as the number 0.
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    const long v = wcstol(text.c_str(), &end, 10);
    // A number outside the range of long sets errno to ERANGE and is refused, not cut to LONG_MAX
    // or LONG_MIN.
    if (errno || !end || *end || v < minimum)
        return false;
    *value = v;
    return true;
}

// m_files picks the temporary name, and the clip is created under it. Messages name the path the
// user gave, not the temporary one.
bool RunOutputs::AddClip(const std::wstring& path, Failure* failure)
{
    std::wstring temporary;
    if (!m_files.Add(path, &temporary, failure))
        return false;
    const HRESULT hr = clip.Create(temporary.c_str());
    if (FAILED(hr)) {
        *failure = {L"cannot create " + path, hr};
        return false;
    }
    // Set only once the file exists, because HasClip reads this path: after a failed Create,
    // Finish and Fail must not try to finish a clip that was never opened.
    m_clipPath = path;
    return true;
}

// file is one of the members json, csv or overall when Finish and Fail are to look after it, since
// those two go through exactly these three. An empty path counts as success, so a command can pass
// its options on without testing them.
bool RunOutputs::AddText(TextFile* file, const std::wstring& path, Failure* failure)
{
    if (path.empty())
        return true;
    std::wstring temporary;
    if (!m_files.Add(path, &temporary, failure))
        return false;
    const HRESULT hr = file->Create(temporary);
    if (FAILED(hr)) {
        *failure = {L"cannot create " + path, hr};
        return false;
    }
    return true;
}

// The caller creates and writes this file itself. It has to be closed before Finish, as Windows
// refuses to rename a file held open without delete sharing.
bool RunOutputs::Add(const std::wstring& path, std::wstring* temporary, Failure* failure)
{
    return m_files.Add(path, temporary, failure);
}

// Stops at the first error and leaves the cleaning up to Fail, which the caller runs with the
// failure set here.
bool RunOutputs::Finish(Failure* failure)
{
    HRESULT hr = S_OK;
    // The assignment sits behind HasClip, so a run without a clip never touches the writer and hr
    // stays S_OK.
    if (HasClip() && FAILED(hr = clip.Finish())) {
        *failure = {L"cannot finish " + m_clipPath, hr};
        return false;
    }
    // TextFile opens its file without delete sharing, so each must be closed before Commit can
    // rename it. Close also writes the text still in the buffer, so a full disk may show up only
    // here. A file that was never created passes through unharmed.
    for (TextFile* file : {&json, &csv, &overall}) {
        if (FAILED(hr = file->Close())) {
            *failure = {L"cannot write the figures file", hr};
            return false;
        }
    }
    // Asked after the slow closing work and directly before the commit, so Ctrl+C during that work
    // still leaves the targets untouched.
    if (Interrupted()) {
        *failure = {L"interrupted", E_ABORT};
        return false;
    }
    return m_files.Commit(failure);
}

// Trouble while keeping the partial clip is only printed: the line and the exit code at the end
// still come from the failure passed in.
int RunOutputs::Fail(const Failure& failure, bool keepPartial)
{
    // The figures files go even with keepPartial, which concerns the clip alone here. Discard also
    // deletes a file that Finish had already closed.
    json.Discard();
    csv.Discard();
    overall.Discard();
    if (keepPartial && HasClip() && clip.Started()) {
        // The clip has to be finished before it is renamed: this writes its indexes and headers,
        // without which the kept frames would not make a valid AVI, and m_files.Keep then moves it
        // to its own name.
        HRESULT hr = clip.Finish();
        std::wstring kept;
        Failure problem;
        if (FAILED(hr))
            Err(L"nzhost: cannot finish the partial clip of " + m_clipPath + L": " + DescribeHresult(hr) + L"\n");
        else if (!m_files.Keep(m_clipPath, &kept, &problem))
            Err(L"nzhost: " + problem.what + L": " + DescribeHresult(problem.hr) + L"\n");
        else
            Err(Format(L"nzhost: kept %ls: a valid AVI of the %lu frames written before the failure (%ls is as it was)\n",
                       kept.c_str(), static_cast<unsigned long>(clip.Frames()), m_clipPath.c_str()));
    } else {
        clip.Discard();
    }
    // Must come after Keep, since it removes the temporary files that are left, and the partial
    // clip is one of them until Keep has renamed it.
    m_files.Abandon();
    return Fails(failure);
}

// startTicks is a GetTickCount64 value from the start of the run. A difference of 1230 ticks
// prints as 1.23 s.
std::wstring RunCost(ULONGLONG startTicks, const HostWork& work)
{
    // The shift by 20 turns bytes into whole megabytes, rounded down: 47185920 gives 45. If the
    // system cannot tell the peak, PeakWorkingSet returns 0 and 0 MB is printed.
    std::wstring text = Format(L"took %.2f s, peak memory %llu MB", double(GetTickCount64() - startTicks) / 1000.0,
                               static_cast<unsigned long long>(PeakWorkingSet() >> 20));
    // Without a frame there is nothing to divide by, so the averages are left out.
    if (work.frames > 0) {
        // Turns total seconds into milliseconds a frame: for 200 frames ms is 5, so 0.8 s of
        // reading prints as 4.00 ms.
        const double ms = 1000.0 / work.frames;
        text += Format(L"; a frame: reading %.2f ms, writing %.2f ms", work.reading * ms, work.writing * ms);
        if (work.figures > 0)
            text += Format(L", figures %.2f ms", work.figures * ms);
    }
    return text;
}

}  // namespace nzhost
