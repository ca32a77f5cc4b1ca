/*
 * Turns loosely typed message arguments into text properties for the card, and raw input levels
 * into a smoothed map. Both halves store a new value before they signal, and stay silent when
 * nothing changed, so bindings run just for real changes. Levels go from tick through smooth to
 * publish, which clear uses too.
 */
#include "host/services/hud_model.h"

#include "app/core/message_value.h"

#include <algorithm>

namespace orv::host {
namespace {

QString textOr(const Value& v, const QString& fallback = {})
{
    return v.is<QString>() ? v.toString() : fallback;
}

QStringList textList(const Value& v)
{
    QStringList out;
    if (!v.is<ValueList>())
        return out;
    for (const Value& item : v.toList())
        if (item.is<QString>())
            out.append(item.toString());
    return out;
}

// The signal fires after the field is stored, because handlers read the new value back through the
// getter.
template <typename T, typename Signal>
void assign(QObject* owner, T& field, T value, Signal signal)
{
    if (field == value)
        return;
    field = std::move(value);
    (static_cast<HudModel*>(owner)->*signal)();
}

}  // namespace

void HudModel::apply(const Value& arguments)
{
    static const Value empty = ValueMap{};
    const Value& args = arguments.is<ValueMap>() ? arguments : empty;
    assign(this, mode_, textOr(args["mode"], QStringLiteral("listening")), &HudModel::modeChanged);
    assign(this, status_, textOr(args["status"]), &HudModel::statusChanged);
    assign(this, query_, textOr(args["query"]), &HudModel::queryChanged);
    assign(this, answer_, textOr(args["answer"]), &HudModel::answerChanged);
    assign(this, sources_, textList(args["sources"]), &HudModel::sourcesChanged);
}

// Iterates the targets, so a new source starts from 0. A source at 0 with target 0.5 goes to 0.3;
// if the target then drops to 0, the next tick gives 0.255.
HudLevels::Levels HudLevels::smooth(const Levels& previous, const Levels& targets)
{
    Levels next;
    for (const auto& [source, target] : targets) {
        const auto it = previous.find(source);
        const double prev = it == previous.end() ? 0.0 : it->second;
        const double factor = target > prev ? 0.6 : 0.15;
        next[source] = prev + (target - prev) * factor;
    }
    return next;
}

void HudLevels::tick(const Levels& targets)
{
    publish(smooth(levels_, targets));
}

void HudLevels::clear()
{
    publish({});
}

void HudLevels::publish(Levels next)
{
    if (next == levels_)
        return;
    levels_ = std::move(next);
    Q_EMIT levelsChanged();
}

QVariantMap HudLevels::levelsVariant() const
{
    QVariantMap out;
    for (const auto& [source, level] : levels_)
        out.insert(source, level);
    return out;
}

// Starts at 0, so an empty map yields 0.
double HudLevels::peak() const
{
    double peak = 0;
    for (const auto& [source, level] : levels_)
        peak = std::max(peak, level);
    return peak;
}

}  // namespace orv::host
