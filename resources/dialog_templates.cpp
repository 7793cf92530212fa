/*
 * Keeps the shell's two dialog layouts, its one string and its two image paths as constant tables,
 * and finds entries in them by a linear search on the id. Each dialog template holds a span over
 * its control array, so the arrays must stay in static storage and be defined before the
 * templates. The lookups hand out pointers into this static data: callers never free them, and
 * they stay valid for the whole run. An id without an entry gives nullptr.
 */
#include "dialog_templates.h"

#include <array>

#include "version.h"

namespace tollvik::res {

namespace {

using enum ControlKind;
using namespace style;

// Main dialog: source, base name, video switch, "Demux", "About ...", "Quit".
constexpr std::array kMainControls{
    ControlTemplate{IDOK, PushButton, "Quit", 0, 263, 103, 50, 14, DefPushButton | TabStop},
    ControlTemplate{IDC_INPUT_PATH, Edit, "", 0, 7, 27, 306, 14, ReadOnly | AutoHScroll | Border | TabStop},
    ControlTemplate{IDC_SELECT_SOURCE, PushButton, "Select Source ...", 0, 7, 7, 65, 14, TabStop},
    ControlTemplate{IDC_BASE_NAME, Edit, "", 0, 18, 61, 133, 14, AutoHScroll | Border | TabStop},
    ControlTemplate{IDC_DEMUX, PushButton, "Demux", 0, 60, 103, 50, 14, TabStop},
    ControlTemplate{IDC_STATIC, StaticText, "Output Basename:", 0, 11, 50, 88, 8, Group},
    ControlTemplate{IDC_ABOUT, PushButton, "About ...", 0, 166, 103, 50, 14, TabStop},
    ControlTemplate{IDC_DISABLE_VIDEO, CheckBox, "Disable Video Stream Output", 0, 7, 85, 107, 10,
                    AutoCheckBox | TabStop},
    ControlTemplate{IDC_STATIC, StaticText, "Be patient.  Large files take minutes to process", 0, 163, 65,
                    92, 22, Group},
    ControlTemplate{IDC_STATIC, StaticBitmap, "", IDB_PICTURE, 260, 46, 53, 54, Bitmap},
};

// Six of the seven controls carry a group mark, so the OK button is a group of its own and an
// arrow key leaves the focus on it. The icon comes before the first mark and therefore shares the
// last group.
constexpr std::array kAboutControls{
    ControlTemplate{IDC_STATIC, StaticIcon, "", IDR_MAINFRAME, 11, 17, 21, 20, Icon},
    ControlTemplate{IDC_STATIC, StaticText, "Tollvik Version " TOLLVIK_VERSION_SHORT, 0, 40, 10, 119, 8,
                    NoPrefix | Group},
    ControlTemplate{IDC_STATIC, StaticText, "Released December 2026", 0, 54, 24, 119, 8, Group},
    ControlTemplate{IDOK, PushButton, "OK", 0, 196, 7, 50, 14, DefPushButton | Group | TabStop},
    ControlTemplate{IDC_STATIC, StaticText, "Splits MPEG multiplexes into their streams", 0, 48, 39, 155, 8,
                    Group},
    ControlTemplate{IDC_STATIC, StaticText, "Dialogs built on Qt 6 Widgets", 0, 96, 58, 136, 8, Group},
    ControlTemplate{IDC_STATIC, StaticText, "DVD video objects, program and transport streams", 0, 39, 48,
                    183, 8, Group},
};

// The size, 320 by 124 dialog units, is that of the client area. A control added to the array must
// fit inside it, as the builder fixes the window to this size.
constexpr DialogTemplate kMainDialog{IDD_TOLLVIK_DIALOG,
                                     "Tollvik",
                                     "MS Sans Serif",
                                     8,
                                     0,
                                     0,
                                     320,
                                     124,
                                     Popup | Visible | Caption | SysMenu | ModalFrame | SetFont,
                                     AppWindow,
                                     kMainControls};

// Has neither Visible nor AppWindow, unlike the main dialog.
constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX,
                                      "About Tollvik",
                                      "MS Sans Serif",
                                      8,
                                      0,
                                      0,
                                      253,
                                      85,
                                      Popup | Caption | SysMenu | ModalFrame | SetFont,
                                      0,
                                      kAboutControls};

struct StringResource {
    int id;
    const char* text;
};

// The "&" makes the A the entry's access key when Windows shows the text in a menu.
constexpr std::array kStrings{
    StringResource{IDS_ABOUTBOX, "&About Tollvik..."},
};

struct ImageResource {
    int id;
    // The leading ":/" sends Qt to the resources compiled into the program, not to a file on disk.
    const char* path;
};

// Embedded by qt_add_resources in resources/CMakeLists.txt.
constexpr std::array kImages{
    ImageResource{IDR_MAINFRAME, ":/tollvik/tollvik.ico"},
    ImageResource{IDB_PICTURE, ":/tollvik/picture.bmp"},
};

}  // namespace

const DialogTemplate* findDialogTemplate(int id) {
    // Iterates over pointers, so the address returned is that of the static template and not of a
    // loop copy.
    for (const DialogTemplate* t : {&kMainDialog, &kAboutDialog}) {
        if (t->id == id) return t;
    }
    return nullptr;
}

const char* findString(int id) {
    for (const StringResource& s : kStrings) {
        if (s.id == id) return s.text;
    }
    return nullptr;
}

const char* imagePath(int id) {
    for (const ImageResource& i : kImages) {
        if (i.id == id) return i.path;
    }
    // QString::fromLatin1 turns this into a null string, so a template naming an unlisted image
    // gets an empty picture.
    return nullptr;
}

}  // namespace tollvik::res
