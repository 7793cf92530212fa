// The dialog templates, string table and artwork of the shell, kept as data.
//
// A template lists its controls in template order (their creation and tab
// order) with positions and sizes in dialog units and the window styles they
// carry on Windows; the shell's dialog builder turns them into widgets.
#pragma once

#include <cstdint>
#include <span>

#include "resource_ids.h"

namespace tollvik::res {

// Window and control styles, with their Windows values.
namespace style {
inline constexpr std::uint32_t Popup = 0x80000000;
inline constexpr std::uint32_t Child = 0x40000000;
inline constexpr std::uint32_t Visible = 0x10000000;
inline constexpr std::uint32_t Caption = 0x00C00000;
inline constexpr std::uint32_t Border = 0x00800000;
inline constexpr std::uint32_t SysMenu = 0x00080000;
inline constexpr std::uint32_t Group = 0x00020000;
inline constexpr std::uint32_t TabStop = 0x00010000;
inline constexpr std::uint32_t ModalFrame = 0x80;    // DS_MODALFRAME
inline constexpr std::uint32_t SetFont = 0x40;       // DS_SETFONT
inline constexpr std::uint32_t DefPushButton = 0x1;  // BS_DEFPUSHBUTTON
inline constexpr std::uint32_t AutoCheckBox = 0x3;   // BS_AUTOCHECKBOX
inline constexpr std::uint32_t ReadOnly = 0x800;     // ES_READONLY
inline constexpr std::uint32_t AutoHScroll = 0x80;   // ES_AUTOHSCROLL
inline constexpr std::uint32_t Icon = 0x3;           // SS_ICON
inline constexpr std::uint32_t Bitmap = 0xE;         // SS_BITMAP
inline constexpr std::uint32_t NoPrefix = 0x80;      // SS_NOPREFIX
inline constexpr std::uint32_t AppWindow = 0x40000;  // WS_EX_APPWINDOW (extended style)
}  // namespace style

enum class ControlKind {
    PushButton,    // "PUSHBUTTON" and "DEFPUSHBUTTON"
    Edit,          // "EDITTEXT"
    StaticText,    // "LTEXT": left aligned, wraps at word breaks
    CheckBox,      // "BUTTON" with BS_AUTOCHECKBOX
    StaticBitmap,  // "STATIC" with SS_BITMAP: takes the bitmap's own size
    StaticIcon,    // "ICON": takes the standard icon size
};

struct ControlTemplate {
    int id;  // IDC_STATIC for controls nobody addresses
    ControlKind kind;
    const char* text;     // caption; empty for edits and pictures
    int image;            // bitmap or icon id of a picture control, else 0
    int x, y, cx, cy;     // dialog units
    std::uint32_t style;  // without Child and Visible, which every control has
};

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontName;
    int pointSize;
    int x, y, cx, cy;  // dialog units; (0, 0) means centred
    std::uint32_t style;
    std::uint32_t exStyle;
    std::span<const ControlTemplate> controls;
};

// nullptr when there is no template of that id.
const DialogTemplate* findDialogTemplate(int id);

// The string resource of that id, or nullptr when there is none.
const char* findString(int id);

// Path in Qt's resource system of a bitmap or icon group, or nullptr.
const char* imagePath(int id);

}  // namespace tollvik::res
