/*
 * Serves a small HTTP backend on the loopback address, answering from the functions and tables of
 * a PgCluster. handle() splits the request path and tries the routes in order: sign-in page and
 * code redemption, then the API key check and the bearer lookup that choose the role, then user
 * service, procedures, table reads and object storage. Its statements go through runAs(), one
 * transaction at a time over the shared connection conn_. The methods that create users,
 * workspaces and members write through PgCluster as the owner instead, and tokenHashFor() takes
 * the sign-in path without HTTP.
 */
#include "tests/support/backend/test_backend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>
#include <stdexcept>
#include <vector>

namespace orv::test {

namespace {

using Status = QHttpServerResponder::StatusCode;

// The first column of the first row, or the error. null stays true for no rows, for an SQL null,
// for a statement without a result set and for a failure, so callers check ok first. code holds
// the SQLSTATE.
struct Outcome {
    bool ok = false;
    bool null = true;
    QString value;
    QString code;
    QString message;
};

// One statement in its own transaction, as the role, with the caller's id.
Outcome runAs(PGconn* c, const char* role, const QString& uid, const QString& sql, const QStringList& params)
{
    Outcome out;
    // The role and the caller's id below are set for this transaction only. Without "begin" they
    // would not hold for the statement, and set for the session they would leak into the next
    // request on the same connection.
    PQclear(PQexec(c, "begin"));
    // SET takes no parameters, so the role is pasted in as text. Callers pass fixed names, not
    // request data.
    PQclear(PQexec(c, (QByteArray("set local role ") + role).constData()));
    // With an empty uid the claim is not set, so the statement runs without a caller's id.
    if (!uid.isEmpty()) {
        const QByteArray u = uid.toUtf8();
        const char* v[] = {u.constData()};
        PQclear(PQexecParams(c, "select set_config('request.jwt.claim.sub', $1, true)", 1, nullptr, v, nullptr,
                             nullptr, 0));
    }
    // bytes owns the UTF-8 text that values points into, so it has to live until PQexecParams()
    // returns.
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    for (const QString& p : params)
        bytes.push_back(p.toUtf8());
    // A null QString is sent as SQL null, while an empty but non-null one is sent as an empty
    // text.
    for (int i = 0; i < params.size(); ++i)
        values.push_back(params[i].isNull() ? nullptr : bytes[size_t(i)].constData());
    // No parameter types are given, so the server infers them from the statement; values travel as
    // text.
    PGresult* r = PQexecParams(c, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const auto status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        out.ok = true;
        if (status == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) {
            out.null = false;
            out.value = QString::fromUtf8(PQgetvalue(r, 0, 0));
        }
    } else {
        // The error fields belong to the result, so they are copied before PQclear().
        out.code = QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        out.message = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    }
    PQclear(r);
    // After an error the server refuses further statements in the transaction, so it has to be
    // rolled back before the connection is used again.
    PQclear(PQexec(c, out.ok ? "commit" : "rollback"));
    return out;
}

// Quoting by the server's own rules (PQescapeIdentifier or PQescapeLiteral).
QString quoted(PGconn* c, const QString& text, char* (*escape)(PGconn*, const char*, size_t))
{
    // The result includes the surrounding quotes: as a literal, O'Brien becomes 'O''Brien'.
    // Callers therefore add none. libpq allocates the text, hence PQfreemem().
    const QByteArray n = text.toUtf8();
    char* q = escape(c, n.constData(), size_t(n.size()));
    const QString s = QString::fromUtf8(q);
    PQfreemem(q);
    return s;
}

QString quoteIdent(PGconn* c, const QString& name)
{
    return quoted(c, name, PQescapeIdentifier);
}

QString quoteLiteral(PGconn* c, const QString& text)
{
    return quoted(c, text, PQescapeLiteral);
}

void reply(QHttpServerResponder& r, int status, const QByteArray& body,
           const QByteArray& type = QByteArrayLiteral("application/json"))
{
    r.write(body, {{QByteArrayLiteral("Content-Type"), type}}, Status(status));
}

void replyJson(QHttpServerResponder& r, int status, const QJsonObject& body)
{
    reply(r, status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The error body of the procedure endpoint, as the protocol gives it.
void replySqlError(QHttpServerResponder& r, const Outcome& o)
{
    // 42501 is PostgreSQL's insufficient_privilege, so a denied call answers 403 and other SQL
    // errors answer 400.
    const int status = o.code == QLatin1String("42501") ? 403 : 400;
    replyJson(r, status,
              {{QStringLiteral("code"), o.code}, {QStringLiteral("message"), o.message},
               {QStringLiteral("details"), QJsonValue::Null}, {QStringLiteral("hint"), QJsonValue::Null}});
}

// Splits the path while it is still percent-encoded, so an encoded slash stays inside its segment;
// routes decode the segments they need. The leading slash yields an empty first piece, which is
// dropped: "/rest/v1/rpc/f" gives rest, v1, rpc, f.
QStringList rawSegments(const QHttpServerRequest& request)
{
    return request.url().path(QUrl::FullyEncoded).split(QLatin1Char('/')).mid(1);
}

}  // namespace

TestBackend::TestBackend(const PgCluster& pg) : pg_(pg)
{
    conn_ = pg_.connect();
    server_ = std::make_unique<QHttpServer>();
    // No routes are registered, so the missing handler receives the requests and handle() does the
    // routing. It captures this, so the object must stay at its address while the server lives.
    server_->setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) { handle(request, responder); });
    // Port 0 lets the system pick a free port, so several backends can run at once; baseUrl()
    // reports the one chosen. A result of 0 means listening failed.
    port_ = server_->listen(QHostAddress::LocalHost, 0);
    if (port_ == 0)
        throw std::runtime_error("test backend: cannot listen on 127.0.0.1");
}

TestBackend::~TestBackend()
{
    // The server goes first because its handler uses conn_.
    server_.reset();
    PQfinish(conn_);
}

QString TestBackend::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Adds the account and then its profile, as two separate statements on separate connections. conn_
// serves only for quoting here. A null displayName is stored as SQL null, an empty one as an empty
// text.
QString TestBackend::createUser(const QString& email, const QString& displayName)
{
    const QString id = pg_.scalar(
        QStringLiteral("insert into auth.users (email) values (%1) returning id").arg(quoteLiteral(conn_, email)));
    pg_.exec(QStringLiteral("insert into public.profiles (user_id, display_name) values ('%1', %2)")
                 .arg(id, displayName.isNull() ? QStringLiteral("null") : quoteLiteral(conn_, displayName)));
    return id;
}

QString TestBackend::createWorkspace(const QString& name, const QString& kind, const QString& status,
                                     const QString& policyJson)
{
    // The values go through one arg() call, which substitutes in a single pass, so a "%1" inside a
    // name or a policy is left as it is.
    return pg_.scalar(QStringLiteral("insert into public.workspaces (name, kind, status, policy) values (%1, %2, %3, "
                                     "%4::jsonb) returning id")
                          .arg(quoteLiteral(conn_, name), quoteLiteral(conn_, kind), quoteLiteral(conn_, status),
                               quoteLiteral(conn_, policyJson)));
}

void TestBackend::addMember(const QString& workspaceId, const QString& userId, const QString& role)
{
    pg_.exec(QStringLiteral("insert into public.workspace_members (workspace_id, user_id, role) values (%1, %2, %3)")
                 .arg(quoteLiteral(conn_, workspaceId), quoteLiteral(conn_, userId), quoteLiteral(conn_, role)));
}

// Plays both halves of the sign-in without a browser: begins a handoff for the email, then redeems
// the code at once with the matching verifier. It does not go through handle(), so redeemCalls_
// and the redeem override are not involved.
QString TestBackend::tokenHashFor(const QString& email)
{
    const QString verifier = QStringLiteral("v").repeated(64);
    // The challenge is the unpadded base64url form of the verifier's SHA-256, as in PKCE: 32 hash
    // bytes give 43 characters.
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const Outcome code = runAs(conn_, "service_role", {}, QStringLiteral("select auth.handoff_begin($1, $2)"),
                               {email, challenge});
    const Outcome token = runAs(conn_, "service_role", {}, QStringLiteral("select auth.handoff_redeem($1, $2)"),
                                {code.value, verifier});
    if (!token.ok)
        throw std::runtime_error(("test backend: " + token.message).toStdString());
    return token.value;
}

void TestBackend::handle(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const QStringList seg = rawSegments(request);
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    // A body that is not a JSON object becomes an empty object, so missing fields later read as
    // empty texts. Uploads read the raw body instead.
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();

    // The web sign-in page: signs in the chosen account and sends the browser
    // back to the app's loopback listener with a one-time code.
    if (get && seg == QStringList{QStringLiteral("login")}) {
        const QUrlQuery q = request.query();
        const QUrl redirect(q.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded));
        if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1") ||
            redirect.path() != QLatin1String("/cb") || loginEmail_.isEmpty()) {
            reply(responder, 400, {});
            return;
        }
        const Outcome code =
            runAs(conn_, "service_role", {}, QStringLiteral("select auth.handoff_begin($1, $2)"),
                  {loginEmail_, q.queryItemValue(QStringLiteral("challenge"), QUrl::FullyDecoded)});
        if (!code.ok) {
            reply(responder, 400, {});
            return;
        }
        // setQuery() replaces whatever query the redirect carried. The state goes back as it came,
        // so the app can match the answer to its request.
        QUrl back = redirect;
        QUrlQuery params;
        params.addQueryItem(QStringLiteral("code"), code.value);
        params.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        back.setQuery(params);
        responder.write({{QByteArrayLiteral("Location"), back.toEncoded()}}, Status::Found);
        return;
    }
    if (post && seg == QStringList{"api", "v1", "auth", "handoff", "redeem"}) {
        // Counted before the override is looked at, so overridden calls are included.
        ++redeemCalls_;
        // An override answers with its stored status and body and skips the database, so the code
        // in the request is not redeemed.
        if (redeemOverride_) {
            reply(responder, redeemOverride_->first, redeemOverride_->second);
            return;
        }
        // The code and verifier come from the JSON body. Success returns the token hash that the
        // verify route below takes; KS401 becomes 401 and any other SQL error 410.
        const Outcome o = runAs(conn_, "service_role", {}, QStringLiteral("select auth.handoff_redeem($1, $2)"),
                                {body.value(QStringLiteral("code")).toString(),
                                 body.value(QStringLiteral("verifier")).toString()});
        if (o.ok)
            replyJson(responder, 200, {{QStringLiteral("token_hash"), o.value}});
        else
            replyJson(responder, o.code == QLatin1String("KS401") ? 401 : 410,
                      {{QStringLiteral("error"), o.message}});
        return;
    }

    // From here on a request needs the public key. The sign-in page and the redeem route stand
    // above this check, so they work without it.
    if (request.value(QByteArrayLiteral("apikey")) != publicKey().toUtf8()) {
        replyJson(responder, 401, {{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
        return;
    }
    const QByteArray authorization = request.value(QByteArrayLiteral("authorization"));
    // "Bearer " is 7 characters long. A header without that exact prefix counts as no token.
    const QString bearer = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    QString uid;
    // The public key sent as bearer means no session, so the caller stays anonymous. Any other
    // token has to resolve to a user id; otherwise the request ends here with 401, whichever route
    // it was meant for.
    if (!bearer.isEmpty() && bearer != publicKey()) {
        const Outcome who = runAs(conn_, "anon", {}, QStringLiteral("select auth.session_user_id($1)"), {bearer});
        if (!who.ok || who.null) {
            replyJson(responder, 401,
                      {{QStringLiteral("code"), QStringLiteral("PGRST301")},
                       {QStringLiteral("message"), QStringLiteral("JWT expired")}});
            return;
        }
        uid = who.value;
    }
    // The role follows from the session alone: a known user is "authenticated", everyone else
    // "anon". The procedure, table and storage routes run under it.
    const char* role = uid.isEmpty() ? "anon" : "authenticated";

    // The user service.
    if (seg.size() == 3 && seg[0] == QLatin1String("auth") && seg[1] == QLatin1String("v1")) {
        const QString what = seg[2];
        // The branches below either fill o or answer and return. What is left in o.value is sent
        // unparsed as the JSON body.
        Outcome o;
        if (post && what == QLatin1String("verify")) {
            if (body.value(QStringLiteral("type")).toString() != QLatin1String("magiclink")) {
                replyJson(responder, 400, {{QStringLiteral("msg"), QStringLiteral("unsupported type")}});
                return;
            }
            o = runAs(conn_, "anon", {}, QStringLiteral("select auth.verify_token_hash($1)::text"),
                      {body.value(QStringLiteral("token_hash")).toString()});
            if (!o.ok) {
                replyJson(responder, 403,
                          {{QStringLiteral("code"), 403}, {QStringLiteral("error_code"), QStringLiteral("otp_expired")},
                           {QStringLiteral("msg"), o.message}});
                return;
            }
        } else if (post && what == QLatin1String("token") &&
                   request.query().queryItemValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token")) {
            // The refresh token travels in the body. A request that also carries an expired
            // session as bearer has already been answered with 401 above, so callers send the
            // public key or no token there.
            o = runAs(conn_, "anon", {}, QStringLiteral("select auth.refresh_session($1)::text"),
                      {body.value(QStringLiteral("refresh_token")).toString()});
            if (!o.ok) {
                replyJson(responder, 400,
                          {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                           {QStringLiteral("error_description"), o.message}});
                return;
            }
        } else if (post && what == QLatin1String("logout")) {
            // The outcome is not looked at: logout answers 204 whether or not the session could be
            // ended.
            runAs(conn_, "anon", {}, QStringLiteral("select auth.end_session($1)"), {bearer});
            responder.write(Status::NoContent);
            return;
        } else if (get && what == QLatin1String("user") && !uid.isEmpty()) {
            // Reached only with a resolved session; an anonymous request for the user falls
            // through to the 404 below.
            o = runAs(conn_, "anon", {}, QStringLiteral("select auth.session_user_info($1)::text"), {bearer});
        } else {
            reply(responder, 404, {});
            return;
        }
        reply(responder, 200, o.value.toUtf8());
        return;
    }

    // Procedures: named parameters mapped onto the function's own arguments.
    if (post && seg.size() == 4 && seg[0] == QLatin1String("rest") && seg[2] == QLatin1String("rpc")) {
        const QString name = QUrl::fromPercentEncoding(seg[3].toUtf8());
        // Recorded before the lookup, so calls to unknown functions and calls that fail are in the
        // list too.
        rpcCalls_.push_back({name, body});
        // Asks the catalogue for the argument names, their types and whether the function returns
        // void, as one JSON text. No match leaves sig.null true. A function without arguments has
        // no names array, which coalesce turns into an empty list.
        const Outcome sig = runAs(
            conn_, "anon", {},
            QStringLiteral("select json_build_object('names', coalesce(p.proargnames, '{}'), 'types', "
                           "array(select format_type(t, null) from unnest(p.proargtypes) t), 'void', "
                           "p.prorettype = 'void'::regtype)::text from pg_proc p join pg_namespace n on n.oid = "
                           "p.pronamespace where n.nspname = 'public' and p.proname = $1"),
            {name});
        const QJsonObject s = QJsonDocument::fromJson(sig.value.toUtf8()).object();
        const QJsonArray names = s.value(QStringLiteral("names")).toArray();
        const QJsonArray types = s.value(QStringLiteral("types")).toArray();
        QStringList given = body.keys();
        QStringList wanted;
        for (const auto& n : names)
            wanted << n.toString();
        given.sort();
        // Sorts a copy, because wanted has to keep the declared order: wanted[i] is paired with
        // types[i] below. For f(b text, a integer) the comparison uses a, b while the call is
        // built from b, a.
        QStringList sortedWanted = wanted;
        sortedWanted.sort();
        // The names must match exactly. A missing argument gives 404 even if the function has a
        // default for it, and so does an extra one.
        if (sig.null || given != sortedWanted) {
            replyJson(responder, 404,
                      {{QStringLiteral("code"), QStringLiteral("PGRST202")},
                       {QStringLiteral("message"),
                        QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name)}});
            return;
        }
        QStringList args;
        for (int i = 0; i < wanted.size(); ++i) {
            const QString type = types.at(i).toString();
            const QString key = quoteLiteral(conn_, wanted[i]);
            // The whole body is the single parameter $1 and each argument is picked out of it by
            // name, so no value becomes part of the SQL. A uuid argument p_id gives "p_id" :=
            // ($1::jsonb ->> 'p_id')::uuid. The ->> operator yields text for the cast and turns a
            // JSON null into SQL null; jsonb arguments use -> to keep their JSON form.
            args << (type == QLatin1String("jsonb")
                         ? QStringLiteral("%1 := ($1::jsonb -> %2)").arg(quoteIdent(conn_, wanted[i]), key)
                         : QStringLiteral("%1 := ($1::jsonb ->> %2)::%3").arg(quoteIdent(conn_, wanted[i]), key, type));
        }
        const QString call = QStringLiteral("public.%1(%2)").arg(quoteIdent(conn_, name), args.join(", "));
        const bool isVoid = s.value(QStringLiteral("void")).toBool();
        // A void result has nothing to convert, so it is selected plainly and answered as null.
        // Without arguments the SQL contains no $1, and the server would reject a parameter it
        // does not expect, so none is sent.
        const Outcome o = runAs(conn_, role, uid,
                                isVoid ? QStringLiteral("select %1").arg(call)
                                       : QStringLiteral("select to_jsonb(%1)::text").arg(call),
                                wanted.isEmpty() ? QStringList()
                                                 : QStringList{QString::fromUtf8(
                                                       QJsonDocument(body).toJson(QJsonDocument::Compact))});
        if (!o.ok)
            replySqlError(responder, o);
        else
            reply(responder, 200, (o.null || isVoid) ? QByteArrayLiteral("null") : o.value.toUtf8());
        return;
    }

    // Table reads: ?select=a,b&column=eq.value&limit=n
    if (get && seg.size() == 3 && seg[0] == QLatin1String("rest") && seg[1] == QLatin1String("v1")) {
        // Table names are limited to lower-case letters, digits and underscores, not starting with
        // a digit. Anything else gets 404 before SQL is built.
        static const QRegularExpression ident(QStringLiteral("^[a-z_][a-z0-9_]*$"));
        const QString table = QUrl::fromPercentEncoding(seg[2].toUtf8());
        if (!ident.match(table).hasMatch()) {
            reply(responder, 404, {});
            return;
        }
        QStringList columns;
        QStringList where;
        QStringList params;
        QString limit;
        // Sorts the query items into columns, limit and filters. For table t,
        // ?select=id,name&kind=eq.team&limit=5 becomes select "id", "name" from public."t" where
        // "kind"::text = $1 limit 5, with "team" as the parameter. Several filters are joined with
        // "and"; a filter other than eq. answers 400.
        for (const auto& [key, value] : request.query().queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("select")) {
                for (const QString& c : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                    columns << (c == QLatin1String("*") ? c : quoteIdent(conn_, c.trimmed()));
            } else if (key == QLatin1String("limit")) {
                // The round trip through int lets only a number into the SQL. A text that is not a
                // number becomes 0, which yields an empty list.
                limit = QString::number(value.toInt());
            } else if (value.startsWith(QLatin1String("eq."))) {
                // mid(3) drops "eq.". The value is appended first, so the list's new size is its
                // placeholder number. The column is cast to text because the parameter is compared
                // as text, whatever the column's type.
                params << value.mid(3);
                where << QStringLiteral("%1::text = $%2").arg(quoteIdent(conn_, key)).arg(params.size());
            } else {
                replyJson(responder, 400, {{QStringLiteral("message"), QStringLiteral("unsupported filter")}});
                return;
            }
        }
        // jsonb_agg gives null when there are no rows, so coalesce turns that into an empty array
        // and the client gets a list either way. With no select item, all columns are read.
        const QString sql =
            QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t)), '[]')::text from (select %1 from public.%2 %3 %4) t")
                .arg(columns.isEmpty() ? QStringLiteral("*") : columns.join(", "), quoteIdent(conn_, table),
                     where.isEmpty() ? QString() : QStringLiteral("where ") + where.join(" and "),
                     limit.isEmpty() ? QString() : QStringLiteral("limit ") + limit);
        // Runs under the caller's role, so the database's own privileges decide what can be read;
        // a denied table comes back as 403.
        const Outcome o = runAs(conn_, role, uid, sql, params);
        if (!o.ok)
            replySqlError(responder, o);
        else
            reply(responder, 200, o.value.toUtf8());
        return;
    }

    // Object storage: /storage/v1/object/<bucket>/<path segments>
    if (seg.size() >= 5 && seg[0] == QLatin1String("storage") && seg[1] == QLatin1String("v1") &&
        seg[2] == QLatin1String("object")) {
        // Segments are checked after decoding, so an encoded slash or ".." is refused just like a
        // plain one. Five path segments are the minimum: three fixed ones, the bucket and at least
        // one part of the name.
        QStringList parts;
        for (const QString& raw : seg.mid(3)) {
            const QString part = QUrl::fromPercentEncoding(raw.toUtf8());
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
                part.contains(QLatin1Char('/'))) {
                replyJson(responder, 400, {{QStringLiteral("statusCode"), QStringLiteral("400")},
                                           {QStringLiteral("error"), QStringLiteral("InvalidKey")},
                                           {QStringLiteral("message"), QStringLiteral("Invalid key")}});
                return;
            }
            parts << part;
        }
        const QString bucket = parts.takeFirst();
        const QString name = parts.join(QLatin1Char('/'));
        // The file is named by a hash of bucket and object name, 64 hex digits, so it lies
        // directly in the storage folder however many slashes the name has. The separator keeps
        // bucket "ab" with name "c" apart from bucket "a" with name "bc".
        const QString file = QDir(storage_.path())
                                 .filePath(QString::fromLatin1(
                                     QCryptographicHash::hash((bucket + QLatin1Char('\n') + name).toUtf8(),
                                                              QCryptographicHash::Sha256)
                                         .toHex()));
        if (post) {
            const QByteArray data = request.body();
            // The database decides first, and the file is written only after it has accepted the
            // object. A refused upload therefore leaves an existing file untouched. The size goes
            // as text like every parameter, hence the bigint cast.
            const Outcome o = runAs(conn_, role, uid,
                                    QStringLiteral("select storage.object_create($1, $2, $3, $4, $5::bigint)"),
                                    {bucket, name, QString::fromUtf8(request.value("content-type")),
                                     QString::fromUtf8(request.value("cache-control")), QString::number(data.size())});
            if (!o.ok) {
                // 23505 is PostgreSQL's unique_violation: the object is already there, so the
                // answer is 409. Other errors are reported as 403 with the server's message.
                if (o.code == QLatin1String("23505"))
                    replyJson(responder, 409, {{QStringLiteral("statusCode"), QStringLiteral("409")},
                                               {QStringLiteral("error"), QStringLiteral("Duplicate")},
                                               {QStringLiteral("message"), QStringLiteral("The resource already exists")}});
                else
                    replyJson(responder, 403, {{QStringLiteral("statusCode"), QStringLiteral("403")},
                                               {QStringLiteral("error"), QStringLiteral("Unauthorized")},
                                               {QStringLiteral("message"), o.message}});
                return;
            }
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
                replyJson(responder, 500, {{QStringLiteral("statusCode"), QStringLiteral("500")},
                                           {QStringLiteral("message"), QStringLiteral("write failed")}});
                return;
            }
            replyJson(responder, 200, {{QStringLiteral("Key"), bucket + QLatin1Char('/') + name}});
            return;
        }
        if (get) {
            // Looks the object up under the caller's role. The value found is sent as the
            // Content-Type of the download.
            const Outcome o =
                runAs(conn_, role, uid, QStringLiteral("select storage.object_find($1, $2)"), {bucket, name});
            QFile in(file);
            // A refused lookup, an unknown object and a missing file look the same to the client:
            // HTTP status 400 with "404" in the body.
            if (!o.ok || o.null || !in.open(QIODevice::ReadOnly)) {
                replyJson(responder, 400, {{QStringLiteral("statusCode"), QStringLiteral("404")},
                                           {QStringLiteral("error"), QStringLiteral("not_found")},
                                           {QStringLiteral("message"), QStringLiteral("Object not found")}});
                return;
            }
            reply(responder, 200, in.readAll(), o.value.toUtf8());
            return;
        }
    }
    // Whatever no route has answered ends here, including other methods on a storage path.
    reply(responder, 404, {});
}

}  // namespace orv::test
