/*
 * Builds HTML as strings and streams it through PageWriter, which gathers text and hands it to a
 * sink once 64 KiB or more is waiting. WritePageFile supplies a sink that writes to a file, and
 * its callback has to call Finish on its writer, or the last partial block stays behind in the
 * buffer. A sink failure sticks in the writer, so the table and figure builders return nothing and
 * the error surfaces at Finish. Titles, names, headings and paths are escaped here; captions, ids
 * and fact values go out as given, so callers pass finished HTML for those.
 */
#include "tools/report_page.h"

#include "tools/host_common.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace nzhost {
namespace {

// A threshold, not a maximum: the text that crosses 65536 bytes is handed on whole, so a block can
// be much larger.
constexpr std::size_t kBlock = 1 << 16;

// A figure opens over the page when its id is the target; a click anywhere closes it.
const char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #222; background: #fff; max-width: 1000px; }
h1 { font-size: 22px; margin: 0 0 12px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ddd; }
h3 { font-size: 15px; margin: 16px 0 4px; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 2px 12px 2px 0; vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
th { font-weight: 600; white-space: nowrap; }
.verdict { font-size: 16px; font-weight: 600; padding: 8px 12px; border-radius: 4px; background: #eef5ee; }
.verdict.differ { background: #fdf1e6; }
.verdict.partial { background: #fbe3e3; }
svg { display: block; width: 100%; height: auto; font: 12px system-ui, sans-serif; }
svg .axis { stroke: #444; fill: none; }
svg .grid { stroke: #e4e4e4; }
svg .ceiling { stroke: #999; stroke-dasharray: 4 3; }
svg .hit { fill: transparent; }
svg .point:hover .hit, svg .column:hover .hit { fill: rgba(0, 0, 0, 0.06); }
svg .bar:hover rect { opacity: 0.7; }
.frames { display: grid; grid-template-columns: repeat(3, minmax(0, 1fr)); gap: 8px; }
figure.pic { margin: 0; min-width: 0; }
figure.pic img { display: block; max-width: 100%; height: auto; image-rendering: pixelated; cursor: zoom-in; }
figure.pic figcaption { font-size: 12px; color: #555; overflow-wrap: anywhere; }
figure.pic .full, figure.pic .close { display: none; }
figure.pic:target { position: fixed; inset: 0; z-index: 10; background: rgba(16, 16, 16, 0.97); display: flex;
  align-items: center; justify-content: center; overflow: auto; }
figure.pic:target img { max-width: none; min-width: min(640px, 90vw); cursor: zoom-out; }
figure.pic.big:target .thumb { display: none; }
figure.pic:target .full { display: block; }
figure.pic:target .close { display: block; position: absolute; inset: 0; }
figure.pic:target figcaption { position: absolute; top: 8px; left: 12px; color: #eee; }
)";

}  // namespace

PageWriter& PageWriter::operator<<(const std::string& text)
{
    m_buffer += text;
    // The size is tested after appending, so a long data URI leaves as one block together with
    // whatever was waiting. Once the sink has failed it is not called again, and the first error
    // stays in m_error.
    if (m_buffer.size() >= kBlock && SUCCEEDED(m_error)) {
        m_error = m_sink(m_buffer);
        m_buffer.clear();
    }
    return *this;
}

// The empty test spares the sink a zero-length block. A second call with nothing appended in
// between returns the same result without touching the sink.
HRESULT PageWriter::Finish()
{
    if (SUCCEEDED(m_error) && !m_buffer.empty())
        m_error = m_sink(m_buffer);
    m_buffer.clear();
    return m_error;
}

// CREATE_ALWAYS empties an existing file before the page is made, and a failure leaves the blocks
// written so far at path, so callers go by the HRESULT, not by the file's presence. The sink holds
// the raw handle and must not be kept after write returns, because the file is closed right then.
HRESULT WritePageFile(const std::wstring& path, const std::function<HRESULT(const PageSink& sink)>& write)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = write([file](const std::string& block) -> HRESULT {
        DWORD written = 0;
        if (!WriteFile(file, block.data(), DWORD(block.size()), &written, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        // A short write counts as a failure; PageWriter clears its buffer after the call, so the
        // rest of the block would be lost unnoticed.
        return written == block.size() ? S_OK : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    });
    // CloseHandle stands first in the condition so that it runs even when hr has failed already;
    // its own error is reported only if nothing went wrong before it.
    if (!CloseHandle(file) && SUCCEEDED(hr))
        hr = HRESULT_FROM_WIN32(GetLastError());
    return hr;
}

std::wstring LocalDate()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return Format(L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// Going byte by byte is correct for UTF-8, since the bytes of a multibyte character are all 0x80
// or above and match none of these cases. One pass keeps the ampersand of an inserted entity from
// being escaped again, but calling this twice on the same text does escape it twice.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Escape(const std::wstring& text) { return Escape(Narrow(text)); }

// Tries a 256-byte stack buffer first and uses the length vsnprintf returns to see whether the
// text fitted: 255 characters do, 256 need the second pass. A formatting error gives an empty
// string.
std::string Printf(const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (std::size_t(n) < sizeof small)
        return std::string(small, std::size_t(n));
    // The extra character is room for the terminator that vsnprintf writes; the resize below drops
    // it again.
    std::string out(std::size_t(n) + 1, '\0');
    // The first pass used up args, so the list has to be started afresh.
    va_start(args, format);
    std::vsnprintf(&out[0], out.size(), format, args);
    va_end(args);
    out.resize(std::size_t(n));
    return out;
}

std::string Number(double value, int decimals)
{
    if (std::isnan(value))
        return "n/a";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    return Printf("%.*f", decimals, value);
}

// The style sheet goes out unescaped because browsers do not decode entities inside a style
// element.
void BeginPage(PageWriter& page, const std::string& title)
{
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << Escape(title)
         << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
}

void EndPage(PageWriter& page) { page << "</body>\n</html>\n"; }

// The result is plain text; ClipsTable escapes it before it enters a cell.
std::string LayoutText(const nz::avi::PictureFormat& f)
{
    std::string text = Narrow(f.name);
    if (f.rgb)
        text += f.topDown ? ", rows top-down" : ", rows bottom-up";
    return text;
}

// Each clip pointer is dereferenced once per row, so none may be null.
void ClipsTable(PageWriter& page, const std::vector<std::pair<std::string, const ReportClip*>>& clips)
{
    page << "<table class=\"clips\">\n<tr><th></th>";
    for (const auto& c : clips)
        page << "<th>" << Escape(c.first) << "</th>";
    page << "</tr>\n";
    // The cell text is written as HTML, so a lambda that returns free text has to escape it
    // itself, as file and layout do.
    auto row = [&](const char* name, auto text) {
        page << "<tr><th>" << name << "</th>";
        for (const auto& c : clips)
            page << "<td>" << text(*c.second) << "</td>";
        page << "</tr>\n";
    };
    row("file", [](const ReportClip& c) { return Escape(c.path); });
    row("layout", [](const ReportClip& c) { return Escape(LayoutText(c.format)); });
    row("size", [](const ReportClip& c) { return Printf("%ld x %ld", c.format.width, c.format.height); });
    // A rate, count or duration of 0 gives an empty cell, which keeps one cell per clip in the
    // row.
    row("frame rate", [](const ReportClip& c) { return c.fps > 0 ? Printf("%.3f fps", c.fps) : std::string(); });
    row("frames", [](const ReportClip& c) { return c.frames > 0 ? std::to_string(c.frames) : std::string(); });
    row("duration", [](const ReportClip& c) { return c.seconds > 0 ? Printf("%.3f s", c.seconds) : std::string(); });
    page << "</table>\n";
}

// id and back are written into attributes unescaped, so they must be plain tokens, and id must be
// unique on the page because the opening link finds the figure by it.
void PictureFigure(PageWriter& page, const std::string& id, const std::string& back, const Image& image,
                   const std::string& captionHtml, bool keepExtremes)
{
    const Image thumb = Thumbnail(image, 640, keepExtremes);
    // An unshrunk image is encoded and embedded once and serves both views. A shrunk one is
    // embedded twice, and the class "big" makes the style sheet hide the thumbnail while the
    // figure is open.
    const bool big = thumb.width != image.width;
    std::string full, small;
    HRESULT hr = EncodePng(image, &full);
    if (SUCCEEDED(hr) && big)
        hr = EncodePng(thumb, &small);
    page << "<figure class=\"pic" << (big ? " big" : "") << "\" id=\"" << id << "\">";
    if (FAILED(hr)) {
        page << "<p>no picture: " << Escape(DescribeHresult(hr)) << "</p>";
    } else {
        page << "<a href=\"#" << id << "\"><img class=\"thumb\" src=\"" << DataUri(big ? small : full)
             << Printf("\" width=\"%u\" height=\"%u\" alt=\"", thumb.width, thumb.height) << id << "\"></a>";
        if (big)
            page << "<img class=\"full\" src=\"" << DataUri(full)
                 << Printf("\" width=\"%u\" height=\"%u\" alt=\"", image.width, image.height) << id << " full size\">";
        // The style sheet stretches this empty link over the opened figure; following it moves the
        // page's target to back, which closes the picture without a script.
        page << "<a class=\"close\" href=\"#" << back << "\" aria-label=\"close\"></a>";
    }
    page << "<figcaption>" << captionHtml << "</figcaption></figure>\n";
}

void FactsTable(PageWriter& page, const std::vector<std::pair<std::string, std::string>>& rows)
{
    page << "<table class=\"facts\">\n";
    for (const auto& [name, value] : rows)
        page << "<tr><th>" << Escape(name) << "</th><td>" << value << "</td></tr>\n";
    page << "</table>\n";
}

}  // namespace nzhost
