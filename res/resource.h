// Resource and control ids of the program, shared by the Win32 resource script, the Qt window
// and the portable dialog code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MERIDOXDOWNLOAD_DIALOG 102
#define IDS_STATUS_START 102
#define IDR_MAINFRAME 131
#define IDB_LOGO 132

#define IDM_ABOUTBOX 0x0010

#define IDC_PROGRESS 1000
#define IDC_STATUS 1002
#define IDC_COMPORT 1004
#define IDC_CONNECT 1005
#define IDC_DOWNLOAD 1006
#define IDC_DISCONNECT 1007
#define IDC_STOPDOWNLOAD 1010
#define IDC_DELETEMEMORY 1011
#define IDC_FILENAME 1013
#define IDC_SAVEMODE 1018
#define IDC_BROWSE 1019
#define IDC_ADDDATETIME 1021
#define IDC_AUTOCONNECT 1023
#define IDC_SEARCHCONNECT 1024
#define IDC_AUTODOWNLOAD 1030
#define IDC_APPEND 1031
#define IDC_ABOUT_TRACE 1040

#define IDC_STATIC_TEXT (-1)
#define IDOK_BUTTON 1
