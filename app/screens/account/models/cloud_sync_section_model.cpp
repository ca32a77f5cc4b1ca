/*
 * Words the sync state for the settings page and starts sync operations. Nothing is cached:
 * getters take a new state from the sync port, and a change in either the account or the port
 * makes views read again. Switching sync on and uploading older notes take two steps, a signal
 * that asks for a dialog and then a separate call that acts; switching off and syncing by hand act
 * directly. Operations are detached, so their effect shows through later change signals.
 */
#include "cloud_sync_section_model.h"

#include "app/core/task_helpers.h"
#include "app/sync/account_service.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>

namespace orv {

QString formatLastSync(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // Hour and minute are padded to two digits, month and day are not.
    return QStringLiteral("%1월 %2일 %3:%4")
        .arg(t.date().month())
        .arg(t.date().day())
        .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

QString syncStatusLine(const CloudSyncState& s)
{
    QStringList parts;
    // A running sync takes the place of the last sync time, while pending uploads are added to
    // either. Running with 3 pending gives "동기화 중… · 올릴 노트 3개"; with no sync yet, the pending part
    // stands alone.
    if (s.running)
        parts << QStringLiteral("동기화 중…");
    else if (s.lastAt)
        parts << QStringLiteral("마지막 동기화 ") + formatLastSync(*s.lastAt);
    if (s.pendingCount > 0)
        parts << QStringLiteral("올릴 노트 %1개").arg(s.pendingCount);
    if (parts.isEmpty())
        return QStringLiteral("아직 동기화하지 않았어요");
    return parts.join(QStringLiteral(" · "));
}

QString syncPolicyNote(const CloudSyncState& s)
{
    // This block replaces the other policy parts instead of joining them.
    if (s.mfaBlocked)
        return QStringLiteral("이 조직은 2단계 인증이 필요해요. 웹에서 이용해 주세요");
    QStringList parts;
    if (s.forcedByPolicy)
        parts << QStringLiteral("조직 정책으로 켜져 있어요");
    // Notes kept on this computer are mentioned just when policy forces sync on; with
    // localOnlyCount 2 and no forcing, this part is left out.
    if (s.forcedByPolicy && s.localOnlyCount > 0)
        parts << QStringLiteral("이 PC에만 둔 노트 %1개는 올리지 않아요").arg(s.localOnlyCount);
    if (s.pcDownloadBlocked)
        parts << QStringLiteral("조직 정책으로 이 PC에 내려받지 않아요");
    return parts.join(QStringLiteral(" · "));
}

CloudSyncSectionModel::CloudSyncSectionModel(AccountService& account, CloudSyncPort& sync, QObject* parent)
    : QObject(parent), account_(account), sync_(sync)
{
    // The account matters here as well, since shown() depends on whether it is loaded.
    connect(&account_, &AccountService::changed, this, &CloudSyncSectionModel::changed);
    connect(&sync_, &CloudSyncPort::changed, this, &CloudSyncSectionModel::changed);
}

bool CloudSyncSectionModel::shown() const
{
    return account_.loaded();
}

QString CloudSyncSectionModel::description() const
{
    return QStringLiteral("이 PC의 노트(음성 기록·요약·메모)를 웹과 다른 기기에서도 보고 고칠 수 있게 주고받아요. 꺼 두면 노트 "
                          "메뉴의 \"클라우드에 올리기\"로 고른 노트만 올려요.");
}

QString CloudSyncSectionModel::forcePendingText() const
{
    const CloudSyncState s = sync_.state();
    // Both are needed: a pending flag with a count of 0 shows nothing.
    if (!s.legacyUploadPending || s.legacyCount <= 0)
        return {};
    return QStringLiteral("이 PC의 기존 노트 %1개는 아직 올리지 않았어요").arg(s.legacyCount);
}

QString CloudSyncSectionModel::heldNoteText() const
{
    const int held = sync_.state().heldCount;
    if (held <= 0)
        return {};
    return QStringLiteral("서버에 더 새로운 내용이 있는 노트 %1개는 이 PC에 받지 않고 그대로 뒀어요").arg(held);
}

QString CloudSyncSectionModel::workspaceName() const
{
    const auto current = account_.currentWorkspace();
    return current ? current->name : QStringLiteral("내 작업공간");
}

void CloudSyncSectionModel::toggleAutoSync(bool on)
{
    // Under a forcing policy the switch can be moved neither way.
    if (!switchEnabled())
        return;
    if (!on) {
        detach(sync_.setAutoSync(false));
        return;
    }
    // Sync is not switched on here but in confirmAutoSync(), so a dismissed dialog leaves the
    // setting as it was.
    detach(askAutoSync(this));
}

QCoro::Task<void> CloudSyncSectionModel::askAutoSync(CloudSyncSectionModel* raw)
{
    QPointer<CloudSyncSectionModel> self(raw);
    int n = 0;
    try {
        auto count = raw->sync_.countLegacyNotes();
        n = co_await count;
    } catch (const std::exception&) {
        // A failed count does not stop the question; the dialog then uses the wording without a
        // number.
        n = 0;
    }
    if (!self)
        co_return;  // the section is gone: nothing changes
    const QString ws = self->workspaceName();
    // The workspace name is filled in last, so a name containing something like "%1" is not taken
    // for a placeholder.
    const QString text =
        n > 0 ? QStringLiteral("이 PC의 노트 %1개를 %2에 올리고, 웹에서 만든 노트를 이 PC로 받아요.\n이 PC에만 둘 노트는 노트 "
                               "메뉴의 \"이 PC에만 보관\"으로 고를 수 있어요. 녹음 파일은 아직 올리지 않아요.")
                    .arg(n)
                    .arg(ws)
              : QStringLiteral("앞으로 이 PC의 노트를 %1에 올리고, 웹에서 만든 노트를 이 PC로 받아요.").arg(ws);
    Q_EMIT self->autoSyncDialogRequested(QStringLiteral("자동 동기화를 켤까요?"), text);
}

void CloudSyncSectionModel::confirmAutoSync()
{
    detach(sync_.setAutoSync(true));
}

void CloudSyncSectionModel::confirmAdopt()
{
    // Taken from the current state without waiting, unlike the count in askAutoSync(). It serves
    // the dialog text alone; adopt() passes no number on.
    const int n = sync_.state().legacyCount;
    Q_EMIT adoptDialogRequested(
        QStringLiteral("이 PC의 기존 노트를 올릴까요?"),
        QStringLiteral("이 PC의 노트 %1개를 %2에 올려요. 이 PC에만 둔 노트는 올리지 않아요. 녹음 파일은 아직 올리지 않아요.")
            .arg(n)
            .arg(workspaceName()));
}

void CloudSyncSectionModel::adopt()
{
    detach(sync_.adoptLegacyNotes());
}

void CloudSyncSectionModel::syncNow()
{
    // Checked again at the call, so a request that arrives during a running sync is dropped, not
    // queued.
    if (!syncNowEnabled())
        return;
    detach(sync_.sync());
}

}  // namespace orv
