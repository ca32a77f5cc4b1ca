/*
 * Gathers three inputs for the page of one cluster, the graph snapshot, the running progress and
 * the cluster's stored wiki row, and works out the shown values from them on each read. The
 * setters store their input and emit the one changed() signal, on which all properties are read
 * again. setLabel() picks the cluster and moves the row watch to it. User actions leave through
 * the functions in actions_; where one is unset, that action does nothing.
 */
#include "label_wiki.h"

#include "graph_cloud.h"

#include "app/chat/citation_markers.h"
#include "app/knowledge/citation_source.h"
#include "app/knowledge/graph/wiki_text.h"
#include "app/screens/chat/models/chat_screens.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/safe_markdown.h"

#include <QPointer>
#include <QVariantMap>
#include <algorithm>

namespace orv {

QString stepProgressText(const WikiProgress& progress)
{
    const QString label = wikiStageLabel(progress.stage);
    if (progress.total < 2)
        return label;
    // With three parts, done 0 shows "1/3" and done 2 shows "3/3"; the cap holds "3/3" when done
    // reaches 3.
    return QStringLiteral("%1 %2/%3").arg(label).arg(std::min(progress.done + 1, progress.total)).arg(progress.total);
}

LabelWikiModel::LabelWikiModel(LabelWikiActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions))
{
    // The rendered page carries the theme's colours.
    connect(Themes::instance(), &Themes::currentChanged, this, &LabelWikiModel::changed);
}

LabelWikiModel::~LabelWikiModel()
{
    // stopWatch_ is empty when no row is followed, and calling an empty std::function would throw.
    if (stopWatch_)
        stopWatch_();
}

void LabelWikiModel::setLabel(const QString& labelId)
{
    // Setting the same label again keeps the running watch and the row it has delivered.
    if (labelId == labelId_)
        return;
    if (stopWatch_)
        stopWatch_();
    stopWatch_ = {};
    labelId_ = labelId;
    // The old cluster's row goes at once, so its text can't stand under the new title until the
    // first delivery.
    row_.reset();
    if (!labelId.isEmpty() && actions_.watchRow) {
        // The callback can outlive the model or the label. The QPointer turns null with the model,
        // and the label check drops a late row of the cluster that was open before. labelId_ is
        // set above, so a row delivered from inside watchRow passes too.
        QPointer<LabelWikiModel> self(this);
        stopWatch_ = actions_.watchRow(labelId, [self, labelId](std::optional<LabelWikiRecord> row) {
            if (self && self->labelId_ == labelId)
                self->setRow(row);
        });
    }
    Q_EMIT changed();
}

void LabelWikiModel::setSnapshot(const GraphSnapshot& snapshot)
{
    snapshot_ = snapshot;
    Q_EMIT changed();
}

void LabelWikiModel::setProgress(const std::optional<WikiProgress>& progress)
{
    progress_ = progress;
    Q_EMIT changed();
}

void LabelWikiModel::setRow(const std::optional<LabelWikiRecord>& row)
{
    row_ = row;
    Q_EMIT changed();
}

// The pointer leads into snapshot_ and holds until the next setSnapshot(). It is null for a closed
// page and for a label the snapshot doesn't have, which makes present() false.
const GraphCluster* LabelWikiModel::cluster() const
{
    if (labelId_.isEmpty())
        return nullptr;
    for (const auto& c : snapshot_.clusters)
        if (c.id == labelId_)
            return &c;
    return nullptr;
}

QString LabelWikiModel::title() const
{
    const GraphCluster* c = cluster();
    return c ? clusterDisplayName(*c) : QString();
}

QString LabelWikiModel::storedName() const
{
    const GraphCluster* c = cluster();
    return c ? c->name : QString();
}

QColor LabelWikiModel::color() const
{
    const GraphCluster* c = cluster();
    return clusterColor(c ? std::optional<int>(c->colorIndex) : std::nullopt);
}

QString LabelWikiModel::summary() const
{
    const GraphCluster* c = cluster();
    return c && c->summary ? *c->summary : QString();
}

QStringList LabelWikiModel::members() const
{
    QStringList names;
    for (const auto& p : snapshot_.points)
        if (p.labelId && *p.labelId == labelId_)
            names << p.name;
    return names;
}

// The ids are sorted so that the order of the points doesn't matter: points b, a and a, b both
// give "a,b". stale() compares this text with the key stored in the row.
QString LabelWikiModel::memberKey() const
{
    QStringList ids;
    for (const auto& p : snapshot_.points)
        if (p.labelId && *p.labelId == labelId_)
            ids << p.id;
    std::sort(ids.begin(), ids.end());
    return ids.join(QLatin1Char(','));
}

QString LabelWikiModel::subtitle() const { return QStringLiteral("그래프 · 문서 %1개").arg(members().size()); }

QString LabelWikiModel::progressText() const { return progress_ ? stepProgressText(*progress_) : QString(); }

QString LabelWikiModel::content() const { return row_ && row_->content ? *row_->content : QString(); }

QString LabelWikiModel::generateLabel() const
{
    return hasContent() ? QStringLiteral("다시 만들기") : QStringLiteral("위키 만들기");
}

QString LabelWikiModel::statusKind() const
{
    // While this cluster is being written, the notice of its last run stays hidden.
    if (!row_ || building())
        return {};
    if (row_->status == QLatin1String("failed"))
        return QStringLiteral("error");
    if (row_->status == QLatin1String("partial"))
        return QStringLiteral("warning");
    if (row_->status == QLatin1String("cancelled"))
        return QStringLiteral("stop");
    return {};
}

QString LabelWikiModel::statusText() const
{
    // A kind that isn't empty implies a row, so row_ can be read in the branches below without
    // another check.
    const QString kind = statusKind();
    if (kind == QLatin1String("error"))
        return row_->error.value_or(QStringLiteral("위키를 만들지 못했습니다"));
    if (kind == QLatin1String("warning"))
        return QStringLiteral("일부만 완료: ") + row_->error.value_or(QString());
    if (kind == QLatin1String("stop"))
        return QStringLiteral("만들기를 중단했습니다.");
    return {};
}

bool LabelWikiModel::stale() const
{
    // The text counts as stale when the cluster's members differ from those stored with it.
    // Without text, or during a rewrite, there is nothing to warn about.
    return row_ && !building() && hasContent() && row_->memberKey != memberKey();
}

QList<CitationSource> LabelWikiModel::decodedSources() const
{
    return row_ ? decodeCitations(row_->sourcesJson) : QList<CitationSource>();
}

QString LabelWikiModel::contentHtml() const
{
    if (!hasContent())
        return {};
    // The markers are turned into links in the markdown, before it is rendered, so the links pass
    // through the same HTML step as the rest.
    return safeMarkdownHtml(linkCitationMarkers(content(), int(decodedSources().size())), MarkdownLook::article);
}

QVariantList LabelWikiModel::sources() const
{
    QVariantList out;
    const QList<CitationSource> all = decodedSources();
    for (const auto& s : citedSources(content(), all)) {
        QVariantMap row;
        // The index is the source's own number, not its place in this list; sourceAt(),
        // openSource() and revealSource() look it up by that number.
        row[QStringLiteral("index")] = s.index;
        row[QStringLiteral("label")] = QStringLiteral("[%1] ").arg(s.index) + s.label();
        out << row;
    }
    return out;
}

QVariantList LabelWikiModel::conflicts() const
{
    QVariantList out;
    if (!row_)
        return out;
    const QList<CitationSource> all = decodedSources();
    // Titles are looked up among all decoded sources, not just the cited ones. An unknown number
    // gives an empty title, and the claim is still shown.
    auto titleOf = [&all](int index) {
        for (const auto& s : all)
            if (s.index == index)
                return s.title;
        return QString();
    };
    for (const auto& c : parseWikiConflicts(row_->conflictsJson)) {
        QVariantMap row;
        row[QStringLiteral("key")] = QStringLiteral("wiki-conflict-%1-%2").arg(c.a).arg(c.b);
        row[QStringLiteral("about")] = c.about.isEmpty() ? QStringLiteral("문서끼리 내용이 다릅니다") : c.about;
        // Title and claim go in by one two-string arg() call, so a "%3" inside a title is not
        // taken for the claim's place.
        row[QStringLiteral("lineA")] = QStringLiteral("[%1] %2: %3").arg(c.a).arg(titleOf(c.a), c.claimA);
        row[QStringLiteral("lineB")] = QStringLiteral("[%1] %2: %3").arg(c.b).arg(titleOf(c.b), c.claimB);
        out << row;
    }
    return out;
}

void LabelWikiModel::generate()
{
    // busy() is true during a run for any cluster, building() just for this one. With a run on A
    // and page B open, B can neither start a second run nor cancel A's.
    if (!busy() && present() && actions_.start)
        actions_.start(labelId_);
}

void LabelWikiModel::cancel()
{
    if (building() && actions_.cancel)
        actions_.cancel();
}

void LabelWikiModel::rename(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || labelId_.isEmpty() || !actions_.rename)
        return;
    actions_.rename(labelId_, name);
}

QVariantMap LabelWikiModel::sourceAt(int index) const
{
    for (const auto& s : decodedSources())
        if (s.index == index)
            return ChatScreens::sourceMap(s, true);
    return {};
}

void LabelWikiModel::revealSource(int index)
{
    // The meeting test is part of the match, so a source that comes from a meeting is not revealed
    // as a path.
    for (const auto& s : decodedSources())
        if (s.index == index && !s.meetingId() && actions_.revealPath) {
            actions_.revealPath(s.sourceUri);
            return;
        }
}

void LabelWikiModel::openSource(int index)
{
    for (const auto& s : decodedSources())
        if (s.index == index) {
            // A meeting source opens as a note at its time. Without openNote it does nothing
            // rather than fall back to the path.
            if (const auto meeting = s.meetingId()) {
                if (actions_.openNote)
                    actions_.openNote(*meeting, s.meetingTimeMs());
            } else if (actions_.openPath) {
                actions_.openPath(s.sourceUri);
            }
            return;
        }
}

}  // namespace orv
