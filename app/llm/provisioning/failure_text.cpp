/*
 * Translates the English failure messages of downloads and imports into Korean advice by matching
 * their text. downloadFailureText() unwraps the message left after the last retry and has
 * networkReasonText() explain the reason inside; other messages are compared with known wordings.
 * The patterns must follow the text used where the exceptions are thrown, since a message that is
 * reworded there falls through to the fallback at the end.
 */
#include "app/llm/provisioning/failure_text.h"

#include "app/core/size_text.h"

#include <QRegularExpression>

namespace orv {

namespace {

const QString kTryAgain = QStringLiteral(" 다시 시도하면 받은 부분부터 이어서 받습니다.");

QString bytesText(const QString& digits)
{
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // A run of digits too long for qint64 is shown as it came.
    if (!ok)
        return digits;
    QString grouped = QString::number(n);
    // Works from the right so that insertions do not shift later positions: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping at 0 keeps a comma from leading a number such as 123.
    for (qsizetype at = grouped.size() - 3; at > 0; at -= 3)
        grouped.insert(at, u',');
    // In a unit that fits, so a small file does not read as 0 GB.
    return formatStorageSize(n) + QStringLiteral(" (") + grouped + QStringLiteral("바이트)");
}

bool isNoSpace(const QString& text)
{
    // Covers the system's English error text and the app's own Korean one.
    return text.contains(QLatin1String("No space left"), Qt::CaseInsensitive)
        || text.contains(QStringLiteral("디스크 공간이 부족"));
}

// Why the connection brought nothing: the reason of the last attempt.
QString networkReasonText(const QString& reason)
{
    // The host stays in the log; the user is told what to check.
    static const QRegularExpression host(QStringLiteral("^Host (\\S+) not found"));
    if (host.match(reason).hasMatch())
        return QStringLiteral("서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요.");
    // The first match wins, so a stall or time-out is named as such even if its text also mentions
    // a closed connection.
    if (reason.startsWith(QLatin1String("stalled:")) || reason.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return QStringLiteral("서버가 응답하지 않아 시간이 초과되었습니다. 네트워크 상태를 확인하세요.") + kTryAgain;
    if (reason.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        return QStringLiteral("서버가 연결을 거부했습니다. 잠시 후 다시 시도하세요.");
    if (reason.contains(QLatin1String("unreachable"), Qt::CaseInsensitive)
        || reason.contains(QLatin1String("Network access is disabled"), Qt::CaseInsensitive))
        return QStringLiteral("네트워크에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요.");
    if (reason == QLatin1String("HTTP 429"))
        return QStringLiteral("서버에 요청이 너무 많습니다. 잠시 후 다시 시도하세요.");
    // The prefix takes in the whole 5xx range, such as HTTP 503.
    if (reason.startsWith(QLatin1String("HTTP 5")))
        return QStringLiteral("서버에 문제가 있습니다 (%1). 잠시 후 다시 시도하세요.").arg(reason);
    if (reason == QLatin1String("no data received") || reason == QLatin1String("no response"))
        return QStringLiteral("서버에서 데이터를 받지 못했습니다. 잠시 후 다시 시도하세요.");
    if (reason.contains(QLatin1String("closed"), Qt::CaseInsensitive))
        return QStringLiteral("서버가 연결을 끊었습니다. 잠시 후 다시 시도하세요.") + kTryAgain;
    return QStringLiteral("네트워크 오류로 받지 못했습니다 (%1). 인터넷 연결을 확인한 뒤 다시 시도하세요.").arg(reason);
}

}  // namespace

QString downloadFailureText(const QString& message)
{
    // The reason may contain line breaks, and without the dot option the pattern would not match
    // such a message.
    static const QRegularExpression retries(QStringLiteral("^download failed after \\d+ retries: (.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = retries.match(message); m.hasMatch())
        return networkReasonText(m.captured(1));
    // A bare status means the server's answer was final; statuses that were retried come wrapped
    // in the message handled above.
    static const QRegularExpression http(QStringLiteral("^HTTP (\\d+)$"));
    if (const auto m = http.match(message); m.hasMatch()) {
        const int status = m.captured(1).toInt();
        if (status == 401 || status == 403)
            return QStringLiteral("서버가 파일을 내주지 않았습니다 (HTTP %1). 잠시 후 다시 시도하거나 앱을 업데이트하세요.")
                .arg(status);
        if (status == 404 || status == 410)
            return QStringLiteral("서버에 파일이 없습니다 (HTTP %1). 앱을 업데이트하거나 이미 받은 파일을 가져오세요.")
                .arg(status);
        return QStringLiteral("서버가 요청을 받지 않았습니다 (HTTP %1). 잠시 후 다시 시도하세요.").arg(status);
    }
    if (message == QLatin1String("size overrun"))
        return QStringLiteral("서버가 보낸 파일이 예상보다 큽니다. 받은 부분을 지웠으니 다시 시도하세요.");
    if (message.startsWith(QLatin1String("sha256 mismatch")))
        return QStringLiteral("받은 파일이 원본과 다릅니다 (SHA-256 불일치). 손상된 파일을 지웠으니 다시 시도하세요.");
    if (message.startsWith(QLatin1String("write failed: ")) || message.startsWith(QLatin1String("finalize failed: "))
        || message.startsWith(QLatin1String("delete failed: "))) {
        if (isNoSpace(message))
            return QStringLiteral("디스크 공간이 부족해 저장하지 못했습니다. 공간을 확보하세요.") + kTryAgain;
        // Keeps what follows the first colon: in "write failed: cannot create /x" it is at 12, so
        // the text from 14 on, "cannot create /x", is shown.
        const QString why = message.mid(message.indexOf(QLatin1String(": ")) + 2);
        return QStringLiteral("받은 파일을 저장하지 못했습니다 (%1). 홈 폴더의 권한과 디스크 상태를 확인하세요.").arg(why);
    }
    if (message.startsWith(QLatin1String("hash failed: ")))
        return QStringLiteral("받은 파일을 읽지 못해 검증하지 못했습니다. 디스크 상태를 확인한 뒤 다시 시도하세요.");
    if (message.startsWith(QLatin1String("too many redirects")) || message.startsWith(QLatin1String("insecure redirect")))
        return QStringLiteral("서버의 주소 전달이 올바르지 않습니다 (%1). 잠시 후 다시 시도하세요.").arg(message);
    return QStringLiteral("받지 못했습니다 (%1). 잠시 후 다시 시도하세요.").arg(message);
}

QString importFailureText(const QString& message)
{
    // Matches with and without "after copy". For "size mismatch: expected 2000, got 1500" the
    // captures are 2000 and 1500, the needed size first.
    static const QRegularExpression size(QStringLiteral("^size mismatch(?: after copy)?: expected (\\d+), got (\\d+)$"));
    if (const auto m = size.match(message); m.hasMatch())
        return QStringLiteral("파일 크기가 선택한 모델과 다릅니다 (필요 %1, 이 파일 %2). 받다 만 파일이거나 다른 모델의 파일입니다.")
            .arg(bytesText(m.captured(1)), bytesText(m.captured(2)));
    if (message.startsWith(QLatin1String("sha256 mismatch")))
        return QStringLiteral("파일 내용이 선택한 모델과 다릅니다 (SHA-256 불일치). 손상되었거나 다른 버전의 파일이니 다시 받으세요.");
    // The numbers given to mid() are prefix lengths, here 16, so a reworded prefix needs its
    // number changed too.
    if (message.startsWith(QLatin1String("file not found: ")))
        return QStringLiteral("파일을 찾을 수 없습니다: %1. 경로를 확인하세요.").arg(message.mid(16));
    if (message.startsWith(QLatin1String("not a regular file: ")))
        return QStringLiteral("일반 파일이 아닙니다: %1. 모델 파일을 고르세요.").arg(message.mid(20));
    if (message.startsWith(QLatin1String("not a usable model file")))
        return QStringLiteral("모델 파일이 아닙니다 (GGUF 형식으로 읽을 수 없음). 올바른 모델 파일을 고르세요.");
    if (message.startsWith(QLatin1String("import failed: "))) {
        if (isNoSpace(message))
            return QStringLiteral("디스크 공간이 부족해 파일을 복사하지 못했습니다. 공간을 확보한 뒤 다시 시도하세요.");
        return QStringLiteral("파일을 가져오지 못했습니다 (%1). 파일의 읽기 권한과 디스크 상태를 확인하세요.").arg(message.mid(15));
    }
    // An unknown import message is returned bare, unlike the download side, which wraps it in a
    // general sentence.
    return message;
}

}  // namespace orv
