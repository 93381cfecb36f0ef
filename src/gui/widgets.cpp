// widgets.cpp: the controls placed by their pixels.
#include "gui/widgets.h"

#include <QLabel>
#include <QPushButton>

namespace lumetra {

QFont font_of(const QStringList& families, QFont::StyleHint hint) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  // A pixel size rather than a point size, so the screen's dpi setting does not change the 11
  // pixels the places are measured for.
  font.setPixelSize(11);
  return font;
}

QLabel* label(QWidget* parent, const QString& text, QPoint at) {
  auto* widget = new QLabel(text, parent);
  widget->move(at);
  // Sized after the text is set, so the label is exactly as large as its text.
  widget->adjustSize();
  return widget;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    const QRect& geometry) {
  auto* widget = new QPushButton(caption, parent);
  // The name is read as Latin-1 text.
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

}  // namespace lumetra
