/*
 * Builds the light and dark themes and applies the one in force to the application, to registered
 * windows and to QML. Both themes exist from the start, and a switch only changes which one is
 * current. The chosen mode and the desktop's setting both feed applyIfChanged, which acts when the
 * resulting shade differs. It updates the application first and then emits currentChanged, on
 * which windows repaint and attached palettes are read again.
 */
#include "app/screens/shared/models/app_theme.h"

#include "app/screens/shared/models/desktop_color_scheme.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/shared/models/tonal_palette.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQuickWindow>
#include <QQmlEngine>
#include <QtDebug>

namespace orv {

namespace {

const QString kFamily = QStringLiteral("IBM Plex Sans KR");
// The order matters: fontFamily returns the first installed one, and applyToApplication hands the
// list to Qt in the same order.
const QStringList kFallbacks{QStringLiteral("Malgun Gothic"), QStringLiteral("Segoe UI"),
                             QStringLiteral("Apple SD Gothic Neo")};
// The Korean face Debian ships, when none of the named ones is installed.
const QString kDebianFamily = QStringLiteral("Noto Sans CJK KR");

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

bool installed(const QString& family) { return QFontDatabase::hasFamily(family); }

// The keys are what readers of textStyles look up, so renaming one here breaks them without a
// compile error.
QVariantMap style(int size, int weight, double spacing, double lineHeight)
{
    return {{QStringLiteral("size"), size}, {QStringLiteral("weight"), weight},
            {QStringLiteral("letterSpacing"), spacing}, {QStringLiteral("lineHeight"), lineHeight}};
}

// Maps the theme's colours to Qt's palette roles. Both applyToApplication and paintWindow use it,
// so the application and its windows get matching colours.
QPalette controlsPalette(const AppTheme& t)
{
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.onSurface);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.surfaceContainer);
    p.setColor(QPalette::Text, t.onSurface);
    p.setColor(QPalette::PlaceholderText, t.onSurfaceVariant);
    p.setColor(QPalette::Button, t.surfaceContainer);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::BrightText, t.onPrimary);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::ToolTipBase, t.inverseSurface);
    p.setColor(QPalette::ToolTipText, t.inverseOnSurface);
    p.setColor(QPalette::Light, t.surfaceContainerHigh);
    p.setColor(QPalette::Midlight, t.outlineVariant);
    p.setColor(QPalette::Mid, t.outline);
    p.setColor(QPalette::Dark, t.outline);
    p.setColor(QPalette::Shadow, t.dark() ? QColor(0, 0, 0) : t.outline);
    // setColor without a group fills all groups, so the disabled text colours have to be set after
    // the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, t.disabled);
    return p;
}

}  // namespace

// The attached object passes the theme switch on as its own signal, so QML bindings on the palette
// are evaluated again.
AppPaletteAttached::AppPaletteAttached(QObject* place) : QObject(place)
{
    connect(Themes::instance(), &Themes::currentChanged, this, &AppPaletteAttached::ofChanged);
}

AppPalette* AppPaletteAttached::of() const { return AppPalette::of(parent()); }

AppPalette::AppPalette(QColor success, QColor progress, QColor warning, QColor error, QColor recording, QObject* parent)
    : QObject(parent), success_(success), progress_(progress), warning_(warning), error_(error), recording_(recording)
{
}

AppPalette* AppPalette::light(QObject* parent)
{
    return new AppPalette(QColor(0x1F, 0x92, 0x54), QColor(0xFF, 0x6F, 0x0F), QColor(0xFF, 0x86, 0x36),
                          QColor(0xD9, 0x30, 0x25), QColor(0xD9, 0x30, 0x25), parent);
}

AppPalette* AppPalette::dark(QObject* parent)
{
    return new AppPalette(QColor(0x5B, 0xD6, 0x9A), QColor(0xFF, 0x8A, 0x3D), QColor(0xFF, 0xA8, 0x66),
                          QColor(0xFF, 0x8A, 0x80), QColor(0xFF, 0x6B, 0x6B), parent);
}

// Gives the palette of the current theme, or null with a warning when there is none, so callers
// have to allow for null.
AppPalette* AppPalette::of(const QObject* place)
{
    // One theme is in force in the whole app: every place reads it.
    Q_UNUSED(place);
    AppTheme* theme = Themes::instance()->current();
    AppPalette* palette = theme ? theme->palette() : nullptr;
    if (!palette)
        qWarning("AppPalette.of: the theme in force has no palette");
    return palette;
}

// Without another palette this returns the object itself, not a copy, so the caller must not
// delete the result in that case.
AppPalette* AppPalette::lerp(AppPalette* other, double t) const
{
    if (!other)
        return const_cast<AppPalette*>(this);
    auto* mixed = new AppPalette(mix(success_, other->success_, t), mix(progress_, other->progress_, t),
                                 mix(warning_, other->warning_, t), mix(error_, other->error_, t),
                                 mix(recording_, other->recording_, t));
    // The blend has no parent. JavaScript ownership lets the QML engine collect it once no script
    // uses it; C++ code that calls lerp directly has to free the result itself.
    QQmlEngine::setObjectOwnership(mixed, QQmlEngine::JavaScriptOwnership);
    return mixed;
}

AppTheme::AppTheme(bool dark, QObject* parent)
    : QObject(parent), dark_(dark), palette_(dark ? AppPalette::dark(this) : AppPalette::light(this))
{
    // Both themes start from the same seed colour; the dark flag selects the scheme made from it.
    // The surfaces and text colours further down are fixed values and do not follow the seed.
    const SeedScheme s = schemeFromSeed(seed(), dark);
    primary = s.primary, onPrimary = s.onPrimary;
    primaryContainer = s.primaryContainer, onPrimaryContainer = s.onPrimaryContainer;
    secondary = s.secondary, tertiary = s.tertiary;
    schemeError = s.error, onSchemeError = s.onError;
    outline = s.outline, outlineVariant = s.outlineVariant;
    inverseSurface = s.inverseSurface, inverseOnSurface = s.inverseOnSurface, inversePrimary = s.inversePrimary;
    // The app's own surfaces and text: cream in the light theme, near-black in the dark one.
    if (!dark) {
        background = QColor(0xFF, 0xF8, 0xF0);
        surface = QColor(0xFF, 0xFB, 0xF6);
        surfaceContainer = QColor(0xF7, 0xED, 0xE1);
        surfaceContainerHigh = QColor(0xF0, 0xE4, 0xD6);
        onSurface = QColor(0x23, 0x1A, 0x13);
        onSurfaceVariant = QColor(0x6B, 0x5E, 0x54);
        divider = QColor(0xEB, 0xDF, 0xD2);
        disabled = QColor(0xB9, 0xAD, 0xA3);
        highlight = QColor(0xFF, 0xE3, 0x8A);
        highlighterIcon = QColor(0xD9, 0x9A, 0x00);
    } else {
        background = QColor(0x16, 0x17, 0x1A);
        surface = QColor(0x1C, 0x1D, 0x21);
        surfaceContainer = QColor(0x26, 0x27, 0x2C);
        surfaceContainerHigh = QColor(0x30, 0x31, 0x37);
        onSurface = QColor(0xEC, 0xED, 0xEF);
        onSurfaceVariant = QColor(0xA9, 0xAD, 0xB4);
        divider = QColor(0x34, 0x36, 0x3C);
        disabled = QColor(0x5C, 0x5F, 0x66);
        highlight = QColor(0x6B, 0x54, 0x16);
        highlighterIcon = QColor(0xFF, 0xD4, 0x5C);
    }
    // Has to come after primary is set, because sourceColor passes primary on.
    systemAudio = sourceColor(QStringLiteral("system"));
}

QColor AppTheme::seed() const { return QColor(0xFF, 0x6F, 0x0F); }

// Looks for the preferred family, then the fallbacks in order. The last name is returned without a
// check, so the result is never empty but may not be installed.
QString AppTheme::fontFamily() const
{
    if (installed(kFamily))
        return kFamily;
    for (const QString& f : kFallbacks)
        if (installed(f))
            return f;
    return kDebianFamily;
}

QStringList AppTheme::fontFallbacks() const { return kFallbacks; }

// As with fontFamily, the second name is not checked.
QString AppTheme::monoFamily() const
{
    return installed(QStringLiteral("IBM Plex Mono")) ? QStringLiteral("IBM Plex Mono")
                                                      : QStringLiteral("Noto Sans Mono CJK KR");
}

QVariantMap AppTheme::textStyles() const
{
    // The one style that carries a colour. It comes from this theme, so the map has to be read
    // again after a switch.
    QVariantMap bodySmall = style(12, QFont::Normal, 0, 1.0);
    bodySmall.insert(QStringLiteral("color"), onSurfaceVariant);
    return {
        {QStringLiteral("headlineSmall"), style(22, QFont::Bold, -0.2, 1.0)},
        {QStringLiteral("titleLarge"), style(18, QFont::Bold, -0.1, 1.0)},
        {QStringLiteral("titleMedium"), style(15, QFont::DemiBold, 0, 1.0)},
        {QStringLiteral("titleSmall"), style(13, QFont::DemiBold, 0, 1.0)},
        {QStringLiteral("bodyLarge"), style(14, QFont::Normal, 0, 1.5)},
        {QStringLiteral("bodyMedium"), style(13, QFont::Normal, 0, 1.45)},
        {QStringLiteral("bodySmall"), bodySmall},
        {QStringLiteral("labelLarge"), style(13, QFont::DemiBold, 0, 1.0)},
        // The toolkit's own small label, under the sidebar's counts.
        {QStringLiteral("labelSmall"), style(11, QFont::Medium, 0.5, 1.0)},
    };
}

// The orv:: prefix is needed: inside the class the plain name finds this member, which hides the
// free function.
QColor AppTheme::speakerColor(const QString& key) const { return orv::speakerColor(key, dark_); }

QColor AppTheme::sourceColor(const QString& source) const { return orv::sourceColor(source, dark_, primary); }

Themes::Themes() : light_(new AppTheme(false, this)), dark_(new AppTheme(true, this)) {}

Themes::~Themes() = default;

Themes* Themes::instance()
{
    // Never destroyed: windows of their own engines (the floating card, the
    // file dialogs) are kept to the end of the process, and a theme gone
    // before them turns each of their bindings into an error at quit.
    static Themes* themes = new Themes;
    return themes;
}

// Hands every QML engine the same shared object. An engine may delete a singleton it believes it
// owns, so C++ ownership is set to keep one engine's end from taking the themes away from the
// others.
Themes* Themes::create(QQmlEngine*, QJSEngine*)
{
    Themes* t = instance();
    QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
    return t;
}

void Themes::setMode(const QString& mode)
{
    // An unknown mode falls back to light. The comparison is exact, so "Dark" with a capital also
    // gives light.
    const QString m = mode == u"dark" || mode == u"system" ? mode : QStringLiteral("light");
    if (m == mode_)
        return;
    // The old shade must be read before mode_ changes, or applyIfChanged would compare the new
    // state with itself and never switch.
    const bool wasDark = isDark();
    mode_ = m;
    Q_EMIT modeChanged();
    applyIfChanged(wasDark);
}

void Themes::setSystemDark(bool dark)
{
    if (dark == systemDark_)
        return;
    const bool wasDark = isDark();
    systemDark_ = dark;
    // Sent for each change of the desktop's setting, even when the chosen mode keeps the shade in
    // force as it was.
    Q_EMIT systemDarkChanged();
    applyIfChanged(wasDark);
}

void Themes::applyIfChanged(bool wasDark)
{
    if (wasDark == isDark())
        return;
    // Done before the signal, so that listeners find the application's palette and font already
    // switched.
    applyToApplication();
    Q_EMIT currentChanged();
}

// Does nothing without a QGuiApplication, for instance under a plain QCoreApplication, where there
// is no palette or font to set.
void Themes::applyToApplication() const
{
    // The controls' own parts (popups, menus, fields, tooltips) read the
    // application's palette and font.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const AppTheme& t = *current();
    QGuiApplication::setPalette(controlsPalette(t));
    // Starts from the application's present font, so size and weight stay and only the families
    // are replaced. Qt goes down the list when a family is missing or lacks a character.
    QFont font = QGuiApplication::font();
    font.setFamilies(QStringList{kFamily} + kFallbacks + QStringList{kDebianFamily});
    QGuiApplication::setFont(font);
}

// Paints the window now and again at each theme switch. Each call adds a further connection, so
// one call per window is enough. With fill off, the window's own background colour is left alone.
void Themes::paintWindow(QQuickWindow* window, bool fill)
{
    if (!window)
        return;
    QPointer<QQuickWindow> guarded(window);
    auto paint = [this, guarded, fill] {
        if (!guarded)
            return;
        const AppTheme& t = *current();
        if (fill)
            guarded->setColor(t.background);
        // The palette is reached as a QObject through the property system. A window that gives
        // none keeps just the background set above.
        QObject* palette = guarded->property("palette").value<QObject*>();
        if (!palette)
            return;
        const QPalette p = controlsPalette(t);
        // The names must match the palette object's properties exactly: setProperty with an
        // unknown name only adds a dynamic property, and the colour would have no effect.
        static const std::pair<const char*, QPalette::ColorRole> roles[] = {
            {"window", QPalette::Window},         {"windowText", QPalette::WindowText},
            {"base", QPalette::Base},             {"alternateBase", QPalette::AlternateBase},
            {"text", QPalette::Text},             {"placeholderText", QPalette::PlaceholderText},
            {"button", QPalette::Button},         {"buttonText", QPalette::ButtonText},
            {"brightText", QPalette::BrightText}, {"highlight", QPalette::Highlight},
            {"highlightedText", QPalette::HighlightedText}, {"link", QPalette::Link},
            {"toolTipBase", QPalette::ToolTipBase}, {"toolTipText", QPalette::ToolTipText},
            {"light", QPalette::Light},           {"midlight", QPalette::Midlight},
            {"mid", QPalette::Mid},               {"dark", QPalette::Dark},
            {"shadow", QPalette::Shadow},
        };
        for (const auto& [name, role] : roles)
            palette->setProperty(name, p.color(QPalette::Active, role));
        // The disabled colours sit in a nested object of their own, so the loop above does not
        // reach them.
        if (QObject* disabled = palette->property("disabled").value<QObject*>())
            for (const char* name : {"windowText", "text", "buttonText"})
                disabled->setProperty(name, t.disabled);
    };
    paint();
    // The window is the connection's context, so Qt drops the connection when the window is
    // destroyed.
    connect(this, &Themes::currentChanged, window, paint);
}

void Themes::followDesktop(const QDBusConnection& bus)
{
    // A second call replaces the earlier watcher, whose connections end with it.
    desktop_ = std::make_unique<DesktopColorScheme>(bus);
    connect(desktop_.get(), &DesktopColorScheme::darkChanged, this,
            [this] { setSystemDark(desktop_->dark()); });
    // The signal reports later changes only, so the present state is read once here. Without this
    // the desktop's shade would stay unknown until its first change.
    setSystemDark(desktop_->dark());
}

}  // namespace orv
