/*
 * Checks the pure rules behind the glossary and the hot-word lists, with no database involved.
 * Import lines are parsed into a term and its misread forms, merged with the row already there and
 * written back through callbacks, which an in-memory map supplies here. The hot-word half covers
 * how lists are cleaned, ordered, capped at 500 and merged, and how loose Hangul letters are
 * composed first so that equal words compare equal.
 */
#include "app/speech/glossary_rules.h"
#include "app/speech/hot_words.h"

#include <gtest/gtest.h>

#include <map>

namespace orv {
namespace {

TEST(GlossaryRules, MisreadsAreTrimmedDeduplicatedAndNeverTheTerm)
{
    // Trimming comes before the comparison: the padded form and the plain one collapse into one
    // entry, while the empty string and the term itself drop out.
    EXPECT_EQ(normalizeMisreads({QStringLiteral("  에이치비엠 "), QString(), QStringLiteral("HBM3E"), QStringLiteral("에이치비엠")},
                                QStringLiteral("HBM3E")),
              QStringLiteral("에이치비엠"));
    // Forms keep the order in which they were first seen and are not sorted; a newline separates
    // them in the stored string.
    EXPECT_EQ(normalizeMisreads({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("t")),
              QStringLiteral("b\na"));
}

// The first bar ends the term. Later bars separate forms just as commas do, so "a | b | c, b"
// gives b and c with the repeated b removed. A line whose term is blank is skipped even when forms
// follow.
TEST(GlossaryRules, ImportLines)
{
    const struct {
        const char* line;
        bool skipped;
        const char* term;
        QStringList forms;
    } cases[] = {
        {"HBM3E | 에이치비엠 쓰리이, HBM 3E", false, "HBM3E", {QStringLiteral("에이치비엠 쓰리이"), QStringLiteral("HBM 3E")}},
        {"HBM3E", false, "HBM3E", {}},
        {"a | b | c, b", false, "a", {QStringLiteral("b"), QStringLiteral("c")}},
        {"   ", true, "", {}},
        {"", true, "", {}},
        {" | x", true, "", {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseGlossaryImportLine(QString::fromUtf8(c.line));
        EXPECT_EQ(!parsed, c.skipped) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->term, QString::fromUtf8(c.term));
            EXPECT_EQ(parsed->forms, c.forms) << c.line;
        }
    }
}

// The import against an in-memory table.
struct MemoryGlossary {
    std::map<QString, GlossaryEntry> rows;
    int import(const QString& text)
    {
        return importGlossaryLines(
            text,
            [this](const QString& term) -> std::optional<GlossaryEntry> {
                auto it = rows.find(term);
                return it == rows.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const QString& term, const QStringList& forms, const std::optional<GlossaryEntry>& existing) {
                // A new row starts switched on, while an existing one keeps its state. The write
                // replaces the whole row, so the forms passed in must already include the old
                // ones.
                rows[term] = GlossaryEntry{term, normalizeMisreads(forms, term), existing ? existing->enabled : true};
            });
    }
};

TEST(GlossaryRules, ImportCountsAddedAndChangedTermsOnly)
{
    MemoryGlossary g;
    EXPECT_EQ(g.import(QStringLiteral("HBM3E | 에이치비엠 쓰리이, HBM 3E")), 1);
    EXPECT_EQ(g.rows[QStringLiteral("HBM3E")].misreads, QStringLiteral("에이치비엠 쓰리이\nHBM 3E"));
    EXPECT_EQ(g.import(QStringLiteral("HBM3E | 에이치비엠 쓰리이, HBM 3E")), 0);
    // New forms are appended after the stored ones, and the count is one because the row changed.
    // The identical import above changed nothing and counted zero.
    EXPECT_EQ(g.import(QStringLiteral("HBM3E | 하이닉스 메모리")), 1);
    EXPECT_EQ(g.rows[QStringLiteral("HBM3E")].misreads, QStringLiteral("에이치비엠 쓰리이\nHBM 3E\n하이닉스 메모리"));
    g.rows[QStringLiteral("HBM3E")].enabled = false;
    // HBM3E gains a form and the first DRAM adds a row, which makes 2. The blank lines are
    // skipped, and the second DRAM finds the row just written and changes nothing, so lookups must
    // see earlier writes of the same import.
    EXPECT_EQ(g.import(QStringLiteral("HBM3E | 새 형태\n\n   \nDRAM\nDRAM")), 2);
    EXPECT_FALSE(g.rows[QStringLiteral("HBM3E")].enabled);  // an extended row keeps its switch
    EXPECT_EQ(g.rows[QStringLiteral("DRAM")].misreads, QString());
}

// The switched-off term C must vanish from both results, its misread included, while y is claimed
// by both A and B.
TEST(GlossaryRules, EnabledTermsAndMisreadMap)
{
    const std::vector<GlossaryEntry> rows = {
        {QStringLiteral("A"), QStringLiteral("x\ny"), true},
        {QStringLiteral("B"), QStringLiteral("y"), true},
        {QStringLiteral("C"), QStringLiteral("z"), false},
    };
    EXPECT_EQ(enabledTermsOf(rows), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const auto map = misreadMapOf(rows);
    EXPECT_EQ(map.value(QStringLiteral("x")), QStringLiteral("A"));
    EXPECT_EQ(map.value(QStringLiteral("y")), QStringLiteral("B"));  // the later term wins
    EXPECT_FALSE(map.contains(QStringLiteral("z")));
}

// The number is padded to four digits so that text order equals numeric order; without it "w10"
// would sort before "w2" and the expected slices would be wrong.
QStringList numbered(const QString& prefix, int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << prefix + QStringLiteral("%1").arg(i, 4, 10, QChar(u'0'));
    return l;
}

TEST(HotWords, CleanHotwords)
{
    // One word sits exactly on the limit of 100 characters and one just over it; only the first
    // survives.
    const QString hundred(100, u'가'), longer(101, u'가');
    const QString composed = QString::fromUcs4(std::u32string{0x1112, 0x1161, 0x11AB}.c_str(), 3);
    // Control characters are removed inside a word too, so the padded entry becomes "ab" and
    // merges with the plain one. The three loose letters become the single syllable U+D55C. The
    // result is sorted by code, hence Z before ab before Hangul.
    EXPECT_EQ(cleanHotwords({longer, hundred, composed, QStringLiteral("\t\n"), QStringLiteral(" a\x01" "b\x7f "),
                             QStringLiteral("ab"), QStringLiteral("Z")}),
              (QStringList{QStringLiteral("Z"), QStringLiteral("ab"), hundred, QString(QChar(0xD55C))}));
    const QStringList many = numbered(QStringLiteral("w"), 600);
    QStringList reversed(many.rbegin(), many.rend());
    // Given in reverse, the list still yields w0000 to w0499, which shows that sorting happens
    // before the cut to 500.
    EXPECT_EQ(cleanHotwords(reversed), many.mid(0, 500));
}

TEST(HotWords, MergeKeepsTheFirstListAhead)
{
    EXPECT_EQ(mergeHotwords(numbered(QStringLiteral("m"), 600), numbered(QStringLiteral("g"), 50)),
              numbered(QStringLiteral("m"), 500));
    // All 100 words of the first list stay and the second fills the remaining 400 places. The g
    // words come after the m words, so each list is sorted by itself and the joined list is not
    // sorted again.
    const QStringList merged = mergeHotwords(numbered(QStringLiteral("m"), 100), numbered(QStringLiteral("g"), 450));
    ASSERT_EQ(merged.size(), 500);
    EXPECT_EQ(merged.mid(0, 100), numbered(QStringLiteral("m"), 100));
    EXPECT_EQ(merged.mid(100), numbered(QStringLiteral("g"), 400));
    EXPECT_EQ(mergeHotwords({QStringLiteral("b"), QStringLiteral("a")}, {QStringLiteral("a"), QStringLiteral("c")}),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(HotWords, ComposeHangulJamo)
{
    const auto u = [](std::u32string s) { return QString::fromUcs4(s.c_str(), qsizetype(s.size())); };
    EXPECT_EQ(composeHangulJamo(u(U"\u1112\u1161\u11AB\u1100\u1173\u11AF")), QStringLiteral("한글"));
    EXPECT_EQ(composeHangulJamo(u(U"\u3131\u314F")), u(U"\u3131\u314F"));  // compatibility letters stay
    // U+AC01 already carries a final consonant, so the extra one cannot join it and stays a
    // separate character.
    EXPECT_EQ(composeHangulJamo(u(U"\uAC01\u11A8")), u(U"\uAC01\u11A8"));  // a final already present
}

}  // namespace
}  // namespace orv
