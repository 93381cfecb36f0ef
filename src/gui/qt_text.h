// qt_text.h: the engine's UTF-8 texts as Qt shows them, and the application's title.
#pragma once

#include <QString>
#include <string_view>

namespace lumetra {

inline const QString kApplicationTitle = QStringLiteral("Lumetra Quelmar");

// The text with its Windows line breaks ("\r\n", and a lone "\r") as Qt's "\n".
inline QString qt_text(std::string_view text) {
  QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  converted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return converted;
}

}  // namespace lumetra
