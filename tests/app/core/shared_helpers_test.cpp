/*
 * Runs small free functions for durations, type names, file names, text lists and no-op tasks
 * against tables of inputs and expected results. Each row is independent, and the failing input is
 * added to the message. The list functions look alike but differ in trimming, in duplicates and in
 * what they do with empty entries, and the tables fix those differences.
 */
#include "app/core/time_text.h"
#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/core/task_helpers.h"

#include "app/core/app_exception.h"
#include "app/core/job_token.h"

#include <QDateTime>
#include "tests/support/run_task.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
ORV_DECLARE_EXCEPTION(SampleFailure, AppException)
}

namespace {

// Turns a QString into something a test message can stream.
std::string s(const QString& t) { return t.toStdString(); }

}  // namespace

TEST(SharedHelpers, FormatDuration)
{
    // Parts of a second are cut off, not rounded, so 59,999 ms is still 00:59. Hours appear only
    // when needed and without padding: 3,907,000 ms is 3,600 + 5 * 60 + 7 seconds, or 1:05:07.
    // Negative input counts as zero.
    const std::vector<std::pair<int64_t, QString>> cases = {
        {0, "00:00"},          {999, "00:00"},          {59'999, "00:59"},
        {60'000, "01:00"},     {307'000, "05:07"},      {3'599'999, "59:59"},
        {3'600'000, "1:00:00"}, {3'907'000, "1:05:07"}, {36'000'000, "10:00:00"},
        {-5'000, "00:00"},
    };
    for (const auto& [ms, want] : cases)
        EXPECT_EQ(orv::formatDuration(ms), want) << ms;
}

TEST(SharedHelpers, NowMsIsTheWallClock)
{
    // Reading the clock on both sides gives bounds that hold however slowly the test runs.
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    const int64_t now = orv::nowMs();
    const int64_t after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// True when the call compiles for T, which lets the static_asserts below check that some types are
// refused.
template <typename T>
concept TypeNamed = requires(const T& value) { orv::typeNameOf(value); };

TEST(SharedHelpers, TypeNameOf)
{
    EXPECT_EQ(orv::typeNameOf(orv::SampleFailure("x")), QStringLiteral("SampleFailure"));
    EXPECT_EQ(orv::typeNameOf(orv::JobCancelled()), QStringLiteral("JobCancelled"));
    // Binding to a const reference keeps the temporary alive. The name must come from the object's
    // real type and not from the reference's.
    const std::exception& asBase = orv::SampleFailure("y");
    EXPECT_EQ(orv::typeNameOf(asBase), QStringLiteral("SampleFailure"));
    EXPECT_EQ(orv::typeNameOf(std::runtime_error("z")), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(orv::typeNameOf(std::make_exception_ptr(orv::SampleFailure("w"))),
              QStringLiteral("SampleFailure"));
    // An exception pointer is named after what it holds, even when that isn't a std::exception.
    EXPECT_EQ(orv::typeNameOf(std::make_exception_ptr(42)), QStringLiteral("int"));
    // A text or a variant is logged as its value: asking for its type name does not compile.
    static_assert(!TypeNamed<QString>);
    static_assert(!TypeNamed<QVariant>);
    static_assert(TypeNamed<int>);
    try {
        throw std::out_of_range("range");
    } catch (...) {
        EXPECT_EQ(orv::currentExceptionTypeName(), QStringLiteral("std::out_of_range"));
    }
}

TEST(SharedHelpers, FileNameOf)
{
    // Both kinds of slash separate, also when mixed in one path, and a path that ends in a slash
    // has an empty file name.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/a/b/c.txt", "c.txt"}, {"C:\\x\\y.pdf", "y.pdf"}, {"a/b\\c", "c"},
        {"plain", "plain"},      {"/dir/", ""},             {"", ""},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(orv::fileNameOf(path), want) << s(path);
}

TEST(SharedHelpers, NormalizeKey)
{
    // Whitespace is removed, not collapsed, and letters are lowercased. U+3000, the wide space
    // used in East Asian text, counts as whitespace too.
    const std::vector<std::pair<QString, QString>> cases = {
        {" Hello  World\t", "helloworld"},
        {"김 민수", "김민수"},
        {"A\nB\u3000C", "abc"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::normalizeKey(in), want) << s(in);
}

TEST(SharedHelpers, SplitList)
{
    // Commas and line breaks separate, semicolons don't. Duplicates are dropped after trimming and
    // with case respected, so "a" and "A" both stay while the second "a" goes.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {" a, b\nA,,a ", {"a", "b", "A"}},
        {"", {}},
        {" , \n ,", {}},
        {"김민수, 이지은\n김민수", {"김민수", "이지은"}},
        {"x;y", {"x;y"}},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::splitList(in), want) << s(in);
}

TEST(SharedHelpers, DecodeStringList)
{
    // Entries that aren't strings are kept as their compact JSON text, and entries that are blank
    // after trimming are dropped. Duplicates stay, unlike in splitList. Anything that isn't a JSON
    // array gives an empty list and no error.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {R"([" x ", 3, ""])", {"x", "3"}},
        {R"({"a": 1})", {}},
        {"not json", {}},
        {"\"text\"", {}},
        {QString(), {}},
        {"", {}},
        {"[]", {}},
        {R"([true, 1.5, [1, 2], {"k": "v"}, "  "])", {"true", "1.5", "[1,2]", R"({"k":"v"})"}},
        {R"(["회의", "회의"])", {"회의", "회의"}},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(orv::decodeStringList(in), want) << s(in);
        // The keyword variant must agree with the plain one on every row.
        EXPECT_EQ(orv::decodeKeywordList(in), want) << s(in);
    }
}

TEST(SharedHelpers, DecodeRawStringListKeepsEntriesAsTheyAre)
{
    // The first row is the same as in the table above, but here the spaces and the empty entry
    // survive. Only the conversion of 3 to text remains.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {R"([" x ", 3, ""])", {" x ", "3", ""}},
        {R"({"a": 1})", {}},
        {"[", {}},
        {QString(), {}},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(orv::decodeRawStringList(in), want) << s(in);
}

TEST(SharedHelpers, ParseModelStringList)
{
    struct Case {
        QString answer;
        int max;
        QStringList want;
    };
    // The array is taken from surrounding prose or a code fence, then trimmed, stripped of blanks
    // and duplicates, and cut to the maximum. A maximum of 0 gives an empty list.
    const std::vector<Case> cases = {
        {R"(Here you go: ["a", "a", "b"] hope it helps)", 10, {"a", "b"}},
        {R"(Here you go: ["a", "a", "b"] hope it helps)", 1, {"a"}},
        {R"(["  a ", "a", "", " "])", 10, {"a"}},
        {R"(```json
["회의록", "예산"]
```)", 10, {"회의록", "예산"}},
        {"no list here", 10, {}},
        {"] before [", 10, {}},
        {R"(["unterminated")", 10, {}},
        {R"(["a"] and ["b"])", 10, {}},  // first "[" to last "]" is not one array
        {R"([1, 2, 3])", 2, {"1", "2"}},
        {R"(["a"])", 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::parseModelStringList(c.answer, c.max), c.want) << s(c.answer) << " max " << c.max;
    // No maximum is passed here, and eleven distinct entries come back as ten, which fixes the
    // default.
    EXPECT_EQ(orv::parseModelStringList(QStringLiteral("[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\","
                                                       "\"8\",\"9\",\"10\",\"11\"]"))
                  .size(),
              10);
}

TEST(SharedHelpers, NoopAsyncCompletes)
{
    // Only completion is checked; the argument in the second call has no effect on it.
    orv::test::runTask(orv::noopAsync());
    orv::test::runTask(orv::noopAsync(QStringLiteral("ignored")));
}
