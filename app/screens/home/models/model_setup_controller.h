#pragma once

#include "app/screens/home/models/model_setup_services.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orv {

enum class OnboardingStep { intro, select, downloading, done };

// One model tile of the select step ("model-<id>").
struct SetupTile {
    QString key;
    QString modelId;
    QString name;
    QString detail;  // "3.7GB · 최소 메모리 15GB"
    bool recommended = false;
    bool selected = false;
    bool operator==(const SetupTile&) const = default;
};

// All logic of the first-run setup screen.
class ModelSetupController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the setup controller.")
    Q_PROPERTY(QString step READ stepName NOTIFY changed)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
    Q_PROPERTY(QString memoryLine READ memoryLine NOTIFY changed)
    // Rows: key, modelId, name, detail, recommended, selected.
    Q_PROPERTY(orv::RowListModel* tiles READ tilesModel CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString downloadTitle READ downloadTitle NOTIFY changed)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(bool cancelVisible READ cancelVisible NOTIFY changed)
    Q_PROPERTY(QString importHint READ importHint NOTIFY changed)
    Q_PROPERTY(QString importPlaceholder READ importPlaceholder NOTIFY changed)
    Q_PROPERTY(QString verifyText READ verifyText NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)

public:
    struct Progress {
        int64_t received = 0;
        int64_t total = 0;
        bool operator==(const Progress&) const = default;
    };

    explicit ModelSetupController(ModelSetupServices& services, QObject* parent = nullptr);
    ~ModelSetupController() override;

    OnboardingStep step() const { return m_step; }
    QString stepName() const;
    bool startEnabled() const { return m_selected.has_value(); }
    QString memoryLine() const;
    QVector<SetupTile> tiles() const;
    RowListModel* tilesModel() const { return m_tiles; }
    QString selectedId() const { return m_selected ? m_selected->id : QString(); }
    const std::optional<SetupModel>& selected() const { return m_selected; }
    const std::optional<SetupModel>& recommended() const { return m_recommended; }
    std::optional<int64_t> memoryBytes() const { return m_memoryBytes; }
    bool busy() const { return m_busy; }
    bool packDownloading() const { return m_packDownloading; }
    QString errorText() const { return m_error.value_or(QString()); }
    const std::optional<Progress>& progress() const { return m_progress; }
    QString downloadTitle() const;
    // A transfer whose total is not known (0) is still coming, not being verified.
    bool verifying() const { return m_progress && m_progress->total > 0 && m_progress->received >= m_progress->total; }
    bool progressIndeterminate() const { return !m_progress || verifying(); }
    double progressValue() const;
    QString progressText() const;
    QString percentText() const;
    // The import line names the selected model's own file and its kind.
    QString importHint() const;
    QString importPlaceholder() const;
    bool cancelVisible() const { return !verifying(); }
    // A file being checked and placed; `cancel` stops its check.
    bool importing() const { return m_importing; }
    // While an import checks its file: "검증 중…", then the bytes checked.
    QString verifyText() const;
    const std::optional<Progress>& importProgress() const { return m_importProgress; }

    QCoro::Task<void> probeMemory();
    Q_INVOKABLE void next();
    Q_INVOKABLE void select(const QString& modelId);
    QCoro::Task<void> importLocalModel(QString path);
    QCoro::Task<void> download();
    Q_INVOKABLE void cancel();

    // For the view: start an operation without waiting.
    Q_INVOKABLE void startProbe() { probeMemory(); }
    Q_INVOKABLE void startDownload() { download(); }
    // A typed path is imported as it is; without one the desktop's file
    // panel asks for the file.
    Q_INVOKABLE void startImport(const QString& path);
    QCoro::Task<void> pickAndImport();

Q_SIGNALS:
    void changed();

private:
    class Completer;

    // Every change: the tiles follow, then `changed`.
    void announce();

    QCoro::Task<void> fetchEnginePack(SetupModel model);
    QCoro::Task<void> saveChoice(SetupModel model);
    // Runs a transfer to its end: true when done, false when cancelled;
    // throws with the failure's message.
    QCoro::Task<bool> runTransfer(std::unique_ptr<SetupTransfer> transfer);
    QCoro::Task<void> awaitCancellation(QCoro::Task<void> cancellation);

    ModelSetupServices& m_services;
    OnboardingStep m_step = OnboardingStep::intro;
    std::optional<int64_t> m_memoryBytes;
    std::optional<SetupModel> m_recommended;
    std::optional<SetupModel> m_selected;
    std::optional<Progress> m_progress;
    std::optional<Progress> m_importProgress;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_packDownloading = false;
    bool m_importing = false;
    bool m_importCancelled = false;
    std::unique_ptr<SetupTransfer> m_transfer;
    Completer* m_completer = nullptr;
    // Set while a cancelled transfer is still being torn down.
    Completer* m_pendingCancel = nullptr;
    RowsModel<SetupTile>* m_tiles;
};

}  // namespace orv
