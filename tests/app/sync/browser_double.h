#pragma once

// Stands in for the default browser: loads the sign-in page, follows its
// redirect to the app's "/cb" and records what the listener answered. Extra
// visits can be made before the real callback (another state, another path)
// and after it (a second callback).

#include "app/core/task_helpers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QCoro/QCoroNetworkReply>
#include <functional>
#include <memory>

namespace orv::test {

struct Visit {
    QByteArray method = "GET";
    QUrl url;
};

struct Seen {
    int status = 0;
    QByteArray body;
    QByteArray cacheControl;
    QByteArray referrerPolicy;
};

class BrowserDouble {
public:
    std::function<QList<Visit>(const QUrl& callback)> before;
    std::function<QList<Visit>(const QUrl& callback)> after;
    QList<Seen> seen;  // every answer of the listener, in order
    QString opened;
    bool done = false;

    // Kept by the browser and its runs alike, so either may end first: a run
    // whose answer comes after the browser has gone (its sign-in over, its
    // test's fixture destroyed) stops there and touches nothing of it.
    struct Runs {
        bool browserGone = false;
        int underWay = 0;
    };

    BrowserDouble() = default;
    BrowserDouble(const BrowserDouble&) = delete;
    BrowserDouble& operator=(const BrowserDouble&) = delete;
    ~BrowserDouble() { runs_->browserGone = true; }

    bool open(const QString& url)
    {
        opened = url;
        detach(run(this, runs_, url));
        return true;
    }

    std::shared_ptr<const Runs> runs() const { return runs_; }

private:
    std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();

    static QCoro::Task<Seen> fetch(QNetworkAccessManager* nam, Visit visit)
    {
        QNetworkRequest request(visit.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(nam->sendCustomRequest(request, visit.method));
        co_await qCoro(reply.get()).waitForFinished();
        Seen s;
        s.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        s.body = reply->readAll();
        s.cacheControl = reply->rawHeader("Cache-Control");
        s.referrerPolicy = reply->rawHeader("Referrer-Policy");
        if (s.status == 302)
            s.body = reply->rawHeader("Location");
        co_return s;
    }

    static QCoro::Task<void> run(BrowserDouble* self, std::shared_ptr<Runs> runs, QString url)
    {
        struct UnderWay {
            Runs& runs;
            explicit UnderWay(Runs& r) : runs(r) { ++runs.underWay; }
            ~UnderWay() { --runs.underWay; }
        } underWay(*runs);
        QNetworkAccessManager nam;
        auto page = fetch(&nam, Visit{"GET", QUrl(url)});
        const Seen login = co_await page;
        if (runs->browserGone)
            co_return;
        if (login.status != 302) {
            self->done = true;
            co_return;
        }
        const QUrl callback(QString::fromUtf8(login.body));
        QList<Visit> visits = self->before ? self->before(callback) : QList<Visit>{};
        visits << Visit{"GET", callback};
        if (self->after)
            visits << self->after(callback);
        for (const Visit& v : visits) {
            auto one = fetch(&nam, v);
            Seen answer = co_await one;
            if (runs->browserGone)
                co_return;
            self->seen << std::move(answer);
        }
        self->done = true;
    }
};

}  // namespace orv::test
