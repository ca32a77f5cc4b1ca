/*
 * Carries out the app's meeting calls: the HUD card, the global hot key, audio conversion,
 * playback, sharing and file panels. Each call enters through handle, which picks a branch by
 * method name and awaits a coroutine where the work takes time. Conversions and encodings run on
 * two separate thread pools and come back as plain results, which are turned into exceptions on
 * the awaiting side. Desktop access goes through replaceable functions in deps_, filled with
 * defaults by the constructor. Hot key presses and card actions travel the other way, through
 * deps_.callApp.
 */
#include "host/services/meeting_services.h"

#include "app/core/text_match.h"
#include "app/core/worker_promise.h"

#include "host/services/aac_encoder.h"
#include "host/services/audio_file_converter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoreApplication>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <QCoro/QCoroFuture>

#include <limits>

namespace orv::host {
namespace {

const QString kBadArgs = QStringLiteral("bad_args");

PlatformException badArgs(const char* message)
{
    return PlatformException(kBadArgs, QString::fromUtf8(message));
}

// Returns a reference to the argument itself or to the static empty map, so the caller must keep
// its value alive. The coroutines here do so by taking their arguments by value.
const Value& mapOrEmpty(const Value& v)
{
    static const Value empty = ValueMap{};
    return v.is<ValueMap>() ? v : empty;
}

// A missing key and a value of another kind both give nullopt, while an empty string is still a
// string. Callers can thus require a key or fall back with value_or.
std::optional<QString> textAt(const Value& map, const char* key)
{
    const Value& v = map[key];
    if (v.is<QString>())
        return v.toString();
    return std::nullopt;
}

// True says that the program was started, not that it succeeded. Being detached, it may outlive
// this process.
bool defaultLaunch(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Asks the desktop's file manager to show the file and waits for its answer:
// a name on the bus that never answers shows nothing.
QCoro::Task<bool> askFileManager(QString path, std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The call does not block. If no reply comes within the limit, Qt finishes it with an error,
    // so the watcher below still fires and the answer is false.
    const QDBusPendingCall pending = bus.asyncCall(call, int(limit.count()));
    Promise<bool> answered;
    // It has no parent and deletes itself in its own handler, through deleteLater because the
    // signal is still being delivered then.
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered, watcher]() mutable {
        if (watcher->isError())
            qInfo().noquote() << "[share] file manager:" << watcher->error().name();
        answered.resolve(!watcher->isError());
        watcher->deleteLater();
    });
    co_return co_await answered;
}

// Opens the folder with the desktop's opener (an argument vector). True when
// it ended well, or still runs after `wait` (it is showing the folder).
QCoro::Task<bool> openFolder(QString folder, QString opener, std::chrono::milliseconds wait)
{
    if (opener.isEmpty())
        co_return false;
    // Owned by the application and not by this coroutine, since the opener may still run after the
    // answer is given, and destroying a QProcess kills its program. The handlers below delete it
    // once it has ended or failed to start.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({folder});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    Promise<bool> done;
    QObject::connect(process, &QProcess::finished, process, [done, process](int code, QProcess::ExitStatus status) mutable {
        if (status != QProcess::NormalExit || code != 0)
            qInfo().noquote() << "[share] the opener ended with" << code;
        done.resolve(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    // A program that cannot be started emits no finished signal, so that case is answered here.
    // Other errors are left to the finished handler.
    QObject::connect(process, &QProcess::errorOccurred, process, [done, process](QProcess::ProcessError error) mutable {
        if (error != QProcess::FailedToStart)
            return;
        done.resolve(false);
        process->deleteLater();
    });
    // With the process as context, the timer is dropped if the process object is deleted first. It
    // and both handlers are set up before start(), so an early failure is not missed.
    QTimer::singleShot(wait, process, [done]() mutable { done.resolve(true); });
    process->start();
    co_return co_await done;
}

// Tries the file manager first, as it can point at the file itself; the opener gets just the
// folder. For /tmp/a/x.txt it is started with /tmp/a. The two waits add up in the worst case.
QCoro::Task<bool> revealFile(QString path, QString opener, std::chrono::milliseconds answerLimit,
                             std::chrono::milliseconds openerWait)
{
    auto asking = askFileManager(path, answerLimit);
    if (co_await asking)
        co_return true;
    auto opening = openFolder(QFileInfo(path).absolutePath(), opener, openerWait);
    co_return co_await opening;
}

// What a worker brings back: ms counts when ok is true, error when it is false.
struct JobResult {
    int64_t ms = 0;
    QString error;
    bool ok = false;
};

}  // namespace

MeetingServices::MeetingServices(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), hotKey_(new GlobalHotKey(this)),
      player_(new RecordingPlayer(this))
{
    if (!deps_.launch)
        deps_.launch = defaultLaunch;
    if (!deps_.findProgram)
        deps_.findProgram = [](const QString& p) { return QStandardPaths::findExecutable(p); };
    // Must come after findProgram has its default, because the lambda copies it now. The search
    // for xdg-open itself runs on each reveal, so an opener installed later is found.
    if (!deps_.reveal)
        deps_.reveal = [find = deps_.findProgram, answer = deps_.fileManagerAnswer,
                        wait = deps_.openerWait](const QString& path) {
            return revealFile(path, find(QStringLiteral("xdg-open")), answer, wait);
        };
    if (!deps_.panels)
        deps_.panels = std::make_shared<DesktopFilePanels>(deps_.window);
    // Serial: conversions one at a time, encodings one at a time, the two in parallel.
    fileQueue_.setMaxThreadCount(1);
    encodeQueue_.setMaxThreadCount(1);
    // The callback is looked up when the key fires, and a press without one is ignored.
    connect(hotKey_, &GlobalHotKey::fired, this, [this]() {
        if (deps_.callApp)
            deps_.callApp(QStringLiteral("onHotkey"), Value());
    });
}

MeetingServices::~MeetingServices()
{
    // The card goes first, while the rest of the object is still whole. The waits below then block
    // until the workers have finished, so destruction can take as long as a running conversion.
    hud_.reset();
    fileQueue_.waitForDone();
    encodeQueue_.waitForDone();
}

// Each name has a branch in handle; a new method must be added in both places.
const QStringList& MeetingServices::methods()
{
    static const QStringList names{
        QStringLiteral("showHud"),       QStringLiteral("hideHud"),        QStringLiteral("registerHotkey"),
        QStringLiteral("unregisterHotkey"), QStringLiteral("pickAudioFiles"), QStringLiteral("convertAudio"),
        QStringLiteral("encodeAudio"),   QStringLiteral("playerLoad"),     QStringLiteral("playerPlay"),
        QStringLiteral("playerPause"),   QStringLiteral("playerSeek"),     QStringLiteral("playerRate"),
        QStringLiteral("playerState"),   QStringLiteral("playerUnload"),   QStringLiteral("shareFile"),
        QStringLiteral("saveFilePanel"),
    };
    return names;
}

// The two references point into call, which the coroutine frame owns, so they stay valid across
// the awaits. Branches with nothing to report answer with an empty Value.
QCoro::Task<Value> MeetingServices::handle(MethodCall call)
{
    const QString& m = call.method;
    const Value& args = call.arguments;
    if (m == QLatin1String("showHud")) {
        QCoro::Task<Value> task = showHud(args);
        co_return co_await task;
    }
    if (m == QLatin1String("hideHud")) {
        // The card is hidden but kept, so the next showHud reuses it; hiding before any show does
        // nothing.
        if (hud_)
            hud_->hide();
        co_return Value();
    }
    if (m == QLatin1String("registerHotkey"))
        co_return co_await registerHotkey(args);
    if (m == QLatin1String("unregisterHotkey")) {
        hotKey_->unregisterKey();
        co_return Value();
    }
    if (m == QLatin1String("pickAudioFiles")) {
        QCoro::Task<Value> task = pickAudioFiles();
        co_return co_await task;
    }
    if (m == QLatin1String("convertAudio")) {
        QCoro::Task<Value> task = convert(args, false);
        co_return co_await task;
    }
    if (m == QLatin1String("encodeAudio")) {
        QCoro::Task<Value> task = convert(args, true);
        co_return co_await task;
    }
    if (m == QLatin1String("playerLoad")) {
        QCoro::Task<Value> task = playerLoad(args);
        co_return co_await task;
    }
    if (m == QLatin1String("playerPlay")) {
        player_->play();
        co_return Value();
    }
    if (m == QLatin1String("playerPause")) {
        player_->pause();
        co_return Value();
    }
    if (m == QLatin1String("playerSeek")) {
        // A position of another kind is ignored without an error, and the app still gets its empty
        // answer.
        if (args.is<int64_t>())
            player_->seek(args.toInt());
        co_return Value();
    }
    if (m == QLatin1String("playerRate")) {
        // Both number kinds are accepted, so 1 and 1.5 work alike.
        if (args.is<int64_t>() || args.is<double>())
            player_->setRate(args.toDouble());
        co_return Value();
    }
    if (m == QLatin1String("playerState"))
        co_return playerState();
    if (m == QLatin1String("playerUnload")) {
        player_->unload();
        co_return Value();
    }
    if (m == QLatin1String("shareFile")) {
        QCoro::Task<Value> task = shareFile(args);
        co_return co_await task;
    }
    if (m == QLatin1String("saveFilePanel")) {
        QCoro::Task<Value> task = saveFilePanel(args);
        co_return co_await task;
    }
    throw MissingPluginException(m);
}

// Takes back what is visible or reachable from the desktop. Running conversions are not stopped
// here; the destructor waits for them.
void MeetingServices::shutdown()
{
    hotKey_->unregisterKey();
    if (hud_)
        hud_->hide();
}

QCoro::Task<Value> MeetingServices::showHud(Value args)
{
    // The card is built on first use. Its callback holds a guarded pointer, as an action must not
    // reach a service that is already destroyed.
    if (!hud_) {
        QPointer<MeetingServices> self(this);
        hud_ = std::make_unique<Hud>(deps_.levels, [self](const QString& action) {
            if (self && self->deps_.callApp)
                self->deps_.callApp(QStringLiteral("onHudAction"), Value(action));
        }, deps_.window);
    }
    hud_->show(args);
    co_return Value();
}

QCoro::Task<Value> MeetingServices::registerHotkey(Value args)
{
    const Value& key = args["keyCode"];
    const Value& mods = args["modifiers"];
    // Keeps the later casts to uint32_t lossless: 4294967295 passes, while 4294967296 would wrap
    // to 0 and is refused, as are negative numbers.
    auto valid = [](const Value& v) {
        return v.is<int64_t>() && v.toInt() >= 0 && v.toInt() <= int64_t(std::numeric_limits<uint32_t>::max());
    };
    if (!args.is<ValueMap>() || !valid(key) || !valid(mods))
        throw badArgs("keyCode, modifiers required");
    // A nonzero status is already the final answer; zero means the request went through so far and
    // has to be awaited.
    int status = hotKey_->registerKey(uint32_t(key.toInt()), uint32_t(mods.toInt()));
    if (status == 0) {
        // On Wayland the desktop answers later and may ask the user first.
        status = co_await hotKey_->settledStatus(std::chrono::seconds(30));
    }
    if (status != 0)
        qWarning().noquote() << "[MeetingNative] hot key not registered:" << hotKey_->lastError();
    // A failed registration is not thrown: the app receives the nonzero status and decides what to
    // show.
    co_return Value(int64_t(status));
}

QCoro::Task<Value> MeetingServices::playerLoad(Value args)
{
    // Runs before the argument check, so a call with a bad path also leaves the player without the
    // earlier recording.
    player_->unload();
    if (!args.is<QString>())
        throw badArgs("path required");
    QCoro::Task<int64_t> load = player_->load(args.toString());
    const int64_t ms = co_await load;
    co_return Value(ms);
}

Value MeetingServices::playerState() const
{
    // One snapshot, so position and playing flag come from the same read.
    const RecordingPlayer::State s = player_->state();
    return ValueMap{{QStringLiteral("pos"), Value(s.positionMs)}, {QStringLiteral("playing"), Value(s.playing)}};
}

// The encode flag selects the pool, the codec routine and the error code; the rest of the path is
// shared.
QCoro::Task<Value> MeetingServices::convert(Value args, bool encode)
{
    const Value& map = mapOrEmpty(args);
    const std::optional<QString> input = textAt(map, "input");
    const std::optional<QString> output = textAt(map, "output");
    if (!input || !output)
        throw badArgs("input, output required");
    QThreadPool* queue = encode ? &encodeQueue_ : &fileQueue_;
    // The worker captures copies of these and nothing of this object.
    const QString in = *input, out = *output;
    QFuture<JobResult> job = QtConcurrent::run(queue, [in, out, encode]() {
        JobResult r;
        try {
            r.ms = encode ? AacEncoder::encode(in, out) : AudioFileConverter::convert(in, out);
            r.ok = true;
        } catch (const AppException& e) {
            // These messages are passed on to the app as they are.
            r.error = e.message();
        } catch (const std::exception& e) {
            // Not one of the converter's own messages: the user gets words, the log the error.
            qWarning().noquote() << "[MeetingNative]" << (encode ? "encode" : "convert") << in << ":" << e.what();
            r.error = QStringLiteral("변환에 실패했습니다");
        }
        return r;
    });
    // Suspends instead of blocking, so other calls are handled while the job runs.
    const JobResult r = co_await job;
    // Thrown here and not in the worker, which reports failure through its result. A failed
    // conversion also carries the input path as details; a failed encoding carries none.
    if (!r.ok) {
        if (encode)
            throw PlatformException(QStringLiteral("encode_failed"), r.error);
        throw PlatformException(QStringLiteral("convert_failed"), r.error, in);
    }
    co_return Value(r.ms);
}

// Builds an argument vector, so no shell quoting is needed. Subject "Notes", an empty body and
// /tmp/a.txt give --utf8 --subject Notes --attach /tmp/a.txt, followed by the recipients.
QStringList MeetingServices::mailArguments(const QString& path, const QString& body, const QString& subject,
                                           const QStringList& recipients)
{
    QStringList args{QStringLiteral("--utf8")};
    if (!subject.isEmpty())
        args << QStringLiteral("--subject") << subject;
    if (!body.isEmpty())
        args << QStringLiteral("--body") << body;
    // Absolute, so the path can never read as an option.
    args << QStringLiteral("--attach") << QFileInfo(path).absoluteFilePath();
    // Recipients are passed bare, with no option in front, so entries that isMailAddress refuses
    // are left out, without an error.
    for (const QString& r : recipients)
        if (orv::isMailAddress(r))
            args << r;
    return args;
}

// Mode "mail" hands the file to the mail program; any other mode, or none, shows it in the file
// manager. Body, subject and recipients matter for mail alone.
QCoro::Task<Value> MeetingServices::shareFile(Value args)
{
    const Value& map = mapOrEmpty(args);
    const std::optional<QString> path = textAt(map, "path");
    if (!path)
        throw badArgs("path required");
    const QString body = textAt(map, "body").value_or(QString());
    const std::optional<QString> mode = textAt(map, "mode");
    if (mode && *mode == QLatin1String("mail")) {
        // Shared by both ways to fail: the program is not found, or it does not start.
        const PlatformException noMail(QStringLiteral("no_mail"), QStringLiteral("메일 앱을 열 수 없습니다"));
        const QString program = deps_.findProgram(QStringLiteral("xdg-email"));
        if (program.isEmpty())
            throw noMail;
        QStringList recipients;
        if (map["recipients"].is<ValueList>())
            for (const Value& r : map["recipients"].toList())
                if (r.is<QString>())
                    recipients << r.toString();
        const QString subject = textAt(map, "subject").value_or(QString());
        if (!deps_.launch(program, mailArguments(*path, body, subject, recipients)))
            throw noMail;
        // The mail program was started; whether the user sends the message is not known here.
        co_return Value(true);
    }
    // With no window to share from, the answer is false and nothing is revealed. That differs from
    // a failed reveal, which throws.
    QWindow* window = deps_.window ? deps_.window() : nullptr;
    if (!window)
        co_return Value(false);
    // Made absolute once, so the reveal and the folder named in the error message agree.
    const QString file = QFileInfo(*path).absoluteFilePath();
    auto revealing = deps_.reveal(file);
    if (!co_await revealing)
        throw PlatformException(QStringLiteral("no_file_manager"),
                                QStringLiteral("파일 관리자도 폴더를 여는 프로그램도 응답하지 않았습니다. 공유 파일은 ") +
                                    QFileInfo(file).absolutePath() + QStringLiteral(" 폴더에 있습니다"));
    co_return Value(true);
}

QCoro::Task<Value> MeetingServices::pickAudioFiles()
{
    // A local reference keeps the panels alive until the dialog has answered.
    std::shared_ptr<FilePanels> panels = deps_.panels;
    QCoro::Task<QStringList> panel = panels->openFiles({QStringLiteral("업로드"), true});
    const QStringList paths = co_await panel;
    ValueList out;
    for (const QString& p : paths)
        out.emplace_back(p);
    co_return Value(std::move(out));
}

QCoro::Task<Value> MeetingServices::saveFilePanel(Value args)
{
    std::shared_ptr<FilePanels> panels = deps_.panels;
    // The suggested name when the app sends no string.
    QString name = QStringLiteral("note.txt");
    if (args.is<QString>())
        name = args.toString();
    QCoro::Task<std::optional<QString>> panel = panels->saveFile(name);
    const std::optional<QString> path = co_await panel;
    // No chosen path becomes an empty Value, which the app can tell apart from a path.
    if (!path)
        co_return Value();
    co_return Value(*path);
}

}  // namespace orv::host
