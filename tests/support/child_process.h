// A program run as a child process, as a user runs it from a shell: its arguments quoted, its
// output streams captured in files, its time measured and bounded.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace nz::test {

struct ChildRun {
    bool started = false;
    bool finished = false;  // false: still running at the time limit, and killed
    DWORD exit = 0xFFFFFFFF;
    double seconds = 0;     // from the start to its end (or the kill)
    std::string out, err;  // line ends as "\n"
};

// Runs program with args, stdout and stderr in files of dir named child-N-out.txt, child-N-err.txt.
ChildRun RunChild(const std::wstring& program, const std::vector<std::wstring>& args, const std::wstring& dir,
                  DWORD limitMs);

}  // namespace nz::test
