// Class-factory table and registration data of the Duoscope DLL; the platform layer serves the
// four COM server exports from it.
#include "compare/duoscope.h"
#include "compare/video_compare_properties.h"

namespace {

const AMOVIESETUP_FILTER kDuoscopeSetup = {
    &CLSID_Duoscope, L"Nerio Zemo Video Compare", 0x00200000 /* MERIT_UNLIKELY */, 0, nullptr};

} // namespace

CFactoryTemplate g_Templates[] = {
    {L"Nerio Zemo Video Compare", &CLSID_Duoscope, Duoscope::CreateInstance, nullptr, &kDuoscopeSetup},
    {L"Video Compare Properties", &CLSID_VideoCompareProperties, VideoCompareProperties::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

