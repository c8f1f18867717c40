#pragma once
#include <QString>
#include <string>
#include <string_view>

// Text crosses between Qt and the core here and nowhere else. The core's
// strings hold UTF-8 on every platform (file and folder names, reader names,
// the language table), so one conversion serves them all, and a name outside
// Windows' ANSI code page arrives unchanged on either side.
inline QString QtText(std::string_view Utf8) {
    return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}

inline std::string CoreText(const QString& Text) {
    const QByteArray utf8 = Text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}
