/*
 * Runs the real verifier and installer on packs made by the engine's writer, by the model fixture
 * and by hand. Damaged packs start as entries read from a good pack, are changed in one respect,
 * and are written out again byte by byte, because the layouts needed are broken on purpose. The
 * verifier first judges the layout and, when given a warm-up function, also whether the models
 * start. Whatever the reason for a refusal, the pack installed before must keep its exact bytes.
 */
#include "app/llm/provisioning/engine_pack_installer.h"
#include "app/llm/provisioning/engine_pack_verifier.h"
#include "app/speech/engine/engine_pack.h"
#include "app/speech/engine/engine_pack_warmup.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include "provisioning_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Real packs written with the speech engine's own writer.
TEST(EnginePackVerifierTest, OnlyAPackWithARecogniserReplacesTheInstalledOne)
{
    QTemporaryDir dir;
    const QString speech = dir.path() + "/models/speech";
    QDir().mkpath(speech);
    // The entries hold short text and not models, which is enough for a verifier that looks only
    // at the layout.
    auto makePack = [&](const QString& name, const QStringList& entries) {
        std::vector<std::pair<QString, QByteArray>> content;
        for (const QString& e : entries)
            content.emplace_back(e, QByteArray("data of ") + e.toUtf8());
        const QString path = dir.path() + "/" + name;
        engine_pack::write(path, content);
        return path;
    };
    // Carries a/5 where other packs here carry a/4, plus an entry the recogniser does not need.
    // The next pack differs in what counts: it has no a/2.
    const QString good = makePack("good.tpk", {"a/1", "a/2", "a/5", "a/6", "d/0"});
    const QString noJoiner = makePack("nojoiner.tpk", {"a/1", "a/4", "a/6"});
    writeFile(dir.path() + "/text.tpk", "not a pack at all");

    // Made without a warm-up function, so no model is opened. With one, as in PackInstallTest,
    // these text entries could not pass.
    const EnginePackVerifier verifier;
    EXPECT_TRUE(verifier.hasRecognizer(good));
    EXPECT_FALSE(verifier.hasRecognizer(noJoiner));
    EXPECT_FALSE(verifier.hasRecognizer(dir.path() + "/text.tpk"));
    EXPECT_FALSE(verifier.hasRecognizer(dir.path() + "/missing.tpk"));

    EnginePackInstaller installer(speech, verifier);
    runTask(installer.installFromFile(good));
    // Taken after the good install, so the loop below compares against the new pack and shows that
    // each refusal leaves it alone.
    const QByteArray installed = readFile(installer.packFile());
    EXPECT_EQ(installed, readFile(good));
    for (const QString& bad : {noJoiner, dir.path() + "/text.tpk"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(runTask(installer.installFromFile(bad)), PackInstallException);
        EXPECT_EQ(readFile(installer.packFile()), installed);
    }
}

// One directory record of a hand-made pack: where it points may differ from
// where its bytes are.
struct RawEntry {
    QByteArray name;
    QByteArray data;
    qint64 offset = -1;  // -1: where its data is written
    qint64 length = -1;  // -1: the data's length
};

// Writes the pack format by hand, so that damaged layouts can be made.
void writeRawPack(const QString& path, const std::vector<RawEntry>& entries)
{
    QByteArray head("ORVTPK01");
    // The argument's type sets the width of the field, so each caller casts to the exact unsigned
    // type the format needs.
    auto le = [&head](auto v) {
        uchar b[sizeof(v)];
        qToLittleEndian(v, b);
        head.append(reinterpret_cast<const char*>(b), sizeof(v));
    };
    le(quint32(entries.size()));
    // Finds where the data starts: 8 bytes of magic and a 4-byte count, then for each entry a
    // 2-byte name length, the name and two 8-byte numbers. Five entries with three-byte names give
    // 12 + 5 * 21 = 117.
    qint64 at = 12;
    for (const RawEntry& e : entries)
        at += 2 + e.name.size() + 16;
    QByteArray data;
    for (const RawEntry& e : entries) {
        le(quint16(e.name.size()));
        head.append(e.name);
        // data.size() is read before this entry's bytes are appended, so it is the entry's own
        // start. An override changes only what the directory claims; the bytes stay where they
        // are.
        le(quint64(e.offset >= 0 ? e.offset : at + data.size()));
        le(quint64(e.length >= 0 ? e.length : e.data.size()));
        data.append(e.data);
    }
    writeFile(path, head + data);
}

// The entries of a real synthetic pack, to damage one thing at a time.
std::vector<RawEntry> entriesOf(const QString& pack)
{
    std::vector<RawEntry> out;
    // The order matters to the damage functions, which pick entries by index: e[1] is a/2 and e[2]
    // is a/4.
    for (const char* name : {"a/1", "a/2", "a/4", "a/6", "a/7"})
        out.push_back({name, engine_pack::readEntry(pack, QString::fromLatin1(name))});
    return out;
}

class PackInstallTest : public ::testing::Test {
protected:
    // Builds the three model packs once for the whole suite, each in a folder of its own. The
    // tests share them and must only read them; whatever a test changes belongs in its own dir.
    static void SetUpTestSuite()
    {
        fixtures = new QTemporaryDir;
        goodPack = new QString(makeVqPack(fixtures->path() + "/good"));
        QDir().mkpath(fixtures->path() + "/divisor");
        brokenPack = new QString(makeVqPack(fixtures->path() + "/divisor", {"--bad-divisor"}));
        QDir().mkpath(fixtures->path() + "/streaming");
        streamingPack = new QString(makeVqPack(fixtures->path() + "/streaming", {"--streaming"}));
    }
    static void TearDownTestSuite()
    {
        delete goodPack;
        delete brokenPack;
        delete streamingPack;
        delete fixtures;
    }
    // Gives each test a fresh installed pack. Its text is no valid pack, so finding it unchanged
    // proves that nothing was written over it.
    void SetUp() override
    {
        QDir().mkpath(speech());
        writeFile(speech() + "/engine.tpk", working);
    }
    QString speech() const { return dir.path() + "/models/speech"; }

    static inline QTemporaryDir* fixtures = nullptr;
    static inline QString* goodPack = nullptr;
    static inline QString* brokenPack = nullptr;
    static inline QString* streamingPack = nullptr;
    QTemporaryDir dir;
    const QByteArray working = "the working pack";
    // With the warm-up function a pack must also start its models, not just list the right
    // entries.
    const EnginePackVerifier verifier{[](QString pack) { return warmUpEnginePack(std::move(pack)); }};
};

// Every refused file keeps the working pack, leaves no ".part" behind and
// answers at once, a FIFO without a writer included.
TEST_F(PackInstallTest, FilesThatAreNoWorkingPackAreRefusedWithTheirReason)
{
    const QString fifo = dir.path() + "/pipe.tpk";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // The installer has to refuse it by file type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::vector<RawEntry> good = entriesOf(*goodPack);
    auto damaged = [&](const QString& name, const std::function<void(std::vector<RawEntry>&)>& damage) {
        // Works on a copy, so each case has exactly one kind of damage and the messages cannot
        // mix.
        std::vector<RawEntry> entries = good;
        damage(entries);
        const QString path = dir.path() + "/" + name + ".tpk";
        writeRawPack(path, entries);
        return path;
    };
    struct Case {
        QString path;
        QString error;
    };
    const QString notAPack = QStringLiteral("음성 엔진 파일이 아닙니다: ");
    // In "overlap" the data area starts at 117, where a/1 lies. Moving a/2 to 121 with a/1's
    // length puts it four bytes inside a/1. "all-at-zero" points into the header, and a/1 is named
    // because it comes first. "too-many" adds 5000 distinct names to the five present, hence 5005
    // and no duplicate. "duplicate" repeats only the name, since the extra entry has its own bytes
    // and offset.
    const Case cases[] = {
        {damaged("zero-length", [](auto& e) { e[1].data.clear(); }), notAPack + "항목 a/2이(가) 비어 있습니다"},
        {damaged("all-at-zero", [](auto& e) { for (auto& x : e) x.offset = 0; }),
         notAPack + "항목 a/1이(가) 파일의 데이터 영역 밖에 있습니다"},
        {damaged("overlap", [](auto& e) { e[1].offset = 12 + 5 * (2 + 3 + 16) + 4; e[1].length = e[0].data.size(); }),
         notAPack + "항목 a/1과(와) a/2이(가) 겹칩니다"},
        {damaged("duplicate", [](auto& e) { e.push_back({"a/1", e[0].data}); }), notAPack + "항목 a/1이(가) 두 번 들어 있습니다"},
        {damaged("bad-utf8", [](auto& e) { e.push_back({QByteArray("a/\xff\xfe"), "x"}); }),
         notAPack + "항목 이름이 올바른 UTF-8 글자가 아닙니다"},
        {damaged("past-end", [](auto& e) { e[2].length = 1 << 30; }), notAPack + "항목 a/4이(가) 파일의 데이터 영역 밖에 있습니다"},
        {damaged("too-many", [](auto& e) { for (int i = 0; i < 5000; ++i) e.push_back({"x/" + QByteArray::number(i), "x"}); }),
         notAPack + "항목이 너무 많습니다 (5005개)"},
        {damaged("no-joiner", [](auto& e) { e.erase(e.begin() + 1); }), notAPack + "인식 모델이 들어 있지 않습니다"},
        {*brokenPack, notAPack + "전사 모델을 열 수 없습니다: RangeError: encoder frame size k0=0"},
        {fifo, "일반 파일이 아닙니다: " + fifo},
        {"/dev/zero", QStringLiteral("일반 파일이 아닙니다: /dev/zero")},
        {dir.path(), "일반 파일이 아닙니다: " + dir.path()},
        {dir.path() + "/missing.tpk", "파일이 없습니다: " + dir.path() + "/missing.tpk"},
    };
    EnginePackInstaller installer(speech(), verifier);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QElapsedTimer clock;
        clock.start();
        try {
            runTask(installer.installFromFile(c.path), 30000);
            ADD_FAILURE() << "installed";
        } catch (const PackInstallException& e) {
            // Compares only the beginning, because an error from the model runtime may go on with
            // details of its own.
            EXPECT_TRUE(e.message().startsWith(c.error)) << e.message().toStdString();
        }
        // The broken pack has a sound layout and fails only when its model is opened, so it gets
        // no tight time limit.
        if (c.path != *brokenPack) {
            EXPECT_LT(clock.elapsed(), 1000);  // refused before any worker starts
        }
        EXPECT_EQ(readFile(installer.packFile()), working);
        EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));
    }
    // The FIFO was never opened for a blocking read.
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(runTask(installer.installFromFile(fifo)), PackInstallException);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(PackInstallTest, APackThatStartsReplacesTheWorkingOne)
{
    // Covers a pack without a streaming recogniser and one with it. The second replaces whatever
    // the first installed, not the original text.
    for (const QString* pack : {goodPack, streamingPack}) {
        SCOPED_TRACE(pack->toStdString());
        EnginePackInstaller installer(speech(), verifier);
        qint64 last = 0;
        runTask(installer.installFromFile(*pack, [&](qint64 copied, qint64 total) {
                    // The total must be the full file size from the first report on, while the
                    // copied count has to reach it only in the last one.
                    EXPECT_EQ(total, QFileInfo(*pack).size());
                    last = copied;
                }),
                30000);
        EXPECT_EQ(last, QFileInfo(*pack).size());
        EXPECT_EQ(readFile(installer.packFile()), readFile(*pack));
        EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));
    }
}

// The streaming recogniser is what a live meeting runs when the pack has
// one: a pack whose streaming encoder does not open is refused.
TEST_F(PackInstallTest, APackWhoseStreamingRecogniserDoesNotStartIsRefused)
{
    std::vector<RawEntry> entries;
    for (const char* name : {"a/0", "a/1", "a/2", "a/3", "a/4", "a/6", "a/7", "a/8"}) {
        const QString n = QString::fromLatin1(name);
        // Only a/3 is spoiled. The other entries come from a pack that starts, so the refusal can
        // have no other cause, and the ordinary recogniser being intact does not save the pack.
        entries.push_back({name, n == "a/3" ? QByteArray("not a model") : engine_pack::readEntry(*streamingPack, n)});
    }
    const QString path = dir.path() + "/broken-streaming.tpk";
    writeRawPack(path, entries);
    EnginePackInstaller installer(speech(), verifier);
    try {
        runTask(installer.installFromFile(path), 30000);
        ADD_FAILURE() << "installed";
    } catch (const PackInstallException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("음성 엔진 파일이 아닙니다: 스트리밍 전사 모델을 열 수 없습니다: OrtException: ")))
            << e.message().toStdString();
    }
    EXPECT_EQ(readFile(installer.packFile()), working);
    EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));
}

TEST_F(PackInstallTest, CopyFailuresSayWhyAndKeepTheWorkingPack)
{
    qint64 probed = -1;
    // The third argument reports free space. It claims 100 bytes, less than the pack needs, and
    // stores the number so the test can tell that it was asked.
    EnginePackInstaller installer(speech(), verifier, [&](const QString&) { return probed = 100; });
    try {
        runTask(installer.installFromFile(*goodPack), 30000);
        ADD_FAILURE() << "installed";
    } catch (const PackInstallException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("디스크 공간이 부족합니다"));
    }
    EXPECT_EQ(probed, 100);
    EXPECT_EQ(readFile(installer.packFile()), working);
    EXPECT_FALSE(QFileInfo::exists(installer.packFile() + ".part"));

    // Any other failure gives the system's own words.
    QDir().mkpath(installer.packFile() + ".part");
    EnginePackInstaller roomy(speech(), verifier);
    try {
        runTask(roomy.installFromFile(*goodPack), 30000);
        ADD_FAILURE() << "installed";
    } catch (const PackInstallException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("음성 엔진 파일을 복사하지 못했습니다: ") + QString::fromLocal8Bit(std::strerror(EISDIR)));
    }
    // Only the installed pack is checked here, since the ".part" directory is the test's own and
    // not a leftover copy.
    EXPECT_EQ(readFile(installer.packFile()), working);
}

}  // namespace
