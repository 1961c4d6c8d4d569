// Class-factory table and registration data of the Chromafold DLL; the platform layer serves the
// four COM server exports from it.
#include "converter/chromafold.h"

namespace {

const AMOVIESETUP_FILTER kChromafoldSetup = {
    &CLSID_Chromafold, L"Nerio Zemo RGB to YUV Converter", MERIT_NORMAL, 0, nullptr};

} // namespace

CFactoryTemplate g_Templates[] = {
    {L"Nerio Zemo RGB to YUV Converter", &CLSID_Chromafold, Chromafold::CreateInstance, nullptr,
     &kChromafoldSetup},
    // The property page "RGB2YUV Properties" (CLSID_RGB2YUVProperties) joins the table here.
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
