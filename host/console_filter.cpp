#include "host/console_filter.h"

#include <QtGlobal>

namespace orv::host {

namespace {

QtMessageHandler& next()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void filter(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (isConsoleNoise(text))
        return;
    if (next())
        next()(type, context, text);
}

}  // namespace

bool isConsoleNoise(const QString& text)
{
    return text == QLatin1String(">>>> listing codecs");
}

void installConsoleFilter()
{
    // The previous handler is the default one when none was installed.
    next() = qInstallMessageHandler(&filter);
}

}  // namespace orv::host
