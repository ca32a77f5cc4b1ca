// Pack layout, token decoding, the greedy search and hot-word biasing, without models.

#include "app/core/message_value.h"
#include "app/speech/engine/engine_pack.h"
#include "worker/vq/hotword_graph.h"
#include "worker/vq/vq_decoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace orv {
namespace {

// The length is found by the terminating zero, so data with zero bytes inside needs a QByteArray
// built with an explicit size.
QByteArray bytes(const char* s) { return QByteArray(s); }

// ---- pack ----

TEST(EnginePack, OfflineEncoderPrefersA4ThenA5)
{
    QTemporaryDir dir;
    const QString pack = dir.path() + "/engine.tpk";
    // There is no a/4 yet, so the encoder falls back to a/5; the order in which entries are
    // written plays no part.
    engine_pack::write(pack, {{"a/5", bytes("m")}, {"a/1", bytes("m")}, {"a/2", bytes("m")}, {"a/6", bytes("t")}});
    EnginePackRoot root(pack);
    EXPECT_EQ(root.offlineFiles().encoder, (EnginePath{pack, "a/5"}));
    EXPECT_TRUE(root.hasRecognizer());
    EXPECT_FALSE(root.hasStreaming());
    EXPECT_FALSE(root.hasDiarizer());
    // The pack is rewritten under the same root object, so its answers must follow the file on
    // disk and not an earlier lookup.
    engine_pack::write(pack, {{"a/4", bytes("m")}, {"a/5", bytes("m")}});
    EXPECT_EQ(root.offlineFiles().encoder.entry, QStringLiteral("a/4"));
}

TEST(EnginePack, StreamingNeedsItsEntriesButNotTheVocabulary)
{
    QTemporaryDir dir;
    const QString pack = dir.path() + "/engine.tpk";
    std::vector<std::pair<QString, QByteArray>> entries;
    // Both a/5 and a/7 are left out. Streaming and the diarizer must be found all the same, and
    // offlineFiles() still names a vocabulary path although no such entry exists.
    for (const char* e : {"a/0", "a/1", "a/2", "a/3", "a/4", "a/6", "a/8", "d/0", "d/1", "d/2"})
        entries.emplace_back(e, bytes("x"));
    engine_pack::write(pack, entries);
    EnginePackRoot root(pack);
    EXPECT_TRUE(root.hasStreaming());
    EXPECT_TRUE(root.hasDiarizer());
    EXPECT_FALSE(engineEntryExists(root.offlineFiles().vocabulary));
}

TEST(EnginePack, PathsKeepTheirPackFileEvenWithSeparatorsInFolders)
{
    QTemporaryDir dir;
    // The folder name contains "!/", the very separator of the text form. An EnginePath holds file
    // and entry apart, so nothing has to be split and the entry is still found.
    const QString folder = dir.path() + "/odd!/place";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pack = folder + "/engine.tpk";
    engine_pack::write(pack, {{"a/6", bytes("a 0\nb 1\n")}});
    EnginePackRoot root(pack);
    EXPECT_EQ(readEngineLines(root.offlineFiles().tokens), (QStringList{"a 0", "b 1"}));
    // The text form still splits at the first separator.
    const auto split = splitPackPath("/x/p.tpk!/a/6!/b");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, QStringLiteral("/x/p.tpk"));
    EXPECT_EQ(split->second, QStringLiteral("a/6!/b"));
    // Text without a separator gives no pair, which is how a plain file is told from a pack entry.
    EXPECT_FALSE(splitPackPath("/plain/file"));
}

TEST(EnginePack, LinesAndTextRules)
{
    QTemporaryDir dir;
    const QString pack = dir.path() + "/engine.tpk";
    // Each of the three line endings must give the same two lines, and an ending after the last
    // line adds no empty one. The bytes 0xFF and 0xFE never occur in UTF-8, so the last entry is
    // unreadable as text.
    engine_pack::write(pack, {{"n", bytes("a\nb\n")}, {"rn", bytes("a\r\nb\r\n")}, {"r", bytes("a\rb")},
                              {"bad", QByteArray("\xff\xfe", 2)}});
    for (const char* e : {"n", "rn", "r"})
        EXPECT_EQ(readEngineLines({pack, e}), (QStringList{"a", "b"})) << e;
    EXPECT_THROW(readEngineText({pack, "bad"}), EnginePackException);
    EXPECT_THROW(readEngineText({pack, "none"}), EnginePackException);
}

TEST(EnginePack, AFileThatIsNoPackHoldsNoEntries)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/engine.tpk";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04 not ours");
    f.close();
    EnginePackRoot root(file);
    EXPECT_FALSE(root.hasRecognizer());
    // A missing file is answered like a foreign one: no entries, and no exception.
    EXPECT_FALSE(EnginePackRoot(dir.path() + "/missing.tpk").hasRecognizer());
    // A directory entry reaching past the end makes the file no pack.
    QByteArray truncated("ORVTPK01\x01\x00\x00\x00\x01\x00x\x10\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00\x00", 35);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(truncated);
    f.close();
    EXPECT_FALSE(engineEntryExists({file, "x"}));
}

TEST(EnginePack, StoreFindsTheOneRoot)
{
    QTemporaryDir dir;
    EnginePackStore store(dir.path());
    // The path is known although no pack has been written; whether a root is returned depends on
    // the predicate alone.
    EXPECT_EQ(store.packFile(), dir.path() + "/engine.tpk");
    EXPECT_FALSE(store.findRoot([](const EnginePackRoot& r) { return r.hasRecognizer(); }));
    auto root = store.findRoot([](const EnginePackRoot&) { return true; });
    ASSERT_TRUE(root);
    EXPECT_EQ(root->path(), dir.path() + "/engine.tpk!");
}

// ---- tokens ----

VqTokenTable table(QStringList pieces) { return VqTokenTable::fromPieces(std::move(pieces)); }

TEST(VqTokens, TableSkipsEmptyLinesAndIgnoresWrittenIds)
{
    QTemporaryDir dir;
    const QString pack = dir.path() + "/engine.tpk";
    // Ids come from the position among the lines that are not empty: x is 0, y is 1 and z is 2,
    // whatever number is written beside them. The last one becomes the blank.
    engine_pack::write(pack, {{"a/6", bytes("x 7\n\ny 99\nz\n")}});
    const VqTokenTable t = VqTokenTable::load({pack, "a/6"});
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(t.piece(1), QStringLiteral("y"));
    EXPECT_EQ(t.blankId(), 2);
}

TEST(VqTokens, ByteTokensAndReplacement)
{
    // EC 95 88 is the UTF-8 form of U+C548, so the three byte tokens make one character only when
    // they are joined before decoding. The first of them alone is incomplete and becomes U+FFFD.
    const auto t = table({"<0x41>", "<0xEC>", "<0x95>", "<0x88>", "\u2581hi", "<blk>"});
    EXPECT_EQ(t.decode({0}), QStringLiteral("A"));
    EXPECT_EQ(t.decode({1, 2, 3}), QString(QChar(0xC548)));
    EXPECT_EQ(t.decode({1}), QString(QChar(0xFFFD)));
    EXPECT_EQ(t.decode({4, 0}), QStringLiteral("hiA"));
}

TEST(VqTokens, WordTimesUseTheFrameAfterTheLastToken)
{
    const auto t = table({"\u2581a", "b", "\u2581", "\u2581c", "<blk>"});
    // A word starts at its first token's frame and ends one frame after its last: "ab" has frames
    // 3 and 4, so 3 * 0.08 = 0.24 to 5 * 0.08 = 0.40.
    const auto words = t.timedWords({0, 1, 2, 3}, {3, 4, 6, 8}, 0.08);
    ASSERT_EQ(words.size(), 2u);  // the blank-only word is dropped
    EXPECT_EQ(words[0].toString(), QStringLiteral("ab[0.24-0.40]"));
    EXPECT_EQ(words[1].toString(), QStringLiteral("c[0.64-0.72]"));
    // The text keeps what the word list drops: the lone mark and the one before "c" each become a
    // space, while the mark at the very start is removed.
    EXPECT_EQ(t.decode({0, 1, 2, 3}), QStringLiteral("ab  c"));
}

TEST(VqTokens, PickToken)
{
    const std::vector<float> tie{1, 3, 3, 0};
    // On a tie the lowest id wins, here 1 over 2.
    EXPECT_EQ(pickToken(tie.data(), 4, 3, nullptr), 1);
    const std::vector<float> blankBest{0, 1, 0, 5};
    const std::vector<float> bias{100, 100, 100};
    // The blank is the best raw score, so it wins before any bias is added; otherwise token 1
    // would win with 101 against 5.
    EXPECT_EQ(pickToken(blankBest.data(), 4, 3, &bias), 3);
    const std::vector<float> scores{2, 1, 0.5, 0};
    const std::vector<float> lift{0, 1.5, 0};
    // With the bias the scores are 2, 2.5 and 0.5, so token 1 overtakes token 0.
    EXPECT_EQ(pickToken(scores.data(), 4, 3, &lift), 1);
    const std::vector<float> shortBias{0};
    // The bias must cover all the ids below the blank; one value for three tokens is refused
    // rather than read past its end.
    EXPECT_THROW(pickToken(scores.data(), 4, 3, &shortBias), RangeError);
}

// A joiner that answers from a table of per-frame best tokens; width 3, blank 2.
struct ScriptedJoiner {
    std::vector<int> bestPerFrame;  // by absolute frame
    int emitted = 0;
    std::vector<std::pair<int, int>> calls;  // (first frame, m)
};

TEST(VqGreedySearch, JumpsToTheFirstNonBlankRowAndCapsTokensPerFrame)
{
    const int frames = 40;
    std::vector<float> enc(frames);
    // The joiner sees only encoder values, so this lets it read back which frame each row belongs
    // to.
    for (int t = 0; t < frames; ++t)
        enc[size_t(t)] = float(t);  // one channel holding the frame index
    ScriptedJoiner j;
    j.bestPerFrame.assign(frames, 2);
    j.bestPerFrame[5] = 0;   // the 6th row of the first batch
    j.bestPerFrame[30] = 1;  // keeps emitting: capped at 10
    std::vector<std::pair<int, int>> emits;
    int lastToken = -1;
    int lastFrame = -1;
    GreedySearch s;
    s.frames = frames;
    s.encoder = enc.data();
    s.channels = 1;
    s.stride = frames;
    s.blank = 2;
    s.joiner = [&](std::vector<float> batch, int m) {
        j.calls.emplace_back(int(batch[0]), m);
        std::vector<float> out(size_t(m) * 3, 0.0f);
        for (int r = 0; r < m; ++r) {
            const int t = int(batch[size_t(r)]);
            int best = j.bestPerFrame[size_t(t)];
            // lastFrame is set by emit, so the answer changes once frame 5 has emitted. Without
            // this, frame 5 would repeat up to the cap as frame 30 does.
            if (t == 5 && lastFrame == 5)
                best = 2;  // frame 5 emits once
            // One row of three scores per frame, with a single 1 at the scripted token.
            out[size_t(r) * 3 + size_t(best)] = 1.0f;
        }
        return out;
    };
    s.choose = [](const float* row, int width) { return pickToken(row, width, 2, nullptr); };
    s.emit = [&](int token, int frame) {
        emits.emplace_back(token, frame);
        lastToken = token;
        lastFrame = frame;
    };
    transducerGreedySearch(s);
    ASSERT_GE(emits.size(), 11u);
    EXPECT_EQ(emits[0], std::make_pair(0, 5));
    // The search stays on the frame that has just emitted, because the same frame may hold another
    // token.
    EXPECT_EQ(j.calls[1].first, 5);  // the next batch starts at the emitted frame
    int at30 = 0;
    for (auto& e : emits)
        at30 += e.second == 30;
    EXPECT_EQ(at30, 10);
    // One token from frame 5 and ten from frame 30, after which the search moves on although the
    // joiner still offers a token.
    EXPECT_EQ(emits.size(), 11u);
}

// ---- hot words ----

VqHotwordVocabulary vocabulary(const std::vector<std::pair<QString, double>>& pieces)
{
    VqHotwordVocabulary v;
    for (const auto& [p, s] : pieces) {
        // The id is the position in the list, so the ids expected by the tests can be counted off;
        // a piece listed twice would break that.
        v.pieces.insert(p, v.size());
        v.scores.push_back(s);
    }
    return v;
}

TEST(Hotwords, Normalisation)
{
    // The cases cover full-width letters, two separate Korean letters that join into one syllable,
    // a tab that turns into a space, and runs of spaces that shrink to one and vanish at the ends.
    const std::vector<std::pair<QString, QString>> cases{
        {QString::fromUtf16(u"\uFF21\uFF22"), "AB"},
        {QString::fromUtf16(u"\u3131\u314F"), QString(QChar(0xAC00))},
        {"a\tb", "a b"},
        {"  a   b  ", "a b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeHotword(in), out) << in.toStdString();
}

TEST(Hotwords, TokenisationMergesTheBestScoringPairFirst)
{
    const QString u = QString(QChar(0x2581));
    // Counted off, the ids are: the mark 0, a 1, b 2, c 3, mark with a 4, bc 5, ab 6, the byte
    // piece 7 and "<x" 8.
    const auto v = vocabulary({{u, 0}, {"a", 0}, {"b", 0}, {"c", 0}, {u + "a", -1}, {"bc", -0.5}, {"ab", -0.5},
                               {"<0x0A>", 0}, {"<x", 10}});
    EXPECT_EQ(tokenizeHotword("a", v), (std::vector<int>{4}));          // "▁a"
    // ▁a (-1) vs ab (-0.5) vs bc (-0.5): ab is leftmost of the best.
    EXPECT_EQ(tokenizeHotword("abc", v), (std::vector<int>{0, 6, 3}));
    EXPECT_EQ(tokenizeHotword("a\nq", v).size(), 3u);                   // "\n" turns into a blank
    EXPECT_EQ(tokenizeHotword("q", v), (std::vector<int>{0, 1}));       // unknown byte: id 1
    // With a score of 10 this pair would be merged first if it were allowed, leaving two tokens
    // instead of three.
    EXPECT_EQ(tokenizeHotword("<x", v).size(), 3u);                     // joins starting with "<" never made
    EXPECT_TRUE(tokenizeHotword("   ", v).empty());
}

TEST(Hotwords, GraphSharesPrefixesAndScoresAsDocumented)
{
    const auto g = HotwordGraph::build({{1, 2}, {1}, {3}}, 3, 6);
    // The root, 1, 1-2 and 3: both words beginning with 1 share a node.
    EXPECT_EQ(g.nodeCount(), 4);
    const int n1 = g.nodeOf({1});
    const int n12 = g.nodeOf({1, 2});
    EXPECT_EQ(g.failScoreOf(n1), 0.0);  // "1" is a hot word of its own
    EXPECT_EQ(g.failOf(n12), 0);
    const auto& root = g.bias(0);
    EXPECT_FLOAT_EQ(root[1], 1.5f);
    EXPECT_FLOAT_EQ(root[3], 1.5f);
    EXPECT_FLOAT_EQ(root[0], 0.0f);
    EXPECT_EQ(g.advance(0, 1), n1);
    // Nothing continues 1-2 with 3, so the search falls back to the root and starts the word 3
    // from there; a token that starts no word ends at the root.
    EXPECT_EQ(g.advance(n12, 3), g.nodeOf({3}));
    EXPECT_EQ(g.advance(n1, 5), 0);
}

TEST(Hotwords, BiasAfterTheFirstTokenOfATwoTokenWord)
{
    const auto g = HotwordGraph::build({{1, 2}, {3}}, 2, 6);
    const auto& b = g.bias(g.nodeOf({1}));
    // Finishing the word earns 1.5 * (2 + 0.693), about 4.04. A token that leaves it takes back
    // the 1.5 granted for the first token, and one that starts another hot word earns the same 1.5
    // again, which gives 0.
    EXPECT_NEAR(b[2], 1.5 * (2.0 + std::log(2.0)), 1e-5);
    EXPECT_NEAR(b[1], 0.0, 1e-6);  // starts a hot word: 1.5 * (-1 + 1)
    EXPECT_NEAR(b[3], 0.0, 1e-6);
    EXPECT_NEAR(b[0], -1.5, 1e-6);
    EXPECT_NEAR(b[5], -1.5, 1e-6);
}

TEST(Hotwords, BiasCacheIsBounded)
{
    std::vector<std::vector<int>> lists;
    for (int i = 0; i < 4200; ++i)
        lists.push_back({i});
    const auto g = HotwordGraph::build(lists, 4200, 4200);
    for (int s = 0; s < 4096; ++s)
        g.bias(s);
    EXPECT_EQ(g.cachedVectors(), 4096u);
    // The cache already holds 4096 vectors, so one more state empties it and leaves just the new
    // vector.
    g.bias(4096);
    EXPECT_EQ(g.cachedVectors(), 1u);
}

TEST(Hotwords, ContextCountsCleanedWordsAndSwitchesOff)
{
    QTemporaryDir dir;
    const QString pack = dir.path() + "/engine.tpk";
    const QString u = QString(QChar(0x2581));
    engine_pack::write(pack, {{"a/7", (u + "a\t-1\na\t0\n").toUtf8()}, {"bad", bytes("a\tx\n")}});
    VqHotwordSlot slot{{pack, "a/7"}, std::nullopt};
    EXPECT_EQ(buildHotwordContext(Value(ValueList{}), slot).count, 0);
    const auto on = buildHotwordContext(Value(ValueList{Value("a"), Value("한")}), slot);
    EXPECT_EQ(on.count, 2);  // "한" has no pieces but counts
    ASSERT_TRUE(on.graph);
    VqHotwordSlot missing{{pack, "a/9"}, std::nullopt};
    // Without a vocabulary entry biasing is simply off, whereas a vocabulary with an unreadable
    // score is an error.
    EXPECT_FALSE(buildHotwordContext(Value(ValueList{Value("a")}), missing).graph);
    VqHotwordSlot bad{{pack, "bad"}, std::nullopt};
    try {
        buildHotwordContext(Value(ValueList{Value("a")}), bad);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid double"));
    }
    // A bare string is refused, not taken as a list of one word.
    EXPECT_THROW(buildHotwordContext(Value(QStringLiteral("a")), slot), ArgumentError);
}

}  // namespace
}  // namespace orv
