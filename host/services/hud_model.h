#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>

namespace orv {
class Value;
}

namespace orv::host {

// What the HUD card says; set from each "showHud".
class HudModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(QString answer READ answer NOTIFY answerChanged)
    Q_PROPERTY(QStringList sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(int cardWidth READ cardWidth NOTIFY modeChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY modeChanged)
    Q_PROPERTY(bool error READ error NOTIFY modeChanged)
    Q_PROPERTY(bool question READ question NOTIFY modeChanged)
public:
    using QObject::QObject;

    // Assigns all five fields from the call's arguments; missing keys or keys of
    // another kind take their defaults, and a non-map counts as an empty map.
    void apply(const Value& arguments);

    const QString& mode() const { return mode_; }
    const QString& status() const { return status_; }
    const QString& query() const { return query_; }
    const QString& answer() const { return answer_; }
    const QStringList& sources() const { return sources_; }
    int cardWidth() const { return listening() ? 340 : 420; }
    bool listening() const { return mode_ == QLatin1String("listening"); }
    bool error() const { return mode_ == QLatin1String("error"); }
    bool question() const { return mode_ == QLatin1String("question"); }

Q_SIGNALS:
    void modeChanged();
    void statusChanged();
    void queryChanged();
    void answerChanged();
    void sourcesChanged();

private:
    QString mode_ = QStringLiteral("listening");
    QString status_;
    QString query_;
    QString answer_;
    QStringList sources_;
};

// The smoothed input levels the card animates, 0 to 1 per source ("mic",
// "system"); a source has an entry only while it delivers audio.
class HudLevels : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap levels READ levelsVariant NOTIFY levelsChanged)
    Q_PROPERTY(bool active READ active NOTIFY levelsChanged)
    Q_PROPERTY(double peak READ peak NOTIFY levelsChanged)
public:
    using Levels = std::map<QString, double>;
    using QObject::QObject;

    // One level tick: fast attack (0.6), slow release (0.15); sources missing
    // from the targets vanish at once. Publishes only when the map changed.
    void tick(const Levels& targets);
    void clear();
    static Levels smooth(const Levels& previous, const Levels& targets);

    const Levels& levels() const { return levels_; }
    QVariantMap levelsVariant() const;
    bool active() const { return !levels_.empty(); }
    double peak() const;

Q_SIGNALS:
    void levelsChanged();

private:
    void publish(Levels next);
    Levels levels_;
};

}  // namespace orv::host
