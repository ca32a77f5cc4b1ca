#pragma once

// A loopback HTTP/1.1 server whose every answer the test scripts: status,
// headers, how much of the body is sent and whether the connection then
// closes or stalls. One request per connection.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

namespace orv::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    qint64 atMs = 0;                         // since the server started
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct HttpResponse {
    enum class After { Close, Stall };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 contentLength = -1;  // -1: the body's size
    qint64 sendLimit = -1;      // body bytes actually sent; -1: all
    After after = After::Close; // once sendLimit bytes are out
    bool sendHeaders = true;    // false: never answer at all (stall before the response)

    static HttpResponse status_(int code)
    {
        HttpResponse r;
        r.status = code;
        return r;
    }
};

// Answers a "Range: bytes=N-" request with 206 and the rest of the file, any
// other request with 200 and the whole file.
HttpResponse serveFile(const HttpRequest& request, const QByteArray& file);

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit ScriptedHttpServer(Handler handler = {}, QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    QUrl url(const QString& path) const;
    quint16 port() const { return server_.serverPort(); }
    const QList<HttpRequest>& requests() const { return requests_; }
    // Drops every stalled connection.
    void closeAll();

private:
    void onConnection();

    QTcpServer server_;
    Handler handler_;
    QList<HttpRequest> requests_;
    QElapsedTimer clock_;
};

}  // namespace orv::test
