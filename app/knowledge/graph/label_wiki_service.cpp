/*
 * Builds a wiki page for one label from its members' passages and records progress and outcome in
 * the label's wiki row. start launches a single background build and waits for buildEnded;
 * runBuild turns an exception from build into a final row status. build picks and numbers the
 * sources, writePage produces the text in one model call or by summarising groups and merging
 * them, and checkConflicts then compares source pairs. The page is stored before that comparison,
 * so later trouble doesn't lose it. Cancellation travels through a shared token that is polled
 * between steps and handed to the model calls.
 */
#include "app/knowledge/graph/label_wiki_service.h"

#include "app/core/error_text.h"
#include "app/knowledge/graph/cluster_namer.h"
#include "app/knowledge/graph/graph_json.h"
#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "app/notes/notes_llm.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace orv {

// Tells the model to write only from the supplied documents. writePage counts its tokens once and
// adds them to every prompt size it compares with the budget.
const QString LabelWikiService::kSystemPrompt = QStringLiteral(
    "너는 사용자의 로컬 문서만 근거로 주제별 위키 문서를 쓰는 편집자다. 자료에 없는 사실은 쓰지 않는다.");

namespace {

// Shared by the single and group prompts. The merge prompt leaves it out because it sees partial
// notes instead of sources, and asks for the [Source:n] markers to be carried over unchanged.
const QString kRules = QStringLiteral(
    "- [자료]에 있는 내용만 쓴다. 일반 지식이나 추측을 더하지 않는다.\n- 자료를 근거로 쓴 문장 끝에 [Source:번호]를 "
    "붙인다. 실제로 쓴 자료만, 한 문장에 최대 두 개까지.\n- 숫자, 이름, 날짜는 자료에 적힌 그대로 옮긴다. 자료끼리 "
    "숫자나 사실이 다르면 둘 다 출처와 함께 쓴다.\n- 자료들이 주로 쓰는 언어로 쓴다.");
const QString kConflictSystem = QStringLiteral(
    "너는 두 발췌가 같은 대상에 대해 서로 맞지 않는 사실을 말하는지 판단해 JSON으로만 답하는 도구다.");
// Names the same four fields as the format text in conflictPrompt. Both go to the model for one
// question, so they have to change together.
const QString kConflictShape = QStringLiteral(
    "JSON 객체 {\"conflict\": true 또는 false, \"about\": \"…\", \"a\": \"…\", \"b\": \"…\"}");

QString topicHeader(const QString& topic, const QString& description, bool withDescription)
{
    QString out = QStringLiteral("[주제] ") + topic;
    if (withDescription && !description.isEmpty())
        out += QStringLiteral("\n[주제 설명] ") + description;
    return out;
}

QString blocks(const QList<WikiSource>& sources)
{
    QStringList parts;
    for (const WikiSource& s : sources)
        parts << sourceBlock(s);
    return parts.join(QStringLiteral("\n\n"));
}

QString singlePrompt(const QString& topic, const QString& description, const QList<WikiSource>& sources)
{
    return topicHeader(topic, description, true) + QStringLiteral("\n\n[자료]\n") + blocks(sources)
           + QStringLiteral("\n\n위 자료로 이 주제의 위키 문서를 마크다운으로 써.\n형식: \"## 개요\"(2~3문장) 다음에 "
                            "\"## 주요 내용\"(핵심 사실을 \"- \"로 시작하는 bullet 4~10개).\n")
           + kRules;
}

QString batchPrompt(const QString& topic, int i, int n, const QList<WikiSource>& sources)
{
    return topicHeader(topic, {}, false) + QStringLiteral("\n\n[자료 묶음 ") + QString::number(i) + QLatin1Char('/')
           + QString::number(n) + QStringLiteral("]\n") + blocks(sources)
           + QStringLiteral("\n\n이 자료 묶음에서 주제와 관련된 핵심 사실을 \"- \"로 시작하는 bullet로 뽑아. 다른 묶음은 "
                            "따로 정리한다.\n")
           + kRules;
}

// Parts are numbered by their position among the surviving notes, not by their group. If group 2
// of 3 was dropped, group 3 appears here as part 2.
QString mergePrompt(const QString& topic, const QString& description, const QStringList& partials)
{
    QStringList parts;
    for (int k = 0; k < partials.size(); ++k)
        parts << QStringLiteral("### 부분 ") + QString::number(k + 1) + QLatin1Char('\n') + partials[k];
    return topicHeader(topic, description, true) + QStringLiteral("\n\n[부분 정리]\n") + parts.join(QStringLiteral("\n\n"))
           + QStringLiteral("\n\n위 부분 정리를 하나의 위키 문서로 합쳐 마크다운으로 써.\n형식: \"## 개요\"(2~3문장) "
                            "다음에 \"## 주요 내용\"(bullet 4~10개). 같은 내용은 합치고 [Source:번호] 표시는 그대로 "
                            "남긴다.\n- 부분 정리에 있는 내용만 쓴다.\n- 자료들이 주로 쓰는 언어로 쓴다.");
}

// The texts are passed apart from their sources so that a shortened excerpt can be sent while the
// label still comes from the full source.
QString conflictPrompt(const WikiSource& a, const QString& textA, const WikiSource& b, const QString& textB)
{
    return QStringLiteral("[자료 A] ") + a.label() + QLatin1Char('\n') + textA.trimmed() + QStringLiteral("\n\n[자료 B] ")
           + b.label() + QLatin1Char('\n') + textB.trimmed()
           + QStringLiteral(
               "\n\n두 자료가 같은 대상(같은 수치, 날짜, 결정, 사실)에 대해 서로 맞지 않는 내용을 말하는지 판단해 JSON "
               "객체 하나로만 출력해.\n형식: {\"conflict\": true 또는 false, \"about\": \"무엇에 대한 차이인지 짧게\", "
               "\"a\": \"자료 A의 해당 내용\", \"b\": \"자료 B의 해당 내용\"}\n- 서로 다른 대상을 다루거나 한쪽에만 있는 "
               "내용은 모순이 아니다 (false).\n- 표현만 다르고 뜻이 같으면 모순이 아니다 (false).\n- JSON 밖의 글, 설명, "
               "코드 블록 표시를 쓰지 않는다.");
}

NotesLlm::Options wikiOptions(std::shared_ptr<JobToken> token, std::optional<int64_t> promptTokens)
{
    NotesLlm::Options o;
    o.token = std::move(token);
    o.priority = LlmPriority::normal;
    o.maxChars = 8000;
    // The measured size of system and user prompt together. Group calls pass nullopt, since for
    // them only a running estimate exists.
    o.promptTokens = promptTokens;
    return o;
}

bool cancelledFailure(const std::exception_ptr& e, const std::shared_ptr<JobToken>& token)
{
    // Checking the token as well means that an ordinary error raised after a cancel request is
    // still treated as a cancellation and not reported as a failure.
    return isJobCancelled(e) || (token && token->isCancelled());
}

}  // namespace

QString wikiStageLabel(WikiStage stage)
{
    switch (stage) {
    case WikiStage::gathering: return QStringLiteral("자료를 모으는 중");
    case WikiStage::mapping: return QStringLiteral("자료 정리 중");
    case WikiStage::writing: return QStringLiteral("위키 쓰는 중");
    case WikiStage::checking: return QStringLiteral("서로 다른 내용을 확인하는 중");
    }
    return {};
}

// Chooses at most 12 passages in two passes: first the best one of each member, then the best
// remaining ones with no more than two per document. Eight members with plenty of hits give 8
// passages and then 4 more; a single member gives at most 2 however many hits it has.
QList<ChunkHit> selectWikiSources(const QList<ChunkHit>& passages, const QStringList& memberIds)
{
    QList<ChunkHit> kept;
    for (const ChunkHit& p : passages)
        if (memberIds.contains(p.documentId))
            kept << p;
    // Both passes depend on this order: the first hit found for a member is its highest scoring
    // one, and the second pass fills the free places by score.
    std::stable_sort(kept.begin(), kept.end(), [](const ChunkHit& a, const ChunkHit& b) { return a.score > b.score; });
    std::vector<bool> taken(size_t(kept.size()), false);
    QHash<QString, int> perDocument;
    int count = 0;
    for (const QString& member : memberIds) {
        if (count >= 12)
            break;
        for (qsizetype i = 0; i < kept.size(); ++i)
            if (kept[i].documentId == member) {
                taken[size_t(i)] = true;
                ++perDocument[member];
                ++count;
                break;
            }
    }
    for (qsizetype i = 0; i < kept.size() && count < 12; ++i) {
        if (taken[size_t(i)] || perDocument.value(kept[i].documentId) >= 2)
            continue;
        taken[size_t(i)] = true;
        ++perDocument[kept[i].documentId];
        ++count;
    }
    QList<ChunkHit> out;
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (taken[size_t(i)])
            out << kept[i];
    // Restores reading order: documents in the order of memberIds, passages within a document by
    // chunk. Every id is found, because passages of other documents were filtered out above.
    std::stable_sort(out.begin(), out.end(), [&](const ChunkHit& a, const ChunkHit& b) {
        const qsizetype ra = memberIds.indexOf(a.documentId);
        const qsizetype rb = memberIds.indexOf(b.documentId);
        if (ra != rb)
            return ra < rb;
        return a.chunkIndex < b.chunkIndex;
    });
    return out;
}

LabelWikiService::LabelWikiService(KnowledgeStore& store, GraphDocuments& documents, GraphHelper& helper,
                                   GraphJson& json, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), store_(store), documents_(documents), helper_(helper), json_(json), log_(std::move(log))
{
}

void LabelWikiService::log(const QString& line) const
{
    if (log_)
        log_(line);
}

void LabelWikiService::setProgress(std::optional<WikiProgress> p)
{
    progress_ = std::move(p);
    // After dispose the state is still updated, but listeners are no longer notified.
    if (!disposed_)
        Q_EMIT changed();
}

// Takes the text by value because callers pass freshly built prompts; the copy lives in the
// coroutine frame until counting has finished.
QCoro::Task<int64_t> LabelWikiService::tokens(QString text)
{
    auto counting = json_.llm().countTokens(text, LlmPriority::normal);
    co_return co_await counting;
}

QCoro::Task<void> LabelWikiService::attach()
{
    std::exception_ptr failure;
    try {
        auto cancelling = store_.cancelRunningWikis();
        co_await cancelling;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[Wiki] attach failed: ") + typeNameOf(failure));
}

// Only one build runs at a time. A call made during a build, even for another label, starts
// nothing and just waits for the current one to end.
QCoro::Task<void> LabelWikiService::start(QString labelId)
{
    if (shuttingDown_)
        co_return;
    if (!running_) {
        running_ = true;
        token_ = std::make_shared<JobToken>();
        // Deliberately not awaited: the task starts at once, runs to its first suspension and
        // continues on its own, with its arguments held in its frame.
        runBuild(labelId, token_);
    }
    // Checked again because the build may already have ended without suspending. Its signal would
    // then be gone, and waiting for it would never return.
    if (running_) {
        auto ending = qCoro(this, &LabelWikiService::buildEnded);
        co_await ending;
    }
}

// Only requests the stop. The build ends later, when a check or a model call notices the token;
// with no build running there is no token and nothing happens.
void LabelWikiService::cancel()
{
    if (token_)
        token_->cancel();
}

QCoro::Task<void> LabelWikiService::shutdown()
{
    // Set before cancelling so that no new build can begin while this one winds down. The wait is
    // limited by kShutdownWait, so shutdown returns even if the build hasn't ended.
    shuttingDown_ = true;
    cancel();
    if (running_) {
        auto ending = qCoro(this, &LabelWikiService::buildEnded, kShutdownWait);
        co_await ending;
    }
}

void LabelWikiService::dispose()
{
    disposed_ = true;
    cancel();
}

// Logs a failed write and swallows it, so a status update that can't be stored neither stops a
// build nor escapes from runBuild's own error handling.
QCoro::Task<void> LabelWikiService::save(QString labelId, LabelWikiWrite write)
{
    std::exception_ptr failure;
    try {
        auto saving = store_.saveLabelWiki(labelId, std::move(write));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("[Wiki] save failed: ") + typeNameOf(failure));
}

QCoro::Task<void> LabelWikiService::runBuild(QString labelId, std::shared_ptr<JobToken> token)
{
    // build sets this once the new page is in the database, which lets a cancellation be told
    // apart as "page kept, check interrupted" or "nothing new written".
    bool saved = false;
    // The exception is carried out of the handler because co_await isn't allowed inside a catch
    // block, and the outcome has to be saved asynchronously.
    std::exception_ptr failure;
    try {
        auto building = build(labelId, token, &saved);
        co_await building;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Content stays unset in each of these outcomes, so the page already in the row, old or
        // new, survives a failed or cancelled build.
        LabelWikiWrite w;
        bool write = true;
        if (cancelledFailure(failure, token)) {
            if (saved) {
                w.status = QStringLiteral("partial");
                w.error = QStringLiteral("새 글은 저장했고, 서로 다른 내용 확인은 중단했습니다");
            } else {
                w.status = QStringLiteral("cancelled");
            }
        } else {
            w.status = QStringLiteral("failed");
            try {
                std::rethrow_exception(failure);
            } catch (const WikiBuildException& e) {
                // These exceptions carry text meant for the user and are stored as they are. Any
                // other type gets a general message, and the log receives its type name.
                w.error = e.message();
            } catch (...) {
                w.error = QStringLiteral("위키를 만들지 못했습니다");
                log(QStringLiteral("[Wiki] failed: ") + typeNameOf(failure));
            }
        }
        if (write) {
            auto saving = save(labelId, w);
            co_await saving;
        }
    }
    // State is reset before the signal is emitted, so code resumed by buildEnded finds the service
    // idle and can start another build straight away.
    running_ = false;
    token_.reset();
    setProgress(std::nullopt);
    Q_EMIT buildEnded();
}

QCoro::Task<bool> LabelWikiService::build(QString labelId, std::shared_ptr<JobToken> token, bool* saved)
{
    auto reading = store_.labelById(labelId);
    const std::optional<LabelRecord> label = co_await reading;
    // A label that no longer exists ends the build before anything is written to its wiki row.
    if (!label)
        co_return false;
    setProgress(WikiProgress{labelId, WikiStage::gathering});
    // Clears the message of an earlier run but sets no content, so the previous page remains until
    // a new one replaces it.
    LabelWikiWrite running;
    running.status = QStringLiteral("running");
    running.clearError = true;
    auto starting = save(labelId, running);
    co_await starting;

    auto listing = store_.labelMembers(labelId);
    std::vector<LabelMember> members = co_await listing;
    if (members.empty())
        throw WikiBuildException(QStringLiteral("이 묶음에 문서가 없습니다"));
    if (label->centroid)
        orderByCloseness(members, *label->centroid);
    QStringList ids;
    for (const auto& m : members)
        ids << m.id;
    // Sorts the separate id list, since members must keep their closeness order for the choice of
    // top documents below. The key covers all members, not just those eight.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    const QString memberKey = ids.join(QLatin1Char(','));
    QStringList top;
    QStringList topNames;
    for (size_t i = 0; i < members.size() && i < 8; ++i) {
        top << members[i].id;
        if (i < 3)
            topNames << members[i].name;
    }
    // An unnamed label takes the names of its first three members as its topic.
    const QString topic = label->name.isEmpty() ? topNames.join(QStringLiteral(", ")) : label->name;
    const QString description = label->summary.value_or(QString());
    // With an empty description, a topic "Budget" becomes "Budget." once the trailing space is
    // trimmed.
    const QString query = (topic + QStringLiteral(". ") + description).trimmed();

    QList<ChunkHit> passages;
    bool unavailable = false;
    try {
        auto retrieving = helper_.retrieve(query, top, 36, 0);
        passages = co_await retrieving;
    } catch (const KnowledgeUnavailableException&) {
        unavailable = true;
    }
    if (unavailable)
        throw WikiBuildException(QStringLiteral("지식 엔진이 준비되지 않아 자료를 찾지 못했습니다"));
    // Retrieval isn't given the token, so a cancel that arrived during it is noticed here.
    token->throwIfCancelled();

    auto readyReading = documents_.readyDocuments();
    const QList<GraphDocument> ready = co_await readyReading;
    QHash<QString, QString> typeOf;
    for (const auto& d : ready)
        typeOf.insert(d.id, d.sourceType);
    // Holds pointers into members, so that vector must not be resized or reordered from here on.
    QHash<QString, const LabelMember*> memberOf;
    for (const auto& m : members)
        memberOf.insert(m.id, &m);

    const QList<ChunkHit> picked = selectWikiSources(passages, top);
    if (picked.isEmpty())
        throw WikiBuildException(QStringLiteral("묶음 문서에서 자료를 찾지 못했습니다"));
    QList<WikiSource> sources;
    // Numbering starts at 1 and follows the picked order. The same list is stored beside the page,
    // so its [Source:n] markers can be matched to documents later.
    int index = 1;
    for (const ChunkHit& p : picked) {
        const LabelMember* m = memberOf.value(p.documentId);
        WikiSource s;
        s.index = index++;
        s.documentId = p.documentId;
        s.title = m ? m->name : QString();
        s.sourceUri = m ? m->sourceUri : QString();
        // A document absent from the ready list gets an empty type.
        s.sourceType = typeOf.value(p.documentId);
        s.page = p.page;
        s.text = p.text;
        s.score = p.score;
        s.chunkIndex = p.chunkIndex;
        sources << s;
    }

    // Collects the parts that were skipped in both writing and checking. One entry is enough to
    // make the final status "partial" instead of "done".
    QStringList notices;
    auto writing = writePage(labelId, topic, description, sources, token, &notices);
    const QString page = co_await writing;
    if (page.trimmed().isEmpty())
        throw WikiBuildException(QStringLiteral("위키 글이 비었습니다. 다시 시도하세요"));

    // The status stays "running" because the conflict check is still to come. Stored conflicts are
    // emptied in the same write, so findings about the old page never sit beside the new one.
    LabelWikiWrite pageWrite;
    pageWrite.status = QStringLiteral("running");
    pageWrite.content = page;
    pageWrite.sourcesJson = encodeWikiSources(sources);
    pageWrite.conflictsJson = encodeWikiConflicts({});
    pageWrite.memberKey = memberKey;
    // Goes to the store directly and not through save, so that an error here fails the build.
    // Otherwise saved would be set for a page that was never stored.
    auto savingPage = store_.saveLabelWiki(labelId, pageWrite);
    co_await savingPage;
    *saved = true;

    auto checking = checkConflicts(labelId, sources, token, &notices);
    const QList<WikiConflict> conflicts = co_await checking;
    LabelWikiWrite done;
    done.status = notices.isEmpty() ? QStringLiteral("done") : QStringLiteral("partial");
    if (notices.isEmpty())
        done.clearError = true;
    else
        done.error = notices.join(QStringLiteral(" · "));
    done.conflictsJson = encodeWikiConflicts(conflicts);
    auto finishing = save(labelId, done);
    co_await finishing;
    co_return true;
}

QCoro::Task<QString> LabelWikiService::writePage(QString labelId, QString topic, QString description,
                                                 QList<WikiSource> sources, std::shared_ptr<JobToken> token,
                                                 QStringList* notices)
{
    NotesLlm& llm = json_.llm();
    auto countingSystem = tokens(kSystemPrompt);
    const int64_t s = co_await countingSystem;
    auto countingSingle = tokens(singlePrompt(topic, description, sources));
    int64_t p = s + co_await countingSingle;
    // If everything fits the budget, one call writes the page and the grouping below is skipped.
    if (p <= kBudget) {
        setProgress(WikiProgress{labelId, WikiStage::writing});
        auto generating = llm.generate(singlePrompt(topic, description, sources), kSystemPrompt, wikiOptions(token, p));
        co_return co_await generating;
    }

    // The fixed cost of each group prompt: the system prompt plus a prompt without sources. The
    // group numbers aren't known yet, so 9/9 is used for measuring.
    auto countingEmpty = tokens(batchPrompt(topic, 9, 9, {}));
    const int64_t e = s + co_await countingEmpty;
    std::vector<QList<WikiSource>> batches;
    QList<WikiSource> current;
    int64_t running = e;
    // Works on a copy, so cutting a long text here leaves the full passage for the stored sources
    // and the conflict check.
    for (WikiSource source : sources) {
        auto countingBlock = tokens(sourceBlock(source));
        int64_t o = co_await countingBlock + 2;
        // Shortens a source only if it would exceed the budget in a group of its own, in at most
        // five cuts. Two code points are the minimum for a cut, which keeps the clamp range below
        // valid.
        for (int cut = 0; cut < 5 && e + o > kBudget && codePointCount(source.text) >= 2; ++cut) {
            token->throwIfCancelled();
            const qsizetype cp = codePointCount(source.text);
            // Scales the length by available over used tokens, less a tenth because tokens aren't
            // spread evenly over the text. With 3000 tokens free, a block of 4000 and 8000 code
            // points, 5400 remain. The clamp then guarantees that each cut removes at least one
            // code point and leaves at least one.
            qsizetype k = qsizetype(std::floor(double(cp) * double(kBudget - e) / double(o) * 0.9));
            k = std::clamp<qsizetype>(k, 1, cp - 1);
            source.text = leftCodePoints(source.text, k);
            auto recounting = tokens(sourceBlock(source));
            o = co_await recounting + 2;
        }
        // Closes the group when the next block would overflow it. With a budget of 4000, a fixed
        // cost of 500 and blocks of 1500, two blocks reach 3500 and the third opens a new group.
        // An empty group is never closed, so a large source still gets a place.
        if (!current.isEmpty() && running + o > kBudget) {
            batches.push_back(current);
            current.clear();
            running = e;
        }
        current << source;
        running += o;
    }
    if (!current.isEmpty())
        batches.push_back(current);

    const int n = int(batches.size());
    QStringList partials;
    int dropped = 0;
    for (int i = 1; i <= n; ++i) {
        setProgress(WikiProgress{labelId, WikiStage::mapping, i - 1, n});
        std::exception_ptr failure;
        QString text;
        try {
            auto generating = llm.generate(batchPrompt(topic, i, n, batches[size_t(i - 1)]), kSystemPrompt,
                                           wikiOptions(token, std::nullopt));
            text = co_await generating;
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed group is dropped and the others go on, but a cancellation ends the whole build
        // and is rethrown as one common type.
        if (failure) {
            if (cancelledFailure(failure, token))
                throw JobCancelled();
            log(QStringLiteral("[Wiki] group %1 failed: %2").arg(i).arg(typeNameOf(failure)));
            ++dropped;
            continue;
        }
        // A blank answer counts as a dropped group too, so it shows up in the notice.
        if (text.trimmed().isEmpty()) {
            ++dropped;
            continue;
        }
        partials << text.trimmed();
    }
    // The build fails only when no group gave usable text; losing 1 of 3 adds a notice instead.
    if (partials.isEmpty())
        throw WikiBuildException(QStringLiteral("자료를 정리하지 못했습니다"));
    if (dropped > 0)
        *notices << QStringLiteral("자료 묶음 %1/%2개를 정리하지 못했습니다").arg(dropped).arg(n);

    setProgress(WikiProgress{labelId, WikiStage::writing});
    QStringList cut = partials;
    auto countingMerge = tokens(mergePrompt(topic, description, cut));
    p = s + co_await countingMerge;
    for (int round = 0; round < 3 && p > kBudget; ++round) {
        cut.clear();
        for (const QString& t : partials)
            cut << leftCodePoints(t, std::max<qsizetype>(
                                         qsizetype(std::floor(double(kBudget) / double(p) * 0.95 * double(codePointCount(t)))), 1));
        auto recounting = tokens(mergePrompt(topic, description, cut));
        p = s + co_await recounting;
    }
    // Unlike a group call, the merge isn't caught here: without it there is no page, so its error
    // ends the build.
    auto generating = llm.generate(mergePrompt(topic, description, cut), kSystemPrompt, wikiOptions(token, p));
    co_return co_await generating;
}

QCoro::Task<QList<WikiConflict>> LabelWikiService::checkConflicts(QString labelId, QList<WikiSource> sources,
                                                                  std::shared_ptr<JobToken> token, QStringList* notices)
{
    const auto pairs = wikiConflictPairs(sources);
    const int n = int(pairs.size());
    QList<WikiConflict> conflicts;
    int unanswered = 0;
    int64_t systemTokens = 0;
    if (n > 0) {
        auto countingSystem = tokens(kConflictSystem);
        systemTokens = co_await countingSystem;
    }
    for (int k = 0; k < n; ++k) {
        setProgress(WikiProgress{labelId, WikiStage::checking, k, n});
        // The pairs hold positions in sources. These references stay valid across suspensions
        // because the list is this coroutine's own copy and isn't changed.
        const WikiSource& a = sources[pairs[size_t(k)].first];
        const WikiSource& b = sources[pairs[size_t(k)].second];
        QString textA = a.text;
        QString textB = b.text;
        // Counting tokens doesn't see the token, so each pair checks for a cancel before its
        // prompt is measured.
        token->throwIfCancelled();
        QString prompt = conflictPrompt(a, textA, b, textB);
        auto counting = tokens(prompt);
        int64_t r = systemTokens + co_await counting;
        // Each round shortens both texts further by the same factor, taken from the size of the
        // whole prompt. At twice the budget, 6000 code points become 2700. The instructions don't
        // shrink with the texts, so one round may not be enough; at most four are made.
        for (int round = 0; round < 4 && r > kBudget; ++round) {
            token->throwIfCancelled();
            auto shorten = [r](const QString& t) {
                const qsizetype cp = codePointCount(t);
                return leftCodePoints(t, std::max<qsizetype>(qsizetype(std::floor(double(cp) * kBudget / double(r) * 0.9)), 1));
            };
            textA = shorten(textA);
            textB = shorten(textB);
            prompt = conflictPrompt(a, textA, b, textB);
            auto recounting = tokens(prompt);
            r = systemTokens + co_await recounting;
        }
        std::exception_ptr failure;
        JsonReply reply;
        try {
            auto asking = json_.ask(token, 1500, LlmPriority::normal, prompt, r, kConflictShape, kConflictSystem);
            reply = co_await asking;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (cancelledFailure(failure, token))
                throw JobCancelled();
            log(QStringLiteral("[Wiki] conflict check failed: ") + typeNameOf(failure));
            ++unanswered;
            continue;
        }
        // A reply without a usable value counts as unanswered, just like a failed call, and the
        // remaining pairs are still checked.
        if (!reply.value) {
            ++unanswered;
            continue;
        }
        // An empty parse result adds no conflict, yet the pair still counts as answered.
        if (auto c = parseConflictAnswer(reply.value, a, b))
            conflicts << *c;
    }
    // With 2 of 5 pairs unanswered, the notice names both numbers and the conflicts found in the
    // other pairs are still returned.
    if (unanswered > 0)
        *notices << QStringLiteral("서로 다른 내용 확인 %1쌍 중 %2쌍을 하지 못했습니다").arg(n).arg(unanswered);
    co_return conflicts;
}

}  // namespace orv
