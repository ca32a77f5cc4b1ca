// The engine worker protocol's worker side, shared by the vq_* workers.

#include "app/core/app_exception.h"
#include "app/speech/engine/vq_protocol.h"
#include "worker/vq_serve.h"

#include <memory>
#include <stdexcept>

namespace orv::vq {

namespace {

// Gives an error the text the app sees: an AppException keeps its own toString(), anything else
// gets a prefix, so what() "bad file" becomes "Exception: bad file".
std::runtime_error asReply(const std::exception& e)
{
    if (auto* app = dynamic_cast<const AppException*>(&e))
        return std::runtime_error(app->toString().toStdString());
    return std::runtime_error(std::string("Exception: ") + e.what());
}

}  // namespace

worker::WorkerEntry serve(std::function<ServeOps()> makeOps)
{
    return worker::serialWorker([makeOps](worker::Connection& connection) -> worker::SerialHandler {
        // makeOps runs once per connection, so two connections never share models or streams. The
        // handler keeps connection by reference; runWorker declares it ahead of the handler, so it
        // outlives this.
        auto ops = std::make_shared<ServeOps>(makeOps());
        return [ops, &connection](const Value& body, worker::Connection&) -> Value {
            if (!body.is<ValueList>() || body.toList().size() < 2)
                throw std::runtime_error("ArgumentError: malformed request");
            const ValueList& request = body.toList();
            const int64_t id = request[0].toInt();
            const QString method = request[1].toString();
            // A two-element request is valid and hands the method a null argument.
            const Value arguments = request.size() > 2 ? request[2] : Value();
            if (method == vq_protocol::kStart) {
                try {
                    ops->open(arguments);
                } catch (const AppException& e) {
                    // Stopping before the throw doesn't lose the message: stopWorker() shuts only
                    // the read side, and the serial runner still sends this error as the reply.
                    worker::stopWorker();
                    throw std::runtime_error((ops->failurePrefix + e.toString()).toStdString());
                } catch (const std::exception& e) {
                    worker::stopWorker();
                    throw std::runtime_error((ops->failurePrefix + QStringLiteral("Exception: ") + QString::fromUtf8(e.what())).toStdString());
                }
                return {};
            }
            if (method == vq_protocol::kClose) {
                try {
                    // close is optional; an empty std::function would throw when called.
                    if (ops->close)
                        ops->close();
                } catch (const std::exception& e) {
                    // A failed close ends the worker too, so the app gets the error but can't go
                    // on using it.
                    worker::stopWorker();
                    throw asReply(e);
                }
                worker::stopWorker();
                return {};
            }
            // Progress goes out as a post, which has no id of its own in the frame, so the
            // request's id travels inside the body to tell the app which call it belongs to.
            const Progress progress = [&connection, id](const Value& v) {
                connection.post(Value(ValueList{Value(id), Value(vq_protocol::kProgress), v}));
            };
            try {
                return ops->handle(method, arguments, progress);
            } catch (const std::exception& e) {
                throw asReply(e);
            }
        };
    });
}

}  // namespace orv::vq
