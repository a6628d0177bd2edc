// The main window as data: both shells (the Qt window, the native one) lay out the same
// controls from this table. Positions are client-area pixels at 96 dpi.
#pragma once

namespace app::core {

enum class ControlClass { kLabel, kEdit, kMemo, kButton, kBitButton, kOpenDialog };

// The handler of Form1Core that a control's click runs.
enum class ClickHandler { kNone, kBitBtn1Click, kButton1Click };

struct ControlEntry {
  const char* name;
  ControlClass kind;
  int left;
  int top;
  int width;
  int height;
  const char* caption;  // & marks the access key; empty for none
  int tab_order;        // -1 for a control that takes no focus
  ClickHandler on_click;
  const char* accessible_name;  // an edit takes its label's text
};

inline constexpr ControlEntry kForm1Controls[] = {
    {"Label1", ControlClass::kLabel, 16, 8, 19, 13, "File:", -1, ClickHandler::kNone, "File:"},
    {"Edit1", ControlClass::kEdit, 40, 8, 345, 21, "", 0, ClickHandler::kNone, "File:"},
    {"BitBtn1", ControlClass::kBitButton, 392, 8, 65, 25, "&Open", 2, ClickHandler::kBitBtn1Click,
     "Open"},
    {"Label2", ControlClass::kLabel, 16, 32, 121, 13, "User or resource to proxy:", -1,
     ClickHandler::kNone, "User or resource to proxy:"},
    {"Edit2", ControlClass::kEdit, 144, 32, 241, 21, "", 4, ClickHandler::kNone,
     "User or resource to proxy:"},
    {"Label3", ControlClass::kLabel, 24, 48, 95, 13, "(leave blank for self)", -1,
     ClickHandler::kNone, "(leave blank for self)"},
    {"Memo1", ControlClass::kMemo, 40, 80, 417, 129, "", 3, ClickHandler::kNone, "Instructions"},
    {"Button1", ControlClass::kButton, 48, 216, 345, 25, "&Convert File", 1,
     ClickHandler::kButton1Click, "Convert File"},
    {"OpenDialog1", ControlClass::kOpenDialog, 0, 0, 0, 0, "", -1, ClickHandler::kNone, ""},
};

struct FormEntry {
  const char* name;
  const char* caption;
  int width;  // outer size in the standard sizeable frame
  int height;
  int client_width;   // the client area inside that frame; the size a front end keeps, since
  int client_height;  // the controls fill it and other frames are thicker or thinner
  const char* font_name;
  int font_points;
};

// The window's caption carries the project's version.
inline constexpr char kForm1Caption[] = "Morvane Appointment Conversion Tool v" MHC_VERSION;
inline constexpr FormEntry kForm1{"Form1", kForm1Caption, 477, 276, 469, 249, "MS Sans Serif", 8};

// Memo1's text, one entry per line. The program never reads it back.
inline constexpr const char* kMemo1Lines[] = {
    "1) Export appointments from Morvane to a Text (ascii delimited) file.",
    "   (use default settings and field mappings)",
    "2) Run Halvory as target user.",
    "3) Select export file from step 1.",
    "4) Click Convert.",
    "",
    "Questions: send them by e-mail to whoever gave you this tool.",
    "Support is given on a best-effort basis, as time allows.",
    "Offered free of charge, as is, without warranty of any kind.",
    "The source code is available on request.",
};

}  // namespace app::core
