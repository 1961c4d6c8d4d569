// A one-in, one-out filter that hands every sample on unchanged and reports each delivery once the
// downstream pin has returned from Receive, so another thread can wait for it. It takes the type
// it is connected with on both sides and passes the downstream pin's allocator needs upstream.
#pragma once

#include "tools/host_common.h"

#include <functional>

namespace nzhost {

struct RelayEvents {
    std::function<void()> delivered;  // after the downstream Receive of a sample returned
    std::function<void()> ended;      // after end of stream was passed on
};

// Creates the filter with one reference.
HRESULT CreateRelay(RelayEvents events, IBaseFilter** filter);

}  // namespace nzhost
