/*
 * Asks the host questions over method channels and turns its loosely typed answers into plain C++
 * results. A host without the method counts as a normal case in both queries, while a host error
 * is thrown by the picker and read as false by the updater check.
 */
#include "app/core/host_queries.h"

#include "app/core/method_channel.h"

namespace orv {

QCoro::Task<QStringList> pickFilesAndFolders(Messenger* messenger)
{
    return pickFilesAndFolders(PickPurpose::documents, messenger);
}

QCoro::Task<QStringList> pickFilesAndFolders(PickPurpose purpose, Messenger* messenger)
{
    const MethodChannel channel(QStringLiteral("skylance/knowledge"), ChannelSide::App, messenger);
    // Indexed by PickPurpose, so the order must follow that enumeration: noteFiles is 1 and sends
    // "notes".
    const char* names[] = {"documents", "notes", "model", "pack"};
    Value answer;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("pickFiles"),
                                               Value(QString::fromLatin1(names[int(purpose)])));
    } catch (const MissingPluginException&) {
        co_return QStringList();
    } catch (const PlatformException& e) {
        throw ParseException(e.platformMessage().isEmpty() ? e.code() : e.platformMessage());
    }
    QStringList paths;
    // An answer that is not a list gives no paths, and entries that are not strings are skipped.
    if (answer.is<ValueList>()) {
        for (const Value& entry : answer.toList()) {
            if (entry.is<QString>())
                paths << entry.toString();
        }
    }
    co_return paths;
}

QCoro::Task<bool> isUpdaterAvailable(Messenger* messenger)
{
    const MethodChannel channel(QStringLiteral("orvane/updater"), ChannelSide::App, messenger);
    try {
        const Value answer = co_await channel.invokeMethod(QStringLiteral("available"));
        co_return answer.is<bool>() && answer.toBool();
    } catch (const MissingPluginException&) {
        co_return false;
    } catch (const PlatformException&) {
        co_return false;
    }
}

}  // namespace orv
