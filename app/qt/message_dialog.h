// The program's message dialogs, behind one call that tests can intercept.
#pragma once

#include <functional>

#include "conversion/ui.h"

class QString;
class QWidget;

namespace app::qt {

// A modal message dialog of the error or information type, titled "Error" or "Information",
// with the type's icon and one OK button (both default and escape button), centred on the
// screen. The text is plain text, never markup.
void ShowMessageDialog(QWidget* parent, conversion::MessageKind kind, const QString& text);

// While a hook is set, ShowMessageDialog hands the dialog's kind and text to it instead of
// showing anything; an empty hook restores the dialogs.
using MessageDialogHook = std::function<void(conversion::MessageKind kind, const QString& text)>;
void SetMessageDialogHook(MessageDialogHook hook);

}  // namespace app::qt
