#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace orv {

// The icon font in its regular and fill weights: glyphs by icon name, as
// listed in the font's selection.json.
class IconFont : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString regularFamily READ regularFamily CONSTANT)
    Q_PROPERTY(QString fillFamily READ fillFamily CONSTANT)

public:
    explicit IconFont(QObject* parent = nullptr);

    // Loads the fonts and names from `dir` (holding regular/ and fill/).
    // Returns false when a file is missing or unreadable.
    bool load(const QString& dir);

    QString regularFamily() const { return m_regularFamily; }
    QString fillFamily() const { return m_fillFamily; }
    // The glyph of an icon ("house"; "house-fill" in the fill font); empty when unknown.
    Q_INVOKABLE QString glyph(const QString& name) const;
    bool has(const QString& name) const { return m_codes.contains(name); }

private:
    QHash<QString, char32_t> m_codes;
    QString m_regularFamily = QStringLiteral("Phosphor");
    QString m_fillFamily = QStringLiteral("Phosphor-Fill");
};

}  // namespace orv
