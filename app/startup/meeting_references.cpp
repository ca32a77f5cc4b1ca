#include "app/startup/meeting_references.h"

#include "app/core/app_exception.h"
#include "app/core/method_channel.h"
#include "app/core/text_lists.h"
#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/database/meeting_titles.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/speech/engine/term_mining.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace orv {

namespace {

const QString kRefPrefix = QStringLiteral("memory_ref:");
const QString kExcludePrefix = QStringLiteral("memory_exclude:");
constexpr int kPickerSize = 8;
constexpr double kMinScore = 0.3;

double overlap(const QSet<QString>& a, const QSet<QString>& b)
{
    const QSet<QString> both = QSet<QString>(a).intersect(b);
    const QSet<QString> any = QSet<QString>(a).unite(b);
    return any.isEmpty() ? 0.0 : double(both.size()) / double(any.size());
}

// The fields the related search queries with, joined with blanks.
QString queryTextOf(const MeetingRow& m, const QString& title)
{
    QStringList parts;
    if (!title.isEmpty())
        parts << title;
    if (const QString p = m.participants().trimmed(); !p.isEmpty())
        parts << p;
    if (m.briefTerms())
        parts << decodeStringList(*m.briefTerms());
    if (m.briefing()) {
        const QString b = m.briefing()->trimmed();
        if (!b.isEmpty())
            parts << (b.size() > 400 ? b.left(400) + QStringLiteral("…") : b);
    }
    return parts.join(u' ');
}

}  // namespace

QSet<QString> titleWords(const QString& title)
{
    static const QRegularExpression split(QStringLiteral("[\\s,·:/()\\[\\]\\-]+"));
    static const QSet<QString> stop = {QStringLiteral("회의"), QStringLiteral("미팅"), QStringLiteral("논의"),
                                       QStringLiteral("관련"), QStringLiteral("정기"), QStringLiteral("주간"),
                                       QStringLiteral("월간")};
    QSet<QString> out;
    for (const QString& piece : title.split(split)) {
        const QString w = piece.trimmed();
        if (w.size() < 2 || stop.contains(w))
            continue;
        out.insert(w.toLower());
    }
    return out;
}

QSet<QString> participantSet(const QString& participants)
{
    static const QRegularExpression split(QStringLiteral("[,\\n·/]"));
    QSet<QString> out;
    for (const QString& piece : participants.split(split)) {
        const QString p = piece.trimmed();
        if (!p.isEmpty())
            out.insert(p);
    }
    return out;
}

double relatednessScore(const QString& title, const QSet<QString>& participants, const MeetingRow& candidate)
{
    double s = 0.0;
    if (!title.isEmpty() && !isDefaultMeetingTitle(candidate.title())) {
        const QSet<QString> a = titleWords(title);
        const QSet<QString> b = titleWords(candidate.title());
        if (!a.isEmpty() && !b.isEmpty())
            s = 0.7 * overlap(a, b);
        if (normalizeKey(candidate.title()) == normalizeKey(title))
            s = 0.7;
    }
    const QSet<QString> q = participantSet(candidate.participants());
    if (!participants.isEmpty() && !q.isEmpty())
        s += 0.4 * overlap(participants, q);
    return std::clamp(s, 0.0, 1.0);
}

// --- MeetingReferences -----------------------------------------------------------

MeetingReferences::MeetingReferences(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings)
    : db_(db), meetings_(std::move(meetings))
{
}

QCoro::Task<bool> MeetingReferences::enabled()
{
    SettingsStore settings(db_);
    auto loading = settings.load();
    const AppSettings s = co_await loading;
    co_return s.meetingMemory();
}

QCoro::Task<QSet<QString>> MeetingReferences::excludedIds()
{
    const SettingsEntriesTable table = db_.settings();
    auto reading = db_.run([table](SqlSession& s) {
        return s.select(table, {.where = QStringLiteral("\"key\" LIKE ?"), .args = {kExcludePrefix + u'%'}});
    });
    const auto rows = co_await reading;
    QSet<QString> out;
    for (const auto& r : rows)
        out.insert(r.key().mid(kExcludePrefix.size()));
    co_return out;
}

QCoro::Task<RelatedMeeting> MeetingReferences::toRelatedMeeting(MeetingRow row)
{
    SummaryRepository summaries(db_);
    auto getting = summaries.getSummary(row.id());
    const auto summary = co_await getting;
    RelatedMeeting out{row.id(), row.title(), row.startedAt(), std::nullopt, {}};
    if (summary) {
        if (summary->brief() && !summary->brief()->isEmpty())
            out.brief = summary->brief();
        if (summary->keywords() && !summary->keywords()->isEmpty())
            out.keywords = decodeRawStringList(*summary->keywords());
    }
    co_return out;
}

QCoro::Task<QVector<RelatedMeeting>> MeetingReferences::related(QString meetingId, int limit)
{
    auto checking = enabled();
    const bool on = co_await checking;
    if (!on)
        co_return {};
    auto meetings = meetings_;
    auto getting = meetings->getMeeting(meetingId);
    const std::optional<MeetingRow> self = co_await getting;
    if (!self)
        co_return {};
    auto excludedRead = excludedIds();
    const QSet<QString> excluded = co_await excludedRead;
    auto all = meetings->getAllMeetings();
    const std::vector<MeetingRow> rows = co_await all;
    std::vector<MeetingRow> candidates;
    for (const MeetingRow& m : rows)
        if (m.id() != meetingId && m.status() == u"ended" && !m.trashedAt() && !excluded.contains(m.id()))
            candidates.push_back(m);
    if (candidates.empty())
        co_return {};

    const QString title = isDefaultMeetingTitle(self->title()) ? QString() : self->title().trimmed();
    std::vector<MeetingRow> picked;
    if (queryTextOf(*self, title).isEmpty()) {
        // Nothing to compare: the nearest earlier meetings.
        for (const MeetingRow& m : candidates)
            if (m.startedAt() <= self->startedAt())
                picked.push_back(m);
        if (picked.empty())
            picked = candidates;
    } else {
        const QSet<QString> people = participantSet(self->participants());
        std::vector<std::pair<double, MeetingRow>> scored;
        for (const MeetingRow& m : candidates) {
            const double s = relatednessScore(title, people, m);
            if (s >= kMinScore)
                scored.emplace_back(s, m);
        }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [score, m] : scored)
            picked.push_back(m);
    }
    QVector<RelatedMeeting> out;
    for (const MeetingRow& m : picked) {
        if (out.size() >= limit)
            break;
        auto making = toRelatedMeeting(m);
        RelatedMeeting made = co_await making;
        out.push_back(made);
    }
    co_return out;
}

QCoro::Task<QStringList> MeetingReferences::referenceIds(QString meetingId)
{
    const SettingsEntriesTable table = db_.settings();
    const QString key = kRefPrefix + meetingId;
    auto reading = db_.run([table, key](SqlSession& s) {
        return s.selectOne(table, {.where = QStringLiteral("\"key\" = ?"), .args = {key}});
    });
    const auto row = co_await reading;
    QStringList out;
    if (!row)
        co_return out;
    const QJsonDocument doc = QJsonDocument::fromJson(row->value().toUtf8());
    if (!doc.isArray())
        co_return out;
    for (const QJsonValue& v : doc.array())
        out << (v.isString() ? v.toString() : v.toVariant().toString());
    co_return out;
}

QCoro::Task<void> MeetingReferences::setReferences(QString meetingId, QStringList ids)
{
    const SettingsEntriesTable table = db_.settings();
    const QString key = kRefPrefix + meetingId;
    if (ids.isEmpty()) {
        auto deleting = db_.run(
            [table, key](SqlSession& s) { s.deleteWhere(table, QStringLiteral("\"key\" = ?"), {key}); });
        co_await deleting;
        co_return;
    }
    const QString value = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    auto writing = db_.run(
        [table, key, value](SqlSession& s) { s.upsert(table, SettingsEntriesCompanion::insert(key, value)); });
    co_await writing;
}

QCoro::Task<QVector<RelatedMeeting>> MeetingReferences::relatedMeetings(QString meetingId)
{
    auto checking = enabled();
    const bool on = co_await checking;
    if (!on)
        co_return {};
    auto pinnedRead = referenceIds(meetingId);
    const QStringList pinned = co_await pinnedRead;
    if (pinned.isEmpty()) {
        auto searching = related(meetingId);
        QVector<RelatedMeeting> found = co_await searching;
        co_return found;
    }
    auto meetings = meetings_;
    QVector<RelatedMeeting> out;
    for (const QString& id : pinned) {
        auto getting = meetings->getMeeting(id);
        const auto row = co_await getting;
        if (!row || row->trashedAt())
            continue;
        auto making = toRelatedMeeting(*row);
        RelatedMeeting made = co_await making;
        out.push_back(made);
    }
    co_return out;
}

QCoro::Task<QVector<RelatedMeeting>> MeetingReferences::pickerSuggestions(QString meetingId)
{
    auto checking = enabled();
    const bool on = co_await checking;
    if (!on)
        co_return {};
    auto searching = related(meetingId, kPickerSize);
    QVector<RelatedMeeting> out = co_await searching;
    auto excludedRead = excludedIds();
    const QSet<QString> excluded = co_await excludedRead;
    auto meetings = meetings_;
    auto all = meetings->getAllMeetings();
    const std::vector<MeetingRow> rows = co_await all;
    for (const MeetingRow& m : rows) {
        if (out.size() >= kPickerSize)
            break;
        const bool listed = std::any_of(out.begin(), out.end(), [&](const RelatedMeeting& r) { return r.id == m.id(); });
        if (m.id() == meetingId || listed || m.trashedAt() || m.status() != u"ended" || excluded.contains(m.id()))
            continue;
        auto making = toRelatedMeeting(m);
        RelatedMeeting made = co_await making;
        out.push_back(made);
    }
    co_return out;
}

QCoro::Task<QStringList> MeetingReferences::referenceTerms(QString meetingId, int limit)
{
    static const QRegularExpression defaultSpeaker(QStringLiteral("^화자 ?\\d+$"));
    auto reading = relatedMeetings(meetingId);
    const QVector<RelatedMeeting> refs = co_await reading;
    auto meetings = meetings_;
    QStringList terms;
    auto add = [&terms](const QString& t) {
        if (!terms.contains(t))
            terms << t;
    };
    for (const RelatedMeeting& r : refs) {
        auto getting = meetings->getMeeting(r.id);
        const auto row = co_await getting;
        if (row && row->briefTerms())
            for (const QString& t : decodeStringList(*row->briefTerms()))
                add(t);
        for (const QString& k : r.keywords)
            add(k);
        if (row) {
            QStringList ordered;
            for (const QString& p : row->participants().split(QRegularExpression(QStringLiteral("[,\\n·/]"))))
                if (const QString t = p.trimmed(); !t.isEmpty())
                    ordered << t;
            for (const QString& p : ordered)
                add(p);
        }
        auto naming = meetings->speakerNames(r.id);
        const OrderedSpeakerNames names = co_await naming;
        for (const auto& [key, name] : names) {
            const QString n = name.trimmed();
            if (!n.isEmpty() && !defaultSpeaker.match(n).hasMatch())
                add(n);
        }
    }
    QStringList out;
    for (const QString& t : terms) {
        if (out.size() >= limit)
            break;
        if (t.trimmed().size() >= 2)
            out << t;
    }
    co_return out;
}

// --- the card's and the dialog's services -----------------------------------------

RepositoryMeetingMemory::RepositoryMeetingMemory(AppDatabase& db, std::shared_ptr<MeetingRepository> meetings,
                                                 Refresh refresh, QObject* parent)
    : MeetingMemorySource(parent),
      refs_(std::make_shared<MeetingReferences>(db, std::move(meetings))),
      refresh_(std::move(refresh))
{
}

QCoro::Task<QStringList> RepositoryMeetingMemory::referenceIds(QString meetingId)
{
    auto refs = refs_;
    auto reading = refs->referenceIds(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<QVector<RelatedMeeting>> RepositoryMeetingMemory::relatedMeetings(QString meetingId)
{
    auto refs = refs_;
    auto reading = refs->relatedMeetings(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<QVector<RelatedMeeting>> RepositoryMeetingMemory::pickerSuggestions(QString meetingId)
{
    auto refs = refs_;
    auto reading = refs->pickerSuggestions(std::move(meetingId));
    auto result = co_await reading;
    co_return result;
}

QCoro::Task<void> RepositoryMeetingMemory::setReferences(QString meetingId, QStringList ids)
{
    auto refs = refs_;
    QPointer<RepositoryMeetingMemory> self(this);
    auto writing = refs->setReferences(std::move(meetingId), std::move(ids));
    co_await writing;
    if (!self)
        co_return;
    ++self->version_;
    Q_EMIT self->changeCounterChanged();
}

QCoro::Task<void> RepositoryMeetingMemory::refreshLiveHotwords()
{
    if (!refresh_)
        co_return;
    auto refreshing = refresh_();
    co_await refreshing;
}

RepositoryBriefingServices::RepositoryBriefingServices(std::shared_ptr<MeetingRepository> meetings, Pick pick,
                                                       Refresh refresh, Extract extract)
    : meetings_(std::move(meetings)), pick_(std::move(pick)), refresh_(std::move(refresh)), extract_(std::move(extract))
{
}

QCoro::Task<QStringList> RepositoryBriefingServices::extractTerms(QString material)
{
    if (!extract_)
        co_return mineTermsFromText(material);
    auto extracting = extract_(material);
    QStringList terms = co_await extracting;
    co_return terms;
}

QCoro::Task<QStringList> RepositoryBriefingServices::pickFiles()
{
    if (!pick_)
        co_return QStringList();
    auto picking = pick_();
    QStringList paths = co_await picking;
    co_return paths;
}

// PDF pages come from the host, one text per page, joined with form feeds.
static QCoro::Task<QString> readPdfThroughHost(QString path)
{
    const MethodChannel channel(QStringLiteral("skylance/knowledge"), ChannelSide::App);
    Value answer;
    std::optional<QString> failure;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("extractPdfText"), Value(path));
    } catch (const MissingPluginException&) {
        failure = QStringLiteral("PDF를 읽을 수 없습니다");
    } catch (const PlatformException& e) {
        failure = e.platformMessage().isEmpty() ? e.code() : e.platformMessage();
    }
    if (failure)
        throw AppException(*failure);
    QStringList pages;
    if (answer.is<ValueList>())
        for (const Value& page : answer.toList())
            if (page.is<QString>())
                pages << page.toString();
    co_return pages.join(QChar(u'\f'));
}

QCoro::Task<QString> RepositoryBriefingServices::extractDocumentText(QString path)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
        auto reading = readPdfThroughHost(path);
        QString text = co_await reading;
        co_return text;
    }
    co_return readMaterialFile(path);
}

QStringList RepositoryBriefingServices::mineTerms(const QString& material) const
{
    return mineTermsFromText(material);
}

QCoro::Task<void> RepositoryBriefingServices::saveBriefing(QString meetingId, std::optional<QString> material,
                                                           std::optional<QStringList> terms)
{
    auto meetings = meetings_;
    auto saving = meetings->saveBriefing(meetingId, material.value_or(QString()), terms.value_or(QStringList()));
    co_await saving;
}

QCoro::Task<void> RepositoryBriefingServices::refreshLiveHotwords()
{
    if (!refresh_)
        co_return;
    auto refreshing = refresh_();
    co_await refreshing;
}

QString readMaterialFile(const QString& path)
{
    static const QStringList textSuffixes = {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("markdown"),
                                             QStringLiteral("text")};
    const QFileInfo info(path);
    if (!textSuffixes.contains(info.suffix().toLower()))
        throw AppException(QStringLiteral("아직 읽을 수 없는 파일 형식입니다"));
    if (info.size() > 50LL * 1024 * 1024)
        throw AppException(QStringLiteral("파일이 너무 큽니다 (50MB 초과)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("파일을 열 수 없습니다"));
    const QByteArray bytes = file.readAll();
    const auto bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decode(bom.value_or(QStringConverter::Utf8));
    QString text = decode(bytes);
    if (decode.hasError())
        throw AppException(QStringLiteral("텍스트로 읽을 수 없는 파일입니다"));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

}  // namespace orv
