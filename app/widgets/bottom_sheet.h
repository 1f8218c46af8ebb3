#pragma once
// A modal sheet at the bottom of a window: a dimmed cover over the whole window and a panel of
// entries rising from its lower edge, awaited for the chosen entry's value. A click on the cover,
// Esc, the window or `over` going all dismiss it.

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/widgets/popup_menu.h"

class QWidget;

namespace bw {

// Shows the entries (icon and label; the colour is not used) and yields the chosen entry's value,
// or none when dismissed. The sheet is named `objectName`, each entry "sheetRow:" and its value;
// the sheet is gone before the answer arrives.
QCoro::Task<std::optional<QString>> bottomSheet(QPointer<QWidget> over, std::vector<PopupMenuItem> items,
                                                QString objectName);

// The sheet shown now with that name, for tests; null when none.
QWidget* shownBottomSheet(const QString& objectName);

}  // namespace bw
