/*
 * Supplies the help page with its texts and carries out its actions through SupportServices. The
 * texts are built on each call, some worded by whether a backend exists. The slower actions are
 * coroutines started from invokable methods; they report back through signals and check after a
 * wait whether the page still exists. Removal takes two calls: prepareUninstall, then
 * confirmUninstall once the user has agreed.
 */
#include "app/screens/settings/models/support_view_model.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

namespace orv {

// The macro has to expand to a string literal, because it is joined to the text before it at
// compile time.
const QString SupportViewModel::kVersionText = QStringLiteral("Orvane " ORVANE_VERSION);

namespace {

// Turns the pairs into the {title, text} maps that QML reads, keeping their order.
QVariantList pairs(const std::vector<std::pair<QString, QString>>& entries)
{
    QVariantList out;
    for (const auto& [title, text] : entries)
        out.push_back(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("text"), text}});
    return out;
}

}  // namespace

SupportViewModel::SupportViewModel(SupportServices& services, QObject* parent) : QObject(parent), services_(services)
{
}

QVariantList SupportViewModel::faq() const
{
    // The answer about storage depends on the backend. The property is CONSTANT, so QML is not
    // told to read it again if hasBackend() changes later.
    const QString whereStored =
        services_.hasBackend()
            ? QStringLiteral("녹음, 음성 기록, 요약은 이 컴퓨터에 저장되고, 로그인하면 노트와 녹음을 연결된 서버에 동기화합니다. "
                             "아래 앱 정보의 데이터 폴더에서 확인할 수 있습니다.")
            : QStringLiteral("녹음, 음성 기록, 요약은 모두 이 컴퓨터 안에만 저장됩니다. 아래 앱 정보의 데이터 폴더에서 확인할 수 있습니다.");
    return pairs({
        {QStringLiteral("녹음이 시작되지 않아요"),
         QStringLiteral("사운드 서버(PulseAudio 또는 PipeWire)가 돌고 있고 마이크가 연결되어 있는지 확인하세요. "
                        "홈 화면 위에 권한 안내가 보이면 그 단추를 눌러도 됩니다.")},
        {QStringLiteral("화자가 나뉘지 않아요"),
         QStringLiteral("화자별 정밀 회의록은 음성 엔진이 설치되어 있어야 만듭니다. 설정 > 음성 엔진에서 음성 엔진 팩을 설치하고 "
                        "\"회의가 끝나면 화자별 정밀 회의록 만들기\"를 켜세요. 노트의 주요 키워드 줄 오른쪽 [다시 만들기]로 다시 만들 수 있습니다.")},
        {QStringLiteral("회사 용어나 이름을 자꾸 잘못 받아 적어요"),
         QStringLiteral("설정 > 음성 엔진 > 용어 사전에 바른 표기와 자주 틀리는 형태를 넣으세요. 회의 전에 노트의 \"회의 자료\"에 개요나 "
                        "자료 파일을 올리면 그 안의 용어로 음성 인식을 강화하고, 회의가 끝나면 AI가 잘못 받아 적은 용어를 고칩니다. "
                        "끝난 노트는 노트 메뉴의 \"AI 용어 교정\"으로 다시 고칠 수 있습니다.")},
        {QStringLiteral("다시 듣기가 안 돼요"),
         QStringLiteral("녹음은 항상 보관합니다. 녹음 보관 전에 만든 노트에는 녹음이 없어 다시 들을 수 없습니다.")},
        {QStringLiteral("어떤 파일을 올릴 수 있나요"),
         QStringLiteral("m4a, mp3, wav, aac, flac, mp4, mov 같은 음성·영상 파일입니다. 여러 개를 한 번에 올리거나 창에 끌어다 놓아도 됩니다.")},
        {QStringLiteral("노트를 다른 사람과 공유하려면"),
         QStringLiteral("노트 메뉴의 \"공유 (노트 파일)\"로 .sknote 파일을 만들어 보내세요. 받는 사람은 공유 받은 노트에서 가져오거나 "
                        "창에 끌어다 놓으면 됩니다.")},
        {QStringLiteral("데이터는 어디에 저장되나요"), whereStored},
    });
}

QVariantList SupportViewModel::shortcuts() const
{
    // These rows are plain text and bind no keys. A shortcut changed elsewhere has to be changed
    // here by hand.
    return pairs({
        {QStringLiteral("Ctrl+1 ~ Ctrl+6"), QStringLiteral("홈, 전체 노트, 휴지통, 질문하기, 소스, 설정")},
        {QStringLiteral("Ctrl+Alt+J (기본)"), QStringLiteral("어느 앱에서든 회의 HUD 열고 닫기 (설정에서 바꿈)")},
        {QStringLiteral("Enter"), QStringLiteral("메모 칸에서 메모 남기기 (녹음 중이면 그 시각에 붙음)")},
        {QStringLiteral("Esc"), QStringLiteral("대화상자와 서랍 닫기")},
    });
}

QVariantList SupportViewModel::privacy() const
{
    // Read once, so that the answers about processing and about internet use describe the same
    // state.
    const bool backend = services_.hasBackend();
    return pairs({
        {QStringLiteral("이 컴퓨터 안에서만 처리합니다"),
         backend ? QStringLiteral("녹음, 음성 기록, 요약, 메모, 올린 문서는 모두 이 컴퓨터 안에서 처리합니다. 로그인하면 노트와 녹음을 "
                                  "연결된 서버에 동기화합니다.")
                 : QStringLiteral("녹음, 음성 기록, 요약, 메모, 올린 문서는 모두 이 컴퓨터 안에서 처리하고 저장합니다. "
                                  "회의 내용을 서버로 보내지 않습니다.")},
        {QStringLiteral("인터넷은 이럴 때만 씁니다"),
         backend ? QStringLiteral("AI 모델을 처음 내려받을 때(Hugging Face), 홈 화면의 안내 링크를 열 때, 그리고 로그인한 뒤 노트를 "
                                  "동기화할 때입니다. 사용 기록을 보내지 않습니다.")
                 : QStringLiteral("AI 모델을 처음 내려받을 때(Hugging Face), 그리고 홈 화면의 안내 링크를 열 때입니다. "
                                  "사용 기록이나 회의 내용을 보내지 않습니다.")},
        {QStringLiteral("저장 위치"),
         QStringLiteral("아래 앱 정보의 데이터 폴더입니다. 이 컴퓨터의 다른 사용자 계정은 열 수 없게 잠가 둡니다.")},
        {QStringLiteral("지우는 방법"),
         QStringLiteral("노트를 지우면 휴지통으로 갑니다. 휴지통에서 영구 삭제하면 녹음, 음성 기록, 요약이 함께 지워집니다. "
                        "모든 데이터를 지우려면 아래 \"앱 지우기\"를 따르세요.")},
        {QStringLiteral("파일로 내보낼 때"),
         QStringLiteral("설정의 \"파일 보안 잠금\"이 켜져 있으면 내려받는 파일과 공유 노트를 암호로 잠급니다.")},
    });
}

QVariantList SupportViewModel::licenses() const
{
    // Every component the app ships or downloads, models included, with its
    // notice from the app's resources.
    static const std::vector<std::pair<QString, QString>> entries = {
        {QStringLiteral("Gemma 4 (E4B, E2B)"), QStringLiteral("gemma-4.LICENSE")},
        {QStringLiteral("EmbeddingGemma 300M"), QStringLiteral("embeddinggemma.LICENSE")},
        {QStringLiteral("Whisper large-v3-turbo"), QStringLiteral("whisper-large-v3-turbo.LICENSE")},
        {QStringLiteral("Silero VAD"), QStringLiteral("silero-vad.LICENSE")},
        {QStringLiteral("whisper.cpp (ggml)"), QStringLiteral("whisper.cpp-and-ggml.LICENSE")},
        {QStringLiteral("llama.cpp"), QStringLiteral("llama.cpp.LICENSE")},
        {QStringLiteral("node-llama-cpp (prebuilt packaging)"), QStringLiteral("node-llama-cpp-prebuilt-packaging.LICENSE")},
        {QStringLiteral("ONNX Runtime"), QStringLiteral("onnxruntime.LICENSE")},
        {QStringLiteral("sqlite-vec"), QStringLiteral("sqlite-vec.LICENSE")},
        {QStringLiteral("hnswlib"), QStringLiteral("hnswlib.LICENSE")},
        {QStringLiteral("Phosphor Icons"), QStringLiteral("phosphor-icons.LICENSE")},
        {QStringLiteral("시스템 라이브러리"), QStringLiteral("system-libraries.LICENSE")},
    };
    // The table of names is built once, but the notice files are read again on each call.
    QVariantList out;
    for (const auto& [name, file] : entries) {
        QFile f(QStringLiteral(":/Orvane/Licenses/") + file);
        // A notice that can't be opened leaves an empty text, so the component still appears in
        // the list by name.
        const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        out.push_back(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}});
    }
    return out;
}

// Returns before the answer is known; updaterAvailable keeps its former value until askUpdater
// emits changed(). Calls are not merged, so with two running the one that ends last sets the
// value.
void SupportViewModel::refresh()
{
    detach(askUpdater());
}

QCoro::Task<void> SupportViewModel::askUpdater()
{
    QPointer<SupportViewModel> self(this);
    bool available = false;
    // Whatever the host throws counts as "no updater". The exception stops here, and the page
    // simply gets false.
    try {
        auto asking = services_.updaterAvailable();
        available = co_await asking;
    } catch (...) {
        available = false;
    }
    // The page may have been closed during the wait, and updater_ would then be gone with it.
    if (!self)
        co_return;
    updater_ = available;
    Q_EMIT changed();
}

// Builds the text line by line from the services. The two values that need waiting are read first,
// and the rest are asked for while the lines are put together.
QCoro::Task<QString> SupportViewModel::diagnosticsText()
{
    // Held as a local reference so that the steps after each wait don't go through this object.
    // The services must outlive the coroutine.
    SupportServices& s = services_;
    std::optional<QString> model;
    int notes = 0;
    // Each read has its own try block, so a failure in one doesn't cost the other. Unreadable
    // settings leave the model unset and the note count is still fetched; a failed count leaves 0
    // in the text.
    try {
        auto reading = s.modelId();
        model = co_await reading;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[support] settings unreadable:" << errorTextOf(e);
    }
    try {
        auto counting = s.noteCount();
        notes = co_await counting;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[support] notes uncountable:" << errorTextOf(e);
    }
    // An unset model and an empty id are shown the same way, as "없음".
    const QString modelText = model && !model->isEmpty() ? *model : QStringLiteral("없음");
    const QStringList lines = {
        kVersionText,
        QStringLiteral("Linux ") + s.systemVersion(),
        QStringLiteral("LLM: ") + modelText + QStringLiteral(" (") + s.llmStatusName() + QStringLiteral(")"),
        QStringLiteral("음성 엔진: ") + (s.packInstalled() ? QStringLiteral("설치됨") : QStringLiteral("설치 안 됨"))
            + QStringLiteral(" · 화자 구분 ") + (s.refinerAvailable() ? QStringLiteral("있음") : QStringLiteral("없음")),
        QStringLiteral("노트 ") + QString::number(notes) + QStringLiteral("개"),
        QStringLiteral("데이터 폴더: ") + s.dataDir(),
    };
    // The separator stands only between lines, so the copied text has no line break at its end.
    co_return lines.join(QLatin1Char('\n'));
}

void SupportViewModel::copyDiagnostics()
{
    detach(copyingDiagnostics());
}

// The message goes out only after the text was handed over for copying. If the page closes while
// the text is being built, nothing is copied and no message appears.
QCoro::Task<void> SupportViewModel::copyingDiagnostics()
{
    QPointer<SupportViewModel> self(this);
    auto building = diagnosticsText();
    const QString text = co_await building;
    if (!self)
        co_return;
    services_.copyText(text);
    Q_EMIT message(QStringLiteral("진단 정보를 복사했습니다. 문의 메일이나 메신저에 붙여 넣으세요."));
}

// Only asks; nothing is removed here. A paused recording blocks the step just as a running one
// does, and the user gets a message in place of the confirmation.
void SupportViewModel::prepareUninstall()
{
    if (services_.meetingRecordingOrPaused()) {
        Q_EMIT message(QStringLiteral("녹음을 먼저 끝내 주세요"));
        return;
    }
    Q_EMIT confirmationRequested();
}

// Expects prepareUninstall to have come first, because the check for a recording is made there and
// not repeated here.
void SupportViewModel::confirmUninstall()
{
    detach(uninstalling());
}

QCoro::Task<void> SupportViewModel::uninstalling()
{
    QPointer<SupportViewModel> self(this);
    // Taken before the wait, since quit() is still needed when the page has gone in the meantime.
    SupportServices& s = services_;
    std::optional<QString> failure;
    try {
        auto removing = s.removeHelper();
        co_await removing;
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    // A failed removal leaves the app running so that the user can try again. The log line is
    // written even when no page is left to show the message.
    if (failure) {
        qWarning().noquote() << "[Support] helper removal failed: " + *failure;
        if (self)
            Q_EMIT self->message(QStringLiteral("도우미를 끄지 못했습니다. 다시 시도해 주세요"));
        co_return;
    }
    // Reached only after the helper was removed. It does not test self: closing the page during
    // the wait doesn't call off the quit.
    s.quit();
}

}  // namespace orv
