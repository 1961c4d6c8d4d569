// The files a command writes, made safe for what is already there. Each target is checked before
// any graph runs: a regular file or nothing yet, not read-only, not one of the run's inputs, not
// given twice, in a folder that takes a new file. It is written under a temporary name in its own
// folder and renamed over the target only once the whole run has succeeded; a failed or
// interrupted run deletes the temporary files, so every existing file stays as it was. Paths stay
// as the user gave them, in messages too.
#pragma once

#include "tools/host_common.h"

#include <string>
#include <vector>

namespace nzhost {

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles() { Abandon(); }

    // A file no output may replace (an input of the run).
    void Protect(const std::wstring& path);
    // Checks target and creates its (empty) temporary file, whose name *temporary gets.
    bool Add(const std::wstring& target, std::wstring* temporary, Failure* failure);
    // Renames every temporary file over its target, in the order they were added.
    bool Commit(Failure* failure);
    // Deletes the temporary files not yet committed or kept.
    void Abandon();
    // Moves target's temporary file to a new name beside the target ("diff.partial.avi", else
    // "diff.partial-2.avi", ...), never over an existing file; *kept gets it.
    bool Keep(const std::wstring& target, std::wstring* kept, Failure* failure);

private:
    struct Identity {
        DWORD volume = 0, high = 0, low = 0;
        bool known = false;
        bool operator==(const Identity& o) const
        {
            return known && o.known && volume == o.volume && high == o.high && low == o.low;
        }
    };
    struct Entry {
        std::wstring target, temporary, full;  // full: the target's absolute path, for comparing
        Identity identity;
        bool pending = true;
    };
    struct Protected {
        Identity identity;
        std::wstring full;
    };
    static Identity IdentityOf(const std::wstring& path);

    std::vector<Protected> m_protected;
    std::vector<Entry> m_entries;
};

// "dir/name.ext" -> "dir/", "name.ext" (either separator; dir empty for a bare name).
void SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name);

}  // namespace nzhost
