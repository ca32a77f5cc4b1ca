/*
 * Takes a first-run user from the intro to a chosen language model, fetched by download or by
 * import of a local file, with its id saved. probeMemory makes the starting selection;
 * importLocalModel or download then does the work under the shared m_busy flag, and both reach the
 * done step through saveChoice. Downloads go through runTransfer, which turns a transfer's signals
 * into one awaitable result by way of a Completer, and cancel completes that same Completer from
 * outside. State changes reach the view through announce, which refreshes the tiles before it
 * emits changed.
 */
#include "app/screens/home/models/model_setup_controller.h"

#include "app/core/app_exception.h"
#include "app/core/size_text.h"

#include <QDir>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <cmath>

namespace orv {

namespace {

constexpr int64_t kSpaceReserve = 536'870'912;  // 512 MiB beside the model

// Carries a transfer's failed signal out of runTransfer as an exception; errorMessage knows it by
// name and shows its bare message.
ORV_DECLARE_EXCEPTION(SetupTransferFailed, AppException)

// The text of an error for the page: the message of download and import
// failures, the full text form of anything else.
QString errorMessage(const std::exception& e)
{
    // Types are told apart by name, so the import and download exceptions need no header here.
    if (const auto* app = dynamic_cast<const AppException*>(&e)) {
        const QString type = app->typeName();
        if (type == u"ModelImportException" || type == u"DownloadException"
            || type == u"SetupTransferFailed")
            return app->message();
        return app->toString();
    }
    return QString::fromUtf8(e.what());
}

}  // namespace

// Completed once with a value; a failure carries its message.
class ModelSetupController::Completer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stays true once set, so wait() can tell that the end came before it was called.
    bool done = false;
    bool value = false;
    std::optional<QString> failure;

    void complete(bool v)
    {
        // The first outcome wins: once cancel() has completed with false, a late finished or
        // failed signal changes nothing.
        if (done)
            return;
        done = true;
        value = v;
        Q_EMIT completed();
    }
    void fail(const QString& message)
    {
        if (done)
            return;
        // Stored before complete() emits, so a waiter that resumes finds the message in place.
        failure = message;
        complete(false);
    }

    QCoro::Task<void> wait()
    {
        // The signal fires once; waiting for it after it has gone out would suspend the coroutine
        // for good.
        if (!done) {
            auto signal = qCoro(this, &Completer::completed);
            co_await signal;
        }
    }

Q_SIGNALS:
    void completed();
};

ModelSetupController::ModelSetupController(ModelSetupServices& services, QObject* parent)
    : QObject(parent),
      m_services(services),
      m_tiles(new RowsModel<SetupTile>({{"key", [](const SetupTile& t) { return t.key; }},
                                        {"modelId", [](const SetupTile& t) { return t.modelId; }},
                                        {"name", [](const SetupTile& t) { return t.name; }},
                                        {"detail", [](const SetupTile& t) { return t.detail; }},
                                        {"recommended", [](const SetupTile& t) { return t.recommended; }},
                                        {"selected", [](const SetupTile& t) { return t.selected; }}},
                                       this))
{
    // Gives the view its tiles before the first change; nothing is recommended or selected until
    // probeMemory has run.
    m_tiles->setRows(tiles());
}

void ModelSetupController::announce()
{
    m_tiles->setRows(tiles());
    Q_EMIT changed();
}

ModelSetupController::~ModelSetupController()
{
    // Releasing the transfer ends its subscription; a suspended wait stays
    // suspended and is dropped with this object.
    m_transfer.reset();
}

QString ModelSetupController::stepName() const
{
    switch (m_step) {
    case OnboardingStep::intro: return u"intro"_qs;
    case OnboardingStep::select: return u"select"_qs;
    case OnboardingStep::downloading: return u"downloading"_qs;
    case OnboardingStep::done: return u"done"_qs;
    }
    return {};
}

QString ModelSetupController::memoryLine() const
{
    if (!m_memoryBytes)
        return {};
    // Memory is named as it is sold: a 16 GB machine holds 16 × 2^30 bytes.
    const auto gib = std::llround(static_cast<double>(*m_memoryBytes) / double(kGibibyte));
    // llround goes to the nearest whole number: 15.6 reads as 16GB, 15.4 as 15GB.
    return u"이 컴퓨터의 메모리: "_qs + QString::number(gib) + u"GB"_qs;
}

QVector<SetupTile> ModelSetupController::tiles() const
{
    QVector<SetupTile> out;
    // Both flags compare ids, so one tile can be recommended and selected at once, and an unset
    // choice marks no tile.
    for (const auto& m : m_services.llmModels())
        out.append({u"model-"_qs + m.id, m.id, m.name,
                    gigabytesNumber(m.sizeBytes, 1) + u"GB · 최소 메모리 "_qs + QString::number(m.minMemoryGb)
                        + u"GB"_qs,
                    m_recommended && m_recommended->id == m.id, m_selected && m_selected->id == m.id});
    return out;
}

QString ModelSetupController::downloadTitle() const
{
    // Asked first because m_selected still names the model while the engine pack is coming.
    if (m_packDownloading)
        return u"음성 엔진 다운로드 중 (약 5GB)"_qs;
    return (m_selected ? m_selected->name : QString()) + u" 다운로드 중"_qs;
}

double ModelSetupController::progressValue() const
{
    // An unknown total (0) must not reach the division; the cap below holds the bar at 1.0 if more
    // bytes arrive than announced.
    if (!m_progress || m_progress->total == 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(m_progress->received) / m_progress->total);
}

QString ModelSetupController::progressText() const
{
    if (!m_progress)
        return u"연결 중…"_qs;
    // Asked before the amounts, since once received reaches a known total the page shows the check
    // instead of a full count.
    if (verifying())
        return u"검증 중…"_qs;
    // Without a total only what has come is known.
    if (m_progress->total <= 0)
        return gigabytesNumber(m_progress->received, 2) + u" GB"_qs;
    return gigabytesNumber(m_progress->received, 2) + u" / "_qs + gigabytesNumber(m_progress->total, 2)
        + u" GB"_qs;
}

QString ModelSetupController::percentText() const
{
    // Rounded to the nearest percent, so 996 of 1000 bytes already reads 100%; at 1000 the text
    // goes away because verifying() holds.
    if (!m_progress || verifying() || m_progress->total == 0)
        return {};
    return QString::number(std::lround(100.0 * m_progress->received / m_progress->total)) + u'%';
}

QString ModelSetupController::importHint() const
{
    const QString file = m_selected ? m_selected->fileName : QString();
    // Takes the ending with its dot: "a.b.gguf" gives ".gguf". A name without a dot (-1) or with
    // just a leading one (0) falls back to the general word.
    const qsizetype dot = file.lastIndexOf(u'.');
    const QString kind = dot > 0 ? file.mid(dot) : u"모델"_qs;
    return u"이미 받은 "_qs + kind + u" 파일이 있다면 경로를 입력하거나 가져오기를 눌러 고르세요 (해시 검증 후 등록):"_qs;
}

QString ModelSetupController::importPlaceholder() const
{
    const QString file = m_selected ? m_selected->fileName : QString();
    return file.isEmpty() ? u"/home/…"_qs : u"/home/…/"_qs + file;
}

QString ModelSetupController::verifyText() const
{
    // Covers the time before the first onVerified call and keeps a zero total out of the division
    // below.
    if (!m_importProgress || m_importProgress->total <= 0)
        return u"검증 중…"_qs;
    const auto& p = *m_importProgress;
    return u"검증 중… "_qs + gigabytesNumber(p.received, 2) + u" / "_qs + gigabytesNumber(p.total, 2) + u" GB ("_qs
        + QString::number(std::lround(100.0 * static_cast<double>(p.received) / p.total)) + u"%)"_qs;
}

void ModelSetupController::startImport(const QString& path)
{
    QString typed = path.trimmed();
    // A typed "~" or "~/…" is the home folder, as in a shell.
    if (typed == u"~" || typed.startsWith(u"~/"))
        typed = QDir::homePath() + typed.mid(1);
    // By now "~/m.gguf" is the home path plus "/m.gguf", while "~other/m.gguf" stays as typed. The
    // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (typed.isEmpty())
        pickAndImport();
    else
        importLocalModel(typed);
}

QCoro::Task<void> ModelSetupController::pickAndImport()
{
    // m_busy is not set while the file panel is open, so importLocalModel makes the same check
    // again after the pick.
    if (m_busy || !m_selected)
        co_return;
    std::optional<QString> picked;
    try {
        auto picking = m_services.pickModelFile();
        picked = co_await picking;
    } catch (const std::exception& e) {
        m_error = u"파일을 고르지 못했습니다: "_qs + errorMessage(e);
        announce();
        co_return;
    }
    // A closed panel is a choice, not a failure, so no error is set.
    if (!picked || picked->isEmpty())
        co_return;
    auto importing = importLocalModel(*picked);
    co_await importing;
}

QCoro::Task<void> ModelSetupController::probeMemory()
{
    // Taken before the await because both the normal and the failed path fall back to its first
    // entry.
    const auto models = m_services.llmModels();
    try {
        auto probe = m_services.readPhysicalMemory();
        const int64_t bytes = co_await probe;
        m_memoryBytes = bytes;
        m_recommended = m_services.recommendedFor(bytes);
        // Without a fitting model the first of the catalog is selected; an empty catalog leaves
        // nothing selected, which keeps startEnabled false.
        m_selected = m_recommended ? m_recommended
                                   : (models.isEmpty() ? std::nullopt : std::optional(models.first()));
    } catch (const std::exception& e) {
        // A failed probe does not block the setup: the user sees the error and can go on with the
        // first model.
        m_error = u"메모리 정보를 읽지 못했습니다: "_qs + errorMessage(e);
        m_recommended.reset();
        m_selected = models.isEmpty() ? std::nullopt : std::optional(models.first());
    }
    announce();
}

void ModelSetupController::next()
{
    m_step = OnboardingStep::select;
    announce();
}

void ModelSetupController::select(const QString& modelId)
{
    // The titles and hints read m_selected, so it must not change under a running download or
    // import. An unknown id is ignored without a signal.
    if (m_busy)
        return;
    for (const auto& m : m_services.llmModels()) {
        if (m.id == modelId) {
            m_selected = m;
            announce();
            return;
        }
    }
}

QCoro::Task<void> ModelSetupController::importLocalModel(QString path)
{
    if (m_busy || !m_selected)
        co_return;
    m_busy = true;
    m_error.reset();
    announce();
    // A copy in the coroutine's frame: probeMemory assigns m_selected without looking at m_busy,
    // and the import and the save must concern the same model.
    const SetupModel model = *m_selected;
    m_importProgress.reset();
    // The callback may be called after this controller is gone; the guarded pointer then turns it
    // into a no-op.
    QPointer<ModelSetupController> self(this);
    auto onVerified = [self](qint64 checked, qint64 total) {
        if (!self)
            return;
        self->m_importProgress = Progress{checked, total};
        self->announce();
    };
    // From here cancel() stops the file check instead of looking for a transfer.
    m_importing = true;
    m_importCancelled = false;
    try {
        auto import = m_services.importFile(model, path, onVerified);
        co_await import;
        // Inside the same try, so a failed save is reported as a failed import and the step does
        // not become done.
        auto save = saveChoice(model);
        co_await save;
    } catch (const std::exception& e) {
        // A check the user stopped is no failure.
        if (!m_importCancelled)
            m_error = u"가져오기 실패: "_qs + errorMessage(e);
        m_step = OnboardingStep::select;
    }
    m_importing = false;
    m_importProgress.reset();
    m_busy = false;
    announce();
}

QCoro::Task<bool> ModelSetupController::runTransfer(std::unique_ptr<SetupTransfer> transfer)
{
    // Kept in a local as well, because cancel() clears m_completer while this coroutine is
    // suspended.
    auto* completer = new Completer(this);
    m_completer = completer;
    m_transfer = std::move(transfer);
    SetupTransfer* t = m_transfer.get();
    connect(t, &SetupTransfer::progress, this, [this](qint64 received, qint64 total) {
        m_progress = Progress{received, total};
        announce();
    });
    // With the completer as receiver, Qt drops these connections when it is deleted.
    connect(t, &SetupTransfer::failed, completer, &Completer::fail);
    connect(t, &SetupTransfer::finished, completer, [completer] { completer->complete(true); });

    auto wait = completer->wait();
    co_await wait;

    // The results are copied out before the completer is handed to deleteLater.
    const bool value = completer->value;
    const auto failure = completer->failure;
    // After cancel() both members are already empty and are left alone; t is just compared here,
    // not dereferenced.
    if (m_completer == completer)
        m_completer = nullptr;
    completer->deleteLater();
    if (m_transfer.get() == t) {
        // Finished or failed on its own: forget it; a cancelled one is torn
        // down by cancel().
        m_transfer.reset();
    }
    // Thrown after the clean-up, so a failed transfer leaves no members behind for the next one.
    if (failure)
        throw SetupTransferFailed(*failure);
    co_return value;
}

QCoro::Task<void> ModelSetupController::download()
{
    if (m_busy || !m_selected)
        co_return;
    m_busy = true;
    m_error.reset();
    m_progress.reset();
    announce();

    // A new transfer waits until the cancelled one is torn down. Deleting the completer then also
    // deletes the old transfer, which cancel() made its child.
    if (m_pendingCancel) {
        auto pending = m_pendingCancel->wait();
        co_await pending;
        m_pendingCancel->deleteLater();
        m_pendingCancel = nullptr;
    }

    const SetupModel model = *m_selected;
    try {
        // A model already on disk skips the space check and its download; the pack and the saved
        // id may still be due.
        if (m_services.isInstalled(model)) {
            auto pack = fetchEnginePack(model);
            co_await pack;
        } else {
            // A model of 4,000,000,000 bytes needs 4,536,870,912 free.
            auto space = m_services.hasFreeSpace(model.sizeBytes + kSpaceReserve);
            const bool enough = co_await space;
            if (!enough) {
                m_error = u"디스크 공간이 부족합니다 (필요: "_qs + gigabytesNumber(model.sizeBytes, 1)
                    + u"GB + 여유 0.5GB)"_qs;
                m_step = OnboardingStep::select;
            } else {
                m_step = OnboardingStep::downloading;
                announce();
                auto transfer = runTransfer(m_services.downloadModel(model));
                const bool completed = co_await transfer;
                // False means cancelled: back to the selection without an error.
                if (completed) {
                    auto pack = fetchEnginePack(model);
                    co_await pack;
                } else {
                    m_step = OnboardingStep::select;
                    m_progress.reset();
                }
            }
        }
    } catch (const std::exception& e) {
        m_error = u"다운로드 실패: "_qs + errorMessage(e);
        m_step = OnboardingStep::select;
    }
    m_busy = false;
    announce();
}

QCoro::Task<void> ModelSetupController::fetchEnginePack(SetupModel model)
{
    if (!m_services.packExists()) {
        m_step = OnboardingStep::downloading;
        m_packDownloading = true;
        // Clears the model's finished progress, which would otherwise show the pack as being
        // verified from the start.
        m_progress.reset();
        announce();
        try {
            // The result is not looked at: a cancelled pack, like a failed one, still leads to
            // saveChoice.
            auto transfer = runTransfer(m_services.downloadPack());
            co_await transfer;
        } catch (const std::exception&) {
            // The pack can be fetched later from the settings; the setup ends.
        }
        m_packDownloading = false;
    }
    auto save = saveChoice(std::move(model));
    co_await save;
}

QCoro::Task<void> ModelSetupController::saveChoice(SetupModel model)
{
    // Saved before the step changes, so a throw here goes to the caller and the setup is not shown
    // as done.
    auto save = m_services.saveModelId(model.id);
    co_await save;
    m_step = OnboardingStep::done;
    announce();
}

QCoro::Task<void> ModelSetupController::awaitCancellation(QCoro::Task<void> cancellation)
{
    // Read before the first suspension, while m_pendingCancel is still the completer that cancel()
    // has just made.
    Completer* pending = m_pendingCancel;
    try {
        co_await cancellation;
    } catch (...) {
        // A failed tear-down does not stop the next download.
    }
    // Reached after a failure too; otherwise a download waiting on this completer would hang.
    if (pending)
        pending->complete(true);
}

void ModelSetupController::cancel()
{
    if (m_importing) {
        // Set before the stop, so the failure that follows is already marked as the user's;
        // importLocalModel then resets the flags itself.
        m_importCancelled = true;
        m_services.stopImport();
        return;
    }
    // A second press finds the transfer already moved out and does nothing.
    if (!m_transfer || !m_completer)
        return;
    // Both members are emptied before complete(false), so runTransfer resumes with nothing left to
    // release.
    std::unique_ptr<SetupTransfer> transfer = std::move(m_transfer);
    Completer* completer = m_completer;
    m_completer = nullptr;
    completer->complete(false);
    if (m_pendingCancel)
        m_pendingCancel->deleteLater();
    m_pendingCancel = new Completer(this);
    SetupTransfer* raw = transfer.get();
    auto cancellation = raw->cancel();
    // The transfer object lives until its cancellation has ended.
    transfer.release()->setParent(m_pendingCancel);
    awaitCancellation(std::move(cancellation));
}

}  // namespace orv

#include "model_setup_controller.moc"
