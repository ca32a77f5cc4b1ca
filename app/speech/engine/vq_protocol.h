#pragma once

// Messages between the engine clients and their workers. A request is
// [call id, method, arguments]; the first request of a worker is "start"
// with the worker's argument list; progress comes as [call id, "progress", value].

#include "app/core/message_value.h"
#include "app/speech/engine/engine_pack.h"

namespace orv::vq_protocol {

inline const QString kStart = QStringLiteral("start");
inline const QString kClose = QStringLiteral("close");
inline const QString kProgress = QStringLiteral("progress");

inline Value pathValue(const EnginePath& p)
{
    return Value(ValueList{Value(p.file), Value(p.entry)});
}

// The hot words of a "hotwords" call.
inline Value textList(const QStringList& texts)
{
    ValueList list;
    for (const QString& t : texts)
        list.push_back(Value(t));
    return Value(std::move(list));
}

inline EnginePath pathFrom(const Value& v)
{
    if (v.is<QString>())
        return enginePathFromText(v.toString());
    const ValueList& l = v.toList();
    return {l.at(0).toString(), l.size() > 1 ? l[1].toString() : QString()};
}

}  // namespace orv::vq_protocol
