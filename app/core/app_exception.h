#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

namespace orv {

// Base of every failure the app raises. Its text form is the type's name,
// ": " and the message, so log lines and status texts read the same everywhere.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : message_(std::move(message)) {}
    ~AppException() override = default;

    const QString& message() const noexcept { return message_; }
    virtual QString typeName() const { return QStringLiteral("AppException"); }
    virtual QString toString() const { return typeName() + QStringLiteral(": ") + message_; }
    const char* what() const noexcept override;

private:
    QString message_;
    mutable QByteArray what_;
};

}  // namespace orv

// Declares an exception type with one message whose text form names the type.
#define ORV_DECLARE_EXCEPTION(Name, Base)                                          \
    class Name : public Base {                                                     \
    public:                                                                        \
        using Base::Base;                                                          \
        QString typeName() const override { return QStringLiteral(#Name); }        \
    };
