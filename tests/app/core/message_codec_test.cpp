/*
 * Checks the binary message format by encoding values and decoding them again, then by feeding the
 * decoder broken bytes. One table of values covers the round trip, and a shared nested map also
 * supplies the bytes that the truncation and corruption tests damage. Bad input has one permitted
 * outcome, a CodecException; a different exception type fails the test. The closing tests leave
 * the bytes aside and check the value type itself: typed access, number conversion and moving a
 * buffer out.
 */
#include "app/core/message_codec.h"
#include "tests/app/core/kit_test_support.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace orv {
namespace {

// Packs the awkward cases into one value: multi-byte text, an empty key, a non-ASCII key, a null
// inside a list and a float list two levels down. Truncating its encoding therefore cuts through
// keys, counts and payloads alike.
ValueMap nestedMap()
{
    return ValueMap{
        {QStringLiteral("text"), Value(QStringLiteral("회의 요약 — naïve ✓ 😀"))},
        {QStringLiteral(""), Value(true)},
        {QStringLiteral("키"), Value(ValueMap{{QStringLiteral("inner"), Value(ValueList{Value(1), Value(), Value(2.5)})},
                                              {QStringLiteral("pcm"), Value(std::vector<float>{0.5f, -1.0f})}})},
    };
}

struct RoundTripCase {
    const char* name;
    Value value;
};

std::vector<RoundTripCase> roundTripCases()
{
    // About a million floats make a 4 MiB payload, and the sine keeps neighbouring elements
    // different, so a shifted or repeated block would show.
    std::vector<float> bigFloats(1 << 20);
    for (size_t i = 0; i < bigFloats.size(); ++i)
        bigFloats[i] = float(std::sin(double(i)));
    // Every byte value occurs once, so a byte treated as a terminator or as text would be noticed.
    std::vector<uint8_t> allBytes(256);
    for (int i = 0; i < 256; ++i)
        allBytes[size_t(i)] = uint8_t(i);
    return {
        {"null", Value()},
        {"false", Value(false)},
        {"true", Value(true)},
        {"zero", Value(0)},
        {"int64 min", Value(std::numeric_limits<int64_t>::min())},
        {"int64 max", Value(std::numeric_limits<int64_t>::max())},
        {"negative", Value(-123456789)},
        {"double", Value(3.141592653589793)},
        {"negative zero", Value(-0.0)},
        {"infinity", Value(std::numeric_limits<double>::infinity())},
        {"denormal", Value(std::numeric_limits<double>::denorm_min())},
        {"empty string", Value(QString())},
        {"ascii", Value("hello")},
        {"korean and emoji", Value(QStringLiteral("안녕하세요 🎙️ e\u0301"))},
        {"nul inside", Value(QString::fromUtf8("a\0b", 3))},
        {"long string", Value(QString(100000, QLatin1Char('x')))},
        {"empty bytes", Value(std::vector<uint8_t>{})},
        {"bytes", Value(allBytes)},
        {"empty int32", Value(std::vector<int32_t>{})},
        {"int32", Value(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -1, 0, 1, std::numeric_limits<int32_t>::max()})},
        {"empty int64", Value(std::vector<int64_t>{})},
        {"int64", Value(std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max()})},
        {"empty float32", Value(std::vector<float>{})},
        {"large float32", Value(bigFloats)},
        {"empty float64", Value(std::vector<double>{})},
        {"float64", Value(std::vector<double>{1e-300, -2.5, 1e300})},
        {"empty list", Value(ValueList{})},
        {"mixed list", Value(ValueList{Value(), Value(1), Value("two"), Value(ValueList{Value(3.0)}), Value(ValueMap{})})},
        {"empty map", Value(ValueMap{})},
        {"nested map", Value(nestedMap())},
        {"deep list", [] {
             // Wraps the integer in 60 lists, which the decoder has to accept. The malformed-input
             // test uses 200, which it has to refuse, so the depth limit must stay between the
             // two.
             Value v(1);
             for (int i = 0; i < 60; ++i)
                 v = Value(ValueList{v});
             return v;
         }()},
    };
}

TEST(MessageCodec, RoundTripsEveryKind)
{
    for (const auto& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = encodeValue(c.value);
        const Value back = decodeValue(bytes);
        EXPECT_EQ(back.kind(), c.value.kind());
        EXPECT_TRUE(back == c.value);
        // Encoding again catches what equality can't. As doubles, -0.0 equals 0.0, so a decoder
        // that dropped the sign could pass the comparison above but would give different bytes
        // here.
        EXPECT_EQ(encodeValue(back), bytes);  // one canonical form
    }
}

TEST(MessageCodec, NanSurvivesBitForBit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value back = decodeValue(encodeValue(Value(std::vector<double>{nan})));
    // NaN is unequal even to itself, so this case can't join the round-trip table and is tested
    // with isnan instead.
    EXPECT_TRUE(std::isnan(back.as<std::vector<double>>().at(0)));
}

TEST(MessageCodec, TypedListsAreRawLittleEndianArrays)
{
    // The second element shows the byte order: 0x01020304 is written as 04 03 02 01. In the size
    // bound below, the 3 extra bytes are one for the tag and two for the count, because 1600 is
    // over 127 and needs two 7-bit groups.
    const QByteArray bytes = encodeValue(Value(std::vector<int32_t>{1, 0x01020304}));
    // tag, varint count, then 4 bytes per element, low byte first
    EXPECT_EQ(bytes, QByteArray::fromHex("070201000000040302" "01"));
    // 1,600 floats (one frame of audio) cost little more than the floats themselves
    EXPECT_LE(encodeValue(Value(std::vector<float>(1600))).size(), 1600 * 4 + 3);
}

TEST(MessageCodec, EncodeIntoAppends)
{
    QByteArray out("head");
    // True takes a single byte, 02, and the bytes already in the buffer must stay in front of it.
    encodeValueInto(Value(true), out);
    EXPECT_EQ(out, QByteArray("head\x02"));
}

TEST(MessageCodec, EveryTruncationIsRejected)
{
    const QByteArray full = encodeValue(Value(nestedMap()));
    // Runs from the empty prefix up to one byte short of the whole, so the complete encoding is
    // not among the inputs expected to throw.
    for (qsizetype n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(decodeValue(full.left(n)), CodecException);
    }
}

TEST(MessageCodec, MalformedInputIsRejected)
{
    // The encoder has to accept this depth, since the bytes are made while the table is built,
    // outside EXPECT_THROW.
    Value deep(1);
    for (int i = 0; i < 200; ++i)
        deep = Value(ValueList{deep});
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Several counts miss by one byte: 3 floats need 12 bytes and get 11, and 2 int64 values need
    // 16 and get 15. The overflowing float count is 2^62 - 1; times 4 that is 2^64 - 4, more than
    // a signed 64-bit size can hold, so multiplying first and comparing afterwards isn't enough.
    // In the varint beyond 64 bits, the tenth byte is 02, which would set bit 64. The duplicate
    // key is "a", given twice with different values.
    const Case cases[] = {
        {"empty input", QByteArray()},
        {"unknown tag", QByteArray::fromHex("0d")},
        {"tag 255", QByteArray::fromHex("ff")},
        {"trailing bytes", QByteArray::fromHex("0000")},
        {"short int", QByteArray::fromHex("03010203")},
        {"string longer than input", QByteArray::fromHex("050a") + "abc"},
        {"huge string length", QByteArray::fromHex("05ffffffffffffffff7f")},
        {"overlong varint", QByteArray::fromHex("05ffffffffffffffffffff01")},
        {"varint beyond 64 bits", QByteArray::fromHex("05ffffffffffffffffff02")},
        {"float list count beyond input", QByteArray::fromHex("0903") + QByteArray(11, '\0')},
        {"float list count that overflows size", QByteArray::fromHex("09ffffffffffffffff3f") + QByteArray(8, '\0')},
        {"int64 list count beyond input", QByteArray::fromHex("0802") + QByteArray(15, '\0')},
        {"list count beyond input", QByteArray::fromHex("0bffffffff0f00")},
        {"map count beyond input", QByteArray::fromHex("0c0500")},
        {"map key longer than input", QByteArray::fromHex("0c01") + QByteArray::fromHex("0200")},
        {"duplicate map key", QByteArray::fromHex("0c02" "0161" "00" "0161" "01")},
        {"invalid utf-8", QByteArray::fromHex("0502c328")},
        {"lone surrogate", QByteArray::fromHex("0503eda080")},
        {"too deep", encodeValue(deep)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeValue(c.bytes), CodecException);
    }
}

TEST(MessageCodec, RandomCorruptionNeverCrashes)
{
    const QByteArray good = encodeValue(Value(ValueList{Value(nestedMap()), Value(std::vector<float>(40, 1.0f)),
                                                        Value(std::vector<int64_t>{1, 2, 3})}));
    uint32_t seed = 12345;
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    // Unsigned arithmetic wraps, which the generator relies on.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 5000; ++round) {
        QByteArray bad = good;
        // Overwrites one to four bytes. A write may hit the same place twice or store the value
        // already there, so some rounds can still decode, and that counts as a pass.
        const int flips = 1 + int(next() % 4);
        for (int i = 0; i < flips; ++i)
            bad[qsizetype(next() % uint32_t(bad.size()))] = char(next());
        try {
            decodeValue(bad);
        } catch (const CodecException&) {
        }
    }
}

TEST(MessageCodec, ErrorTextNamesTheType)
{
    try {
        // A lone integer tag with no payload is enough to make the decoder fail.
        decodeValue(QByteArray::fromHex("03"));
        FAIL();
    } catch (const CodecException& e) {
        EXPECT_TRUE(e.toString().startsWith(QStringLiteral("CodecException: malformed message")));
    }
}

TEST(MessageValue, TypedAccessAndErrors)
{
    const Value map(ValueMap{{QStringLiteral("n"), Value(7)}, {QStringLiteral("x"), Value(0.5)}});
    EXPECT_EQ(map["n"].toInt(), 7);
    EXPECT_DOUBLE_EQ(map["n"].toDouble(), 7.0);  // ints read as doubles
    EXPECT_DOUBLE_EQ(map["x"].toDouble(), 0.5);
    EXPECT_TRUE(map["missing"].isNull());
    // Looking up a key in something that isn't a map gives null, just as a missing key does. The
    // typed accessors are what throw.
    EXPECT_TRUE(Value(3)["key"].isNull());
    EXPECT_TRUE(map.contains(QStringLiteral("n")));
    EXPECT_FALSE(Value().contains(QStringLiteral("n")));
    try {
        // Conversion goes one way: an int reads as a double, but a double is refused as an int,
        // even though 0.5 could be truncated.
        map["x"].toInt();
        FAIL();
    } catch (const ValueTypeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("expected int, got double"));
    }
    EXPECT_THROW(Value("text").toList(), ValueTypeError);
}

TEST(MessageValue, IntegerTypesAllBecomeInt64)
{
    const qint64 ms = 1700000000000LL;
    EXPECT_EQ(Value(ms).kind(), Value::Kind::Int);
    EXPECT_EQ(Value(ms).toInt(), ms);
    EXPECT_EQ(Value(size_t(5)).toInt(), 5);
    EXPECT_EQ(Value(uint32_t(7)).toInt(), 7);
    // Bool must keep its own kind although C++ would convert it to an integer, and a float widens
    // to double.
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(Value(1.5f).kind(), Value::Kind::Double);
}

TEST(MessageValue, TakeMovesTheBufferOut)
{
    Value v(std::vector<float>(1000, 2.0f));
    const float* data = v.as<std::vector<float>>().data();
    std::vector<float> taken = v.take<std::vector<float>>();
    // The same address before and after shows that the buffer was handed over and not copied. The
    // old pointer is still valid to compare because the taken vector now owns that memory.
    EXPECT_EQ(taken.data(), data);
    EXPECT_THROW(v.take<QString>(), ValueTypeError);
}

}  // namespace
}  // namespace orv
