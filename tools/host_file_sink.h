// The byte-stream end of an AVI mux: an input pin that the mux writes through as an IStream (and
// through samples stamped with their byte offset), backed by a file. Used in place of a File
// writer filter; it needs no registration and works where the File writer offers no IStream.
#pragma once

#include "tools/host_common.h"

namespace nzhost {

class FileSinkPin;

// Creates the pin writing path (replaced if it exists). *pin holds one reference.
HRESULT CreateFileSinkPin(const std::wstring& path, FileSinkPin** pin);
IPin* AsPin(FileSinkPin* pin);
void ReleaseSink(FileSinkPin* pin);
// Signalled at end of stream.
HANDLE EndOfStreamEvent(FileSinkPin* pin);
// The first write error, S_OK if none.
HRESULT WriteError(FileSinkPin* pin);
// Closes the file (after the graph has stopped and the mux has written its index).
HRESULT CloseSink(FileSinkPin* pin);

}  // namespace nzhost
