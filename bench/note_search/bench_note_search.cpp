// Note search over 2,000 notes of 500 lines each: the indexed search against
// the scan of every line (same hits required) and a plain LIKE scan, in the
// same run.
#include "app/database/meeting_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

using namespace orv;

namespace {

// Runs a task to its end and returns the value. The inner coroutine captures by reference, which
// holds up because this function doesn't return before the value has been stored, and the caller's
// task lives until then.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<void> {
        auto value = co_await std::move(task);
        out.emplace(std::move(value));
        loop.quit();
    };
    auto r = runner();
    // A task that finished without suspending has already called quit(), which a loop that isn't
    // running ignores. The loop is therefore entered only if the value is missing.
    if (!out)
        loop.exec();
    return std::move(*out);
}

void fill(AppDatabase& db, int meetings, int lines)
{
    static const char* words[] = {"예산", "일정", "회의", "검토", "디자인", "배포", "고객", "계약", "보고서", "테스트",
                                  "마감", "리뷰", "서버", "화면", "데이터", "품질", "채용", "교육", "지표", "목표"};
    // One transaction covers the million lines, so they are committed once, and a failure part way
    // leaves neither rows nor the guard behind.
    auto task = db.transaction([meetings, lines](SqlSession& s) {
        // The sync triggers stay quiet while the guard row exists, as for pulled data.
        s.execute(QStringLiteral("INSERT OR REPLACE INTO sync_guard (id) VALUES (1)"));
        // The fixed seed gives the same notes on each run, so timings can be compared. The range 0
        // to 19 has to match the length of the word list above.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, 19);
        for (int m = 0; m < meetings; ++m) {
            const QString id = QStringLiteral("m%1").arg(m);
            s.execute(QStringLiteral("INSERT INTO meetings (id, title, started_at, status, sources) VALUES (?, ?, ?, 'ended', 'mic')"),
                      {id, QStringLiteral("주간 %1 %2").arg(QString::fromUtf8(words[pick(rng)])).arg(m), qint64(m) * 60'000});
            for (int l = 0; l < lines; ++l) {
                // Eight random words make a line. Notes 0, 40, 80 and so on also get the rare
                // words in their middle line, which with 2,000 notes makes 50 matching notes, the
                // number in the query label.
                QString text;
                for (int w = 0; w < 8; ++w)
                    text += QString::fromUtf8(words[pick(rng)]) + QLatin1Char(' ');
                // A rare word in one note in forty.
                if (m % 40 == 0 && l == lines / 2)
                    text += QStringLiteral("분기 결산");
                s.execute(QStringLiteral("INSERT INTO transcript_segments (meeting_id, source, start_ms, end_ms, content, created_at) "
                                         "VALUES (?, 'mic', ?, ?, ?, 0)"),
                          {id, qint64(l) * 1000, qint64(l) * 1000 + 900, text});
            }
        }
        // The guard is lifted inside the same transaction, so the triggers work normally for any
        // write after the fill.
        s.execute(QStringLiteral("DELETE FROM sync_guard"));
        return meetings;
    });
    run(std::move(task));
}

// The reference: one LIKE over titles and lines, then the rows.
QCoro::Task<int> plainLike(AppDatabase& db, QString word)
{
    // The numbered parameter lets one bound value serve both the title and the line test. EXISTS
    // can stop at a note's first matching line, and a note is returned once however many lines
    // match.
    auto task = db.query(QStringLiteral("SELECT m.* FROM meetings m WHERE m.trashed_at IS NULL AND (m.title LIKE ?1 OR "
                                        "EXISTS (SELECT 1 FROM transcript_segments s WHERE s.meeting_id = m.id AND "
                                        "s.content LIKE ?1)) ORDER BY m.started_at DESC LIMIT 100"),
                         {QLatin1Char('%') + word + QLatin1Char('%')});
    SqlRows rows = co_await std::move(task);
    co_return int(rows.size());
}

// Takes the query by value, so the text lives in the coroutine frame across the suspension. The
// repository is held by reference and must outlive the task.
QCoro::Task<std::vector<NoteSearchHit>> fullSearch(MeetingRepository& repo, QString query)
{
    auto task = repo.search(query);
    auto hits = co_await std::move(task);
    co_return hits;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    MeetingRepository repo(db);
    const int meetings = 2000, lines = 500;
    QElapsedTimer t;
    t.start();
    fill(db, meetings, lines);
    std::printf("filled %d notes x %d lines in %.1f s\n", meetings, lines, double(t.elapsed()) / 1000.0);
    t.restart();
    // This search runs before the comparisons so that the cost of indexing the filled rows is
    // printed by itself and doesn't land in the first round.
    run(fullSearch(repo, QStringLiteral("색인")));
    std::printf("index brought up to date in %.1f s\n", double(t.elapsed()) / 1000.0);

    // The second query leaves out the space that the stored text has between the two words. The
    // plain LIKE can't match it, so its row count is expected to differ from the search's.
    struct Query {
        const char* label;
        const char* text;
    } queries[] = {{"rare word (50 notes)", "결산"},
                   {"words typed together", "분기결산"},
                   {"common word (cap 100)", "예산"},
                   {"no match", "없는말"}};
    const int rounds = 3;
    bool allSame = true;
    for (const auto& q : queries) {
        const QString text = QString::fromUtf8(q.text);
        qint64 refNs = 0, scanNs = 0, indexNs = 0;
        int refHits = 0;
        std::vector<NoteSearchHit> scanned, indexed;
        // The three methods take turns within each round, so a slow phase of the machine is spread
        // over them. The printed times are averages over the rounds.
        for (int i = 0; i < rounds; ++i) {
            t.restart();
            refHits = run(plainLike(db, text));
            refNs += t.nsecsElapsed();
            repo.setSearchIndexUsed(false);
            t.restart();
            scanned = run(fullSearch(repo, text));
            scanNs += t.nsecsElapsed();
            // Turned back on in each round, so the index is also in use for the candidate search
            // after the loop.
            repo.setSearchIndexUsed(true);
            t.restart();
            indexed = run(fullSearch(repo, text));
            indexNs += t.nsecsElapsed();
        }
        // Compares the last round's hits in full, including their order. The LIKE row count isn't
        // part of this check.
        const bool same = scanned == indexed;
        allSame = allSame && same;
        std::printf("%-24s plain LIKE %7.1f ms (%3d rows) | scan %7.1f ms (%3d hits) | index %7.1f ms (%3d hits) | "
                    "index/scan %.3f | identical %s\n",
                    q.label, double(refNs) / rounds / 1e6, refHits, double(scanNs) / rounds / 1e6, int(scanned.size()),
                    double(indexNs) / rounds / 1e6, int(indexed.size()), double(indexNs) / double(scanNs ? scanNs : 1),
                    same ? "yes" : "NO");
    }
    std::printf("results identical on every query: %s\n", allSame ? "yes" : "NO");
    // How the indexed common-word search divides between finding and reading notes.
    t.restart();
    const auto found = run(repo.searchCandidates(QStringLiteral("예산")));
    std::printf("common word: finding %zu notes %.1f ms\n", found.size(), double(t.nsecsElapsed()) / 1e6);
    db.close();
    // A difference between the scan and the index makes the program fail, so a script can use it
    // as a correctness check as well as a timing.
    return allSame ? 0 : 1;
}
