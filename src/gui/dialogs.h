// dialogs.h: the message boxes the engine asks for, with Portuguese buttons. Each is modal
// over its parent and waits for the operator.
#pragma once

#include <QString>

#include "common/reporter.h"

class QWidget;

namespace lumetra {

// An information, warning, error or plain message with an "OK" button. An empty caption gives
// the application's title.
void show_message_box(QWidget* parent, DialogKind kind, const QString& text,
                      const QString& caption);
// A question with "Sim" and "Não"; true for "Sim". Closing the box answers "Não".
bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption);

}  // namespace lumetra
