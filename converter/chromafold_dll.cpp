// Class-factory table and registration data of the Chromafold DLL; the platform layer serves the
// four COM server exports from it.
#include "converter/chromafold.h"
#include "converter/rgb2yuv_properties.h"

namespace {

const AMOVIESETUP_FILTER kChromafoldSetup = {
    &CLSID_Chromafold, L"Nerio Zemo RGB to YUV Converter", MERIT_NORMAL, 0, nullptr};

} // namespace

CFactoryTemplate g_Templates[] = {
    {L"Nerio Zemo RGB to YUV Converter", &CLSID_Chromafold, Chromafold::CreateInstance, nullptr,
     &kChromafoldSetup},
    {L"RGB2YUV Properties", &CLSID_RGB2YUVProperties, RGB2YUVProperties::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
