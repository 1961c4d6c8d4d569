// What a compare run shows whoever watches it, one difference picture at a time, in order, on the
// sink's figures thread: its number and time, the two input frames it was made of, the pictures
// themselves and the figures. The figures table, the JSON and CSV files and the picked picture
// are observers.
#pragma once

#include "tools/picture_figures.h"

#include <windows.h>
#include <strmif.h>

namespace nzhost {

struct ComparedFrame {
    long index = 0;                         // among the difference pictures, from 0
    REFERENCE_TIME start = 0;               // its time: the triggering input frame's start
    long frames[2] = {-1, -1};              // the input frames' numbers in their files (-1: unknown)
    const BYTE* pictures[2] = {};           // the input pictures (null: unknown), as the files hold them
    const BYTE* difference = nullptr;       // the difference picture, in the leading input's layout
    const nz::figures::FrameFigures* figures = nullptr;
    bool measured = false;                  // PSNR and SSIM are set (the deviation always is)
};

class CompareObserver {
public:
    virtual ~CompareObserver() = default;
    // A failure stops the run.
    virtual HRESULT Frame(const ComparedFrame& frame) = 0;
};

}  // namespace nzhost
