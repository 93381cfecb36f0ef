// widgets.h: the steps every window here takes to put a control at its pixels, so that the
// windows look as the operators know them from the Windows program.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QWidget;

namespace lumetra {

// The first of families that is installed, at 8 points on a 96-dpi screen (11 pixels), the size
// the windows' places are measured for.
QFont font_of(const QStringList& families, QFont::StyleHint hint);
// A label at that point, as large as its text.
QLabel* label(QWidget* parent, const QString& text, QPoint at);
QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    const QRect& geometry);

}  // namespace lumetra
