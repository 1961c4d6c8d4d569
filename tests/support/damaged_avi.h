// Damaged AVI files for the reader's and nzhost's tests: a clean clip of our writer, then one field
// changed as a broken or hostile file has it (a header chunk's size, an index entry's place).
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "avi/avi_writer.h"

namespace nz::test {

// The bytes of frames written by AviWriter in RIFF parts of at most partLimit bytes (OpenDML with a
// super index and an ix00 in each part once there are several; idx1 for the first).
std::vector<BYTE> WrittenClip(const nz::avi::AviVideoFormat& format, const std::vector<std::vector<BYTE>>& frames,
                              ULONGLONG partLimit = nz::avi::AviWriter::kRiffLimit);

// The size field of a header chunk: "avih", "strh", "strf", "indx", "dmlh", or "strl" for the
// LIST of the first stream. False when the clip has no such chunk.
bool SetHeaderChunkSize(std::vector<BYTE>* clip, const char* id, DWORD size);

// Points frame k's entry in its part's standard index at offset (from the file start), size bytes.
bool SetStandardIndexEntry(std::vector<BYTE>* clip, std::size_t k, ULONGLONG offset, DWORD size);
// Points entry k of the super index (part k's standard index) at offset.
bool SetSuperIndexEntry(std::vector<BYTE>* clip, std::size_t k, ULONGLONG offset);
// Points frame k's idx1 entry at offset (from the 'movi' type, as the writer counts), size bytes.
bool SetIdx1Entry(std::vector<BYTE>* clip, std::size_t k, DWORD offset, DWORD size);

}  // namespace nz::test
