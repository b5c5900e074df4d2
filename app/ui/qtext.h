// qtext: CP1250 texts to and from the widgets' QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "foundation/cp1250.h"

namespace kv::ui {

inline QString Q(std::string_view cp1250) { return QString::fromStdString(Cp1250ToUtf8(cp1250)); }
inline std::string Cp(const QString& s) { return Utf8ToCp1250(s.toStdString()); }

}  // namespace kv::ui
