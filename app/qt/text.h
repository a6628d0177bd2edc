// The engine's texts are 8-bit in the system code page, and its paths are the file system's
// bytes; Qt's strings are UTF-16. These are the only crossings between the two.
#pragma once

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

#include "groupware/code_page.h"

namespace app::qt {

inline QString FromCodePage(std::string_view text) {
  return QString::fromStdU16String(groupware::ToWide(text));
}

inline std::string ToCodePage(const QString& text) {
  return groupware::FromWide(text.toStdU16String());
}

inline QString FromFileName(std::string_view path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

inline std::string ToFileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace app::qt
