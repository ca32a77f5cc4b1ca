#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QDBusConnection;
class QQuickWindow;

class QQmlEngine;
class QJSEngine;

namespace orv {

class AppPalette;
class DesktopColorScheme;

// What `AppPalette.of` reads where it is written: the palette of the theme
// in force at that place.
class AppPaletteAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(orv::AppPalette* of READ of NOTIFY ofChanged)

public:
    explicit AppPaletteAttached(QObject* place);
    AppPalette* of() const;

Q_SIGNALS:
    void ofChanged();
};

// The app's five status colours of one brightness.
class AppPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A palette belongs to its theme.")
    QML_ATTACHED(orv::AppPaletteAttached)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor progress READ progress CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor recording READ recording CONSTANT)

public:
    AppPalette(QColor success, QColor progress, QColor warning, QColor error, QColor recording,
               QObject* parent = nullptr);
    static AppPalette* light(QObject* parent);
    static AppPalette* dark(QObject* parent);

    QColor success() const { return success_; }
    QColor progress() const { return progress_; }
    QColor warning() const { return warning_; }
    QColor error() const { return error_; }
    QColor recording() const { return recording_; }

    // The palette of the theme in force at `place`; a theme without one is
    // a programming error (a warning and null).
    static AppPalette* of(const QObject* place);
    // Without `other` this palette; else each colour mixed linearly with the
    // other's at t (0 this one, 1 the other), owned by the caller.
    Q_INVOKABLE orv::AppPalette* lerp(orv::AppPalette* other, double t) const;

    static AppPaletteAttached* qmlAttachedProperties(QObject* place) { return new AppPaletteAttached(place); }

private:
    QColor success_, progress_, warning_, error_, recording_;
};

// A colour scheme, its fonts and text styles, and its palette: the theme of
// one brightness. Screens read its colours through `Theme`.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The themes are the app's.")
    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor schemeError MEMBER schemeError CONSTANT)
    Q_PROPERTY(QColor onSchemeError MEMBER onSchemeError CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
    Q_PROPERTY(QColor disabled MEMBER disabled CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
    Q_PROPERTY(QColor highlight MEMBER highlight CONSTANT)
    Q_PROPERTY(QColor highlighterIcon MEMBER highlighterIcon CONSTANT)
    Q_PROPERTY(QColor systemAudio MEMBER systemAudio CONSTANT)
    Q_PROPERTY(orv::AppPalette* palette READ palette CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QStringList fontFallbacks READ fontFallbacks CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QVariantMap textStyles READ textStyles CONSTANT)
    Q_PROPERTY(int snackBarWidth READ snackBarWidth CONSTANT)
    Q_PROPERTY(int tooltipDelay READ tooltipDelay CONSTANT)

public:
    AppTheme(bool dark, QObject* parent = nullptr);

    bool dark() const { return dark_; }
    QColor seed() const;
    AppPalette* palette() const { return palette_; }
    // The named family when it is installed, else the first installed fallback.
    QString fontFamily() const;
    QStringList fontFallbacks() const;
    QString monoFamily() const;
    // Per style ("headlineSmall" … "labelLarge"): size, weight, letterSpacing, lineHeight, color.
    QVariantMap textStyles() const;
    int snackBarWidth() const { return 480; }
    int tooltipDelay() const { return 400; }

    // Colours by the brightness that the Parts of the screens fix.
    Q_INVOKABLE QColor speakerColor(const QString& key) const;
    Q_INVOKABLE QColor sourceColor(const QString& source) const;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, secondary, tertiary;
    QColor schemeError, onSchemeError;
    QColor background, surface, surfaceContainer, surfaceContainerHigh, onSurface, onSurfaceVariant;
    QColor outline, outlineVariant, divider, disabled;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
    QColor highlight, highlighterIcon, systemAudio;

private:
    bool dark_;
    AppPalette* palette_;
};

// The app's two themes and the one in force, by the theme mode ("light",
// "dark" or "system", which follows the desktop's colour scheme). One per
// process: every engine (the main window's, the HUD's) reads the same.
class Themes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(orv::AppTheme* light READ light CONSTANT)
    Q_PROPERTY(orv::AppTheme* dark READ dark CONSTANT)
    Q_PROPERTY(orv::AppTheme* current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY currentChanged)

public:
    ~Themes() override;
    static Themes* instance();
    static Themes* create(QQmlEngine*, QJSEngine*);

    QString mode() const { return mode_; }
    void setMode(const QString& mode);
    bool systemDark() const { return systemDark_; }
    void setSystemDark(bool dark);
    AppTheme* light() const { return light_; }
    AppTheme* dark() const { return dark_; }
    AppTheme* current() const { return isDark() ? dark_ : light_; }
    bool isDark() const { return mode_ == QLatin1String("dark") || (mode_ == QLatin1String("system") && systemDark_); }

    // Gives the application's palette and font (what the controls' own
    // parts read) the colours of the theme in force.
    void applyToApplication() const;
    // The same for the controls of one window (dialogs, menus, fields and
    // tooltips take the window's palette), now and on every change; with
    // `fill` the window's own colour too.
    void paintWindow(QQuickWindow* window, bool fill = true);
    // "system" follows the colour scheme the desktop's settings portal on
    // this bus announces, from now on.
    void followDesktop(const QDBusConnection& bus);
    bool followsDesktop() const { return desktop_ != nullptr; }

Q_SIGNALS:
    void modeChanged();
    void systemDarkChanged();
    void currentChanged();

private:
    Themes();
    void applyIfChanged(bool wasDark);

    QString mode_ = QStringLiteral("light");
    bool systemDark_ = false;
    AppTheme* light_;
    AppTheme* dark_;
    std::unique_ptr<DesktopColorScheme> desktop_;
};

}  // namespace orv
