#pragma once
// Control ids of the wizard's dialog templates. Plain macros: the resource
// script includes this file too.

// Frame (template 130).
#define IDC_WIZARD_BACK 1007
#define IDC_WIZARD_NEXT 1008
#define IDC_WIZARD_MINIMIZE 12325
#define IDC_WIZARD_FINISH 12327
#define IDC_WIZARD_PLACEHOLDER 1006
#define IDC_WIZARD_AUTORUN 1014
// The Close button is the system's cancel id (IDCANCEL, 2).

// Folder pages (templates 131 and 132).
#define IDC_CHANGE_FOLDER 1009
#define IDC_FOLDER_EDIT 1010
#define IDC_OVERWRITE_NOTE 1012
#define IDC_FOLDER_NOTICE 1013

// Progress page (template 133).
#define IDC_INSTALL_PROGRESS 1000
#define IDC_STATUS_CORE 1001
#define IDC_STATUS_TOOL 1002
#define IDC_STATUS_INSTALL 1003
#define IDC_STATUS_DONE 1004
#define IDC_STATUS_LINE 1006
