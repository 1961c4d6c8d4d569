// Resource identifiers of the converter filter's property page.
#pragma once

#define IDS_RGB2YUV_TITLE 101
#define IDD_RGB2YUV_PROPPAGE 102
#define IDC_INVERT 1001
#define IDC_COLOUR 1002
#define IDC_COLOUR_LABEL 1003
