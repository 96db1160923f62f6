// Conversions between the program's text and Qt's; for the layer's own use.
#pragma once

#include <QString>

#include "platform/SysUtils.h"

namespace platform {

inline QString ToQt(const String& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline String FromQt(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return String(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace platform
