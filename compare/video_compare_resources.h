// Resource identifiers of the compare filter's property page.
#pragma once

#define IDD_VIDEOCOMPARE_PROPPAGE 101
#define IDS_VIDEOCOMPARE_TITLE 102
#define IDC_SYNC_INPUT1 1004
#define IDC_SYNC_INPUT2 1005
#define IDC_SYNC_MIXED 1006
