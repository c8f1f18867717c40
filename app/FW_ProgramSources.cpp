#include "app/FW_ProgramSources.h"

#include <QFile>

#include "platform/ProgramFile.h"
#include "support/FW_Log.h"

namespace {

// Resources are readable without an application object, so a silent run
// reaches the built-in image without starting the toolkit.
std::vector<uint8_t> BuiltInImage() {
    QFile resource(QStringLiteral(":/DEFAULTFIRMWARE"));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = resource.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

TFirmwareSources ProgramFirmwareSources() {
    return {platform::ProgramFolder(), platform::ProgramFilePath(), TemporaryFolder(),
            BuiltInImage};
}
