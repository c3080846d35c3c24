#pragma once
// Resource numbers of the installer: read by the resource scripts and by the
// code, so that a number is written once. Plain macros, as the resource
// compiler reads them too.

// Dialog templates.
#define IDD_WIZARD_FRAME 130
#define IDD_PAGE_NOTICE 131
#define IDD_PAGE_FOLDER 132
#define IDD_PAGE_PROGRESS 133

// Icon and banner picture (resource type "JPG").
#define IDI_APPLICATION_ICON 128
#define IDR_BANNER_JPG 133
// The banner drawn at twice the size, scaled down for displays above 100 %.
#define IDR_BANNER_JPG_2X 134

// Base URL of the distribution server, UTF-16 text (RT_RCDATA).
#define IDR_SERVER_URL 300
// Publisher's public key for downloaded files, PEM text (RT_RCDATA); absent
// in a build without TRELLAN_PACKAGE_PUBLIC_KEY.
#define IDR_PACKAGE_KEY 301

// Controls of the frame (template 130).
#define IDC_WIZARD_BACK 1007
#define IDC_WIZARD_NEXT 1008
#define IDC_WIZARD_MINIMIZE 12325
#define IDC_WIZARD_FINISH 12327
#define IDC_WIZARD_PLACEHOLDER 1006
#define IDC_WIZARD_AUTORUN 1014
// The Close button is the system's cancel id (IDCANCEL, 2).

// Controls of the folder pages (templates 131 and 132).
#define IDC_CHANGE_FOLDER 1009
#define IDC_FOLDER_EDIT 1010
#define IDC_OVERWRITE_NOTE 1012
#define IDC_FOLDER_NOTICE 1013
#define IDC_OVERWRITTEN_NOTE 1015

// Controls of the progress page (template 133).
#define IDC_INSTALL_PROGRESS 1000
#define IDC_STATUS_CORE 1001
#define IDC_STATUS_TOOL 1002
#define IDC_STATUS_INSTALL 1003
#define IDC_STATUS_DONE 1004
#define IDC_STATUS_LINE 1006
#define IDC_FAILURE_DETAILS 1015
#define IDC_RETRY 1016

#ifndef RC_INVOKED
// Numbers that other programs and earlier copies rely on: the family's other
// installers and tools find the wizard's windows and resources by them, and
// trellan-stamp rewrites copies made by earlier builds.
static_assert(IDD_WIZARD_FRAME == 130 && IDD_PAGE_NOTICE == 131 && IDD_PAGE_FOLDER == 132 &&
              IDD_PAGE_PROGRESS == 133, "the templates keep their numbers");
static_assert(IDI_APPLICATION_ICON == 128, "the icon keeps its number");
static_assert(IDR_BANNER_JPG == 133, "the banner picture keeps its number");
static_assert(IDR_SERVER_URL == 300 && IDR_PACKAGE_KEY == 301,
              "copies stamped by earlier builds keep their server address and key where trellan-stamp looks");
#endif
