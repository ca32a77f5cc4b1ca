/*
 * Turns joiner scores into token ids and token ids into text. transducerGreedySearch walks the
 * encoder frames and leaves the scoring, the choice and the bookkeeping to the caller's joiner,
 * choose and emit callbacks; pickToken can serve as the choice. The emitted ids and frames then go
 * to VqTokenTable, whose decode and timedWords build the transcript. Ids are positions in the
 * table, and the blank is its last entry.
 */
#include "worker/vq/vq_decoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace orv {

VqTokenTable VqTokenTable::load(const EnginePath& path)
{
    QStringList pieces;
    // An id is the piece's position among the non-empty lines. Text after the first space is not
    // read, so the line order alone decides the ids.
    for (const QString& line : readEngineLines(path)) {
        if (line.isEmpty())
            continue;
        const int blank = line.indexOf(QLatin1Char(' '));
        pieces << (blank < 0 ? line : line.left(blank));
    }
    return fromPieces(pieces);
}

VqTokenTable VqTokenTable::fromPieces(QStringList pieces)
{
    VqTokenTable t;
    t.pieces_ = std::move(pieces);
    return t;
}

const QString& VqTokenTable::piece(int id) const
{
    if (id < 0 || id >= size())
        throw RangeError(QStringLiteral("token id ") + QString::number(id) + QStringLiteral(" outside the table"));
    return pieces_[id];
}

QString VqTokenTable::decode(const std::vector<int>& ids) const
{
    static const QRegularExpression byteToken(QStringLiteral("^<0x([0-9A-Fa-f]{2})>$"));
    // Bytes are gathered over all ids before decoding, since one character may span several byte
    // tokens: 0xC3 followed by 0xA9 gives é.
    QByteArray bytes;
    for (int id : ids) {
        const QString& p = piece(id);
        const auto m = byteToken.match(p);
        if (m.hasMatch()) {
            bytes.append(char(m.captured(1).toInt(nullptr, 16)));
        } else {
            QString text = p;
            text.replace(QChar(0x2581), QLatin1Char(' '));
            bytes.append(text.toUtf8());
        }
    }
    // QString::fromUtf8 replaces malformed sequences with U+FFFD.
    return QString::fromUtf8(bytes).trimmed();
}

std::vector<TimedWord> VqTokenTable::timedWords(const std::vector<int>& ids, const std::vector<int>& frames,
                                                double secondsPerFrame) const
{
    std::vector<TimedWord> words;
    size_t begin = 0;
    auto close = [&](size_t end) {
        if (end <= begin)
            return;
        const QString text = decode(std::vector<int>(ids.begin() + long(begin), ids.begin() + long(end)));
        // A word ends where its last token's frame ends: frames 3 to 5 at 0.08 s give 0.24 to 0.48
        // s.
        if (!text.isEmpty())
            words.push_back({text, frames[begin] * secondsPerFrame, (frames[end - 1] + 1) * secondsPerFrame});
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0 && piece(ids[i]).startsWith(QChar(0x2581))) {
            close(i);
            begin = i;
        }
    }
    close(ids.size());
    return words;
}

int pickToken(const float* scores, int count, int blank, const std::vector<float>* bias)
{
    int k = 0;
    for (int i = 1; i < count; ++i)
        if (scores[i] > scores[k])
            k = i;
    // A winning blank stands, so the bias can swap one token for another but cannot make a token
    // out of a blank frame.
    if (k == blank || !bias)
        return k;
    if (int(bias->size()) < std::min(blank, count))
        throw RangeError(QStringLiteral("token ") + QString::number(k) + QStringLiteral(" lies beyond the hot-word bias of ")
                         + QString::number(bias->size()));
    int best = 0;
    for (int j = 1; j < std::min(blank, count); ++j)
        if (scores[j] + (*bias)[j] > scores[best] + (*bias)[best])
            best = j;
    return best;
}

void transducerGreedySearch(const GreedySearch& s)
{
    int t = 0;
    int n = 0;
    while (t < s.frames) {
        const int m = std::min(16, s.frames - t);
        std::vector<float> batch(size_t(s.channels) * size_t(m));
        for (int c = 0; c < s.channels; ++c)
            for (int l = 0; l < m; ++l)
                batch[size_t(c) * m + l] = s.encoder[size_t(c) * s.stride + t + l];
        const std::vector<float> scores = s.joiner(std::move(batch), m);
        const int width = int(scores.size()) / m;
        if (width <= s.blank)
            throw RangeError(QStringLiteral("joiner width ") + QString::number(width) + QStringLiteral(" holds no blank id ")
                             + QString::number(s.blank));
        int row = -1;
        int token = 0;
        // Only the first non-blank row counts: its token changes the decoder output, so later rows
        // are stale and get scored again. With t at 0 and a token in row 5, the next batch starts
        // at frame 5.
        for (int j = 0; j < m; ++j) {
            token = s.choose(scores.data() + size_t(j) * width, width);
            if (token != s.blank) {
                row = j;
                break;
            }
        }
        if (row < 0) {
            t += m;
            n = 0;
            continue;
        }
        if (row > 0) {
            t += row;
            n = 0;
        }
        s.emit(token, t);
        // One frame may give several tokens, so t stays put after an emission. The tenth on the
        // same frame forces a step forward, which keeps the loop finite.
        if (++n == 10) {
            ++t;
            n = 0;
        }
    }
}

}  // namespace orv
