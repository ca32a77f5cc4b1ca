/*
 * A small HTTP server on the loopback address that answers each connection once, with whatever the
 * handler returns for the parsed request. Requests are logged with their arrival time before the
 * handler runs. The response can be bent to imitate faults: no reply at all, a false length, a
 * body cut short, or a connection left open. Bodies go out through a sender that belongs to the
 * socket and is deleted with it, and a helper serves a byte array with support for resumed
 * downloads.
 */
#include "scripted_http_server.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>

namespace orv::test {

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Feeds the body in pieces as the socket drains, so a large body is not
// copied into the socket's buffer at once.
struct Sender : QObject {
    QTcpSocket* socket;
    HttpResponse response;
    qint64 sent = 0;
    qint64 limit = 0;

    Sender(QTcpSocket* s, HttpResponse r) : QObject(s), socket(s), response(std::move(r))
    {
        // A negative limit means the whole body, and a limit beyond the end is cut to the body's
        // size.
        limit = response.sendLimit < 0 ? response.body.size() : std::min<qint64>(response.sendLimit, response.body.size());
        connect(socket, &QTcpSocket::bytesWritten, this, &Sender::pump);
    }

    void pump()
    {
        constexpr qint64 kPiece = 4 << 20;
        // Stops once 4 MiB are waiting in the socket and goes on when bytesWritten reports
        // progress. A body of 10 MiB thus goes out as 4, 4 and 2 MiB.
        while (sent < limit && socket->bytesToWrite() < kPiece) {
            const qint64 n = std::min(kPiece, limit - sent);
            socket->write(response.body.constData() + sent, n);
            sent += n;
        }
        if (sent >= limit && response.after == HttpResponse::After::Close) {
            // The signal is cut first, because bytes still in the buffer would call this again
            // while the socket closes. disconnectFromHost sends what is pending before it closes;
            // with another setting the connection simply stays open.
            disconnect(socket, &QTcpSocket::bytesWritten, this, &Sender::pump);
            socket->disconnectFromHost();
        }
    }
};

}  // namespace

HttpResponse serveFile(const HttpRequest& request, const QByteArray& file)
{
    // Matches open-ended ranges alone. A request for "bytes=0-99" does not match and gets the
    // whole file with status 200.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const auto m = range.match(QString::fromLatin1(request.header("range")));
    HttpResponse r;
    if (!m.hasMatch()) {
        r.body = file;
        return r;
    }
    const qint64 start = m.captured(1).toLongLong();
    // A start equal to the size is already out of range, as with a client that holds the complete
    // file and asks for more.
    if (start >= file.size()) {
        r.status = 416;
        r.headers.append({"Content-Range", "bytes */" + QByteArray::number(file.size())});
        return r;
    }
    r.status = 206;
    r.body = file.mid(start);
    // The last position is inclusive: from 100,000 of a 400,000-byte file this reads "bytes
    // 100000-399999/400000".
    r.headers.append({"Content-Range", "bytes " + QByteArray::number(start) + "-" + QByteArray::number(file.size() - 1) + "/"
                                           + QByteArray::number(file.size())});
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
    // Port 0 lets the system pick a free port, so servers can run side by side; url() reads the
    // actual number.
    server_.listen(QHostAddress::LocalHost, 0);
}

ScriptedHttpServer::~ScriptedHttpServer() { closeAll(); }

QUrl ScriptedHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void ScriptedHttpServer::closeAll()
{
    // abort() drops unsent data at once. The sockets are deleted later through their disconnected
    // signal, so the list stays valid during the loop.
    for (QTcpSocket* s : findChildren<QTcpSocket*>())
        s->abort();
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The sockets start as children of the TCP server; closeAll() looks for them among this
        // object's children.
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            // The headers may arrive in several pieces, so they are gathered until the blank line.
            // The flag keeps later data on the same connection from being answered again.
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            HttpRequest req;
            req.atMs = clock_.elapsed();
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.path = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                // Names are stored in lower case, so handlers must look them up that way, as in
                // "range".
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            requests_.append(req);
            HttpResponse resp = handler_ ? handler_(req) : HttpResponse::status_(404);
            // The request is logged, but the client is left waiting on an open connection.
            if (!resp.sendHeaders)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + " " + reasonOf(resp.status) + "\r\n";
            for (const auto& h : resp.headers)
                head += h.first + ": " + h.second + "\r\n";
            // The length announced is that of the full body even when sendLimit cuts it, so the
            // client can tell that bytes are missing.
            head += "Content-Length: " + QByteArray::number(resp.contentLength < 0 ? resp.body.size() : resp.contentLength) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head);
            auto* sender = new Sender(socket, std::move(resp));
            sender->pump();
        });
    }
}

}  // namespace orv::test
