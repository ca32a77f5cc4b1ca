/*
 * Converts a Value tree to and from a compact binary message. Each value is a tag byte followed by
 * its payload: nothing, a fixed-size little-endian number, or a length and its contents. Encoding
 * estimates the size, reserves once and appends recursively; decoding walks the bytes with a
 * Reader that checks each length against what is left before using it. Malformed input raises
 * CodecException, and a message must hold exactly one value with no bytes after it.
 */
#include "app/core/message_codec.h"

#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace orv {

namespace {

// One tag byte per value; the order is part of the wire format.
enum Tag : uint8_t {
    TagNull = 0,
    TagFalse = 1,
    TagTrue = 2,
    TagInt = 3,
    TagDouble = 4,
    TagString = 5,
    TagBytes = 6,
    TagInt32List = 7,
    TagInt64List = 8,
    TagFloat32List = 9,
    TagFloat64List = 10,
    TagList = 11,
    TagMap = 12,
};

// Frames come from other processes: nesting is bounded so a hostile frame
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;

inline uint64_t swapBytes(uint64_t v) { return __builtin_bswap64(v); }
inline uint32_t swapBytes(uint32_t v) { return __builtin_bswap32(v); }

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02: its low seven bits are 0x2C plus the flag, and 300 >> 7 is 2.
void putVarint(QByteArray& out, uint64_t v)
{
    // Ten bytes are enough for 64 bits at seven per byte.
    char buf[10];
    int n = 0;
    while (v >= 0x80) {
        buf[n++] = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    buf[n++] = char(v);
    out.append(buf, n);
}

template <typename T> void putScalar(QByteArray& out, T v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    U bits;
    // Copying the bits keeps a double's exact pattern, NaN payloads included, and lets the byte
    // swap work on an integer.
    std::memcpy(&bits, &v, sizeof bits);
    if constexpr (std::endian::native == std::endian::big)
        bits = swapBytes(bits);
    out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

template <typename T> void putArray(QByteArray& out, const std::vector<T>& v)
{
    // The length is a count of elements, not of bytes; array() multiplies by the element size when
    // reading.
    putVarint(out, v.size());
    if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(T)));
    } else {
        for (const T& x : v)
            putScalar(out, x);
    }
}

void putString(QByteArray& out, const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    // The length counts UTF-8 bytes, not characters, so it is taken after the conversion.
    putVarint(out, uint64_t(utf8.size()));
    out.append(utf8);
}

// Upper bound of the encoded size, so big typed lists are copied once.
qsizetype sizeHint(const Value& v)
{
    // The 11 is a tag byte plus the longest varint of ten, and the 9 is a tag plus an eight-byte
    // number. A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its
    // two units.
    return std::visit(
        [](const auto& x) -> qsizetype {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, QString>)
                return 11 + x.size() * 3;
            else if constexpr (std::is_same_v<X, ValueList>) {
                qsizetype n = 11;
                for (const Value& e : x)
                    n += sizeHint(e);
                return n;
            } else if constexpr (std::is_same_v<X, ValueMap>) {
                qsizetype n = 11;
                for (const auto& [k, e] : x)
                    n += 11 + k.size() * 3 + sizeHint(e);
                return n;
            } else if constexpr (requires { x.data(); })
                return 11 + qsizetype(x.size() * sizeof(x[0]));
            else
                return 9;
        },
        v.storage());
}

void encode(const Value& value, QByteArray& out)
{
    // Which tag is written depends on the exact type held, so an int64 list of small numbers still
    // goes out as int64. Reader::value must mirror any change made here.
    std::visit(
        [&out](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, Null>) {
                out.append(char(TagNull));
            } else if constexpr (std::is_same_v<X, bool>) {
                out.append(char(x ? TagTrue : TagFalse));
            } else if constexpr (std::is_same_v<X, int64_t>) {
                out.append(char(TagInt));
                putScalar(out, x);
            } else if constexpr (std::is_same_v<X, double>) {
                out.append(char(TagDouble));
                putScalar(out, x);
            } else if constexpr (std::is_same_v<X, QString>) {
                out.append(char(TagString));
                putString(out, x);
            } else if constexpr (std::is_same_v<X, std::vector<uint8_t>>) {
                out.append(char(TagBytes));
                putArray(out, x);
            } else if constexpr (std::is_same_v<X, std::vector<int32_t>>) {
                out.append(char(TagInt32List));
                putArray(out, x);
            } else if constexpr (std::is_same_v<X, std::vector<int64_t>>) {
                out.append(char(TagInt64List));
                putArray(out, x);
            } else if constexpr (std::is_same_v<X, std::vector<float>>) {
                out.append(char(TagFloat32List));
                putArray(out, x);
            } else if constexpr (std::is_same_v<X, std::vector<double>>) {
                out.append(char(TagFloat64List));
                putArray(out, x);
            } else if constexpr (std::is_same_v<X, ValueList>) {
                out.append(char(TagList));
                putVarint(out, x.size());
                for (const Value& e : x)
                    encode(e, out);
            } else {
                // Stops the build when Value gains a type that has no branch above, instead of
                // encoding it as a map.
                static_assert(std::is_same_v<X, ValueMap>);
                out.append(char(TagMap));
                putVarint(out, x.size());
                for (const auto& [k, e] : x) {
                    // Keys are always strings, so they carry no tag. A map of "a" to true is 12,
                    // 1, 1, 97, 2: map tag, one entry, key length, the letter, true.
                    putString(out, k);
                    encode(e, out);
                }
            }
        },
        value.storage());
}

// A cursor over bytes it does not own, which must outlive it. Each read checks the remaining
// length first and then advances p_, so p_ never passes end_. Strings and arrays are copied out,
// so the result does not refer to the buffer.
class Reader {
public:
    Reader(const char* data, qsizetype size)
        : p_(reinterpret_cast<const uint8_t*>(data)), end_(p_ + size) {}

    bool atEnd() const { return p_ == end_; }
    uint64_t remaining() const { return uint64_t(end_ - p_); }

    Value value(int depth)
    {
        // The outermost value has depth 0, so a value at depth 64 is still read and one at 65 is
        // refused.
        if (depth > kMaxDepth)
            fail("nesting deeper than " + QByteArray::number(kMaxDepth));
        const uint8_t tag = byte();
        switch (tag) {
        case TagNull: return Value();
        case TagFalse: return Value(false);
        case TagTrue: return Value(true);
        case TagInt: return Value(scalar<int64_t>());
        case TagDouble: return Value(scalar<double>());
        case TagString: return Value(string());
        case TagBytes: return Value(array<uint8_t>());
        case TagInt32List: return Value(array<int32_t>());
        case TagInt64List: return Value(array<int64_t>());
        case TagFloat32List: return Value(array<float>());
        case TagFloat64List: return Value(array<double>());
        case TagList: {
            // Each element takes at least one byte: the count cannot exceed what is left.
            const uint64_t n = count(1);
            ValueList list;
            // A value is far bigger than its one-byte minimum: the declared
            // count alone must not decide the allocation.
            list.reserve(size_t(std::min<uint64_t>(n, 4096)));
            for (uint64_t i = 0; i < n; ++i)
                list.push_back(value(depth + 1));
            return Value(std::move(list));
        }
        case TagMap: {
            // An entry needs at least two bytes: the length of an empty key and the tag of a value
            // without payload.
            const uint64_t n = count(2);
            ValueMap map;
            for (uint64_t i = 0; i < n; ++i) {
                QString key = string();
                Value v = value(depth + 1);
                map.emplace_hint(map.end(), std::move(key), std::move(v));
                // A repeated key is not inserted, so the size falls behind the number of entries
                // read: two equal keys leave size 1 when 2 is expected. Refusing it avoids
                // silently dropping a value.
                if (map.size() != i + 1)
                    fail("duplicate map key");
            }
            return Value(std::move(map));
        }
        default:
            fail("unknown tag " + QByteArray::number(tag));
        }
    }

    [[noreturn]] void fail(const QByteArray& what) const
    {
        throw CodecException(QString::fromUtf8("malformed message: " + what));
    }

private:
    uint8_t byte()
    {
        if (p_ == end_)
            fail("truncated");
        return *p_++;
    }

    uint64_t varint()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            // At shift 63 only one bit of the result is left, so the tenth byte may be just 0 or
            // 1. A larger one would lose bits or continue past 64.
            if (shift == 63 && b > 1)
                fail("length out of range");
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        fail("length out of range");
    }

    // A declared count of items of at least minBytes each, checked against the bytes left.
    uint64_t count(uint64_t minBytes)
    {
        const uint64_t n = varint();
        // Dividing avoids the overflow that n * minBytes could have with a huge count. With 10
        // bytes left and 8-byte items the limit is 1, so a count of 2 fails.
        if (n > remaining() / minBytes)
            fail("truncated");
        return n;
    }

    template <typename T> T scalar()
    {
        if (remaining() < sizeof(T))
            fail("truncated");
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        U bits;
        // p_ can be at any alignment, since tags and varints shift what follows; memcpy reads it
        // without needing an aligned address.
        std::memcpy(&bits, p_, sizeof bits);
        if constexpr (std::endian::native == std::endian::big)
            bits = swapBytes(bits);
        p_ += sizeof bits;
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    template <typename T> std::vector<T> array()
    {
        const uint64_t n = count(sizeof(T));
        // count() has already limited n to what the message really holds, so a false length cannot
        // cause a large allocation.
        std::vector<T> v(n);
        if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::little) {
            // An empty vector's data() may be null, which memcpy does not allow even for zero
            // bytes.
            if (n)
                std::memcpy(v.data(), p_, n * sizeof(T));
            p_ += n * sizeof(T);
        } else {
            for (auto& x : v)
                x = scalar<T>();
        }
        return v;
    }

    QString string()
    {
        const uint64_t n = count(1);
        // Stateless makes a character cut off at the end an error, instead of being held back for
        // a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a proxy that converts when it is assigned to the QString, so hasError()
        // is meaningful only after this line; with auto it would be asked too early.
        QString s = decoder.decode(QByteArrayView(p_, qsizetype(n)));
        if (decoder.hasError())
            fail("invalid UTF-8");
        p_ += n;
        return s;
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace

void encodeValueInto(const Value& value, QByteArray& out)
{
    // Appends after whatever out already holds, so a caller can put its own header first.
    out.reserve(out.size() + sizeHint(value));
    encode(value, out);
}

QByteArray encodeValue(const Value& value)
{
    QByteArray out;
    encodeValueInto(value, out);
    return out;
}

Value decodeValue(const char* data, qsizetype size)
{
    // A null pointer is accepted only with size 0, and that then fails as truncated, since even a
    // null value takes one byte.
    if (size < 0 || (size > 0 && !data))
        throw CodecException(QStringLiteral("malformed message: no data"));
    Reader reader(data, size);
    Value v = reader.value(0);
    if (!reader.atEnd())
        reader.fail("trailing bytes");
    return v;
}

Value decodeValue(const QByteArray& bytes)
{
    return decodeValue(bytes.constData(), bytes.size());
}

}  // namespace orv
