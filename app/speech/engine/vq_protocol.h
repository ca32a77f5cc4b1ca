#pragma once

// Messages between the engine clients and their workers. A request is
// [call id, method, arguments]; the first request of a worker is "start"
// with the worker's argument list; progress comes as [call id, "progress", value].
// Both sides share the transcript values (engine_transcript.h) and the error
// kinds below.

#include "app/core/app_exception.h"
#include "app/core/message_value.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine_transcript.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace orv {

// Argument and state errors of the recognisers; text forms as in the workers' replies.
ORV_DECLARE_EXCEPTION(ArgumentError, AppException)
ORV_DECLARE_EXCEPTION(StateError, AppException)
ORV_DECLARE_EXCEPTION(RangeError, AppException)

}  // namespace orv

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
