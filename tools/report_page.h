// The pieces every nzhost report page is made of: text handed on in blocks as it is written,
// HTML escaping, numbers as the figures print them, the page's head with its style sheet (no
// script, nothing fetched), a table of clips and a two-column table of facts.
#pragma once

#include "avi/avi_format.h"
#include "tools/report_images.h"

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nzhost {

// Takes the page's UTF-8 text in blocks; a failure stops the writing.
using PageSink = std::function<HRESULT(const std::string& block)>;

class PageWriter {
public:
    explicit PageWriter(PageSink sink) : m_sink(std::move(sink)) {}
    PageWriter& operator<<(const std::string& text);
    PageWriter& operator<<(const char* text) { return *this << std::string(text); }
    // Hands on what is left; the first failure of any block.
    HRESULT Finish();

private:
    PageSink m_sink;
    std::string m_buffer;
    HRESULT m_error = S_OK;
};

// Writes the page that `write` makes into the file at path (created or emptied), block by block;
// the first failure of either.
HRESULT WritePageFile(const std::wstring& path, const std::function<HRESULT(const PageSink& sink)>& write);

// Local time as "2024-01-05 04:51:46".
std::wstring LocalDate();

// Text and attribute values with & < > " ' escaped.
std::string Escape(const std::string& text);
std::string Escape(const std::wstring& text);
std::string Printf(const char* format, ...);
// "inf" for +infinity, "n/a" for NaN, else the value with decimals.
std::string Number(double value, int decimals);

// <!DOCTYPE html> up to the opened <body>, with the style sheet; </body></html>.
void BeginPage(PageWriter& page, const std::string& title);
void EndPage(PageWriter& page);

struct ReportClip {
    std::wstring path;  // as given
    nz::avi::PictureFormat format;
    double fps = 0;
    long frames = 0;     // in the file
    double seconds = 0;  // the time its last frame ends
};

// "RGB24, rows bottom-up", "'I420'".
std::string LayoutText(const nz::avi::PictureFormat& format);

// <table class="clips">: a column a clip under its heading; rows file, layout, size, frame rate,
// frames, duration (a row of the clips' frame rate, frames or duration is left out where a clip has
// none: 0).
void ClipsTable(PageWriter& page, const std::vector<std::pair<std::string, const ReportClip*>>& clips);

// <table class="facts"> of rows (name, HTML of the value).
void FactsTable(PageWriter& page, const std::vector<std::pair<std::string, std::string>>& rows);

// <figure class="pic" id="id">: the image as a thumbnail at most 640 pixels wide (the sample of
// each block farthest from 128 with keepExtremes) that opens the full-size image over the page
// on a click; a click there goes back to #back. A PNG that cannot be made is named instead.
void PictureFigure(PageWriter& page, const std::string& id, const std::string& back, const Image& image,
                   const std::string& captionHtml, bool keepExtremes = false);

}  // namespace nzhost
