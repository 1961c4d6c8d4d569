// Our DirectShow base-class layer, in one include.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>  // VIDEOINFOHEADER2

#include "platform/critsec.h"
#include "platform/com_object.h"
#include "platform/reference_time.h"
#include "platform/media_type.h"
#include "platform/class_factory.h"
#include "platform/base_filter.h"
#include "platform/base_pin.h"
#include "platform/input_pin.h"
#include "platform/output_pin.h"
#include "platform/mem_allocator.h"
#include "platform/seeking_passthrough.h"
#include "platform/transform_filter.h"
#include "platform/output_queue.h"
