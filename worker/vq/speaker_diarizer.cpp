/*
 * Reads diariser settings from JSON, opens a segmentation and an embedding model, and turns a
 * track of samples into numbered speaker turns. Overlapping windows go through the first model,
 * whose winning class per frame is looked up in c14 as a row of local speaker flags. Those flags
 * give a speaker count per frame on one global grid, the early speech regions, and the masks for
 * the second model. Its embeddings are clustered into labels that hold across windows, and the
 * labels vote per frame to build the turns. The geometry read while opening fixes the window, step
 * and frame grid for all later steps, so opening must succeed before a run, and a run after
 * closing throws.
 */
#include "worker/vq/speaker_diarizer.h"

#include "worker/vq/vq_decoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <map>

namespace orv {

namespace {

// Samples per second. The grid functions divide by it to turn window lengths and steps into
// seconds, the unit of the frame step.
constexpr int kRate = 16000;
// Windows per model call, for both models. The last batch may be smaller, so shapes are built from
// the real count.
constexpr int kBatch = 8;
// Limits far above any real model; a pack is outside input and must not ask
// for absurd buffers or loops.
constexpr int kMaxWindowSamples = kRate * 600;
constexpr int kMaxFrames = 1 << 16;
constexpr int kMaxLocalSpeakers = 16;
constexpr int kMaxClasses = 1 << 12;
constexpr int kMaxDim = 1 << 14;
constexpr int kMaxIterations = 10000;

QString where(const QString& key)
{
    return QStringLiteral("diariser setting ") + key;
}

// An absent key reads as an undefined value, which is not an object either, so both cases end in
// the same error.
QJsonObject objectAt(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isObject())
        throw ArgumentError(where(key) + QStringLiteral(" missing or not an object"));
    return v.toObject();
}

// The fallback covers an absent key alone. A key that is present but null, text or not finite
// still throws, even where a fallback is given.
double numberAt(const QJsonObject& o, const QString& key, std::optional<double> fallback = std::nullopt)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() && fallback)
        return *fallback;
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        throw ArgumentError(where(key) + QStringLiteral(" missing or not a number"));
    return v.toDouble();
}

// Takes the value rather than the object and key, so that matrixAt can use it for single rows too.
// An empty list passes here; parse catches it when it compares sizes.
std::vector<double> numbersOf(const QJsonValue& v, const QString& key)
{
    if (!v.isArray())
        throw ArgumentError(where(key) + QStringLiteral(" missing or not a list"));
    std::vector<double> out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isDouble() || !std::isfinite(e.toDouble()))
            throw ArgumentError(where(key) + QStringLiteral(" holds a value that is not a number"));
        out.push_back(e.toDouble());
    }
    return out;
}

// On return there is at least one row, no row is empty and all have one length, so callers may
// read the width from row 0.
std::vector<std::vector<double>> matrixAt(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        throw ArgumentError(where(key) + QStringLiteral(" missing or not a list"));
    std::vector<std::vector<double>> rows;
    for (const QJsonValue& r : v.toArray())
        rows.push_back(numbersOf(r, key));
    if (rows.empty() || rows[0].empty())
        throw RangeError(where(key) + QStringLiteral(" is empty"));
    for (const auto& r : rows)
        if (r.size() != rows[0].size())
            throw RangeError(where(key) + QStringLiteral(" has rows of different lengths"));
    return rows;
}

void requireSize(size_t size, size_t expected, const QString& key)
{
    if (size != expected)
        throw RangeError(where(key) + QStringLiteral(" has ") + QString::number(size) + QStringLiteral(" values, ")
                         + QString::number(expected) + QStringLiteral(" expected"));
}

// Bounds are inclusive and apply to a value found in the model; the fallback is returned
// unchecked.
int metadataInt(const OrtSession& s, const QString& key, int fallback, int low, int high)
{
    auto it = s.metadata().find(key);
    if (it == s.metadata().end())
        return fallback;
    bool ok = false;
    // Parsed as 64 bits so that a number too large for int meets the range test instead of
    // wrapping in the cast.
    const qlonglong v = it->second.trimmed().toLongLong(&ok);
    if (!ok)
        throw ArgumentError(QStringLiteral("model metadata ") + key + QStringLiteral(" is not an integer: ") + it->second);
    if (v < low || v > high)
        throw RangeError(QStringLiteral("model metadata ") + key + QStringLiteral(" out of range: ") + it->second);
    return int(v);
}

// Same rules as metadataInt, with infinities and NaN refused before the range test, which NaN
// would otherwise pass.
double metadataDouble(const OrtSession& s, const QString& key, double fallback, double low, double high)
{
    auto it = s.metadata().find(key);
    if (it == s.metadata().end())
        return fallback;
    bool ok = false;
    const double v = it->second.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw ArgumentError(QStringLiteral("model metadata ") + key + QStringLiteral(" is not a number: ") + it->second);
    if (v < low || v > high)
        throw RangeError(QStringLiteral("model metadata ") + key + QStringLiteral(" out of range: ") + it->second);
    return v;
}

}  // namespace

// Either returns settings whose sizes fit together or throws. Required values have no fallback in
// their call; the optional ones are c6 and c15 to c19. Later code indexes the matrices and c14 on
// the strength of these checks.
DiarizerConfig DiarizerConfig::parse(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Malformed text gives a null document, so a syntax error and a top level that is a list are
    // both stopped here.
    if (!doc.isObject())
        throw ArgumentError(QStringLiteral("diariser settings are not a JSON object"));
    const QJsonObject top = doc.object();
    DiarizerConfig c;
    const QJsonObject params = objectAt(top, QStringLiteral("c0"));
    const QJsonObject cluster = objectAt(params, QStringLiteral("c1"));
    c.clustering.threshold = numberAt(cluster, QStringLiteral("c2"));
    c.clustering.fa = numberAt(cluster, QStringLiteral("c3"));
    c.clustering.fb = numberAt(cluster, QStringLiteral("c4"));
    const QJsonObject seg = objectAt(params, QStringLiteral("c5"));
    // c6 may be left out, but the c5 object around it may not.
    c.minGap = numberAt(seg, QStringLiteral("c6"), 0.0);
    const QJsonObject plda = objectAt(top, QStringLiteral("c7"));
    c.clustering.mean1 = numbersOf(plda.value(QStringLiteral("c8")), QStringLiteral("c8"));
    c.clustering.mean2 = numbersOf(plda.value(QStringLiteral("c9")), QStringLiteral("c9"));
    c.clustering.lda = matrixAt(plda, QStringLiteral("c10"));
    c.clustering.mean3 = numbersOf(plda.value(QStringLiteral("c11")), QStringLiteral("c11"));
    c.clustering.plda = matrixAt(plda, QStringLiteral("c12"));
    c.clustering.phi = numbersOf(plda.value(QStringLiteral("c13")), QStringLiteral("c13"));

    // The PLDA section's sizes must agree with each other (the embedding size is checked against c8 at start).
    const size_t dim = c.clustering.mean1.size();
    if (dim == 0 || dim > size_t(kMaxDim))
        throw RangeError(where(QStringLiteral("c8")) + QStringLiteral(" has ") + QString::number(dim) + QStringLiteral(" values"));
    // The sizes form a chain: c10 is D rows by some width, c9 and c11 have that width, each c12
    // row has it too, and c13 has one value per c12 row. With D = 4 and a width of 3, c9 and c11
    // hold 3 values, and a c12 of 2 rows needs 2 values in c13.
    requireSize(c.clustering.lda.size(), dim, QStringLiteral("c10"));
    const size_t cols = c.clustering.lda[0].size();
    requireSize(c.clustering.mean2.size(), cols, QStringLiteral("c9"));
    requireSize(c.clustering.mean3.size(), cols, QStringLiteral("c11"));
    requireSize(c.clustering.plda[0].size(), cols, QStringLiteral("c12"));
    requireSize(c.clustering.phi.size(), c.clustering.plda.size(), QStringLiteral("c13"));
    for (double p : c.clustering.phi)
        if (p < 0)
            throw RangeError(where(QStringLiteral("c13")) + QStringLiteral(" holds a negative eigenvalue"));
    if (!(c.clustering.fb > 0))
        throw RangeError(where(QStringLiteral("c4")) + QStringLiteral(" must be positive"));

    // One row per segmentation class and one column per local speaker, so row {1, 1, 0} means that
    // speakers 0 and 1 talk at once.
    const QJsonValue table = top.value(QStringLiteral("c14"));
    if (!table.isArray() || table.toArray().isEmpty())
        throw ArgumentError(where(QStringLiteral("c14")) + QStringLiteral(" missing or empty"));
    for (const QJsonValue& row : table.toArray()) {
        if (!row.isArray())
            throw ArgumentError(where(QStringLiteral("c14")) + QStringLiteral(" holds a row that is not a list"));
        std::vector<uint8_t> r;
        for (const QJsonValue& e : row.toArray()) {
            // These bytes are copied straight into the activations, where they are summed as head
            // counts and used as mask weights, so nothing but 0 and 1 may get in.
            if (!e.isDouble() || (e.toDouble() != 0 && e.toDouble() != 1))
                throw ArgumentError(where(QStringLiteral("c14")) + QStringLiteral(" holds a value other than 0 or 1"));
            r.push_back(uint8_t(e.toDouble()));
        }
        c.classes.push_back(std::move(r));
    }
    // The width of the first row sets the number of local speakers. It is bounded before the
    // remaining rows are held to it.
    const size_t L = c.classes[0].size();
    if (L == 0 || L > size_t(kMaxLocalSpeakers) || c.classes.size() > size_t(kMaxClasses))
        throw RangeError(where(QStringLiteral("c14")) + QStringLiteral(" has ") + QString::number(c.classes.size())
                         + QStringLiteral(" rows of ") + QString::number(L));
    for (const auto& r : c.classes)
        requireSize(r.size(), L, QStringLiteral("c14"));

    c.stepRatio = numberAt(top, QStringLiteral("c15"), 0.1);
    // Above 1 the step would exceed the window and leave samples between windows that no model
    // sees. A tiny ratio can still round to a step of 0, which Diarizer::open refuses once it
    // knows the window length.
    if (!(c.stepRatio > 0) || c.stepRatio > 1)
        throw RangeError(where(QStringLiteral("c15")) + QStringLiteral(" must lie in (0, 1]"));
    const QJsonValue exclusive = top.value(QStringLiteral("c16"));
    if (!exclusive.isUndefined() && !exclusive.isBool())
        throw ArgumentError(where(QStringLiteral("c16")) + QStringLiteral(" is not a truth value"));
    c.exclusiveEmbeddings = exclusive.toBool(true);
    c.clustering.leastSoloShare = numberAt(top, QStringLiteral("c17"), 0.2);
    const double iterations = numberAt(top, QStringLiteral("c18"), 20);
    // Tested while still a double, so the cast to int below neither truncates nor overflows: 20.5
    // is refused, not cut to 20.
    if (iterations != std::floor(iterations) || iterations < 0 || iterations > kMaxIterations)
        throw RangeError(where(QStringLiteral("c18")) + QStringLiteral(" must be a whole number from 0 to ")
                         + QString::number(kMaxIterations));
    c.clustering.maxIterations = int(iterations);
    c.clustering.initSmoothing = numberAt(top, QStringLiteral("c19"), 7);
    return c;
}

namespace diarization {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 and 4.
// nearbyint obeys the thread's rounding mode, so the mode is set for the call and then put back
// for the caller.
double roundHalfEven(double x)
{
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(mode);
    return r;
}

// Unlike the frame grid, this rounds halves away from zero. A ratio of 0.1 on 160000 samples gives
// 16000.
int windowStep(int windowSamples, double stepRatio)
{
    return int(std::llround(stepRatio * windowSamples));
}

// A track shorter than a window, even an empty one, still gets one window, and a remainder gets
// one more that runs past the end. With 200000 samples, a window of 160000 and a step of 16000,
// rest is 40000: 2 full steps, plus 1, plus 1 for the 8000 left over, so 4. The step must be
// positive.
int64_t windowCount(int64_t samples, int windowSamples, int step)
{
    if (samples < windowSamples)
        return 1;
    const int64_t rest = samples - windowSamples;
    return rest / step + 1 + (rest % step >= 1 ? 1 : 0);
}

// The span runs from the start of the first window to the end of the last, in seconds. Four
// windows of 10 s, 1 s apart, span 13 s; at 0.016875 s per frame that is 770.37, rounded to 770,
// plus 1 gives 771 frames.
int64_t globalFrameCount(int64_t windows, const DiarizerGeometry& g, int step)
{
    const double span = double(g.windowSamples) / kRate + double(windows - 1) * step / kRate;
    return int64_t(roundHalfEven(span / g.frameStep)) + 1;
}

// Worked out from the window index each time rather than by adding a rounded step, so rounding
// errors don't pile up. With a 1 s step and 0.016875 s frames, windows 1, 2 and 3 start at frames
// 59, 119 and 178, while three steps of 59 would reach just 177. frameCounts and reconstruct must
// both use this mapping, or votes and counts would fall on different frames.
int64_t windowStartFrame(int64_t window, const DiarizerGeometry& g, int step)
{
    return int64_t(roundHalfEven(double(window) * (double(step) / kRate) / g.frameStep));
}

// The time of a frame is its centre: frame 0 of a 0.0619375 s frame lies at about 0.031 s, not at
// 0.
double frameTime(int64_t frame, const DiarizerGeometry& g)
{
    return double(frame) * g.frameStep + g.frameDuration / 2;
}

// Averages the number of active local speakers over the windows that cover a frame. Local
// numbering differs between windows, but a head count needs no matching, so this can run before
// clustering. Counts of 1, 1 and 2 average 1.33 and give 1; 1 and 2 give 1.5 and so 2; 0 and 1
// give 0.5 and so 0.
std::vector<uint8_t> frameCounts(const std::vector<std::vector<uint8_t>>& activations, int L, const DiarizerGeometry& g,
                                 int step)
{
    const int64_t frames = globalFrameCount(int64_t(activations.size()), g, step);
    std::vector<double> sum(size_t(frames), 0.0);
    std::vector<int> covered(size_t(frames), 0);
    for (size_t i = 0; i < activations.size(); ++i) {
        const int64_t start = windowStartFrame(int64_t(i), g, step);
        for (int f = 0; f < g.framesPerWindow; ++f) {
            const int64_t k = start + f;
            // Start frames and the grid length are rounded separately, so a window's frames are
            // checked against the grid before they are written.
            if (k < 0 || k >= frames)
                continue;
            int active = 0;
            for (int l = 0; l < L; ++l)
                active += activations[i][size_t(f) * size_t(L) + size_t(l)];
            sum[size_t(k)] += active;
            ++covered[size_t(k)];
        }
    }
    std::vector<uint8_t> counts(size_t(frames), 0);
    // A frame that no window covers stays at 0, which also avoids dividing by zero. The clamp
    // keeps the narrowing to a byte in range.
    for (size_t k = 0; k < counts.size(); ++k)
        if (covered[k])
            counts[k] = uint8_t(std::clamp(roundHalfEven(sum[k] / covered[k]), 0.0, 255.0));
    return counts;
}

// Regions are where at least one speaker is counted, whoever it is, so the speaker field is just
// 0.
std::vector<SpeakerTurn> speechRegions(const std::vector<uint8_t>& counts, const DiarizerGeometry& g, double minGap)
{
    std::vector<SpeakerTurn> regions;
    const int64_t n = int64_t(counts.size());
    int64_t a = -1;
    // Runs one step past the last frame. That extra step counts as silence and closes a region
    // still open at the end.
    for (int64_t k = 0; k <= n; ++k) {
        const bool speech = k < n && counts[size_t(k)] > 0;
        if (speech && a < 0)
            a = k;
        if (!speech && a >= 0) {
            const double start = frameTime(a, g), end = frameTime(k, g);
            // A region ends at the first silent frame. If speech stops at frame 10 and resumes at
            // 20 with 0.016875 s frames, the gap is 0.16875 s, and it is bridged when minGap is
            // larger. A minGap of 0 bridges nothing.
            if (!regions.empty() && start - regions.back().end < minGap)
                regions.back().end = end;
            else
                regions.push_back({start, end, 0});
            a = -1;
        }
    }
    return regions;
}

// Windows vote for the speakers their local ones were matched to, the counts decide how many
// speakers each frame gets, and runs of active frames become turns. No score threshold is
// involved. The activations, labels and counts must come from the same windows and step.
std::vector<SpeakerTurn> reconstruct(const std::vector<std::vector<uint8_t>>& activations, int L,
                                     const std::vector<std::vector<int>>& hard, const std::vector<uint8_t>& counts,
                                     const DiarizerGeometry& g, int step, double minGap)
{
    // One more than the highest label. Local speakers marked -2 give -1 here, so they don't raise
    // it, and they match no k in the voting loop.
    int C = 0;
    for (const auto& w : hard)
        for (int k : w)
            C = std::max(C, k + 1);
    int highestCount = 0;
    for (uint8_t c : counts)
        highestCount = std::max(highestCount, int(c));
    // A frame may count more speakers than there are clusters, so there are at least as many
    // columns as the highest count. The extra columns score 0, yet a frame that needs them still
    // switches them on, and they come out as speakers of their own.
    const int columns = std::max(C, highestCount);
    const int64_t frames = int64_t(counts.size());
    if (columns == 0 || frames == 0)
        return {};
    std::vector<double> score(size_t(frames) * size_t(columns), 0.0);
    for (size_t i = 0; i < activations.size() && i < hard.size(); ++i) {
        const int64_t start = windowStartFrame(int64_t(i), g, step);
        for (int k = 0; k < C; ++k) {
            std::vector<int> locals;
            for (int l = 0; l < L && size_t(l) < hard[i].size(); ++l)
                if (hard[i][size_t(l)] == k)
                    locals.push_back(l);
            if (locals.empty())
                continue;
            for (int f = 0; f < g.framesPerWindow; ++f) {
                const int64_t gf = start + f;
                if (gf < 0 || gf >= frames)
                    continue;
                // Two local speakers of a window may carry the same label. Taking the maximum
                // instead of the sum keeps a window's vote for a speaker at 1 or less per frame.
                uint8_t best = 0;
                for (int l : locals)
                    best = std::max(best, activations[i][size_t(f) * size_t(L) + size_t(l)]);
                score[size_t(gf) * size_t(columns) + size_t(k)] += best;
            }
        }
    }
    std::vector<uint8_t> active(score.size(), 0);
    std::vector<int> order(static_cast<size_t>(columns));
    for (int64_t k = 0; k < frames; ++k) {
        const int c = std::min<int>(counts[size_t(k)], columns);
        if (c <= 0)
            continue;
        for (int j = 0; j < columns; ++j)
            order[size_t(j)] = j;
        const double* row = score.data() + size_t(k) * size_t(columns);
        // Stable, so equal scores favour the lower column and the result is repeatable. Scores {2,
        // 5, 5} with a count of 1 pick column 1, and with a count of 2 columns 1 and 2.
        std::stable_sort(order.begin(), order.end(), [row](int a, int b) { return row[a] > row[b]; });
        for (int j = 0; j < c; ++j)
            active[size_t(k) * size_t(columns) + size_t(order[size_t(j)])] = 1;
    }
    std::vector<SpeakerTurn> turns;
    for (int col = 0; col < columns; ++col) {
        // An index rather than a pointer, because push_back may move the turns. It starts empty
        // for each column, so a speaker's first turn can't be joined to the last turn of the
        // column before.
        std::optional<size_t> last;  // this column's previous turn
        int64_t a = -1;
        for (int64_t k = 0; k <= frames; ++k) {
            const bool on = k < frames && active[size_t(k) * size_t(columns) + size_t(col)];
            if (on && a < 0)
                a = k;
            if (!on && a >= 0) {
                const double start = frameTime(a, g);
                // A turn still open after the last frame ends at that frame's centre, as no later
                // frame exists on the grid.
                const double end = k < frames ? frameTime(k, g) : frameTime(frames - 1, g);
                if (last && start - turns[*last].end < minGap) {
                    turns[*last].end = std::max(turns[*last].end, end);
                } else {
                    turns.push_back({start, end, col});
                    last = turns.size() - 1;
                }
                a = -1;
            }
        }
    }
    // Turns were built column by column, so they are put in time order before renumbering. Equal
    // starts keep their column order.
    std::stable_sort(turns.begin(), turns.end(), [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });
    // Speakers are numbered by first appearance: columns 3, 0, 3 in time order become 0, 1, 0. The
    // map's size before the insertion is the next free number, so the numbers have no holes.
    std::map<int, int> renumber;
    for (auto& t : turns) {
        auto it = renumber.find(t.speaker);
        if (it == renumber.end())
            it = renumber.emplace(t.speaker, int(renumber.size())).first;
        t.speaker = it->second;
    }
    return turns;
}

}  // namespace diarization

// Times have two decimals and speakers count from 1 in the text: a turn from 1.5 to 3.25 of
// speaker 0 reads [1.50-3.25 S1].
QString speakerTurnText(const SpeakerTurn& t)
{
    return QLatin1Char('[') + QString::number(t.start, 'f', 2) + QLatin1Char('-') + QString::number(t.end, 'f', 2)
           + QStringLiteral(" S") + QString::number(t.speaker + 1) + QLatin1Char(']');
}

// Hands back a diariser only after both models have run once and agreed with the settings, so a
// mismatched pack fails here rather than partway through a track.
std::unique_ptr<Diarizer> Diarizer::open(const VqDiarModelFiles& files, int threads, bool coreML)
{
    std::unique_ptr<Diarizer> d(new Diarizer);
    // The settings first: a bad settings file opens no model.
    d->config_ = DiarizerConfig::parse(readEngineText(files.settings));
    // Sessions close with d on any failure below, the segmentation first.
    d->segmentation_ = OrtSession::open(files.segmentation, {threads, {"k4", "k5", "k6", "k7"}, false});
    try {
        // The coreML choice reaches this session alone; the segmentation is opened with false in
        // that place.
        d->embedding_ = OrtSession::open(files.embedding, {threads, {}, coreML});
        auto& g = d->geometry_;
        const OrtSession& seg = *d->segmentation_;
        // The fallbacks serve a model without these metadata entries: 160000 samples are 10 s at
        // 16000 per second, covered by 589 frames 0.016875 s apart.
        g.windowSamples = metadataInt(seg, QStringLiteral("k4"), 160000, 1, kMaxWindowSamples);
        g.framesPerWindow = metadataInt(seg, QStringLiteral("k5"), 589, 1, kMaxFrames);
        // A frame step under 1 ms would make the frame grid of a long track absurdly large.
        g.frameDuration = metadataDouble(seg, QStringLiteral("k6"), 0.0619375, 0, 60);
        g.frameStep = metadataDouble(seg, QStringLiteral("k7"), 0.016875, 1e-3, 60);
        // windowCount divides by the step. A window of 4 samples with a ratio of 0.1 gives 0.4,
        // which rounds to 0, so the pair can fail although each value is in range.
        if (diarization::windowStep(g.windowSamples, d->config_.stepRatio) < 1)
            throw RangeError(QStringLiteral("window step of 0 samples"));
        // Inputs are used by position, not by name: the embedding model takes the waveform first
        // and the frame mask second.
        if (seg.inputNames().isEmpty() || d->embedding_->inputNames().size() < 2)
            throw OrtException(QStringLiteral("예상과 다른 segmentation/embedding 입력"));

        // One zero window through each model: the class count against c14
        // and the embedding size against c8.
        const std::vector<float> window(size_t(g.windowSamples), 0.0f);
        OrtOutputs so = d->segmentation_->run({{seg.inputNames()[0], OrtTensor::f32(window, {1, 1, g.windowSamples})}});
        if (so.empty() || so[0].second.shape.size() != 3)
            throw RangeError(QStringLiteral("segmentation output is not [batch, frames, classes]"));
        const int64_t classes = so[0].second.shape[2];
        if (classes != int64_t(d->config_.classes.size()))
            throw RangeError(QStringLiteral("segmentation model gives ") + QString::number(classes) + QStringLiteral(" classes, c14 has ")
                             + QString::number(d->config_.classes.size()) + QStringLiteral(" rows"));
        const QStringList& in = d->embedding_->inputNames();
        // The mask has one weight per segmentation frame, here all ones so that the silent window
        // is not also fully masked out.
        OrtOutputs eo = d->embedding_->run({{in[0], OrtTensor::f32(window, {1, 1, g.windowSamples})},
                                            {in[1], OrtTensor::f32(std::vector<float>(size_t(g.framesPerWindow), 1.0f),
                                                                   {1, g.framesPerWindow})}});
        if (eo.empty() || eo[0].second.shape.size() != 2)
            throw RangeError(QStringLiteral("embedding output is not [batch, dimensions]"));
        // Kept because run cuts the flat output of a batch into rows of this length.
        d->embeddingDim_ = int(eo[0].second.shape[1]);
        if (d->embeddingDim_ != int(d->config_.clustering.mean1.size()))
            throw RangeError(QStringLiteral("embedding size ") + QString::number(d->embeddingDim_) + QStringLiteral(" != c8 size ")
                             + QString::number(d->config_.clustering.mean1.size()));
    } catch (...) {
        if (d->segmentation_)
            d->segmentation_->close();
        throw;
    }
    return d;
}

Diarizer::~Diarizer() = default;

void Diarizer::close()
{
    if (segmentation_)
        segmentation_->close();
    if (embedding_)
        embedding_->close();
}

// Window n starts at sample n * step. The batch begins as zeros, so whatever lies past the end of
// the track remains silence: with 200000 samples, window 3 at 48000 gets 152000 samples and 8000
// zeros. A window that starts beyond the end is all zeros.
std::vector<float> Diarizer::windowBatch(const std::vector<float>& samples, int64_t first, int64_t count, int step) const
{
    const int64_t W = geometry_.windowSamples;
    const int64_t N = int64_t(samples.size());
    std::vector<float> batch(size_t(count * W), 0.0f);
    for (int64_t b = 0; b < count; ++b) {
        const int64_t from = (first + b) * step;
        const int64_t to = std::min(N, from + W);
        if (from < to)
            std::copy(samples.begin() + from, samples.begin() + to, batch.begin() + b * W);
    }
    return batch;
}

// Both callbacks may be empty. speech gets the regions before the embeddings are computed, so a
// caller can use them early; the speakers are known only from the return value. Without speech the
// result is empty.
std::vector<SpeakerTurn> Diarizer::run(const std::vector<float>& samples, const Progress& progress, const Speech& speech)
{
    if (!segmentation_ || !segmentation_->isOpen() || !embedding_ || !embedding_->isOpen())
        throw OrtException(QStringLiteral("session closed"));
    const DiarizerGeometry& g = geometry_;
    const int W = g.windowSamples;
    const int F = g.framesPerWindow;
    const int L = config_.localSpeakers();
    const int step = diarization::windowStep(W, config_.stepRatio);
    const int64_t windows = diarization::windowCount(int64_t(samples.size()), W, step);

    // 1. Segmentation, in batches.
    std::vector<std::vector<uint8_t>> activations;
    activations.reserve(size_t(windows));
    const QString segInput = segmentation_->inputNames()[0];
    for (int64_t first = 0; first < windows; first += kBatch) {
        const int64_t count = std::min<int64_t>(kBatch, windows - first);
        OrtOutputs out = segmentation_->run({{segInput, OrtTensor::f32(windowBatch(samples, first, count, step), {count, 1, W})}});
        if (out.empty() || out[0].second.shape.size() != 3)
            throw RangeError(QStringLiteral("segmentation output is not [batch, frames, classes]"));
        const auto& shape = out[0].second.shape;
        // The frame count so far came from metadata. Masks, activations and the grid are all
        // indexed by F, so the model's real output has to match it.
        if (shape[1] != F)
            throw RangeError(QStringLiteral("frames ") + QString::number(shape[1]) + QStringLiteral(" != ") + QString::number(F));
        const int64_t classes = shape[2];
        if (shape[0] != count || classes != int64_t(config_.classes.size()))
            throw RangeError(QStringLiteral("segmentation output shape does not match the batch or c14"));
        const std::vector<float>& scores = out[0].second.floats();
        // The rows below are reached by pointer arithmetic, so the buffer must hold exactly what
        // the shape promises.
        if (int64_t(scores.size()) != count * F * classes)
            throw RangeError(QStringLiteral("segmentation output size does not match its shape"));
        for (int64_t b = 0; b < count; ++b) {
            std::vector<uint8_t> act(size_t(F) * size_t(L), 0);
            for (int f = 0; f < F; ++f) {
                const float* row = scores.data() + (b * F + f) * classes;
                // The highest score wins and a tie keeps the lower class. Scores are only compared
                // with each other, so their scale does not matter.
                int64_t best = 0;
                for (int64_t c = 1; c < classes; ++c)
                    if (row[c] > row[best])
                        best = c;
                const auto& speakers = config_.classes[size_t(best)];
                std::copy(speakers.begin(), speakers.end(), act.begin() + size_t(f) * size_t(L));
            }
            // Windows are appended in order, so the position in activations is the window index
            // that the grid functions rely on.
            activations.push_back(std::move(act));
        }
        // Segmentation takes progress from 0 to 0.3, the embeddings carry it to 0.95, and the end
        // of the run reports 1.
        if (progress)
            progress(0.3 * double(first + count) / double(windows));
    }

    // 2-4. Frame counts and the speech regions, handed over at once.
    const std::vector<uint8_t> counts = diarization::frameCounts(activations, L, g, step);
    const std::vector<SpeakerTurn> regions = diarization::speechRegions(counts, g, config_.minGap);
    if (speech)
        speech(regions);
    // Tests the averaged counts, not the activations: a frame active in one of two windows
    // averages 0.5 and counts as 0, so single windows may hold activity even here.
    if (std::all_of(counts.begin(), counts.end(), [](uint8_t c) { return c == 0; }))
        return {};

    // 5. Embeddings of every (window, local speaker) that speaks.
    struct Item {
        int64_t window;
        int local;
        std::vector<float> mask;
    };
    std::vector<Item> items;
    // 400 samples expressed in frames, rounded up: 589 * 400 / 160000 is 1.47, so 2. The test
    // below is strict, so 3 solo frames are then needed.
    const int least = int(std::ceil(double(F) * 400.0 / W));
    for (int64_t i = 0; i < windows; ++i) {
        const auto& act = activations[size_t(i)];
        for (int l = 0; l < L; ++l) {
            std::vector<float> mask(static_cast<size_t>(F)), clean(static_cast<size_t>(F));
            int cleanCount = 0, maskCount = 0;
            for (int f = 0; f < F; ++f) {
                const uint8_t* row = act.data() + size_t(f) * size_t(L);
                int others = 0;
                for (int k = 0; k < L; ++k)
                    others += row[k];
                mask[size_t(f)] = row[l];
                // The sum includes this speaker, so below 2 means that nobody else talks in the
                // frame.
                clean[size_t(f)] = (row[l] && others < 2) ? 1.0f : 0.0f;
                maskCount += row[l];
                cleanCount += clean[size_t(f)] > 0 ? 1 : 0;
            }
            // Solo frames keep other voices out of the embedding. With too few of them the full
            // mask is used, overlap included, so a speaker who is mostly talked over still gets an
            // embedding. As least is at least 1, the skip below is reached just by speakers who
            // are silent in the window.
            const bool useClean = config_.exclusiveEmbeddings && cleanCount > least;
            if ((useClean ? cleanCount : maskCount) == 0)
                continue;
            items.push_back({i, l, useClean ? std::move(clean) : std::move(mask)});
        }
    }
    // Starts with no value everywhere. Silent speakers keep that state, and clusterSpeakers takes
    // it to mean no embedding.
    std::vector<std::vector<std::optional<std::vector<float>>>> embeddings(
        static_cast<size_t>(windows), std::vector<std::optional<std::vector<float>>>(static_cast<size_t>(L)));
    const QStringList& in = embedding_->inputNames();
    for (size_t first = 0; first < items.size(); first += kBatch) {
        const size_t count = std::min<size_t>(kBatch, items.size() - first);
        std::vector<float> wave(count * size_t(W), 0.0f);
        std::vector<float> masks;
        masks.reserve(count * size_t(F));
        for (size_t b = 0; b < count; ++b) {
            const Item& it = items[first + b];
            // Cut by the same function as for segmentation, so the mask lines up with the audio,
            // end padding included. A window with several speakers is repeated, once per mask.
            const std::vector<float> one = windowBatch(samples, it.window, 1, step);
            std::copy(one.begin(), one.end(), wave.begin() + int64_t(b) * W);
            masks.insert(masks.end(), it.mask.begin(), it.mask.end());
        }
        OrtOutputs out = embedding_->run({{in[0], OrtTensor::f32(std::move(wave), {int64_t(count), 1, W})},
                                          {in[1], OrtTensor::f32(std::move(masks), {int64_t(count), F})}});
        if (out.empty() || out[0].second.shape.size() != 2 || out[0].second.shape[0] != int64_t(count)
            || out[0].second.shape[1] != embeddingDim_)
            throw RangeError(QStringLiteral("embedding output shape does not match the batch or c8"));
        const std::vector<float>& rows = out[0].second.floats();
        if (rows.size() != count * size_t(embeddingDim_))
            throw RangeError(QStringLiteral("embedding output size does not match its shape"));
        for (size_t b = 0; b < count; ++b) {
            std::vector<float> e(rows.begin() + int64_t(b) * embeddingDim_, rows.begin() + int64_t(b + 1) * embeddingDim_);
            // A single NaN would spread through any sum or distance it enters, so the whole row is
            // dropped and the speaker is treated as having no embedding.
            if (std::any_of(e.begin(), e.end(), [](float x) { return std::isnan(x); }))
                continue;
            embeddings[size_t(items[first + b].window)][size_t(items[first + b].local)] = std::move(e);
        }
        if (progress)
            progress(0.3 + 0.65 * double(first + count) / double(items.size()));
    }

    // 6-7. Clustering and the turns.
    const auto hard = clusterSpeakers(activations, F, L, embeddings, config_.clustering);
    auto turns = diarization::reconstruct(activations, L, hard, counts, g, step, config_.minGap);
    if (progress)
        progress(1.0);
    return turns;
}

}  // namespace orv
