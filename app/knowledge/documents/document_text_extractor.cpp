/*
 * Turns a file into plain text, with a page count for PDFs, slides and sheets. The extension picks
 * the route: PDF pages are requested over the method channel, while all other formats are read and
 * parsed on a worker thread. Office files are opened as ZIP archives with a limit on the total
 * inflated size, and their XML members become small trees from which text runs or cells are
 * collected. Failures in the worker are thrown as private types, turned into a message before they
 * leave the thread, and thrown again by extract as ParseException.
 */
#include "app/knowledge/documents/document_text_extractor.h"

#include "app/core/method_channel.h"
#include "app/core/text_lists.h"
#include "app/knowledge/knowledge_channel.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <zip.h>

namespace orv {

namespace {

// Separates pages, slides and sheets in the joined text. Empty pages are kept, so three pages with
// a blank second one give "a\f\fc" and the position still tells the page.
const QString kFormFeed = QStringLiteral("\f");
const QString kEncodingMessage = QStringLiteral("인코딩을 인식할 수 없습니다 (UTF-8 텍스트만 지원)");

// The needed members would inflate past the budget.
struct ArchiveBudgetExceeded {};
// The file itself could not be read.
struct FileUnreadable {};
// A broken ZIP, bad XML, a missing member: the generic structure message.
struct BrokenStructure {};

// --- a small element tree over QXmlStreamReader ------------------------------

struct XNode {
    // Text is a child node of its own rather than a field of its element, so text and elements
    // mixed under one parent keep their order.
    bool isText = false;
    QString text;       // for text nodes
    QString name;       // qualified name, as written
    QString localName;  // after the prefix
    QXmlStreamAttributes attributes;
    std::vector<std::unique_ptr<XNode>> children;
};

QString strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        throw BrokenStructure{};
    return text;
}

// Office members carry no document type: one is refused outright, so no
// entity, internal or external, is ever expanded.
std::unique_ptr<XNode> parseXml(const QByteArray& bytes)
{
    const QString text = strictUtf8(bytes);
    // The reader gets text that is already decoded, so an encoding named in the XML declaration
    // has no effect; members must be UTF-8.
    QXmlStreamReader reader(text);
    auto root = std::make_unique<XNode>();
    // The nameless root stays at the bottom, so back() is valid even for text outside the document
    // element. The pointers do not own; each node belongs to its parent's children, and being on
    // the heap it stays put when that vector grows.
    std::vector<XNode*> stack{root.get()};
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // Predefined entities such as &amp; do not end up here; the reader resolves them and
            // delivers them as Characters.
            throw BrokenStructure{};
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<XNode>();
            node->name = reader.qualifiedName().toString();
            node->localName = reader.name().toString();
            node->attributes = reader.attributes();
            XNode* raw = node.get();
            stack.back()->children.push_back(std::move(node));
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // Pops only what a StartElement pushed, because the reader reports an unmatched end
            // tag as an error and not as this token.
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters: {
            auto node = std::make_unique<XNode>();
            node->isText = true;
            node->text = reader.text().toString();
            stack.back()->children.push_back(std::move(node));
            break;
        }
        default:
            break;
        }
    }
    // The loop also ends on an error, since atEnd is true then. Without this check a truncated
    // member would pass as a shorter document.
    if (reader.hasError())
        throw BrokenStructure{};
    // Hands out the document element alone; the holder and any text around it are dropped.
    for (auto& c : root->children)
        if (!c->isText)
            return std::move(c);
    throw BrokenStructure{};
}

void appendInnerText(const XNode& node, QString& out)
{
    for (const auto& c : node.children) {
        if (c->isText)
            out += c->text;
        else
            appendInnerText(*c, out);
    }
}

QString innerText(const XNode& node)
{
    QString out;
    appendInnerText(node, out);
    return out;
}

// Walks the tree in document order and compares names without their prefix, so w:t in Word and a:t
// in slides both match. Only text inside a "t" element counts, which keeps indentation between
// tags out of the result.
void collectRunText(const XNode& element, QString& buffer)
{
    for (const auto& c : element.children) {
        if (c->isText)
            continue;
        const QString& local = c->localName;
        if (local == u"t") {
            const QString t = innerText(*c);
            if (!t.isEmpty())
                buffer += t;
        } else if (local == u"tab") {
            buffer += u'\t';
        } else if (local == u"br" || local == u"cr") {
            buffer += u'\n';
        } else if (local == u"p") {
            // The break comes after the paragraph's content, so an empty paragraph still leaves
            // one newline. cleanUpRuns later limits how many may follow each other.
            collectRunText(*c, buffer);
            buffer += u'\n';
        } else {
            collectRunText(*c, buffer);
        }
    }
}

QString cleanUpRuns(const QString& buffer)
{
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    QStringList lines = buffer.split(u'\n');
    // Trailing blanks go first so that lines holding only spaces become empty and count as breaks:
    // "a\n \n \nb" turns into "a\n\n\nb" and then "a\n\nb".
    for (QString& line : lines)
        line.remove(trailing);
    QString text = lines.join(u'\n');
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

QString runTextOf(const QByteArray& member)
{
    const auto holder = parseXml(member);
    QString buffer;
    collectRunText(*holder, buffer);
    return cleanUpRuns(buffer);
}

// Members "prefix<number>.xml", ordered by the number.
QStringList numberedMembers(const OfficeArchive& archive, const QRegularExpression& pattern)
{
    std::vector<std::pair<qint64, QString>> found;
    for (const QString& name : archive.names()) {
        const auto m = pattern.match(name);
        if (m.hasMatch())
            found.emplace_back(m.captured(1).toLongLong(), name);
    }
    // Sorting by number puts slide2 before slide10, which sorting by name would reverse. Equal
    // numbers, as in slide1 and slide01, keep their archive order. A number too large for 64 bits
    // reads as 0 and comes first.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [n, name] : found)
        out << name;
    return out;
}

// Visits matches at every depth in document order, including matches inside other matches. It
// compares the qualified name as written, so "x:row" is not "row", unlike the prefix-blind match
// in collectRunText.
void forEachNamed(const XNode& node, const QString& name, const std::function<void(const XNode&)>& visit)
{
    for (const auto& c : node.children) {
        if (c->isText)
            continue;
        if (c->name == name)
            visit(*c);
        forEachNamed(*c, name, visit);
    }
}

// Looks at direct children only. The pointer belongs to the tree and is valid only as long as the
// tree is.
const XNode* firstChildNamed(const XNode& node, const QString& name)
{
    for (const auto& c : node.children)
        if (!c->isText && c->name == name)
            return c.get();
    return nullptr;
}

bool isOle(const QByteArray& bytes)
{
    return bytes.size() >= 4 && bytes.startsWith(QByteArray::fromHex("D0CF11E0"));
}

}  // namespace

// --- formats and plain text ----------------------------------------------------

QString documentFormatOf(const QString& path)
{
    const QString name = fileNameOf(path);
    // Only the last dot counts, so "a.b.PDF" is a pdf. A missing dot gives -1 and a leading dot 0;
    // both mean no extension, so a file named ".pdf" has no format.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    // The values are the names the extraction code branches on, which is why "markdown" shares
    // "md". An unknown extension gives an empty string, which extract refuses.
    static const QHash<QString, QString> formats = {
        {QStringLiteral("pdf"), QStringLiteral("pdf")},   {QStringLiteral("md"), QStringLiteral("md")},
        {QStringLiteral("markdown"), QStringLiteral("md")}, {QStringLiteral("txt"), QStringLiteral("txt")},
        {QStringLiteral("docx"), QStringLiteral("docx")}, {QStringLiteral("pptx"), QStringLiteral("pptx")},
        {QStringLiteral("xlsx"), QStringLiteral("xlsx")},
    };
    return formats.value(name.mid(dot + 1).toLower());
}

QString normalizeExtractedText(const QString& input)
{
    // The second syllable is only looked at, not consumed, so it can start the next match:
    // "가\n나\n다" becomes "가나다" in one pass.
    static const QRegularExpression hangulBreak(QStringLiteral("([가-힣])\\n(?=[가-힣])"));
    static const QRegularExpression singleBreak(QStringLiteral("(?<!\\n)\\n(?!\\n)"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]{2,}"));
    QString text = input;
    // CRLF pairs must go first. Replacing each CR alone would turn "a\r\nb" into "a\n\nb", a
    // paragraph break that the later steps would keep.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(hangulBreak, QStringLiteral("\\1"));
    // Runs after the Hangul rule, which would otherwise find spaces where it expects breaks.
    // Breaks next to another break are left alone: "a\nb\n\nc" becomes "a b\n\nc".
    text.replace(singleBreak, QStringLiteral(" "));
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    text.replace(blanks, QStringLiteral(" "));
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        qsizetype b = 0;
        qsizetype e = line.size();
        // U+FEFF is not a space to QChar::isSpace, so it is named here to be trimmed as well.
        auto space = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
        while (b < e && space(line[b]))
            ++b;
        while (e > b && space(line[e - 1]))
            --e;
        line = line.mid(b, e - b);
    }
    return lines.join(u'\n').trimmed();
}

QString decodeTextFile(const QByteArray& bytes)
{
    // Only a byte order mark selects UTF-16; everything without one is read as UTF-8.
    if (bytes.size() >= 2) {
        const auto b0 = quint8(bytes[0]);
        const auto b1 = quint8(bytes[1]);
        const bool le = b0 == 0xFF && b1 == 0xFE;
        const bool be = b0 == 0xFE && b1 == 0xFF;
        if (le || be) {
            // UTF-16 units take two bytes each, so an odd length means a cut or damaged file.
            if (bytes.size() % 2 != 0)
                throw ParseException(kEncodingMessage);
            QString text;
            text.reserve((bytes.size() - 2) / 2);
            // Starts behind the mark. In little-endian order the bytes 00 AC give lo 0x00 and hi
            // 0xAC, so the unit is 0xAC00, "가". Surrogate pairs pass through as two units.
            for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
                const auto lo = quint8(bytes[le ? i : i + 1]);
                const auto hi = quint8(bytes[le ? i + 1 : i]);
                text += QChar(char16_t((hi << 8) | lo));
            }
            return text;
        }
    }
    QByteArray rest = bytes;
    if (rest.size() >= 3 && rest.startsWith("\xEF\xBB\xBF"))
        rest.remove(0, 3);
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decode(rest);
    if (decode.hasError())
        throw ParseException(kEncodingMessage);
    return text;
}

// --- the archive -----------------------------------------------------------------

OfficeArchive::OfficeArchive(const QByteArray& bytes) : bytes_(bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so bytes_ must stay alive and unchanged until
    // zip_ is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw BrokenStructure{};
    }
    zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!zip_) {
        // libzip takes over the source only when opening succeeds. The destructor does not run
        // after a throwing constructor, so the source has to be freed here.
        zip_source_free(source);
        throw BrokenStructure{};
    }
}

OfficeArchive::~OfficeArchive()
{
    // Discard closes the archive without attempting to write anything back.
    if (zip_)
        zip_discard(zip_);
}

QStringList OfficeArchive::names() const
{
    QStringList out;
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(zip_, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            out << QString::fromUtf8(name);
    return out;
}

bool OfficeArchive::contains(const QString& name) const
{
    return zip_name_locate(zip_, name.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

qint64 OfficeArchive::declaredSize(const QString& name) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    // The size can be used only when its flag is set. Without it the budget could not be checked
    // before inflating, so the member is refused.
    if (zip_stat(zip_, name.toUtf8().constData(), ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw BrokenStructure{};
    return qint64(st.size);
}

void OfficeArchive::checkBudget(const QStringList& members) const
{
    // Adds declared sizes to what was already inflated, so a set of members that is too large is
    // refused before the first one is read. With a budget of 100, 60 used and members of 30 and
    // 20, the sum goes 60, 90, 110 and the second member throws.
    qint64 sum = inflated_;
    for (const QString& m : members) {
        sum += declaredSize(m);
        if (sum > kArchiveBudget)
            throw ArchiveBudgetExceeded{};
    }
}

QByteArray OfficeArchive::read(const QString& name)
{
    const qint64 declared = declaredSize(name);
    // Checked again per member, because read does not rely on checkBudget having been called.
    if (inflated_ + declared > kArchiveBudget)
        throw ArchiveBudgetExceeded{};
    zip_file_t* file = zip_fopen(zip_, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (!file)
        throw BrokenStructure{};
    // One byte more than declared: a member that inflates past its declared
    // size is refused without inflating the rest.
    QByteArray out;
    out.resize(declared + 1);
    qint64 got = 0;
    bool failed = false;
    // One zip_fread may deliver less than was asked, so reading goes on until the end or the extra
    // byte. With 10 bytes declared, 11 are requested; ending with 8 or 11 is refused below.
    while (got < declared + 1) {
        const zip_int64_t n = zip_fread(file, out.data() + got, zip_uint64_t(declared + 1 - got));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    // Closed before the check that may throw, so the handle is released on both paths.
    zip_fclose(file);
    if (failed || got != declared)
        throw BrokenStructure{};
    // The total spans the archive's lifetime, so reading the same member twice counts twice.
    inflated_ += got;
    if (inflated_ > kArchiveBudget)
        throw ArchiveBudgetExceeded{};
    out.resize(got);
    return out;
}

// --- Office formats ------------------------------------------------------------------

QString extractDocxBody(OfficeArchive& archive)
{
    const QString member = QStringLiteral("word/document.xml");
    if (!archive.contains(member))
        throw BrokenStructure{};
    archive.checkBudget({member});
    return runTextOf(archive.read(member));
}

QStringList extractPptxSlides(OfficeArchive& archive)
{
    static const QRegularExpression slide(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
    const QStringList slides = numberedMembers(archive, slide);
    if (slides.isEmpty())
        throw BrokenStructure{};
    archive.checkBudget(slides);
    QStringList out;
    // A slide without text still adds an empty string, so the list length is the slide count.
    for (const QString& s : slides)
        out << runTextOf(archive.read(s));
    return out;
}

QStringList extractXlsxSheets(OfficeArchive& archive)
{
    static const QRegularExpression sheet(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
    const QStringList sheets = numberedMembers(archive, sheet);
    if (sheets.isEmpty())
        throw BrokenStructure{};
    const QString sharedMember = QStringLiteral("xl/sharedStrings.xml");
    // A workbook may have no shared strings, so their absence is not an error; cells with inline
    // text or numbers are still read.
    const bool hasShared = archive.contains(sharedMember);
    QStringList needed = sheets;
    if (hasShared)
        needed << sharedMember;
    archive.checkBudget(needed);

    QStringList shared;
    if (hasShared) {
        const auto holder = parseXml(archive.read(sharedMember));
        // Each entry is added even when empty, because cells refer to entries by position.
        forEachNamed(*holder, QStringLiteral("si"), [&shared](const XNode& si) {
            QString s;
            // Takes text directly under "si" and text in its rich-text runs. Collecting all inner
            // text would also pull in phonetic hints, which sit in other children.
            for (const auto& c : si.children) {
                if (c->isText)
                    continue;
                if (c->localName == u"t") {
                    s += innerText(*c);
                } else if (c->localName == u"r") {
                    for (const auto& t : c->children)
                        if (!t->isText && t->localName == u"t")
                            s += innerText(*t);
                }
            }
            shared << s;
        });
    }

    QStringList out;
    for (const QString& member : sheets) {
        const auto holder = parseXml(archive.read(member));
        QStringList lines;
        forEachNamed(*holder, QStringLiteral("row"), [&](const XNode& row) {
            QStringList values;
            for (const auto& c : row.children) {
                if (c->isText || c->name != u"c")
                    continue;
                const QString type = c->attributes.value(QStringLiteral("t")).toString();
                const XNode* v = firstChildNamed(*c, QStringLiteral("v"));
                // The cell holds an index: a value of 2 means the third shared string. A missing,
                // unreadable or out-of-range index gives an empty value, so the cells after it
                // keep their place in the line.
                if (type == u"s") {
                    QString value;
                    if (v) {
                        bool ok = false;
                        const qint64 index = innerText(*v).trimmed().toLongLong(&ok);
                        if (ok && index >= 0 && index < shared.size())
                            value = shared[index];
                    }
                    values << value;
                } else if (type == u"inlineStr") {
                    QString value;
                    // The text sits deeper here, under "is" and possibly in several runs, so every
                    // "t" below the cell is joined.
                    forEachNamed(*c, QStringLiteral("t"), [&value](const XNode& t) { value += innerText(t); });
                    values << value;
                } else {
                    // Takes the stored value without applying the cell's format, so a date appears
                    // as its serial number.
                    values << (v ? innerText(*v) : QString());
                }
            }
            // Trailing blanks are cut while inner ones stay: "a", "", "b", "" becomes "a\t\tb". A
            // row with nothing but blanks produces no line.
            while (!values.isEmpty() && values.back().isEmpty())
                values.removeLast();
            if (!values.isEmpty())
                lines << values.join(u'\t');
        });
        // Added even without lines, so the page count still equals the number of sheets.
        out << lines.join(u'\n');
    }
    return out;
}

// --- the extractor -------------------------------------------------------------------

DocumentTextExtractor::DocumentTextExtractor(KnowledgeChannel* channel) : channel_(channel) {}

ExtractionOutcome DocumentTextExtractor::extractInBackground(const QString& path, const QString& format)
{
    ExtractionOutcome outcome;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileUnreadable{};
        const QByteArray bytes = file.readAll();
        // readAll returns whatever it got before a failure, so without this check a half-read file
        // would pass as complete.
        if (file.error() != QFileDevice::NoError)
            throw FileUnreadable{};
        file.close();
        if (format == u"md" || format == u"txt") {
            outcome.text = decodeTextFile(bytes);
            return outcome;
        }
        // Password-protected and old Office files are compound files, not ZIPs. Testing before the
        // archive is opened gives the user this specific reason instead of the generic structure
        // message.
        if (isOle(bytes))
            throw ParseException(QStringLiteral("암호로 보호되었거나 이전 형식(.doc/.xls/.ppt) 문서입니다"));
        OfficeArchive archive(bytes);
        if (format == u"docx") {
            outcome.text = extractDocxBody(archive);
        } else if (format == u"pptx") {
            const QStringList slides = extractPptxSlides(archive);
            outcome.text = slides.join(kFormFeed);
            outcome.pageCount = int(slides.size());
        } else if (format == u"xlsx") {
            const QStringList sheets = extractXlsxSheets(archive);
            outcome.text = sheets.join(kFormFeed);
            outcome.pageCount = int(sheets.size());
        } else {
            throw ParseException(QStringLiteral("지원하지 않는 형식입니다"));
        }
    } catch (const ParseException& e) {
        outcome = {std::nullopt, std::nullopt, e.message()};
    } catch (const ArchiveBudgetExceeded&) {
        outcome = {std::nullopt, std::nullopt, QStringLiteral("문서의 압축 해제 크기가 너무 큽니다")};
    } catch (const FileUnreadable&) {
        outcome = {std::nullopt, std::nullopt, QStringLiteral("파일을 읽을 수 없습니다")};
    } catch (...) {
        // BrokenStructure ends up here, as does anything unexpected such as a failed allocation.
        // Like the other handlers, it replaces the whole outcome, so no partial text survives
        // beside an error.
        outcome = {std::nullopt, std::nullopt,
                   format + QStringLiteral(" 문서를 분석할 수 없습니다 (손상되었거나 지원하지 않는 구조)")};
    }
    return outcome;
}

QCoro::Task<QStringList> DocumentTextExtractor::extractPdfPages(QString path)
{
    const MethodChannel channel(KnowledgeChannel::kName, ChannelSide::App, channel_ ? channel_->messenger() : nullptr);
    Value answer;
    std::optional<QString> failure;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("extractPdfText"), Value(path));
    } catch (const MissingPluginException&) {
        failure = QStringLiteral("PDF 추출기를 쓸 수 없습니다");
    } catch (const PlatformException& e) {
        // Prefers the platform's readable message and falls back to the error code when that is
        // empty.
        failure = e.platformMessage().isEmpty() ? e.code() : e.platformMessage();
    }
    if (failure)
        throw ParseException(*failure);
    // An entry that is not a string becomes an empty page, so later pages keep their numbers. An
    // answer that is no list gives no pages, which extract then reports as a document without
    // text.
    QStringList pages;
    if (answer.is<ValueList>())
        for (const Value& page : answer.toList())
            pages << (page.is<QString>() ? page.toString() : QString());
    co_return pages;
}

QCoro::Task<ExtractedText> DocumentTextExtractor::extract(QString path)
{
    const QString format = documentFormatOf(path);
    if (format.isEmpty())
        throw ParseException(QStringLiteral("지원하지 않는 형식입니다"));
    ExtractedText out;
    if (format == u"pdf") {
        QStringList pages;
        std::optional<QString> failure;
        try {
            pages = co_await extractPdfPages(path);
        } catch (const ParseException& e) {
            failure = e.message();
        } catch (...) {
            failure = QStringLiteral("pdf 분석에 실패했습니다");
        }
        if (failure)
            throw ParseException(*failure);
        // Only PDF pages are normalized, since their line breaks come from the page layout. The
        // other formats keep the breaks their own extraction produced. It happens per page, before
        // joining, so the separators are not affected.
        for (QString& p : pages)
            p = normalizeExtractedText(p);
        out.text = pages.join(kFormFeed);
        out.pageCount = int(pages.size());
    } else {
        // The worker gets its own copies of both strings and no extractor object, so it does not
        // depend on this one staying alive.
        QFuture<ExtractionOutcome> running = QtConcurrent::run(&DocumentTextExtractor::extractInBackground, path, format);
        const ExtractionOutcome outcome = co_await running;
        if (outcome.error)
            throw ParseException(*outcome.error);
        out.text = outcome.text.value_or(QString());
        out.pageCount = outcome.pageCount;
    }
    // A scanned PDF of three pages without text joins to "\f\f". It is refused here instead of
    // being returned as three empty pages.
    QString bare = out.text;
    bare.remove(u'\f');
    if (bare.trimmed().isEmpty())
        throw ParseException(QStringLiteral("추출할 텍스트가 없습니다"));
    co_return out;
}

}  // namespace orv
