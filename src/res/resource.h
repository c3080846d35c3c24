#pragma once
// Resource ids shared by the resource script and the code.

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
