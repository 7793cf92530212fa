// Resource ids of the dialog shell. Plain #defines, because the Windows
// resource compiler reads this header too (tollvik.rc.in).
#pragma once

#define IDD_ABOUTBOX 100        // dialog template: About box
#define IDS_ABOUTBOX 101        // string: the system-menu entry "&About Tollvik..."
#define IDD_TOLLVIK_DIALOG 102  // dialog template: main dialog
#define IDR_MAINFRAME 128       // icon group: the application icon
#define IDB_PICTURE 130         // bitmap: the picture beside the patience note

#define IDC_INPUT_PATH 1000     // edit: full path of the source file (read-only)
#define IDC_SELECT_SOURCE 1001  // button "Select Source ..."
#define IDC_BASE_NAME 1002      // edit: output base name
#define IDC_DEMUX 1003          // button "Demux"
#define IDC_ABOUT 1004          // button "About ..."
#define IDC_DISABLE_VIDEO 1005  // check box "Disable Video Stream Output"

#define IDM_ABOUTBOX 0x0010  // system command: open the About box

// The same values as windows.h and winres.h give them.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // controls that nobody addresses
#endif
#ifndef IDOK
#define IDOK 1  // "Quit" / "OK": ends a dialog with IDOK
#endif
#ifndef IDCANCEL
#define IDCANCEL 2  // Esc and the close box end a dialog with IDCANCEL
#endif
