// The streaming recogniser's worker and the streaming engine over it.

#include "app/speech/engine/live_engine_opener.h"
#include "app/speech/engine/offline_speech_engine.h"
#include "app/speech/engine/streaming_speech_engine.h"
#include "app/speech/engine/vq_stream_worker.h"
#include "tests/support/run_task.h"
#include "vq_fixture.h"
#include "tests/app/speech/engine/vq_pack_suite.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

namespace orv {
namespace {

using test::centre;
using test::frameSignal;
using test::runTask;

class VqStreamTest : public test::VqPackSuite<test::StreamingPack> {
protected:
    static std::unique_ptr<VqStreamWorker> spawn() { return runTask(VqStreamWorker::spawn(root->streamFiles(), 1), 30000); }
    static std::vector<float> helloWorld()
    {
        return frameSignal({0, centre(test::kHello), centre(test::kHello), 0, centre(test::kWor), centre(test::kLd), 0, 0});
    }
    // Runs a task that is expected to fail and returns the worker's message. Success gives a null
    // string, and an exception of another type passes through and fails the test.
    static QString failure(QCoro::Task<std::optional<QString>> task)
    {
        try {
            runTask(std::move(task));
        } catch (const VqWorkerException& e) {
            return e.message();
        }
        return {};
    }

};

TEST_F(VqStreamTest, PartialTextsGrowAndTheFinalTextHasWordTimes)
{
    auto w = spawn();
    const int id = runTask(w->open());
    EXPECT_EQ(id, 1);
    const auto audio = helloWorld();
    QStringList partials;
    // Pieces of 1600 samples do not line up with the 1280-sample frames, so frames are split
    // between calls and the worker has to buffer. The 10240 samples make seven pieces, the last
    // one only 640 long.
    for (size_t at = 0; at < audio.size(); at += 1600) {
        std::vector<float> piece(audio.begin() + long(at), audio.begin() + long(std::min(audio.size(), at + 1600)));
        if (auto p = runTask(w->accept(id, std::move(piece))))
            partials << *p;
    }
    ASSERT_FALSE(partials.isEmpty());
    EXPECT_EQ(partials.first(), QStringLiteral("hello"));
    const EngineTranscript t = runTask(w->finish(id));
    EXPECT_EQ(t.text, QStringLiteral("hello world"));
    ASSERT_EQ(t.words.size(), 2u);
    // Frame 1 starts at 0.08 s, and the repeated value in frame 2 does not lengthen the word.
    // "world" takes two tokens in frames 4 and 5, hence 0.32 to 0.48 s.
    EXPECT_EQ(t.words[0].toString(), QStringLiteral("hello[0.08-0.16]"));
    EXPECT_EQ(t.words[1].toString(), QStringLiteral("world[0.32-0.48]"));
    // Ids are not reused after a finish, so a late piece for stream 1 is refused and cannot end up
    // in stream 2.
    EXPECT_EQ(runTask(w->open()), 2);
    EXPECT_EQ(failure(w->accept(id, {0.0f})), QStringLiteral("StateError: no stream 1"));
    runTask(w->cancel(99));  // not open: no error
    runTask(w->close());
}

TEST_F(VqStreamTest, AShortStreamIsDecodedOnlyAtTheFinishAfterPadding)
{
    auto w = spawn();
    const int id = runTask(w->open());
    // Fewer samples than one chunk: no partial text.
    EXPECT_FALSE(runTask(w->accept(id, frameSignal({centre(test::kLd)}))));
    EXPECT_EQ(runTask(w->finish(id)).text, QStringLiteral("ld"));
    runTask(w->close());
}

TEST_F(VqStreamTest, HotWordsApplyToStreamsOpenedAfterThem)
{
    auto w = spawn();
    // 0.07 lies between the centres of "hello" (0.05) and "wor" (0.10), a little closer to the
    // first. Without a bias the text is "hellold"; the hot word "world" tips the choice.
    const auto audio = frameSignal({0, 0.07, centre(test::kLd), 0});
    const int before = runTask(w->open());
    EXPECT_EQ(runTask(w->setHotwords({"world"})), 1);
    const int after = runTask(w->open());
    // Both streams are open at once and get the same audio, so the difference in their texts can
    // come only from the hot words in force when each was opened.
    runTask(w->accept(before, audio));
    runTask(w->accept(after, audio));
    EXPECT_EQ(runTask(w->finish(before)).text, QStringLiteral("hellold"));
    EXPECT_EQ(runTask(w->finish(after)).text, QStringLiteral("world"));
    runTask(w->close());
}

TEST_F(VqStreamTest, StreamingEngineTranscribesLikeTheOfflineOne)
{
    // The same openEngine call gives a streaming engine here because the pack has the streaming
    // entries.
    auto engine = runTask(openEngine(*root), 30000);
    EXPECT_TRUE(engine->isStreaming());
    const EngineTranscript t = runTask(engine->transcribe(helloWorld()));
    EXPECT_EQ(t.text, QStringLiteral("hello world"));
    EXPECT_EQ(t.words.size(), 2u);
    runTask(engine->close());
}

TEST_F(VqStreamTest, BadSettingsFailTheStart)
{
    // This test rewrites its pack, so it makes one of its own and leaves the suite's shared pack
    // alone.
    QTemporaryDir bad;
    const QString pack = test::makeVqPack(bad.path(), {"--streaming"});
    // Rewrite the settings with a zero hop (a divisor).
    std::vector<std::pair<QString, QByteArray>> entries;
    for (const char* e : {"a/0", "a/1", "a/2", "a/3", "a/6", "a/7"})
        entries.emplace_back(e, engine_pack::readEntry(pack, e));
    QByteArray settings = engine_pack::readEntry(pack, "a/8");
    // This is a plain text match. If the settings were written with other spacing or another
    // value, nothing would be replaced, the worker would start and the test would end in FAIL.
    settings.replace("\"s11\": 160", "\"s11\": 0");
    entries.emplace_back("a/8", settings);
    engine_pack::write(pack, entries);
    try {
        runTask(VqStreamWorker::spawn(EnginePackRoot(pack).streamFiles(), 1), 30000);
        FAIL();
    } catch (const VqWorkerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("스트리밍 전사 모델을 열 수 없습니다: RangeError: streaming setting s11 must be positive"));
    }
}

// A stand-in worker whose "accept" fails; it records the calls it gets.
struct Calls {
    // The handler adds to the list on the worker's side while the test reads it, so both take the
    // lock.
    std::mutex lock;
    QStringList methods;
};

TEST(StreamingEngine, AFailedAcceptCancelsTheStream)
{
    auto calls = std::make_shared<Calls>();
    auto factory = [calls](const QString& name) -> std::unique_ptr<Worker> {
        return std::make_unique<ThreadWorker>(name, [calls](const Value& body, const ThreadWorker::Poster&) -> Value {
            // A request body is a list with the method name at index 1.
            const QString method = body.toList().at(1).toString();
            {
                std::lock_guard<std::mutex> g(calls->lock);
                calls->methods << method;
            }
            if (method == QLatin1String("open"))
                return Value(int64_t(5));
            if (method == QLatin1String("accept"))
                throw AppException(QStringLiteral("accept broke"));
            return {};
        });
    };
    // Empty model files are enough, because the factory's handler answers "start" without opening
    // anything.
    auto worker = runTask(VqStreamWorker::spawn(VqStreamModelFiles{}, 1, factory));
    StreamingSpeechEngine engine(std::move(worker));
    EXPECT_THROW(runTask(engine.transcribe(std::vector<float>(1600, 0.0f))), VqWorkerException);
    std::lock_guard<std::mutex> g(calls->lock);
    // The failed accept is followed by "cancel" and not by "finish", so the engine leaves no
    // stream open in the worker, and the caller still gets the exception.
    EXPECT_EQ(calls->methods, (QStringList{"start", "open", "accept", "cancel"}));
}

}  // namespace
}  // namespace orv
